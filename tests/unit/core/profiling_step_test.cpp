// The profiling step of a frame: the decision it makes and rolls forward,
// frames without PMU events, the multi-window flag, the thread-binding
// scenario and the offline pause.
#include <string>
#include <vector>

#include "profiling_fixture.h"
#include "trace_capture.h"

namespace {

class ProfilingStepTest : public ProfilingCoreTest {
protected:
    int RequestCount()
    {
        int n = 0;
        for (const auto& r : K().Ioctls()) {
            n += r.name == "SetClusterMinFreq" ? 1 : 0;
        }
        return n;
    }
    int Requested(int domain)
    {
        const auto state = K().DeviceState();
        auto it = state.clusterMin.find(domain);
        return it == state.clusterMin.end() ? 0 : static_cast<int>(it->second.minFreq / 1000);
    }
    // The render thread alone on the middle domain at utilisation util.
    static emu::FrameActivity Load(uint64_t util)
    {
        return emu::FrameFeed::RenderOnly(kRenderTid, 4, 4000000, 1000000, util, kInstructions);
    }
};

TEST_F(ProfilingStepTest, EveryFrameRequestsTheNextFrequencyAndRollsTheDecisionForward)
{
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 0);
    StartProfiling();
    K().ClearRecords();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, Profiled(Load(400)));
        EXPECT_EQ(i + 1, RequestCount()) << i;
    }
    Locked([&] {
        const Profiler::ProfileConfig& c = mProf->ProfileConfig();
        EXPECT_EQ(1, c.cpuDomain);
        EXPECT_EQ(Requested(1), c.cpuFreq);
        EXPECT_EQ(c.cpuFreq, mProf->BoostConfig().cpuFreq);
        EXPECT_EQ(mProf->PeriodUs() - mProf->MarginUs(), mProf->AllowedTimeUs());  // no yield time
        EXPECT_EQ(7u, mProf->ProfileUtils().size());
        EXPECT_FALSE(mProf->PmuLastPred().empty());
        EXPECT_NE(0, mProf->PmuLastPred()[0]);
        EXPECT_EQ(5, mProf->StatFrames());
        int counted = 0;
        for (const auto& kv : mProf->CpuFreqStats(1)) {
            counted += kv.second;
        }
        EXPECT_EQ(5, counted);  // one per frame, under the frequency chosen
        EXPECT_GE(mProf->CpuFreqStats(1).at(c.cpuFreq), 1);
        return 0;
    });
    const int steady = Requested(1);

    // Heavier work asks for more, lighter work for less.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, Profiled(Load(800)));
    }
    EXPECT_GT(Requested(1), steady);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, Profiled(Load(100)));
    }
    EXPECT_LT(Requested(1), steady);

    // Boosts of the frame are counted once and cleared for the next.
    Locked([&] {
        mProf->BoostedCount() = 3;
        return 0;
    });
    ASSERT_EQ(0, Profiled(Load(100)));
    Locked([&] {
        EXPECT_EQ(0, mProf->BoostedCount());
        EXPECT_EQ(1, mProf->BoostCountStats().at(3));
        return 0;
    });
}

TEST_F(ProfilingStepTest, WithoutPmuEventsThePredictionsAndTheLearningStayAlone)
{
    Platform::mPmuEvents.clear();
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 0);
    StartProfiling();
    K().ClearRecords();
    TraceCapture trace;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, Profiled(Running(5000)));
    }
    Locked([&] {
        EXPECT_EQ(0, mProf->PmuCount());
        EXPECT_TRUE(mProf->PmuActual().empty());
        EXPECT_TRUE(mProf->PmuLastPred().empty());
        EXPECT_EQ(std::vector<double>{1.0}, mProf->ParaDelta());
        return 0;
    });
    EXPECT_EQ(3, RequestCount());  // the decision is made all the same
    EXPECT_TRUE(trace.HasSection("ProfilingProcess"));
    EXPECT_FALSE(trace.HasSection("AdjustRtFormulaByIncrementalLearning"));
}

TEST_F(ProfilingStepTest, FailedCollectionEndsTheFrameBeforeAnyDecision)
{
    mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 0);
    StartProfiling();
    LogCapture log;
    K().ClearRecords();
    // Thirty frames without instructions on the render thread fail the collection.
    int failed = 0;
    for (int i = 0; i < 30; ++i) {
        failed += Profiled(emu::FrameFeed::RenderOnly(kRenderTid, 4, 4000000, 1000000, 400, 0)) != 0 ? 1 : 0;
    }
    EXPECT_EQ(1, failed);
    EXPECT_EQ(1u, log.Count("Get data return invalid, return"));
    EXPECT_EQ(29, RequestCount());
}

TEST_F(ProfilingStepTest, MultiWindowChangeIsLoggedOnce)
{
    StartProfiling();
    ScopedLogLevel info(2);
    LogCapture log;
    GameSchedInterface::FrameInfo frame{};
    frame.multiWindowFlag = 1;
    ASSERT_EQ(0, Profiled(Busy(), kPeriodUs, frame));
    ASSERT_EQ(0, Profiled(Busy(), kPeriodUs, frame));
    EXPECT_EQ(1u, log.Count("MultiWindow Reset"));
    EXPECT_EQ(1, Locked([&] { return mProf->MultiWindowFlag(); }));
    frame.multiWindowFlag = 0;
    ASSERT_EQ(0, Profiled(Busy(), kPeriodUs, frame));
    EXPECT_EQ(2u, log.Count("MultiWindow Reset"));
    EXPECT_EQ(0, Locked([&] { return mProf->MultiWindowFlag(); }));
}

TEST_F(ProfilingStepTest, GpuCompensationCountsOnlyWithGpuDecisions)
{
    StartProfiling();
    GameSchedInterface::FrameInfo frame{};
    frame.compensateUs1 = 300;
    frame.compensateUs2 = 200;
    mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 1);
    EXPECT_EQ(500, Locked([&] { return mProf->GetCompensateLen(frame); }));
    mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 0);
    EXPECT_EQ(0, Locked([&] { return mProf->GetCompensateLen(frame); }));
}

TEST_F(ProfilingStepTest, RunningAveragesOfThePredictedThreadLoads)
{
    struct Case {
        int average;
        int count;
        int value;
        int newAverage;
    };
    const Case cases[] = {{0, 0, 10, 10}, {10, 1, 20, 15}, {15, 2, 16, 15}, {100, 3, 0, 75}};
    for (const auto& c : cases) {
        int average = c.average;
        int count = c.count;
        GameSchedulerImplProfilingPeer::CalAvg(average, count, c.value);
        EXPECT_EQ(c.newAverage, average) << c.average << " " << c.value;
        EXPECT_EQ(c.count + 1, count);
    }

    StartProfiling();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, Profiled(Load(400)));
    }
    Locked([&] {
        // The render thread is loaded; no other thread is, so its average never starts.
        EXPECT_EQ(4, mProf->ThreadLoadAvg()[0].count);
        EXPECT_GT(mProf->ThreadLoadAvg()[0].average, 0);
        EXPECT_EQ(0, mProf->ThreadLoadAvg()[1].count);
        return 0;
    });
}

// ---- Thread-binding scenario ------------------------------------------------------

class ScenarioTest : public ProfilingStepTest {
protected:
    // At 60 fps a steady utilisation u over 16666 us is a load of u x 16666 / 778 us
    // (the middle domain's capacity), 1.339 x u per ms of the 16 ms period.
    void Steady(int64_t rt, int64_t main, int64_t ht)
    {
        const int64_t utils[3] = {rt, main, ht};
        for (size_t k = 0; k < 3; ++k) {
            for (int i = 0; i < 4; ++i) {
                mProf->ThreadLoad(k)->Predict(static_cast<long>(kPeriodUs * utils[k]));
            }
        }
        mProf->FrameLenUs() = kPeriodUs;
        mProf->RtUtil() = rt;
        mProf->MainUtil() = main;
        mProf->HtUtil() = ht;
    }
    void StartScenarios()
    {
        mTunable.SetParameter(E_IDX_DYNAMIC_BINDING_ENABLE, 1);
        StartProfiling();
    }
};

TEST_F(ScenarioTest, LoadsChooseTheScenarioAndTheCurrentOneIsFavoured)
{
    struct Case {
        int64_t rt, main, ht;
        int current;
        int scenario;
    };
    // Low 1400, high 1800 and single 400 per ms: utilisations 1046, 1345 and 299.
    const Case cases[] = {
        {100, 100, 500, 0, 1},    // everything light
        {400, 100, 500, 0, 2},    // one heavy thread
        {100, 400, 500, 0, 2},
        {100, 100, 1200, 0, 2},   // heavy in total, not very
        {700, 500, 1500, 0, 3},   // very heavy, led by the render thread
        {500, 700, 1500, 0, 4},   // led by the main thread
        {600, 650, 1500, 3, 3},   // the render thread's lead is favoured while in 3
        {600, 650, 1500, 4, 4},
        {600, 650, 1500, 1, 4},   // 1 favours neither
        {590, 500, 1500, 2, 4},   // 2 favours the main thread: 669 x 1.2 beats 790
        {590, 500, 1500, 1, 3},
    };
    StartScenarios();
    for (const auto& c : cases) {
        Locked([&] {
            Steady(c.rt, c.main, c.ht);
            mProf->ScenarioId() = c.current;
            mProf->ScenarioCandidate() = 0;
            mProf->ScenarioCount() = 0;
            mProf->SetTaskSchedPolicy();
            EXPECT_EQ(c.current, mProf->ScenarioId()) << "one frame is not enough";
            mProf->SetTaskSchedPolicy();
            EXPECT_EQ(c.scenario, mProf->ScenarioId()) << c.rt << " " << c.main << " " << c.ht << " in " << c.current;
            return 0;
        });
    }
}

TEST_F(ScenarioTest, ScenarioChangesOnlyAfterTwoEqualClassifications)
{
    StartScenarios();
    TraceCapture trace;
    std::vector<int> ids;
    Locked([&] {
        Steady(1000, 0, 0);  // one heavy thread: 2
        for (int i = 0; i < 3; ++i) {
            mProf->SetTaskSchedPolicy();
            ids.push_back(mProf->ScenarioId());
        }
        // The render thread's load fades over two frames: 2 once more, then 1.
        mProf->RtUtil() = 0;
        for (int i = 0; i < 3; ++i) {
            mProf->SetTaskSchedPolicy();
            ids.push_back(mProf->ScenarioId());
        }
        return 0;
    });
    EXPECT_EQ((std::vector<int>{0, 2, 2, 2, 2, 1}), ids);
    EXPECT_TRUE(trace.HasCounter("scenarioId", 1));
    EXPECT_TRUE(trace.HasCounter("mScenarioId", 2));
}

TEST_F(ScenarioTest, WithoutATargetOrTheSwitchTheScenarioIsNone)
{
    StartScenarios();
    TraceCapture trace;
    Locked([&] {
        Steady(1000, 0, 0);
        const double before = mProf->ThreadLoad(0)->GetPredictUtil();
        mProf->RtUtil() = 0;
        mProf->TargetFps() = 0;
        mProf->SetTaskSchedPolicy();
        mProf->SetTaskSchedPolicy();
        EXPECT_EQ(before, mProf->ThreadLoad(0)->GetPredictUtil());  // not fed
        EXPECT_EQ(0, mProf->ScenarioId());
        return 0;
    });
    EXPECT_FALSE(trace.HasCounter("scenarioId", 2));

    // With the switch off the loads are still followed, but no scenario is chosen.
    mTunable.SetParameter(E_IDX_DYNAMIC_BINDING_ENABLE, 0);
    Locked([&] {
        mProf->TargetFps() = 60;
        const double before = mProf->ThreadLoad(0)->GetPredictUtil();
        mProf->SetTaskSchedPolicy();
        mProf->SetTaskSchedPolicy();
        EXPECT_NE(before, mProf->ThreadLoad(0)->GetPredictUtil());
        EXPECT_EQ(0, mProf->ScenarioId());
        return 0;
    });
    EXPECT_EQ(std::string::npos, trace.Text().find("|scenarioId|"));
}

// ---- Offline domain -----------------------------------------------------------

TEST_F(ProfilingStepTest, OfflineDomainBecomesAPauseWithHotplugSupport)
{
    struct Case {
        bool hotplug;
        int result;
        int domain;
        int expected;
        int cpuState;
        unsigned mask;
    };
    const Case cases[] = {
        {true, -2, 2, 0, CPU_STATE_WENT_OFFLINE, 2u},
        {true, -2, 1, 0, CPU_STATE_WENT_OFFLINE, 1u},
        {false, -2, 2, -1, CPU_STATE_ONLINE, 0u},
        {true, 0, 2, 0, CPU_STATE_ONLINE, 0u},
        {true, -1, 2, -1, CPU_STATE_ONLINE, 0u},
    };
    StartProfiling();
    ScopedLogLevel info(2);
    for (const auto& c : cases) {
        LogCapture log;
        Locked([&] {
            mProf->SupportHotplug() = c.hotplug;
            mProf->CpuState() = CPU_STATE_ONLINE;
            mProf->OfflineMask() = 0;
            Profiler::ProfileConfig config;
            config.cpuDomain = c.domain;
            EXPECT_EQ(c.expected, mProf->CheckProfileState(c.result, config)) << c.hotplug << " " << c.result;
            EXPECT_EQ(c.cpuState, mProf->CpuState());
            EXPECT_EQ(c.mask, mProf->OfflineMask());
            return 0;
        });
        const std::string line = "Set mCpuState = 1, mOfflineMask = " + std::to_string(c.mask);
        EXPECT_EQ(c.cpuState == CPU_STATE_WENT_OFFLINE, log.Has(line)) << line;
    }

    // The frame loop pauses on the next frame: the pause clears the schedule-type counts.
    ASSERT_EQ(0, Profiled());
    Locked([&] {
        EXPECT_NE("12345678", mProf->GetProfiler().GetScheduleTypes());
        mProf->SupportHotplug() = true;
        mProf->CpuState() = CPU_STATE_ONLINE;
        Profiler::ProfileConfig config;
        config.cpuDomain = 2;
        mProf->CheckProfileState(-2, config);
        return 0;
    });
    LogCapture log;
    Play();
    EXPECT_TRUE(log.Has("Update cpu status"));
    EXPECT_EQ("12345678", Locked([&] { return mProf->GetProfiler().GetScheduleTypes(); }));
}

}  // namespace
