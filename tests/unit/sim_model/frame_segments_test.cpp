// A frame whose operating point changes while it runs: the rest of its work
// runs at the new state and energy is counted per part, by hand on a small
// phone; and the player hands a policy's changes inside a frame to the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "governors/policy.h"
#include "model/frame_model.h"
#include "runner/player.h"
#include "tiny_phone.h"

namespace {

// The tiny phone with a second CPU state: 2 GHz, 4 W busy, 0.2 W static.
const char kFastState[] = "  ps 2000000 4000000 200000\n";

constexpr double kPeriodUs = 16666;

class FrameSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim::SocModel::Parse(TinyPhone(kFastState), mSoc, error)) << error;
        // 20 M instructions at 2 per cycle: 10 ms at 1 GHz, 5 ms at 2 GHz.
        sim::ThreadWork t;
        t.instructions = 20e6;
        mWork.threads = {t};
    }
    sim::OperatingPoint At(int opp) const
    {
        sim::OperatingPoint op;
        op.cpuOpp = {opp};
        op.domainOf = {0};
        return op;
    }
    sim::SocModel mSoc;
    sim::FrameWork mWork;
    std::vector<bool> mOnline{true, true};
};

TEST_F(FrameSegments, TheRestOfTheWorkRunsAtTheNewStateAndEachPartPaysItsOwnPower)
{
    sim::FrameModel model(mSoc);
    // 4 ms at 1 GHz do 40 % of the work; 60 % at 2 GHz take 3 ms more.
    const sim::FrameOutcome out = model.RunSegments(mWork, {{0, At(0)}, {4000, At(1)}}, kPeriodUs, mOnline);
    EXPECT_DOUBLE_EQ(out.durationUs, 7000);
    EXPECT_DOUBLE_EQ(out.intervalUs, kPeriodUs);
    EXPECT_FALSE(out.janky);
    EXPECT_DOUBLE_EQ(out.threads[0].runUs, 0.4 * 10000 + 0.6 * 5000);
    EXPECT_DOUBLE_EQ(out.threads[0].cycles, 0.4 * 10000 * 1000 + 0.6 * 5000 * 2000);
    // 4 ms busy at 1 W and 0.1 W static over 4 ms; 3 ms busy at 4 W and 0.2 W
    // static until the next frame starts.
    EXPECT_NEAR(out.energy.domains[0], 4000 + 400 + 12000 + 0.2 * (kPeriodUs - 4000), 1e-6);
    // What does not change keeps its power over the whole interval.
    EXPECT_NEAR(out.energy.gpu, 0.05 * kPeriodUs, 1e-6);
    EXPECT_NEAR(out.energy.ddr, 0.3 * kPeriodUs, 1e-6);
}

TEST_F(FrameSegments, PartsAtTheSameStateAddUpToTheWholeFrame)
{
    sim::FrameModel model(mSoc);
    for (int opp : {0, 1}) {
        SCOPED_TRACE(opp);
        const sim::FrameOutcome whole = model.Run(mWork, At(opp), kPeriodUs, mOnline);
        const sim::FrameOutcome parts =
            model.RunSegments(mWork, {{0, At(opp)}, {1000, At(opp)}, {2500, At(opp)}}, kPeriodUs, mOnline);
        EXPECT_NEAR(parts.durationUs, whole.durationUs, 1e-9);
        EXPECT_NEAR(parts.energy.Total(), whole.energy.Total(), 1e-6);
        EXPECT_NEAR(parts.threads[0].runUs, whole.threads[0].runUs, 1e-9);
        EXPECT_EQ(parts.janky, whole.janky);
    }
}

TEST_F(FrameSegments, AChangeAfterALateFramesDeadlineShortensItsOverrun)
{
    sim::FrameModel model(mSoc);
    sim::FrameWork heavy = mWork;
    heavy.threads[0].instructions = 40e6;  // 20 ms at 1 GHz: late
    const sim::FrameOutcome late = model.Run(heavy, At(0), kPeriodUs, mOnline);
    ASSERT_TRUE(late.janky);
    const sim::FrameOutcome boosted = model.RunSegments(heavy, {{0, At(0)}, {18000, At(1)}}, kPeriodUs, mOnline);
    EXPECT_DOUBLE_EQ(boosted.durationUs, 18000 + 0.1 * 10000);
    EXPECT_DOUBLE_EQ(boosted.intervalUs, 19000);
    EXPECT_TRUE(boosted.janky);
}

// A policy that raises the domain at a fixed instant inside every frame.
class RaiseAt : public sim::Policy {
public:
    RaiseAt(sim::OperatingPoint low, sim::OperatingPoint high, double atUs)
        : mLow(std::move(low)), mHigh(std::move(high)), mAtUs(atUs)
    {
    }
    std::string Name() const override { return "raise"; }
    sim::OperatingPoint Decide(const sim::FrameContext&) override { return mLow; }
    double NextChangeUs(const sim::FrameContext&, double fromUs, double untilUs) override
    {
        asked.push_back({fromUs, untilUs});
        return fromUs < mAtUs && mAtUs < untilUs ? mAtUs : -1;
    }
    sim::OperatingPoint ChangeAt(const sim::FrameContext&, double atUs, const sim::OperatingPoint&) override
    {
        changedAt.push_back(atUs);
        return mHigh;
    }
    std::vector<std::pair<double, double>> asked;
    std::vector<double> changedAt;

private:
    sim::OperatingPoint mLow;
    sim::OperatingPoint mHigh;
    double mAtUs;
};

TEST_F(FrameSegments, ThePlayerAsksForChangesInsideEachFrameAndPlaysThem)
{
    sim::FrameModel model(mSoc);
    sim::GameRun run;
    run.targetFps = 60;
    run.frames = 2;
    run.threads = {sim::GameThread{101, "render", sim::ThreadRole::Render, 0},
                   sim::GameThread{102, "logic", sim::ThreadRole::Logic, 0}};
    sim::FrameWork work = mWork;
    work.threads.push_back(sim::ThreadWork{});
    run.work = {work, work};
    run.events.resize(2);
    sim::OperatingPoint low = At(0);
    sim::OperatingPoint high = At(1);
    low.domainOf = high.domainOf = {0, 0};
    RaiseAt policy(low, high, 4000);
    const sim::PolicyRun played = sim::Play(run, model, policy, true);
    ASSERT_EQ(played.records.size(), 2u);
    for (const auto& r : played.records) {
        EXPECT_DOUBLE_EQ(r.durationUs, 7000);
        EXPECT_EQ(r.cpuKhz, std::vector<int64_t>{2000000});  // the state the frame ended at
    }
    EXPECT_EQ(policy.changedAt, (std::vector<double>{4000, 4000}));
    // Asked from the frame's start up to its end as played so far, then from the change on.
    ASSERT_EQ(policy.asked.size(), 4u);
    EXPECT_EQ(policy.asked[0], std::make_pair(0.0, 10000.0));
    EXPECT_EQ(policy.asked[1], std::make_pair(4000.0, 7000.0));
}

}  // namespace
