// The baselines as phones ship them, pinned on small hand-made frames:
// schedutil's estimate with the clamps as floor and ceiling, the memory
// latency governor's vote for a stalled CPU, the hint-session controller's PID
// with its limits and jank boost, and the causal oracle's plan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "games/game_scenario.h"
#include "governors/baseline_policies.h"
#include "governors/kernel_governor.h"
#include "governors/oracle_causal_policy.h"
#include "governors/oracle_policy.h"
#include "runner/player.h"

namespace {

class Baselines : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim::SocModel::Load(GS_SOURCE_DIR "/config/soc/qx8475_energy_model.txt", mSoc, error)) << error;
    }
    sim::SocModel mSoc;
};

// ---- schedutil ----------------------------------------------------------------

TEST_F(Baselines, SchedutilTakesTheClampsAsFloorAndCeilingWithoutHeadroom)
{
    using Task = sim::KernelGovernor::CpuTask;
    const struct {
        const char* name;
        std::vector<Task> tasks;
        size_t cpus;
        double perf;
    } cases[] = {
        {"headroom on the utilisation", {{400, 0, 1024}}, 1, 500},
        {"a floor above it is taken as it is", {{100, 400, 1024}}, 1, 400},
        {"a floor below 1.25 x util does nothing", {{400, 300, 1024}}, 1, 500},
        {"a ceiling is taken as it is", {{800, 0, 600}}, 1, 600},
        {"a ceiling above 1.25 x util does nothing", {{400, 0, 900}}, 1, 500},
        {"a run queue takes its tasks' highest clamps", {{200, 0, 500}, {100, 300, 1024}}, 1, 375},
        {"the CPU that asks most sets the domain", {{300, 0, 1024}, {200, 500, 1024}}, 2, 500},
        {"an idle CPU asks nothing", {}, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(sim::KernelGovernor::DomainPerf(c.tasks, c.cpus), c.perf) << c.name;
    }
}

TEST_F(Baselines, SchedutilRunsACeilingClampedThreadAtTheCeilingsFrequency)
{
    sim::FrameModel model(mSoc);
    sim::KernelGovernor governor(model, 1);
    sim::Controls c = sim::KernelGovernor::Neutral(mSoc, 1);
    c.threads[0].uclampMax = 300;   // a new task's estimate (512) is capped to 300
    // Past the rate limit that holds the boot's top frequency.
    const sim::OperatingPoint op = governor.Decide(c, 20000.0);
    ASSERT_EQ(op.domainOf[0], 1);   // 1.25 x 300 does not fit the little CPUs
    const sim::CpuDomainModel& middle = mSoc.domains[1];
    const int64_t want = static_cast<int64_t>(static_cast<double>(middle.MaxKhz()) * 300.0 / middle.capacity);
    EXPECT_EQ(op.cpuOpp[1], sim::OppAtLeast(middle.ps, want));
    EXPECT_LT(middle.ps[static_cast<size_t>(op.cpuOpp[1])].freqKhz,
              static_cast<int64_t>(static_cast<double>(middle.MaxKhz()) * 1.25 * 300.0 / middle.capacity));
}

// ---- the memory governor --------------------------------------------------------

TEST_F(Baselines, TheMemoryGovernorRaisesTheStepForAStalledFrame)
{
    sim::FrameModel model(mSoc);
    const int top = static_cast<int>(mSoc.ddr.ps.size()) - 1;
    const int middleTop = static_cast<int>(mSoc.domains[1].ps.size()) - 1;
    const struct {
        const char* name;
        double stallShare;   // of the thread's time on the CPU
        int cpuOpp;          // of the middle domain
        int ddrOpp;          // the step the next frame gets
    } cases[] = {
        {"no stall: the bandwidth alone (next to none)", 0.0, middleTop, 0},
        {"a little stall: still the bandwidth", 0.1, middleTop, 0},
        {"stalled at the top frequency: the top step", 0.5, middleTop, top},
        {"stalled at the lowest frequency: the step of that frequency", 0.5, 0,
         static_cast<int>(std::ceil(static_cast<double>(mSoc.domains[1].ps[0].freqKhz) /
                                    static_cast<double>(mSoc.domains[1].MaxKhz()) * top - 1e-9))},
    };
    for (const auto& c : cases) {
        sim::KernelGovernor governor(model, 1);
        sim::Controls controls = sim::KernelGovernor::Neutral(mSoc, 1);
        sim::OperatingPoint op = governor.Decide(controls, 0.0);
        op.cpuOpp[1] = c.cpuOpp;
        op.ddrOpp = 0;
        sim::FrameOutcome out;
        out.threads.resize(1);
        out.threads[0].domain = 1;
        out.threads[0].cpu = 4;
        out.threads[0].runUs = 4000;
        out.threads[0].stallUs = 4000 * c.stallShare;
        out.cpuBusyUs.assign(8, 0.0);
        out.cpuBusyUs[4] = 4000;
        out.intervalUs = 16666;
        out.ddrDemandMBps = 10;
        governor.Observe(op, out);
        EXPECT_EQ(governor.Decide(controls, 20000.0).ddrOpp, c.ddrOpp) << c.name;
    }
}

// ---- the hint-session controller ------------------------------------------------

class Adpf : public Baselines {
protected:
    static constexpr double kTargetUs = 1e6 / 60;
    // Reports frames, one per period, each taking actualUs.
    void Frames(sim::AdpfPolicy& adpf, int n, double actualUs)
    {
        for (int i = 0; i < n; ++i) {
            adpf.Report(actualUs, kTargetUs, mNowUs + actualUs);
            mNowUs += kTargetUs;
        }
    }
    double mNowUs = 0;
};

TEST_F(Adpf, LateFramesRaiseTheClampByThePidUpToItsCeiling)
{
    sim::FrameModel model(mSoc);
    sim::AdpfPolicy adpf(model, 3, {0, 1, 2});
    EXPECT_EQ(adpf.UclampMin(), 256);   // UclampMin_Init
    // 2 ms late (error 20 x 100 us, dt 166): P = 3.0 x 20, D = 500 x 20 / 166.
    Frames(adpf, 1, kTargetUs + 2000);
    EXPECT_EQ(adpf.UclampMin(), 256 + 60 + 60);
    // As late again: the error does not rise, only P acts.
    Frames(adpf, 1, kTargetUs + 2000);
    EXPECT_EQ(adpf.UclampMin(), 436);
    // Up to the ceiling and no further (1.2 x target is not passed: no jank boost).
    Frames(adpf, 5, kTargetUs + 2000);
    EXPECT_EQ(adpf.UclampMin(), 480);
    EXPECT_EQ(adpf.Ceiling(), 480);
}

TEST_F(Adpf, EarlyFramesLowerTheClampWithTheGainUnderTargetDownToItsFloor)
{
    sim::FrameModel model(mSoc);
    sim::AdpfPolicy adpf(model, 3, {0, 1, 2});
    // 5 ms early: P = 0.6 x -50 = -30 per report; the derivative's gain under target is 0.
    Frames(adpf, 1, kTargetUs - 5000);
    EXPECT_EQ(adpf.UclampMin(), 226);
    Frames(adpf, 1, kTargetUs - 5000);
    EXPECT_EQ(adpf.UclampMin(), 196);
    Frames(adpf, 20, kTargetUs - 5000);
    EXPECT_EQ(adpf.UclampMin(), 2);   // UclampMin_Low
    EXPECT_EQ(adpf.Floor(), 2);
}

TEST_F(Adpf, EarlyFramesAreReportedAboutOncePerRateAfterTheFirstRate)
{
    sim::FrameModel model(mSoc);
    sim::AdpfPolicy adpf(model, 3, {0, 1, 2});
    // At 120 fps a period is half the preferred rate.
    const double period = 1e6 / 120;
    double now = 0;
    for (int i = 0; i < 40; ++i) {
        adpf.Report(period - 2000, period, now + period - 2000);
        now += period;
    }
    EXPECT_GE(adpf.Reports(), 19);
    EXPECT_LE(adpf.Reports(), 22);
    // A late frame goes at once.
    const int before = adpf.Reports();
    adpf.Report(period + 500, period, now + period + 500);
    EXPECT_EQ(adpf.Reports(), before + 1);
}

TEST_F(Adpf, JankyFramesRaiseTheLimitsAndTheVoteGoesStaleWithoutReports)
{
    sim::FrameModel model(mSoc);
    sim::AdpfPolicy adpf(model, 3, {0, 1, 2});
    Frames(adpf, 30, kTargetUs - 5000);
    ASSERT_EQ(adpf.UclampMin(), 2);
    // Two frames over 1.2 x target: moderate, the floor's range starts (256).
    Frames(adpf, 2, kTargetUs * 1.3);
    Frames(adpf, 30, kTargetUs - 5000);
    EXPECT_EQ(adpf.Floor(), 256);
    EXPECT_EQ(adpf.UclampMin(), 256);
    // Three: half way between moderate and severe.
    Frames(adpf, 1, kTargetUs * 1.3);
    EXPECT_EQ(adpf.Floor(), 333);
    EXPECT_EQ(adpf.Ceiling(), 601);
    // Four or more: severe, the top of both ranges; the clamp may pass 480.
    Frames(adpf, 10, kTargetUs * 1.3);
    EXPECT_EQ(adpf.Floor(), 410);
    EXPECT_EQ(adpf.Ceiling(), 722);
    EXPECT_EQ(adpf.UclampMin(), 722);
    // The janky frames leave the 300-frame window; then the clamp falls again.
    Frames(adpf, 300, kTargetUs - 5000);
    EXPECT_EQ(adpf.Floor(), 2);
    Frames(adpf, 60, kTargetUs - 5000);
    EXPECT_EQ(adpf.Floor(), 2);
    EXPECT_EQ(adpf.UclampMin(), 2);
    // Silence longer than 15 targets: the threads fall back to no vote.
    Frames(adpf, 5, kTargetUs + 3000);
    EXPECT_GT(adpf.VoteAt(mNowUs), 2);
    EXPECT_EQ(adpf.VoteAt(mNowUs + 16 * kTargetUs), 0);
}

TEST_F(Adpf, TheVoteReachesEveryThreadOfTheSessionAndNoOther)
{
    sim::FrameModel model(mSoc);
    std::vector<bool> online(8, true);
    sim::FrameContext ctx;
    ctx.periodUs = kTargetUs;
    ctx.online = &online;
    const struct {
        std::vector<size_t> session;
        std::vector<int> uclampMin;
    } cases[] = {
        {{0, 1, 2}, {256, 256, 256, 0}},
        {{0, 1}, {256, 256, 0, 0}},
        {{1, 3}, {0, 256, 0, 256}},
    };
    for (const auto& c : cases) {
        sim::AdpfPolicy adpf(model, 4, c.session);
        adpf.Decide(ctx);
        std::vector<int> got;
        for (const sim::ThreadControls& t : adpf.Imposed().threads) {
            got.push_back(t.uclampMin);
        }
        EXPECT_EQ(got, c.uclampMin) << c.session.size();
    }
    // Within the clamps of the threads' cgroup: a vendor ceiling of 20 % holds the vote at 205.
    sim::SocModel vendor = mSoc;
    vendor.bootFiles = {{sim::KernelGovernor::kTopAppUclampMax, "20"}};
    sim::FrameModel capped(vendor);
    sim::AdpfPolicy adpf(capped, 2, {0, 1});
    adpf.Decide(ctx);
    EXPECT_EQ(adpf.Imposed().threads[0].uclampMin, 205);
}

// ---- the oracles -----------------------------------------------------------------

TEST_F(Baselines, OnFramesTooHeavyForThePhoneTheOracleFinishesSoonestAtTheLeastEnergy)
{
    sim::FrameModel model(mSoc);
    sim::GameRun run;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("gpu", 120, 240, 7, run, error)) << error;
    sim::OraclePolicy oracle(model);
    const sim::PolicyRun best = sim::Play(run, model, oracle, true);
    sim::PerformancePolicy perf(model, run.threads.size());
    const sim::PolicyRun top = sim::Play(run, model, perf, true);
    ASSERT_GT(oracle.InfeasibleFrames(), 0);
    int late = 0;
    for (size_t f = 0; f < best.records.size(); ++f) {
        if (!best.records[f].janky) {
            continue;
        }
        ++late;
        // Everything at the top finishes no sooner and costs more.
        EXPECT_LE(best.records[f].durationUs, top.records[f].durationUs * (1 + 1e-9)) << f;
        EXPECT_LT(best.records[f].energyUj, top.records[f].energyUj) << f;
    }
    EXPECT_EQ(late, oracle.InfeasibleFrames());
}

TEST_F(Baselines, TheCausalOraclePlansTheLastFrameGrownByItsMargin)
{
    sim::FrameModel model(mSoc);
    sim::GameRun run;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("bursty", 60, 120, 3, run, error)) << error;
    sim::OracleCausalPolicy causal(model, run.threads.size(), 0.1);
    EXPECT_FALSE(causal.KnowsTheFuture());
    sim::OraclePolicy oracle(model);
    std::vector<bool> online(8, true);
    double now = 0;
    for (int n = 0; n < run.frames; ++n) {
        sim::FrameContext ctx;
        ctx.index = n;
        ctx.periodUs = run.PeriodUs();
        ctx.startUs = now;
        ctx.online = &online;
        const sim::OperatingPoint op = causal.Decide(ctx);
        if (n > 0) {
            bool feasible = false;
            const sim::OperatingPoint want = oracle.Plan(
                sim::OracleCausalPolicy::Grown(run.work[static_cast<size_t>(n - 1)], 0.1), ctx.periodUs, online, feasible);
            EXPECT_EQ(op.cpuOpp, want.cpuOpp) << n;
            EXPECT_EQ(op.domainOf, want.domainOf) << n;
            EXPECT_EQ(op.gpuOpp, want.gpuOpp) << n;
            EXPECT_EQ(op.ddrOpp, want.ddrOpp) << n;
        }
        const sim::FrameOutcome out = model.Run(run.work[static_cast<size_t>(n)], op, ctx.periodUs, online);
        causal.Observe(ctx, run.work[static_cast<size_t>(n)], op, out);
        now += out.intervalUs;
    }
    // On a frame like the last one it is the oracle itself.
    sim::GameRun same = run;
    same.work.assign(static_cast<size_t>(run.frames), run.work[0]);
    sim::OracleCausalPolicy exact(model, run.threads.size(), 0.0);
    sim::OraclePolicy knowing(model);
    const sim::PolicyRun a = sim::Play(same, model, exact, true);
    const sim::PolicyRun b = sim::Play(same, model, knowing, true);
    for (size_t f = 1; f < a.records.size(); ++f) {
        EXPECT_DOUBLE_EQ(a.records[f].energyUj, b.records[f].energyUj) << f;
    }
}

}  // namespace
