// A scheduler core on the virtual phone taken into profiling, whose profiled
// frames are run one by one without the frame monitor (nothing arms it), and
// a peer that reaches the profiling step's state.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "training_fixture.h"

// Puts a scheduler core straight into the profiling state and advances it frame by frame, with its
// internals open to reading and setting between steps. The peer keeps a reference to the core and
// forwards to its private methods and fields, so writing through a returned non-const reference
// changes the core itself. StartProfiling has to run first, because it creates the peer that the
// other helpers use. After that, Profiled plays a frame's activity, moves the clock on and calls
// the profiling step with the new time. The fixture makes its peer calls inside Locked, whose
// lambda hands back a value.
class GameSchedulerImplProfilingPeer {
public:
    explicit GameSchedulerImplProfilingPeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    int ProfilingProcess(int64_t t, int fps, const GameSchedInterface::FrameInfo& info)
    {
        return mImpl.ProfilingProcess(t, fps, info);
    }
    void SetTaskSchedPolicy() { mImpl.SetTaskSchedPolicy(); }
    void UpdateFormulaDelta() { mImpl.UpdateFormulaDelta(); }
    // The step tests expect a result of -2 with hotplug support to become 0 and to set the offline
    // mask, to 2 for domain 2 and to 1 for domain 1; without that support it becomes -1.
    int CheckProfileState(int result, const Profiler::ProfileConfig& c) { return mImpl.CheckProfileState(result, c); }
    // Updates average and count in place with integer results: an average of 15 over 2 values and
    // a new 16 give 46 / 3, so 15 again, and count becomes 3.
    static void CalAvg(int& average, int& count, int value) { GameSchedulerImpl::CalAvg(average, count, value); }

    int& State() { return mImpl.mState; }
    int& TargetFps() { return mImpl.mTargetFps; }
    int& FrameLenUs() { return mImpl.mFrameLenUs; }
    int& BoostedCount() { return mImpl.mBoostedCount; }
    int& ScenarioId() { return mImpl.mScenarioId; }
    int& ScenarioCandidate() { return mImpl.mScenarioCandidate; }
    int& ScenarioCount() { return mImpl.mScenarioCount; }
    int MultiWindowFlag() const { return mImpl.mMultiWindowFlag; }
    int64_t& RtUtil() { return mImpl.mRtUtil; }
    int64_t& MainUtil() { return mImpl.mMainUtil; }
    int64_t& HtUtil() { return mImpl.mHtUtil; }
    int& FormulaGate() { return mImpl.mFormulaUpdateGate; }
    int& AdaptiveStep() { return mImpl.mAdaptiveStep; }
    double& PredError() { return mImpl.mPredError; }
    bool& OnlineLearning() { return mImpl.mOnlineLearning; }
    bool& SupportHotplug() { return mImpl.mSupportHotplug; }
    int& CpuState() { return mImpl.mCpuState; }
    unsigned& OfflineMask() { return mImpl.mOfflineMask; }
    int GetCompensateLen(const GameSchedInterface::FrameInfo& info) const { return mImpl.GetCompensateLen(info); }
    std::vector<double>& ParaDelta() { return mImpl.mParaDelta; }
    std::vector<int64_t>& PmuActual() { return mImpl.mPmuCounts; }
    const std::vector<int64_t>& PmuLastPred() const { return mImpl.mPmuPrevPredictions; }
    // Indexed by domain, then formula row, then term.
    const std::vector<std::vector<std::vector<double>>>& GradMomentum() const { return mImpl.mGradients; }
    Profiler::ProfileConfig& ProfileConfig() { return mImpl.mProfileConfig; }
    Profiler::ProfileConfig& BoostConfig() { return mImpl.mBoostConfig; }
    int PmuCount() const { return mImpl.mPmuCount; }
    int AllowedTimeUs() const { return mImpl.mAllowedTimeUs; }
    int MarginUs() const { return mImpl.mMarginUs; }
    int PeriodUs() const { return mImpl.mPeriodUs; }
    int StatFrames() const { return mImpl.mStatFrames; }
    const std::array<GameSchedulerImpl::LoadAvg, GameSchedulerImpl::THREAD_LOAD_COUNT>& ThreadLoadAvg() const
    {
        return mImpl.mThreadLoadAvg;
    }
    const std::map<int, int>& CpuFreqStats(size_t d) const { return mImpl.mFreqStats[d]; }
    const std::map<int, int>& BoostCountStats() const { return mImpl.mBoostCountStats; }
    const std::vector<int>& ProfileUtils() const { return mImpl.mProfileUtils; }
    Profiler& GetProfiler() { return mImpl.mProfiler; }
    UtilsPredictor* ThreadLoad(size_t i) { return mImpl.mThreadLoadPredictors[i].get(); }

private:
    GameSchedulerImpl& mImpl;
};

class ProfilingCoreTest : public TrainingCoreTest {
protected:
    void TearDown() override
    {
        // The peer refers to the core, so it goes before the base class tears the core down.
        mProf.reset();
        TrainingCoreTest::TearDown();
    }

    // A core past its preparation frame, set to profile.
    void StartProfiling()
    {
        StartCore();
        mProf = std::make_unique<GameSchedulerImplProfilingPeer>(*mImpl);
        ToTraining();
        Locked([&] {
            // Forced here, so that no run of training frames is needed to reach the state.
            mProf->State() = STATE_PROFILING;
            return 0;
        });
    }

    // One profiled frame lenUs after the previous one, as the frame loop runs it.
    int Profiled(const emu::FrameActivity& frame, int64_t lenUs = kPeriodUs,
                 const GameSchedInterface::FrameInfo& base = GameSchedInterface::FrameInfo{})
    {
        // The activity has to be in place before the step runs, because the step collects it. The
        // timestamp in base is overwritten; its other fields reach the step as given.
        mFeed->Play(frame);
        mTimeUs += lenUs;
        GameSchedInterface::FrameInfo info = base;
        info.timestampUs = mTimeUs;
        return Locked([&] { return mProf->ProfilingProcess(mTimeUs, 60, info); });
    }
    int Profiled() { return Profiled(Busy()); }

    // The render thread alone on cpu, running runningUs of the frame.
    static emu::FrameActivity Running(int runningUs, int cpu = 4)
    {
        // Converts microseconds to nanoseconds, widening first so that the product is not computed
        // in int.
        return emu::FrameFeed::RenderOnly(kRenderTid, cpu, static_cast<uint64_t>(runningUs) * 1000, 1000000, 400,
                                          kInstructions);
    }

    std::vector<double> ParaDelta()
    {
        return Locked([&] { return mProf->ParaDelta(); });
    }

    std::unique_ptr<GameSchedulerImplProfilingPeer> mProf;
};
