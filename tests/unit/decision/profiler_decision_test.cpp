// The profiler's frame decision: the load rule, the agent's indices, their
// fusion, the direct and the cap application, the statistics and exploration.
#include <algorithm>
#include <map>
#include <set>

#include "freq_info_test_tables.h"
#include "profiler_test_fixture.h"

namespace {

using freq_info_test::SmallBlockBytes;
using profiler_test::kCapFile;
using profiler_test::ProfilerTest;

constexpr int kRow = 1;  // the configuration's default domain

// ---- Load rule -------------------------------------------------------------

TEST_F(ProfilerTest, LoadRuleTakesTheLowestFrequencyThatFinishesInTime)
{
    Platform::mCpuDomains[kRow].freqs = {500000, 1000000, 2000000};
    Platform::mCpuDomains[kRow].numOfFreqs = 3;
    Profiler& p = Make({{0, 0}, {2000000, 0}, {0, 0}});

    struct Case {
        double load;
        int allowedUs;
        int freq;
        bool insufficient;
    };
    const Case cases[] = {
        {8000, 10000, 2000000, false},  // 32, 16 and 8 ms
        {8000, 5000, 2000000, true},    // not even the top fits
        {8000, 40000, 500000, false},
        {8000, 16000, 1000000, false},  // a runtime equal to the allowed time fits
        {8250, 16999, 2000000, false},  // the allowed time counts in whole ms: 16.5 > 16
        {0, 0, 500000, false},
        {-10, 10000, 2000000, true},    // a negative runtime never fits
    };
    for (const auto& c : cases) {
        bool insufficient = !c.insufficient;
        EXPECT_EQ(p.GetPredictFreqWithUtil(c.load, c.allowedUs, insufficient, kRow), c.freq)
            << c.load << " " << c.allowedUs;
        EXPECT_EQ(insufficient, c.insufficient) << c.load << " " << c.allowedUs;
    }
}

TEST_F(ProfilerTest, LoadRuleScalesTheLoadByCapacityAndFallsBackToTheListedTop)
{
    Platform::mCpuDomains[2].freqs = {500000, 1000000, 2000000};
    Platform::mCpuDomains[2].numOfFreqs = 3;
    bool insufficient = false;

    // Half the capacity of the default domain's: the load halves on the big domain.
    Profiler& p = Make({{0, 0}, {2000000, 512}, {2000000, 1024}});
    EXPECT_EQ(p.GetPredictFreqWithUtil(16000, 10000, insufficient, 2), 2000000);
    EXPECT_FALSE(insufficient);
    EXPECT_EQ(p.GetPredictFreqWithUtil(16000, 16000, insufficient, 2), 1000000);

    // The kernel's maximum (3187200) makes 2000000 too slow; without it the listed top counts.
    Make({{0, 1024}, {0, 1024}, {0, 1024}});
    EXPECT_EQ(mProfiler->GetPredictFreqWithUtil(8000, 10000, insufficient, 2), 2000000);
    EXPECT_TRUE(insufficient);
    K().VanishFile("/sys/devices/system/cpu/cpu7/cpufreq/cpuinfo_max_freq");
    Make({{0, 1024}, {0, 1024}, {0, 1024}});
    EXPECT_EQ(mProfiler->GetPredictFreqWithUtil(8000, 10000, insufficient, 2), 2000000);
    EXPECT_FALSE(insufficient);
}

TEST_F(ProfilerTest, LoadRuleLeavesADomainWithoutFrequenciesAlone)
{
    Platform::mCpuDomains[0].freqs.clear();
    Profiler& p = Make();
    bool insufficient = false;
    EXPECT_EQ(p.GetPredictFreqWithUtil(8000, 10000, insufficient, 0), -1);
    EXPECT_EQ(p.GetPredictFreqWithUtil(8000, 10000, insufficient, 3), -1);
    EXPECT_EQ(p.GetPredictFreqWithUtil(8000, 10000, insufficient, -1), -1);
}

TEST_F(ProfilerTest, DirectModeRequestsTheLoadRuleFrequencyForTheConfiguredDomainOnly)
{
    Profiler& p = Make();
    auto config = Config(kRow);
    // 4200 us at 2745600 kHz: 1113600 needs 10.35 ms, 1209600 9.53 ms.
    EXPECT_EQ(Decide(Frame(4200, 10000), config), 0);
    EXPECT_EQ(config.cpuFreq, 1209600);
    EXPECT_FALSE(config.freqInsufficient);
    EXPECT_EQ(Requested(kRow), 1209600);
    EXPECT_EQ(RequestCount(), 1u);
    EXPECT_FALSE(p.IsRLUsed());
    EXPECT_EQ(p.GetFinalFreq(kRow), 1209600);

    // Heavier work moves the request up; an impossible deadline asks for the top.
    EXPECT_EQ(Decide(Frame(8000, 10000), config), 0);
    EXPECT_EQ(Requested(kRow), 2227200);
    EXPECT_EQ(Decide(Frame(30000, 10000), config), 0);
    EXPECT_EQ(Requested(kRow), 2745600);
    EXPECT_TRUE(config.freqInsufficient);
    EXPECT_TRUE(CapWrites().empty());
}

// ---- Agent rule ------------------------------------------------------------

TEST_F(ProfilerTest, AgentIndicesBecomeFrequenciesOfEveryDomain)
{
    // Agent i answers 10 x i + map position; render load 150 and gap 0 give position 3.
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    Profiler& p = Make();

    std::vector<int> freqs;
    ASSERT_EQ(p.GetPredictFreqWithRL({150, 0, 0, 0, 0, 0, 0}, 0, 16666, 16666, freqs), 0);
    EXPECT_EQ(freqs, (std::vector<int>{672000, 2112000, 3187200}));  // 23 is past the big domain's 22 steps
    ASSERT_EQ(p.GetPredictFreqWithRL({50, 0, 0, 0, 0, 0, 0}, 0, 16666, 16666, freqs), 0);
    EXPECT_EQ(freqs, (std::vector<int>{441600, 1881600, 3187200}));  // indices 1, 11, 21

    auto config = Config(kRow);
    EXPECT_EQ(Decide(Frame(100, 10000), config), 0);
    EXPECT_TRUE(p.IsRLUsed());
    EXPECT_EQ(config.cpuFreq, 2112000);
    EXPECT_EQ(Requested(0), 672000);
    EXPECT_EQ(Requested(1), 2112000);
    EXPECT_EQ(Requested(2), 3187200);
    EXPECT_EQ(p.GetFinalFreq(2), 3187200);
    EXPECT_EQ(p.GetScheduleTypeCounts(), (std::array<int, 4>{0, 0, 1, 0}));
}

TEST_F(ProfilerTest, AgentWithoutAnAnswerForTheTrackedDomainLeavesTheDecisionToTheLoadRule)
{
    struct Case {
        const char* what;
        bool table;
        std::vector<int> agents;
        std::vector<int> utils;
    };
    const Case cases[] = {
        {"no table", false, {}, {150, 0, 0, 0, 0, 0, 0}},
        {"no agent for the domain", true, {0, 2}, {150, 0, 0, 0, 0, 0, 0}},
        {"agent refuses short input", true, {0, 1, 2}, {150, 0, 0}},
    };
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    for (const auto& c : cases) {
        if (c.table) {
            WriteTable(SmallBlockBytes(c.agents, 0));
        }
        Profiler& p = Make();
        auto config = Config(kRow);
        EXPECT_EQ(Decide(Frame(4200, 10000, c.utils), config), 0) << c.what;
        EXPECT_FALSE(p.IsRLUsed()) << c.what;
        EXPECT_EQ(config.cpuFreq, 1209600) << c.what;
        EXPECT_EQ(Requested(kRow), 1209600) << c.what;
        EXPECT_EQ(RequestCount(), 1u) << c.what;
        EXPECT_EQ(p.GetScheduleTypeCounts(), (std::array<int, 4>{0, 0, 0, 1})) << c.what;
    }
}

TEST_F(ProfilerTest, FusionTakesTheLowerFrequencyUnlessLoadOrLossIsHigh)
{
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));  // the agent asks 2112000 for the row
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    mTunable.SetParameter(E_IDX_FUSION_FREQ_ENABLE, 1);
    Profiler& p = Make();

    struct Case {
        int heavyLoad;
        int recentLoss;
        int freq;
        int fromAgent;
    };
    const Case cases[] = {
        {0, 0, 1209600, 0},      // the load rule's 1209600 is lower
        {7999, 9, 1209600, 0},
        {8000, 0, 2112000, 1},   // high heavy-thread load
        {0, 10, 2112000, 1},     // high recent loss
    };
    for (const auto& c : cases) {
        TraceCapture trace;
        auto config = Config(kRow);
        EXPECT_EQ(Decide(Frame(4200, 10000, {150, 0, c.heavyLoad, 0, 0, 0, 0}, 0, c.recentLoss), config), 0);
        EXPECT_TRUE(p.IsRLUsed());
        EXPECT_EQ(config.cpuFreq, c.freq) << c.heavyLoad << " " << c.recentLoss;
        EXPECT_EQ(Requested(kRow), c.freq);
        EXPECT_EQ(Requested(0), 672000);  // the other domains keep the agent's choice
        EXPECT_TRUE(trace.HasCounter("freqFromRL", c.fromAgent)) << c.heavyLoad << " " << c.recentLoss;
    }
}

TEST_F(ProfilerTest, DecisionIsTraced)
{
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    Make();
    TraceCapture trace;
    auto config = Config(kRow);
    Decide(Frame(4200, 10000, {150, 11, 12, 13, 0, 0, 0}, 0, 7), config);
    EXPECT_TRUE(trace.HasSection("SetProfile"));
    EXPECT_TRUE(trace.HasSection("GetPredictFreqWithRL"));
    EXPECT_TRUE(trace.HasCounter("recentFpsLoss", 7));
    EXPECT_TRUE(trace.HasCounter("utils render ", 150));
    EXPECT_TRUE(trace.HasCounter("utils main ", 11));
    EXPECT_TRUE(trace.HasCounter("utils total ", 12));
    EXPECT_TRUE(trace.HasCounter("utils gold ", 13));
    EXPECT_TRUE(trace.HasCounter("RL Cluster1 Freq", 2112000));
    EXPECT_FALSE(trace.HasSection("GetPredictFreqWithUtil"));  // no fusion: the load rule is not asked
}

TEST_F(ProfilerTest, MultiCoreLinkageFollowsOnlyTheLoadRule)
{
    mTunable.SetParameter(E_IDX_MULTI_CORE_LINKAGE, 1);
    Make();
    {
        TraceCapture trace;
        auto config = Config(kRow);
        Decide(Frame(4200, 10000), config);
        EXPECT_NE(trace.Text().find("|SyncBigCpuFreq|"), std::string::npos);
    }
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    Make();
    TraceCapture trace;
    auto config = Config(kRow);
    Decide(Frame(4200, 10000), config);
    ASSERT_TRUE(mProfiler->IsRLUsed());
    EXPECT_EQ(trace.Text().find("|SyncBigCpuFreq|"), std::string::npos);
}

// ---- Cap mode --------------------------------------------------------------

TEST_F(ProfilerTest, CapModeWritesTheControllerMaximumOnlyWhenItChanges)
{
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    Profiler& p = Make({{0, 0}, {0, 0}, {2000000, 1024}});
    EXPECT_EQ(p.SetDomainCpuFreq(2, 1000000, 0), 0);  // 0.8 x 50
    EXPECT_EQ(p.SetDomainCpuFreq(2, 1000000, 0), 0);
    EXPECT_EQ(p.SetDomainCpuFreq(2, 2000000, 0), 0);
    EXPECT_EQ(CapWrites(), (std::vector<std::string>{"40", "80"}));
    EXPECT_EQ(p.GetLastUclamp(), 80);
    EXPECT_EQ(p.SetDomainCpuFreq(3, 2000000, 0), -1);
    EXPECT_EQ(CapWrites().size(), 2u);
}

// Our tunable replaces the 0.8 of the cap for kernels whose governor adds no
// headroom above the ceiling; at 80 the cap is the scheduler's own.
TEST_F(ProfilerTest, CapModeTakesItsFactorFromOurTunable)
{
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    Profiler& p = Make({{0, 0}, {0, 0}, {2000000, 1024}});
    for (const auto& c : {std::pair<int, const char*>{80, "40"}, {100, "50"}, {125, "62"}}) {
        mTunable.SetParameter(E_IDX_OWN_UCLAMP_CAP_PCT, c.first);
        EXPECT_EQ(p.SetDomainCpuFreq(2, 1000000, 0), 0);
        EXPECT_EQ(CapWrites().back(), c.second) << c.first;
    }
    p.SetCapBoostPct(20);  // the late-frame boost adds to the share
    mTunable.SetParameter(E_IDX_OWN_UCLAMP_CAP_PCT, 100);
    EXPECT_EQ(p.SetDomainCpuFreq(2, 1000000, 0), 0);
    EXPECT_EQ(CapWrites().back(), "60");
}

// Our floor under the cap: a utilisation on the 1024 scale, as a percentage
// rounded up, so that a thread that used all of the cap gets past it.
TEST_F(ProfilerTest, CapModeKeepsTheCapAtOurUtilisationFloor)
{
    struct Case {
        const char* what;
        int floorUtil;
        int freq;  // of domain 2: {2000000 kHz, 1024}, share 100: the cap is f / 20000
        const char* cap;
    };
    const Case cases[] = {
        {"no floor: the chosen frequency's cap", 0, 1000000, "50"},
        {"a floor below the cap changes nothing", 400, 1000000, "50"},
        {"a floor above the cap raises it", 615, 1000000, "61"},  // 60.06 rounded up
        {"an exact percentage stays", 512, 200000, "50"},
        {"never above the whole machine", 1024, 200000, "100"},
        {"a cap above the machine is left as it is", 1024, 2400000, "120"},
    };
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    mTunable.SetParameter(E_IDX_OWN_UCLAMP_CAP_PCT, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Profiler& p = Make({{0, 0}, {0, 0}, {2000000, 1024}});
        p.SetCapUtilFloor(c.floorUtil);
        EXPECT_EQ(p.SetDomainCpuFreq(2, c.freq, 0), 0);
        EXPECT_EQ(K().FileContent(kCapFile), c.cap);
        EXPECT_EQ(std::to_string(p.GetLastUclamp()), c.cap);
    }
}

TEST_F(ProfilerTest, CapModeRaisesTheRequestToTheLowerLimit)
{
    // Every domain {2000000 kHz, 1024}: the cap is f / 25000.
    struct Case {
        int domain;
        int freq;
        int lpLevel;
        int pfLevel;
        int lpFreq;
        int pfFreq;
        int cap;
    };
    const Case cases[] = {
        {1, 1000000, 0, 2, 0, 0, 70},     // 1766400
        {1, 1000000, 0, 1, 0, 0, 48},     // 1209600
        {1, 1000000, 0, 0, 0, 0, 40},     // 633600 is below the request
        {2, 100000, 2, 1, 0, 0, 48},      // every domain but 0 uses the same list
        {0, 100000, 1, 2, 0, 0, 40},      // 1017600
        {0, 100000, 0, 2, 0, 0, 12},      // 307200
        {0, 100000, 2, 0, 1000, 0, 12},   // the lowest step of at least 1000 wins over the level
        {2, 100000, 0, 1, 0, 2362, 31},   // 787200
    };
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    for (const auto& c : cases) {
        mTunable.SetParameter(E_IDX_LP_CPU_LOWER_LIMIT, c.lpLevel);
        mTunable.SetParameter(E_IDX_PF_CPU_LOWER_LIMIT, c.pfLevel);
        mTunable.SetParameter(E_IDX_LP_CPU_LOWER_LIMIT_FREQ, c.lpFreq);
        mTunable.SetParameter(E_IDX_PF_CPU_LOWER_LIMIT_FREQ, c.pfFreq);
        Profiler& p = Make({{2000000, 1024}, {2000000, 1024}, {2000000, 1024}});
        EXPECT_EQ(p.SetDomainCpuFreq(c.domain, c.freq, 0), 0);
        EXPECT_EQ(K().FileContent(kCapFile), std::to_string(c.cap)) << c.domain << " " << c.lpLevel << " " << c.pfLevel;
    }

    // A level the list does not hold gives no floor.
    Platform::mLowLimitFreqs.pfCpuFreq = {633600};
    mTunable.SetParameter(E_IDX_PF_CPU_LOWER_LIMIT, 2);
    mTunable.SetParameter(E_IDX_PF_CPU_LOWER_LIMIT_FREQ, 0);
    Profiler& p = Make({{2000000, 1024}, {2000000, 1024}, {2000000, 1024}});
    EXPECT_EQ(p.SetDomainCpuFreq(1, 100000, 0), 0);
    EXPECT_EQ(K().FileContent(kCapFile), "4");
}

TEST_F(ProfilerTest, CapModeWithTheLoadRuleCapsForTheBigDomainUnlessItIdles)
{
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    Make();
    auto config = Config(kRow);

    // Light work: the big domain would idle at its lowest step (cap 19), the row's
    // lowest step needs less (0.8 x 633600 x 778 / 1024 / 2745600 x 100 = 14.03).
    EXPECT_EQ(Decide(Frame(100, 10000), config), 0);
    EXPECT_EQ(config.cpuFreq, 633600);
    EXPECT_EQ(K().FileContent(kCapFile), "14");

    // Heavy work: the big domain needs 1996800 (6078 us scaled to its capacity), cap 50.
    EXPECT_EQ(Decide(Frame(8000, 10000), config), 0);
    EXPECT_EQ(config.cpuFreq, 2227200);
    EXPECT_FALSE(config.freqInsufficient);
    EXPECT_EQ(K().FileContent(kCapFile), "50");

    // The second look, at the big domain, decides the insufficiency flag.
    EXPECT_EQ(Decide(Frame(12000, 10000), config), 0);
    EXPECT_EQ(config.cpuFreq, 2745600);  // 12 ms on the row even at its top
    EXPECT_FALSE(config.freqInsufficient);  // the big domain still makes it
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(ProfilerTest, CapModeWithTheAgentCapsForTheMostDemandingDomain)
{
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 1);
    Make();
    auto config = Config(kRow);
    EXPECT_EQ(Decide(Frame(100, 10000), config), 0);
    EXPECT_EQ(K().FileContent(kCapFile), "80");  // 3187200 on the big domain beats 46 and 8
    EXPECT_EQ(RequestCount(), 0u);
}

// ---- Statistics and the final frequencies --------------------------------------

TEST_F(ProfilerTest, ScheduleTypesCountTheRuleAndTheFrameFlow)
{
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));
    Profiler& p = Make();
    EXPECT_EQ(p.GetScheduleTypes(), "12345678");

    auto config = Config(kRow);
    Decide(Frame(4200, 10000), config);  // load rule, no frame flow
    Decide(Frame(4200, 10000), config);
    p.SetFrameFlow(1);
    Decide(Frame(4200, 10000), config);  // load rule with frame flow
    mTunable.SetParameter(E_IDX_RL_SCHED_ENABLE, 1);
    Decide(Frame(4200, 10000), config);  // agent with frame flow
    EXPECT_EQ(p.GetScheduleTypeCounts(), (std::array<int, 4>{1, 1, 0, 2}));
    EXPECT_EQ(p.GetScheduleTypes(), "25%,25%,0%,50%,");

    p.SetFrameFlow(0);
    Decide(Frame(4200, 10000), config);  // agent without frame flow
    Decide(Frame(4200, 10000), config);
    EXPECT_EQ(p.GetScheduleTypes(), "16%,16%,33%,33%,");

    p.ClearScheduleTypes();
    EXPECT_EQ(p.GetScheduleTypes(), "12345678");
}

TEST_F(ProfilerTest, FinalFrequencyIsKnownOnlyForChosenDomains)
{
    LogCapture& log = *mLog;
    Profiler& p = Make();
    for (int d : {-1, 0, 1, 2, 3}) {
        EXPECT_EQ(p.GetFinalFreq(d), -1) << d;
        EXPECT_TRUE(log.Has("cpuDomain " + std::to_string(d) + " out of range")) << d;
    }
    auto config = Config(kRow);
    Decide(Frame(4200, 10000), config);
    log.Clear();
    EXPECT_EQ(p.GetFinalFreq(kRow), 1209600);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(p.GetFinalFreq(0), -1);
    EXPECT_TRUE(log.Has("cpuDomain 0 out of range"));
}

// ---- Exploration -----------------------------------------------------------

TEST_F(ProfilerTest, ExplorationAlternatesBetweenTheDefaultAndTheLastDomainEvery2000Frames)
{
    Profiler& p = Make();
    p.SetRLDumpMode(true);
    EXPECT_TRUE(p.IsRLExplore());
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(p.RLFreqExplore(7, 0, 0), 7);  // never the little domain
        EXPECT_EQ(p.RLFreqExplore(7, 2, 0), 7);  // not the big one in the first block
        p.RLFreqExplore(7, kRow, 0);
    }
    EXPECT_EQ(p.GetExploreCount(), 2000);
    EXPECT_EQ(p.RLFreqExplore(7, kRow, 0), 7);
    EXPECT_EQ(p.GetExploreCount(), 2000);
    p.RLFreqExplore(7, 2, 0);
    EXPECT_EQ(p.GetExploreCount(), 2001);
    p.SetRLDumpMode(false);
    EXPECT_FALSE(p.IsRLExplore());
}

TEST_F(ProfilerTest, ExplorationStepsFollowTheFrameRateGap)
{
    struct Case {
        int gap;
        int lowStep;
        int highStep;
    };
    const Case cases[] = {{-1, -2, 1}, {0, -1, 1}, {9, -1, 1}, {10, -1, 2}, {19, -1, 2}, {20, -1, 3}, {39, -1, 3},
                          {40, 0, 4}};
    constexpr int kFrom = 10;   // of the default domain's 20 steps
    constexpr int kDraws = 1800;  // inside the first block: always the default domain
    for (const auto& c : cases) {
        Profiler& p = Make();
        std::map<int, int> steps;
        int jumps = 0;
        for (int i = 0; i < kDraws; ++i) {
            const int index = p.RLFreqExplore(kFrom, kRow, c.gap);
            ASSERT_GE(index, 0);
            ASSERT_LE(index, 19);
            const int step = index - kFrom;
            if (step < c.lowStep || step > c.highStep) {
                ++jumps;
            } else {
                ++steps[step];
            }
        }
        for (int s = c.lowStep; s <= c.highStep; ++s) {
            EXPECT_GT(steps[s], kDraws / 10) << c.gap << " step " << s;
        }
        // About 6 % of the draws jump to any index; most of those land outside the step range.
        EXPECT_GT(jumps, kDraws * 2 / 100) << c.gap;
        EXPECT_LT(jumps, kDraws * 10 / 100) << c.gap;
    }
}

TEST_F(ProfilerTest, ExplorationChangesOnlyTheExploredDomainOfTheAgentsChoice)
{
    WriteTable(SmallBlockBytes({0, 1, 2}, 0));
    Profiler& p = Make();
    p.SetRLDumpMode(true);
    std::vector<int> freqs;
    std::set<int> rowFreqs;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(p.GetPredictFreqWithRL({150, 0, 0, 0, 0, 0, 0}, 0, 16666, 16666, freqs), 0);
        EXPECT_EQ(freqs[0], 672000);
        EXPECT_EQ(freqs[2], 3187200);
        rowFreqs.insert(freqs[1]);
    }
    EXPECT_EQ(p.GetExploreCount(), 200);
    EXPECT_GE(rowFreqs.size(), 3u);  // 1996800, 2112000 and 2227200 at least
    EXPECT_EQ(rowFreqs.count(1996800) + rowFreqs.count(2112000) + rowFreqs.count(2227200), 3u);
}

TEST_F(ProfilerTest, ExplorationDrawsFromTheProfilersOwnGeneratorSeededByTheBackendClock)
{
    constexpr int64_t kSecond = 1000000000;
    K().Clock().Start(10 * kSecond, 1767225600 * kSecond);
    Profiler& first = Make();
    first.SetRLDumpMode(true);
    // A second scheduler's profiler, started at the same instant and drawing
    // in turn with the first: each draws its own sequence, so both get the same.
    Profiler second(mTunable, Platform::Instance(), *mDc, *mThreads);
    second.SetRLDumpMode(true);
    std::vector<int> a;
    std::vector<int> b;
    for (int i = 0; i < 300; ++i) {
        a.push_back(first.RLFreqExplore(10, kRow, 25));
        b.push_back(second.RLFreqExplore(10, kRow, 25));
    }
    EXPECT_EQ(a, b);
    K().Clock().AdvanceTo(11 * kSecond);  // a second later on the phone's clock
    Profiler later(mTunable, Platform::Instance(), *mDc, *mThreads);
    later.SetRLDumpMode(true);
    std::vector<int> c;
    for (int i = 0; i < 300; ++i) {
        c.push_back(later.RLFreqExplore(10, kRow, 25));
    }
    EXPECT_NE(c, a);
}

}  // namespace
