// Online learning of the runtime-formula corrections: the domain-share gate,
// the conditions under which a frame teaches, and the arithmetic of a step.
#include <vector>

#include "profiling_fixture.h"

namespace {

class ProfilingLearningTest : public ProfilingCoreTest {
protected:
    // The frame's instructions split between two CPUs.
    int SplitFrame(int ownCpu, uint64_t own, int otherCpu, uint64_t other)
    {
        emu::FrameActivity f = emu::FrameFeed::RenderOnly(kRenderTid, ownCpu, 4000000, 1000000, 400, 0);
        mFeed->Play(f);
        K().AddPerfCount(kRenderTid, ownCpu, 0x1, own);
        if (other != 0) {
            K().AddPerfCount(kRenderTid, otherCpu, 0x1, other);
        }
        mTimeUs += kPeriodUs;
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mTimeUs;
        return Locked([&] { return mProf->ProfilingProcess(mTimeUs, 60, info); });
    }

    static bool AllOnes(const std::vector<double>& v)
    {
        for (double d : v) {
            if (d != 1.0) {
                return false;
            }
        }
        return !v.empty();
    }

    // Formula row comb of the middle domain with known coefficients: the
    // model's weights, then the scales of the four events at 1.
    static void SetRow(int comb)
    {
        Calculator& c = Platform::mRuntimeCalc[1].calcs[static_cast<size_t>(comb)];
        c.coef = {};
        const double weights[] = {0.000651042, 0.006859461, 0.001692708, 0.000260417, 0.08};
        for (size_t i = 0; i < 5; ++i) {
            c.coef[i] = weights[i];
        }
        for (size_t i = 8; i < 12; ++i) {
            c.coef[i] = 1.0;
        }
    }

    // One direct step on row comb with the error in ms; normalised counts
    // 3000000, 10000, 5000, 2000 over coefficients 1000, 100, 100, 1000.
    std::vector<double> Step(int comb, double errorMs, std::vector<double> delta, int adaptive = 1)
    {
        return Locked([&] {
            mProf->ProfileConfig().cpuDomain = 1;
            mProf->ProfileConfig().profileIndex = comb;
            mProf->PmuActual() = {3000000, 10000, 5000, 2000};
            mProf->PredError() = errorMs;
            mProf->ParaDelta() = delta;
            mProf->AdaptiveStep() = adaptive;
            mProf->UpdateFormulaDelta();
            return mProf->ParaDelta();
        });
    }
};

TEST_F(ProfilingLearningTest, DomainShareOfTheInstructionsMovesTheGate)
{
    StartProfiling();
    struct Case {
        int domain;  // of the profile configuration
        int ownCpu;
        uint64_t own;
        uint64_t other;  // on CPU 0, the little domain
        int gate;
    };
    const Case cases[] = {
        {1, 4, 800000, 200000, 10},  // 80 % in its own domain is not enough
        {1, 4, 810000, 190000, 8},   // 81 %
        {2, 7, 800000, 200000, 9},   // the last domain
        {2, 7, 900000, 100000, 8},
        {1, 4, 500000, 500000, 10},
        {1, 4, 1000000, 0, 8},
    };
    for (const auto& c : cases) {
        Locked([&] {
            mProf->ProfileConfig().cpuDomain = c.domain;
            mProf->BoostConfig().cpuDomain = c.domain;
            return 0;
        });
        ASSERT_EQ(0, SplitFrame(c.ownCpu, c.own, 0, c.other));
        EXPECT_EQ(c.gate, Locked([&] { return mProf->FormulaGate(); })) << c.domain << " " << c.own;
    }
}

TEST_F(ProfilingLearningTest, WithTwoDomainsTheGateIsEleven)
{
    Platform::mCpuDomains.resize(2);
    StartProfiling();
    ASSERT_EQ(0, SplitFrame(4, 500000, 0, 500000));
    EXPECT_EQ(11, Locked([&] { return mProf->FormulaGate(); }));
    ASSERT_EQ(0, SplitFrame(4, 1000000, 0, 0));
    EXPECT_EQ(8, Locked([&] { return mProf->FormulaGate(); }));
}

TEST_F(ProfilingLearningTest, OnlyAnUnboostedFrameWithALargeErrorTeaches)
{
    StartProfiling();
    struct Case {
        const char* what;
        int runningUs;
        int boosts;
        int cpu;
        bool learns;
    };
    const Case cases[] = {
        {"error under 400 us", 399, 0, 4, false},
        {"a boosted frame", 5000, 1, 4, false},
        {"longer than 1.8 periods", 30000, 0, 4, false},
        {"mostly outside its domain", 5000, 0, 0, false},
        {"an ordinary frame", 5000, 0, 4, true},
    };
    for (const auto& c : cases) {
        Locked([&] {
            mProf->BoostedCount() = c.boosts;
            return 0;
        });
        ASSERT_EQ(0, Profiled(Running(c.runningUs, c.cpu)));
        const std::vector<double> delta = ParaDelta();
        EXPECT_EQ(!c.learns, AllOnes(delta)) << c.what;
        if (c.learns) {
            // The running time was under-predicted (by all of it): the weights of the
            // counted events and the constant grow; the fourth event counted nothing.
            ASSERT_EQ(5u, delta.size());
            for (size_t i : {0u, 1u, 2u, 4u}) {
                EXPECT_GT(delta[i], 1.0) << c.what << " " << i;
            }
            EXPECT_EQ(1.0, delta[3]);
        }
    }

    // 1.8 periods of 16666 us is 29998.8 us: 29998 still teaches.
    Locked([&] {
        mProf->ParaDelta().assign(5, 1.0);
        return 0;
    });
    ASSERT_EQ(0, Profiled(Running(29998)));
    EXPECT_FALSE(AllOnes(ParaDelta()));
}

TEST_F(ProfilingLearningTest, WithoutOnlineLearningNothingIsLearnt)
{
    StartProfiling();
    Locked([&] {
        mProf->OnlineLearning() = false;
        return 0;
    });
    ASSERT_EQ(0, Profiled(Running(5000)));
    EXPECT_TRUE(AllOnes(ParaDelta()));
}

TEST_F(ProfilingLearningTest, StepFollowsTheMomentumAndTheAdaptiveScale)
{
    StartProfiling();
    SetRow(0);
    SetRow(1);
    SetRow(2);
    struct Case {
        int comb;
        double errorMs;
        std::vector<double> delta;
        int adaptive;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        // From no history the adaptive step is about 1.265e-5 for every term.
        {0, -5.0, {1, 1, 1, 1, 1}, 1,
         {1.019429023996, 1.001844038568, 1.007472706834, 1.048572520259, 1.000158113851}},
        {1, -5.0, {1, 1, 1, 1, 1}, 0,
         {10.215995281410, 1.029156809843, 1.059076934711, 1.015359980339, 1.000025000000}},
        // A step that would take the second weight below zero ends the update there.
        {2, 5.0, {1, 0.001, 1, 1, 1}, 1, {0.980570976004, 0.001, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const std::vector<double> got = Step(c.comb, c.errorMs, c.delta, c.adaptive);
        ASSERT_EQ(c.expected.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(c.expected[i], got[i], 1e-9) << "row " << c.comb << " term " << i;
        }
    }
    // The momentum of the stopped term moved; the terms after it were not reached.
    Locked([&] {
        const auto& m = mProf->GradMomentum()[1][2];
        EXPECT_NE(0.0, m[1]);
        EXPECT_EQ(0.0, m[2]);
        EXPECT_EQ(0.0, m[4]);
        return 0;
    });

    // A second step keeps the momentum: 0.9 of the first gradient's share remains.
    const std::vector<double> again = Step(1, 0.0, {1, 1, 1, 1, 1}, 0);
    // m = 0.9 x (0.1 x -15000) = -1350, step = -0.0054 on a weight of 0.000651042.
    EXPECT_NEAR(1 + 0.0054 / 0.000651042, again[0], 1e-6);
}

TEST_F(ProfilingLearningTest, RowsOutsideTheFormulaTeachNothing)
{
    StartProfiling();
    const std::vector<double> ones(5, 1.0);
    Locked([&] {
        mProf->ProfileConfig().cpuDomain = 1;
        mProf->ProfileConfig().profileIndex = 100000;
        mProf->PredError() = -5.0;
        mProf->UpdateFormulaDelta();
        EXPECT_EQ(ones, mProf->ParaDelta());
        mProf->ProfileConfig().cpuDomain = 7;
        mProf->ProfileConfig().profileIndex = 0;
        mProf->UpdateFormulaDelta();
        EXPECT_EQ(ones, mProf->ParaDelta());
        return 0;
    });
}

}  // namespace
