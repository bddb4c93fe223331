// The profiler's boost through the platform's combinations, the agent's boost,
// the per-thread clamps of pipeline threads, placement and the lower limits.
#include <algorithm>

#include "freq_info_test_tables.h"
#include "profiler_test_fixture.h"

namespace {

using freq_info_test::SmallBlockBytes;
using profiler_test::kCapFile;
using profiler_test::kHelper;
using profiler_test::kPid;
using profiler_test::kRender;
using profiler_test::kWorker;
using profiler_test::ProfilerTest;

// The shipped boost ladder:
//  0: 1 1209600 1017000          6: 1 2745600 2736000 2822400
//  1: 1 1555200 1353000          7: 2 2361600 2092000
//  2: 1 1881600 1555000          8: 2 2707200 2736000
//  3: 1 2112000 1708000          9: 2 2995200 2736000
//  4: 1 2342400 2092000         10: 2 3187200 3196000
//  5: 1 2572800 2092000 2361600
class ProfilerBoostTest : public ProfilerTest {
protected:
    static Profiler::ProfileConfig Entry(int i)
    {
        const BoostComb& b = Platform::mBoostCombs[static_cast<size_t>(i)];
        return Config(b.domainId, b.cpuFreq, b.dramFreq);
    }
    // The configuration runs on entry i's domain and frequency.
    static void ExpectAt(const Profiler::ProfileConfig& c, int i, const std::string& what)
    {
        const BoostComb& b = Platform::mBoostCombs[static_cast<size_t>(i)];
        EXPECT_EQ(c.cpuDomain, b.domainId) << what;
        EXPECT_EQ(c.cpuFreq, b.cpuFreq) << what;
    }
    std::vector<std::string> DdrWrites()
    {
        std::vector<std::string> out;
        for (const auto& w : K().Writes()) {
            if (w.path.find("ddrfreq") != std::string::npos || w.path.find("memory_latency") != std::string::npos) {
                out.push_back(w.path);
            }
        }
        return out;
    }
};

TEST_F(ProfilerBoostTest, ConfigurationTakesTheNextCombinationForTheLevel)
{
    ASSERT_EQ(Platform::mBoostCombs.size(), 11u);
    struct Case {
        int domain;
        int freq;
        int ddr;
        int level;
        int target;  // -1: nothing to do
    };
    const Case cases[] = {
        {1, 1881600, 1555000, 1, 3},   // equal to entry 2
        {0, 1017600, 0, 1, 0},         // below every entry's domain
        {1, 633600, 0, 1, 1},          // below entry 0 of its own domain
        {1, 2700000, 0, 1, 6},         // between entries 5 and 6: the step above
        {1, 3000000, 0, 1, 7},         // above every entry of its domain: the next domain
        {2, 2361600, 2092000, 1, 8},
        {1, 1881600, 1555000, 3, 5},
        {1, 1881600, 1555000, 100, 10},  // clamped at the last
        {1, 1881600, 1555000, -1, 10},   // a negative level counts as all of them
        {1, 1881600, 1555000, 11, 10},
        {1, 1881600, 1555000, 0, -1},
        {2, 3187200, 3196000, 1, -1},  // already at the top
        {2, 3187200, 3196000, 100, -1},
        {2, 3300000, 3500000, 1, -1},  // above the top
    };
    for (const auto& c : cases) {
        Make();
        auto config = Config(c.domain, c.freq, c.ddr);
        const std::string what = std::to_string(c.domain) + " " + std::to_string(c.freq) + " level " +
                                 std::to_string(c.level);
        EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, c.level), 0) << what;
        if (c.target < 0) {
            EXPECT_EQ(config.cpuDomain, c.domain) << what;
            EXPECT_EQ(config.cpuFreq, c.freq) << what;
            EXPECT_EQ(config.ddrFreq, c.ddr) << what;
            EXPECT_EQ(RequestCount(), 0u) << what;
            continue;
        }
        ExpectAt(config, c.target, what);
        const BoostComb& b = Platform::mBoostCombs[static_cast<size_t>(c.target)];
        EXPECT_EQ(config.ddrFreq, b.dramFreq) << what;
        EXPECT_EQ(Requested(b.domainId), b.cpuFreq) << what;
        EXPECT_EQ(RequestCount(), 1u) << what;
        EXPECT_EQ(K().DeviceState().clusterMin[b.domainId].tid, kRender) << what;
    }
}

TEST_F(ProfilerBoostTest, RepeatedBoostsClimbTheLadderInOrderAndStopAtTheLast)
{
    Make();
    auto config = Config(0, 1017600);
    int ddr = 0;
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
        ExpectAt(config, i, "step " + std::to_string(i));
        ddr = std::max(ddr, Platform::mBoostCombs[static_cast<size_t>(i)].dramFreq);
        EXPECT_EQ(config.ddrFreq, ddr) << i;  // never lowered, 2736000 from entry 6 on
        EXPECT_EQ(Requested(config.cpuDomain), config.cpuFreq) << i;
    }
    K().ClearRecords();
    const auto top = config;
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    EXPECT_EQ(config.cpuFreq, top.cpuFreq);
    EXPECT_EQ(config.cpuDomain, top.cpuDomain);
    EXPECT_EQ(RequestCount(), 0u);
    EXPECT_TRUE(DdrWrites().empty());  // the DDR value is only recorded
}

TEST_F(ProfilerBoostTest, DdrOnlyGrowsAndSelectsTheFormulaRow)
{
    Make();
    // Entry 0: the middle domain's step 5 (1209600) and DDR step 2 (1017000): row 5 x 9 + 2.
    auto config = Config(0, 1017600);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    EXPECT_EQ(config.profileIndex, 47);
    const Calculator& row = Platform::mRuntimeCalc[1].calcs[47];
    EXPECT_EQ(Platform::mCpuDomains[1].freqs[static_cast<size_t>(row.cpuFreqIdx)], 1209600);
    EXPECT_EQ(Platform::mDdrInfo.ddrFreq[static_cast<size_t>(row.ddrFreqIdx)], 1017000);

    // A higher DDR value stays; a value without a row leaves the index as it was.
    config = Config(1, 1209600, 2736000);
    config.profileIndex = 3;
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    ExpectAt(config, 1, "");  // the CPU part of entry 1
    EXPECT_EQ(config.ddrFreq, 2736000);
    EXPECT_EQ(config.profileIndex, 8 * 9 + 7);  // 1555200 is step 8, 2736000 DDR step 7

    config = Config(1, 1209600, 3000000);
    config.profileIndex = 3;
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    EXPECT_EQ(config.ddrFreq, 3000000);
    EXPECT_EQ(config.profileIndex, 3);
    EXPECT_TRUE(DdrWrites().empty());
}

TEST_F(ProfilerBoostTest, MovingToAnotherDomainPlacesTheTrackedThreadThere)
{
    ScopedLogLevel debug(3);
    Make();
    TraceCapture trace;
    auto config = Entry(6);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    ExpectAt(config, 7, "");
    EXPECT_EQ(mThreads->GetRelatedThreads(), (std::vector<int>{kRender}));
    EXPECT_EQ(mThreads->GetPreferCluster(), 2);
    EXPECT_TRUE(trace.HasSection("RaiseProfile"));
    EXPECT_TRUE(trace.HasSection("LockCpuDomain"));
    EXPECT_TRUE(trace.HasSection("SetCpuDomain"));
    EXPECT_TRUE(trace.HasSection("UnlockCpuDomain"));
    EXPECT_TRUE(mLog->Has("Raise Profile: domain[1->2], CPU[2745600->2361600], DDR[2736000->2736000]"));
    EXPECT_TRUE(mLog->Has("skip SetDdrFreq domain[2] freq[2736000]"));

    // Within a domain nothing is moved.
    K().ClearRecords();
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    ExpectAt(config, 8, "");
    EXPECT_TRUE(mLog->Has("Raise Profile: domain[2->2], CPU[2361600->2707200], DDR[2736000->2736000]"));
    EXPECT_TRUE(K().WritesTo("/dev/cpuctl/top-app/tasks").empty());
}

TEST_F(ProfilerBoostTest, CapModeCapsForTheCombinationOrItsTopDomainFrequency)
{
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    Make();
    // Entry 2 has no top-domain frequency: 0.8 x 1881600 x 778 / 1024 / 2745600 x 100 = 41.65.
    auto config = Entry(1);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    ExpectAt(config, 2, "");
    EXPECT_EQ(K().FileContent(kCapFile), "41");
    EXPECT_EQ(config.uclampValue, 41);

    // Entry 5 names 2361600 for the big domain: 0.8 x 2361600 / 3187200 x 100 = 59.28.
    config = Entry(4);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    ExpectAt(config, 5, "");
    EXPECT_EQ(K().FileContent(kCapFile), "59");
    EXPECT_EQ(config.uclampValue, 59);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ProfilerBoostTest, AgentBoostRaisesItsLastIndicesEvenAtTheTop)
{
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));  // indices 3, 13 and 23 for render load 150
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    Make();
    auto frameConfig = Config(1);
    ASSERT_EQ(Decide(Frame(100, 10000), frameConfig), 0);
    ASSERT_TRUE(mProfiler->IsRLUsed());
    K().ClearRecords();

    // Step 8: 11, 21 (the middle domain's top is 19) and 31 (the big one's is 21).
    auto config = Entry(10);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    ExpectAt(config, 10, "");
    EXPECT_EQ(Requested(0), 1555200);
    EXPECT_EQ(Requested(1), 2745600);
    EXPECT_EQ(Requested(2), 3187200);
    EXPECT_EQ(RequestCount(), 3u);

    // In cap mode the agent's highest frequency competes with the combination.
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    config = Entry(1);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    ExpectAt(config, 2, "");
    EXPECT_EQ(K().FileContent(kCapFile), "80");  // 3187200 on the big domain beats 1881600
    EXPECT_EQ(RequestCount(), 3u);

    // Without an agent decision in the last frame there is no agent boost.
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 0);
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 0);
    Decide(Frame(100, 10000), frameConfig);
    K().ClearRecords();
    config = Entry(10);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ProfilerBoostTest, MissingCombinationsOrFormulaRowsEndTheBoost)
{
    ScopedLogLevel debug(3);
    Make();
    auto config = Entry(1);
    const auto saved = Platform::mRuntimeCalc;
    Platform::mRuntimeCalc.resize(1);
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), -1);
    EXPECT_TRUE(mLog->Has("mRunningTimeCalcs index out of range: size=1"));
    ExpectAt(config, 2, "");  // the request was made all the same
    EXPECT_EQ(Requested(1), 1881600);
    Platform::mRuntimeCalc = saved;

    config = Entry(1);
    Platform::mBoostCombs.clear();
    K().ClearRecords();
    EXPECT_EQ(mProfiler->RaiseProfile(kRender, config, 1), 0);
    EXPECT_EQ(config.cpuFreq, 1555200);
    EXPECT_EQ(RequestCount(), 0u);
}

// ---- Per-thread clamps ------------------------------------------------------

TEST_F(ProfilerBoostTest, PipelineThreadsGetTheClampOfTheirDomainsFrequency)
{
    Make();
    auto config = Config(1);
    ASSERT_EQ(Decide(Frame(4200, 10000), config), 0);  // 1209600 for the middle domain only
    // 0.8 x 1209600 x 778 / 1024 / 2745600 x 100 = 26.78, on the 1024 scale 26 x 1024 / 100.
    const uint32_t clamp = 266;

    IoctlDevice::PipelineTasks tasks{};
    tasks.taskNum = 4;
    tasks.tasks[0] = {kWorker, 1};
    tasks.tasks[1] = {kHelper, 0};  // no frequency chosen for the little domain
    tasks.tasks[2] = {0, 1};        // no thread
    tasks.tasks[3] = {kPid, 3};     // no such domain
    mProfiler->SetTaskUclampMinMax(tasks);
    auto uclampMin = [this](int tid) {
        emu::ThreadState s;
        EXPECT_TRUE(K().GetThread(tid, s));
        return s.uclampMin;
    };
    EXPECT_EQ(uclampMin(kWorker), clamp);
    EXPECT_EQ(uclampMin(kHelper), 0u);
    EXPECT_EQ(uclampMin(kPid), 0u);
    EXPECT_EQ(mProfiler->GetUclampTids(), (std::vector<int>{kWorker}));

    // A thread that left the list loses its clamp; one that stays keeps it.
    tasks = {};
    tasks.taskNum = 2;
    tasks.tasks[0] = {kHelper, 1};
    tasks.tasks[1] = {kWorker, 1};
    mProfiler->SetTaskUclampMinMax(tasks);
    EXPECT_EQ(uclampMin(kHelper), clamp);
    EXPECT_EQ(uclampMin(kWorker), clamp);
    tasks.taskNum = 1;
    mProfiler->SetTaskUclampMinMax(tasks);
    EXPECT_EQ(uclampMin(kWorker), 0u);
    EXPECT_EQ(mProfiler->GetUclampTids(), (std::vector<int>{kHelper}));

    mProfiler->ClearTaskUclampMinMax();
    EXPECT_EQ(uclampMin(kHelper), 0u);
    EXPECT_TRUE(mProfiler->GetUclampTids().empty());
    EXPECT_TRUE(K().ThreadChanges().empty());
}

TEST_F(ProfilerBoostTest, PlacementAndLowerLimitsGoThroughTheirOwners)
{
    ScopedLogLevel debug(3);
    Make();
    EXPECT_EQ(mProfiler->SetCpuDomain(kRender, 2), 0);
    EXPECT_EQ(mThreads->GetRelatedThreads(), (std::vector<int>{kRender}));
    EXPECT_EQ(mThreads->GetPreferCluster(), 2);
    EXPECT_EQ(K().WritesTo("/dev/cpuctl/top-app/tasks"), (std::vector<std::string>{std::to_string(kRender)}));

    // No floor has been placed, so there is nothing to release.
    mLog->Clear();
    mProfiler->ResetLowerLimits();
    EXPECT_FALSE(mLog->Has("ResetCpuMinFreq doesn't support Tunewise. 0"));
    EXPECT_TRUE(mLog->Messages().empty());
}

}  // namespace
