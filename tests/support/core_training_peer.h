// Reach into the scheduler core's training step and per-frame data collection.
#pragma once

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "core/game_scheduler_impl.h"
#include "frame_window_values.h"

// Wraps a scheduler core that the caller already built and lets a test run single steps of it,
// preset its inputs and read back the results. Calls are forwarded straight to the core on the
// caller's thread, and no lock is taken here, so a test that also runs the core's threads must do
// its own locking. Accessors that return a plain reference write into the core itself, those that
// return a value give a snapshot, and const references follow later changes. A usual order is to
// preset fields, run a step, then read the figures.
class GameSchedulerImplTrainingPeer {
public:
    using LongFrameRecord = GameSchedulerImpl::LongFrameRecord;

    explicit GameSchedulerImplTrainingPeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    // The length the next CalcRLFps of any core compares with.
    static int RLLastFrameLenUs() { return GameSchedulerImpl::sRLLastFrameLenUs.load(); }
    // The length is static, so it outlives the peer and its core; a test that sets it changes what
    // a core made later in the same process starts from.
    static void SetRLLastFrameLenUs(int v) { GameSchedulerImpl::sRLLastFrameLenUs = v; }

    int CalcRLFps(int len) { return mImpl.CalcRLFps(len); }
    void DumpRLData() { mImpl.DumpRLData(); }
    int UpdateCollectors() { return mImpl.UpdateCollectors(); }

    int& State() { return mImpl.mState; }
    bool& DumpOnly() { return mImpl.mDumpOnly; }
    int& TargetFps() { return mImpl.mTargetFps; }
    int& PeriodUs() { return mImpl.mPeriodUs; }
    int& CompensateUs() { return mImpl.mCompensateUs; }
    int& TrackedTid() { return mImpl.mTrackedTid; }
    int64_t& FrameTimeUs() { return mImpl.mFrameTimeUs; }
    int& FormulaGate() { return mImpl.mFormulaUpdateGate; }
    Profiler::ProfileConfig& ProfileConfig() { return mImpl.mProfileConfig; }
    // This is the core's own handle slot: assigning to it neither closes the old file nor flushes
    // it.
    FILE*& RLDumpFile() { return mImpl.mRLDumpFile; }

    int TrainingFrames() const { return mImpl.mTrainingFrames; }
    // The next training frame is the last one.
    void EndTrainingAtNextFrame() { mImpl.mTrainingFrames = GameSchedulerImpl::TRAINING_FRAME_COUNT - 1; }
    // One uevent read from the socket fd, as the uevent thread handles it.
    void HandleUeventFrom(int socketFd)
    {
        // The data lives on this stack frame and is handed over in a direct call, so the uevent
        // has been handled when this returns.
        GameSchedulerImpl::UeventData data{socketFd, &mImpl};
        GameSchedulerImpl::HandleUevent(0, data);
    }
    int FrameLenUs() const { return mImpl.mFrameLenUs; }
    int RunningUs() const { return mImpl.mRunningUs; }
    int WaitingUs() const { return mImpl.mWaitingUs; }
    int ThirdUs() const { return mImpl.mThirdUs; }
    int64_t DqDurationNs() const { return mImpl.mDqDurationNs; }
    const IoctlDevice::FrameMsg& FrameMsg() const { return mImpl.mFrameMsg; }
    const std::vector<int64_t>& DomainUtilSum() const { return mImpl.mDomainUtilSum; }
    const std::vector<int64_t>& DomainUtilMax() const { return mImpl.mDomainUtilMax; }
    int64_t Utils() const { return mImpl.mUtils; }
    int64_t RtUtil() const { return mImpl.mRtUtil; }
    int64_t MainUtil() const { return mImpl.mMainUtil; }
    int64_t HtUtil() const { return mImpl.mHtUtil; }
    int64_t Bandwidth() const { return mImpl.mDdrBandwidth; }
    int DdrBandwidthReading() const { return mImpl.mDdrBandwidthReading; }
    int RLFpsX10() const { return mImpl.mRLFpsX10; }
    int FpsGapX10() const { return mImpl.mFpsGapX10; }
    int RLFrameSum() const { return mImpl.mRLFrameSum; }
    // Builds a new deque on each call, so a window saved before a frame can be compared with one
    // taken after it.
    std::deque<int64_t> RLFrameWindow() const { return FrameWindowValues(mImpl.mRlFrameWindow); }
    int PmuCount() const { return mImpl.mPmuCount; }
    const std::vector<int64_t>& PmuCounts() const { return mImpl.mPmuCounts; }
    const std::array<LongFrameRecord, GameSchedulerImpl::LONG_FRAME_COUNT>& LongFrames() const
    {
        return mImpl.mLongFrames;
    }
    int LongFrameIdx() const { return mImpl.mLongFrameIdx; }

    std::vector<std::unique_ptr<SchedStatCollector>>& SchedStats() { return mImpl.mSchedStatCollectors; }
    // The slot itself is returned, so a test can move in its own collector; the core then owns it
    // and the previous one is destroyed.
    std::unique_ptr<UtilsCollector>& UtilsCollectorSlot() { return mImpl.mUtilsCollector; }
    IoctlDevice::RenderHt& RenderHt() { return mImpl.mThreadDetector->GetRenderHt(); }
    // The index is not checked and must be below the number of predictors; the core keeps
    // ownership of the returned pointer.
    UtilsPredictor* ThreadLoad(size_t i) { return mImpl.mThreadLoadPredictors[i].get(); }
    UtilsPredictor* DomainUtil(size_t d) { return mImpl.mDomainUtilPredictors[d].get(); }
    UtilsPredictor* DomainMaxUtil(size_t d) { return mImpl.mDomainMaxUtilPredictors[d].get(); }
    UtilsPredictor* FrameUtils() { return mImpl.mFrameUtilsPredictor.get(); }

private:
    // Held by reference, so the core must outlive the peer.
    GameSchedulerImpl& mImpl;
};
