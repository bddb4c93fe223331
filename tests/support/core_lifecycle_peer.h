// Reach into the scheduler core's lifecycle, collectors and background threads.
#pragma once

#include <memory>
#include <vector>

#include "core/game_scheduler_impl.h"

// Gives tests direct access to the inner state of a live GameSchedulerImpl. Many accessors hand
// out references to the members themselves, so a test can prepare a state, let the core run on it
// and look at the same member afterwards. Three flags are instead copied out under the core mutex,
// and a few calls forward to the core's own methods on the calling thread. The peer keeps only a
// reference, so the core must outlive it; EmulatedCoreTest drops the peer first for that reason.
class GameSchedulerImplLifecyclePeer {
public:
    explicit GameSchedulerImplLifecyclePeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    // No lock is taken for this reference or those below. While background threads run, the caller
    // has to hold the lock that guards the member, for example through EmulatedCoreTest::Locked
    // for the facade mutex.
    int& State() { return mImpl.mState; }
    int& CpuState() { return mImpl.mCpuState; }
    unsigned& OfflineMask() { return mImpl.mOfflineMask; }
    int& BoostedCount() { return mImpl.mBoostedCount; }
    int& AllowedTimeUs() { return mImpl.mAllowedTimeUs; }
    int& MarginUs() { return mImpl.mMarginUs; }
    int& KeyThreadCount() { return mImpl.mKeyThreadCount; }
    int& AppliedEvents() { return mImpl.mAppliedEvents; }
    bool& JerkFreqswitch() { return mImpl.mJerkFreqswitch; }
    std::vector<int>& EventVipTids() { return mImpl.mEventVipTids; }
    // The slot is cast without a range check, so it must name an existing entry; -1 would become
    // the largest size_t.
    int& EventFrames(int slot) { return mImpl.mSchedEvents[static_cast<size_t>(slot)].frames; }
    // The core keeps ownership. The pointer is null for a slot without an event and must not be
    // kept once that event is replaced.
    SchedEvent* Event(int slot) { return mImpl.mSchedEvents[static_cast<size_t>(slot)].event.get(); }
    bool& UnlimitEnabled() { return mImpl.mUnlimitEnabled; }
    long& UnlimitTotal() { return mImpl.mUnlimitTotal; }
    int& UnlimitTimes() { return mImpl.mUnlimitTimes; }
    bool SupportHotplug() const { return mImpl.mSupportHotplug; }

    const std::vector<double>& ParaDelta() const { return mImpl.mParaDelta; }
    // A view of the live vector, not a copy: to compare counts before and after a frame, copy the
    // first set.
    const std::vector<int64_t>& PmuCounts() const { return mImpl.mPmuCounts; }
    const std::vector<int64_t>& PmuPrevPredictions() const { return mImpl.mPmuPrevPredictions; }
    size_t FreqStatsSize() const { return mImpl.mFreqStats.size(); }
    const std::vector<std::vector<std::vector<double>>>& Gradients() const { return mImpl.mGradients; }
    const std::vector<std::unique_ptr<CpuPmuCollector>>& CpuPmuCollectors() const { return mImpl.mCpuPmuCollectors; }
    const std::vector<std::unique_ptr<SchedStatCollector>>& SchedStatCollectors() const
    {
        return mImpl.mSchedStatCollectors;
    }
    bool HasDdrCollector() const { return mImpl.mDdrCollector != nullptr; }
    bool HasThermalCollector() const { return mImpl.mThermalCollector != nullptr; }
    UtilsCollector* Utils() const { return mImpl.mUtilsCollector.get(); }
    ThreadDetectorRelatedCheck* Detector() const { return mImpl.mThreadDetector.get(); }
    ThreadManager& Manager() { return mImpl.mThreadManager; }
    DeviceController& Device() { return mImpl.mDeviceController; }
    int TrackedTid() const { return mImpl.mTrackedTid; }
    const std::vector<std::vector<std::unique_ptr<Predictor>>>& PmuPredictors() const { return mImpl.mPmuPredictors; }
    bool HasMeanValuePredictor() const { return mImpl.mMeanValuePredictor != nullptr; }
    bool HasCalibrator() const { return mImpl.mCalibrator != nullptr; }

    // joinable() tells that a thread was started and not yet joined or detached. It stays true
    // after the thread's function has returned, so it does not prove that the loop is still
    // running.
    bool MonitorStarted() const { return mImpl.mMonitorThread.joinable(); }
    bool UeventStarted() const { return mImpl.mUeventThread.joinable(); }
    bool GpuMonitorStarted() const { return mImpl.mGpuMonitorThread.joinable(); }
    bool CpuFrameFlag()
    {
        // The flag is copied while the lock is held, so a test can poll it against the core's
        // threads. The mutex is taken here, so the caller must not already hold it.
        std::lock_guard<std::mutex> lock(mImpl.mCoreMutex);
        return mImpl.mCpuFrameFlag;
    }
    bool GpuFrameFlag()
    {
        std::lock_guard<std::mutex> lock(mImpl.mCoreMutex);
        return mImpl.mGpuFrameFlag;
    }
    void StartGpuMonitor() { mImpl.StartGpuMonitorThread(); }
    GpuProfiler& Gpu() { return mImpl.mGpuProfiler; }
    GpuProfiler::ProfileData& GpuData() { return mImpl.mGpuData; }
    GpuProfiler::ProfileData& GpuBoostData() { return mImpl.mGpuBoostData; }
    int& GpuBoostedCount() { return mImpl.mGpuBoostedCount; }
    bool ProfilingActive()
    {
        std::lock_guard<std::mutex> lock(mImpl.mCoreMutex);
        return mImpl.mProfilingActive;
    }

    // The braces build the core's argument in place, action first and then the cpu number.
    void SetOfflineState(const std::string& action, int cpu) { mImpl.SetOfflineState({action, cpu}); }
    void UpdateOfflineInfo() { mImpl.UpdateOfflineInfo(); }

private:
    GameSchedulerImpl& mImpl;
};
