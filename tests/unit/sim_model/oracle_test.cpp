// The oracle is the energy floor at no frame loss: it never misses a period
// on the scenarios, and no frame that another policy keeps within the period
// costs less than the oracle's plan for that frame.
#include <gtest/gtest.h>

#include <string>

#include "games/game_scenario.h"
#include "governors/baseline_policies.h"
#include "governors/oracle_causal_policy.h"
#include "governors/oracle_policy.h"
#include "model/rng.h"
#include "runner/player.h"

namespace {

// On both phones: the synthetic one, and the measured one with idle states.
class OracleFloor : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string error;
        // The parameter starts with a slash, so it is appended straight to the source directory. A
        // failed load ends the test here, before its body can use an empty model.
        ASSERT_TRUE(sim::SocModel::Load(std::string(GS_SOURCE_DIR) + GetParam(), mSoc, error)) << error;
    }
    sim::SocModel mSoc;
};

INSTANTIATE_TEST_SUITE_P(Phones, OracleFloor,
                         ::testing::Values("/config/soc/qx8475_energy_model.txt",
                                           "/config/sm8350/soc/sm8350_energy_model.txt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string path = info.param;
                             // The six characters after the last slash become the test name's
                             // suffix, so a phone added to the list needs a file name whose first
                             // six characters are letters or digits and differ from the others'.
                             return path.substr(path.rfind('/') + 1, 6);  // qx8475, sm8350
                         });

// Every policy plays the same generated run, so record f of one policy and record f of the oracle
// describe the same work and can be compared directly.
TEST_P(OracleFloor, NeverLateAndNeverBeatenFrameByFrame)
{
    sim::FrameModel model(mSoc);
    for (const auto& info : sim::Scenarios()) {
        for (int fps : {60, 120}) {
            sim::GameRun run;
            std::string error;
            ASSERT_TRUE(sim::MakeGameRun(info.name, fps, 240, 7, run, error)) << error;
            const size_t n = run.threads.size();
            // The oracle is built anew for each run, because its count of infeasible frames is
            // compared below with the late frames of this run alone.
            sim::OraclePolicy oracle(model);
            sim::PolicyRun best = sim::Play(run, model, oracle, true);
            // Only the GPU game's heaviest phase at 120 fps asks for more than
            // the top GPU state gives on its noisier frames; those are the only
            // late ones.
            EXPECT_EQ(best.janky, oracle.InfeasibleFrames()) << info.name << "@" << fps;
            if (info.name != "gpu" || fps != 120) {
                EXPECT_EQ(oracle.InfeasibleFrames(), 0) << info.name << "@" << fps;
            } else {
                EXPECT_GT(oracle.InfeasibleFrames(), 0);
                // Fewer than 80 of the 240 frames, so that the exception stays a minority and the
                // other checks still have frames to work on.
                EXPECT_LT(oracle.InfeasibleFrames(), 240 / 3);
            }

            sim::PerformancePolicy perf(model, n);
            sim::SchedutilPolicy sched(model, n);
            sim::AdpfPolicy adpf(model, n, {0, 1});
            sim::OracleCausalPolicy causal(model, n);
            for (sim::Policy* p : std::initializer_list<sim::Policy*>{&perf, &sched, &adpf, &causal}) {
                sim::PolicyRun other = sim::Play(run, model, *p, true);
                for (size_t f = 0; f < other.records.size(); ++f) {
                    // A late frame is no fair rival: running too slowly can cost less than any
                    // plan that meets the period.
                    if (!other.records[f].janky) {
                        EXPECT_GE(other.records[f].energyUj, best.records[f].energyUj * (1 - 1e-12))
                            << p->Name() << " " << info.name << "@" << fps << " frame " << f;
                    }
                }
                // Totals are compared only when the policy kept every frame, since a single late
                // one could bring its sum below the floor.
                if (other.janky == 0) {
                    EXPECT_GE(other.energy.Total(), best.energy.Total()) << p->Name() << " " << info.name;
                }
            }
        }
    }
}

// A random search against the plan: each frame gets 200 arbitrary choices of frequencies and
// thread placement, and those that meet the period must not cost less. The generator's seed is
// fixed, so a failure repeats with the same draws.
TEST_P(OracleFloor, NoRandomOperatingPointThatFitsIsCheaper)
{
    sim::FrameModel model(mSoc);
    sim::OraclePolicy oracle(model);
    sim::GameRun run;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("bursty", 60, 60, 3, run, error)) << error;
    sim::Rng rng(11);
    std::vector<bool> online(8, true);
    const double period = run.PeriodUs();
    int fitting = 0;
    for (const sim::FrameWork& w : run.work) {
        bool feasible = false;
        sim::OperatingPoint plan = oracle.Plan(w, period, online, feasible);
        ASSERT_TRUE(feasible);
        sim::FrameOutcome floor = model.Run(w, plan, period, online);
        // The floor is the plan replayed through the same model as the random points, so both
        // energies are computed alike.
        ASSERT_FALSE(floor.janky);
        for (int k = 0; k < 200; ++k) {
            sim::OperatingPoint op;
            for (const auto& d : mSoc.domains) {
                // The remainder keeps the index inside this domain's own table, whatever its
                // length.
                op.cpuOpp.push_back(static_cast<int>(rng.Next() % d.ps.size()));
            }
            op.gpuOpp = static_cast<int>(rng.Next() % mSoc.gpu.ps.size());
            op.ddrOpp = static_cast<int>(rng.Next() % mSoc.ddr.ps.size());
            for (size_t t = 0; t < w.threads.size(); ++t) {
                op.domainOf.push_back(static_cast<int>(rng.Next() % mSoc.domains.size()));
            }
            sim::FrameOutcome out = model.Run(w, op, period, online);
            if (!out.janky) {
                ++fitting;
                // The tiny relative slack absorbs rounding when a draw costs practically the same
                // as the plan.
                EXPECT_GE(out.energy.Total(), floor.energy.Total() * (1 - 1e-12));
            }
        }
    }
    // Without this the test could pass with every draw late and nothing compared; 60 frames give
    // 12000 draws.
    EXPECT_GT(fitting, 100);  // the draw did test plans that fit
}

TEST_P(OracleFloor, UsesWhatIsOnline)
{
    sim::FrameModel model(mSoc);
    sim::OraclePolicy oracle(model);
    sim::GameRun run;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("steady", 120, 4, 1, run, error)) << error;
    std::vector<bool> online(8, true);
    // With CPU 7 offline, domain 2 must receive no thread, yet the plan still has to fit the 120
    // fps period.
    online[7] = false;
    bool feasible = false;
    sim::OperatingPoint plan = oracle.Plan(run.work[0], run.PeriodUs(), online, feasible);
    EXPECT_TRUE(feasible);
    for (int d : plan.domainOf) {
        EXPECT_NE(d, 2);
    }
    EXPECT_FALSE(model.Run(run.work[0], plan, run.PeriodUs(), online).janky);
}

}  // namespace
