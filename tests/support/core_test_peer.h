// Reach into the scheduler core and the facade from unit tests.
#pragma once

#include <deque>

#include "core/game_scheduler.h"
#include "core/game_scheduler_impl.h"
#include "frame_window_values.h"

// Accessors that return a reference let a test set the field as well as read it; those that return
// a value only read. A write goes straight to the field and runs none of the scheduler's own code,
// so a test must set any related fields itself.
class GameSchedulerImplTestPeer {
public:
    explicit GameSchedulerImplTestPeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    int& State() { return mImpl.mState; }
    int& CpuState() { return mImpl.mCpuState; }
    int& OfflineCheckCount() { return mImpl.mOfflineCheckCount; }
    bool& DumpOnly() { return mImpl.mDumpOnly; }
    int TargetFps() const { return mImpl.mTargetFps; }
    int FpsX10() const { return mImpl.mFpsX10; }
    int FpsLoss() const { return mImpl.mFpsLoss; }
    int RecentFpsLoss() const { return mImpl.mRecentFpsLoss; }
    // The window comes back as a separate deque, so changing the result does not change the
    // scheduler.
    std::deque<int64_t> FpsWindow() const { return FrameWindowValues(mImpl.mFpsWindow); }
    std::deque<int64_t> RecentFpsWindow() const { return FrameWindowValues(mImpl.mRecentFpsWindow); }
    bool UserFpsSet() const { return mImpl.mUserFpsSet; }
    int UserFps() const { return mImpl.mUserFps; }
    int RenderTid() const { return mImpl.mRenderTid; }
    int TrackedTid() const { return mImpl.mTrackedTid; }
    int& CpuDomain() { return mImpl.mCpuDomain; }
    int& KeyThreadCount() { return mImpl.mKeyThreadCount; }
    int& AllowedTimeUs() { return mImpl.mAllowedTimeUs; }
    int& MarginUs() { return mImpl.mMarginUs; }
    int& PeriodUs() { return mImpl.mPeriodUs; }
    int& FrameLenUs() { return mImpl.mFrameLenUs; }
    int& RunningUs() { return mImpl.mRunningUs; }
    int& WaitingUs() { return mImpl.mWaitingUs; }
    int64_t FrameTimeUs() const { return mImpl.mFrameTimeUs; }
    // This is the very object ApplyDdrCeiling() below passes on, so a test fills it in before that
    // call.
    Profiler::ProfileConfig& ProfileConfig() { return mImpl.mProfileConfig; }
    Profiler::ProfileConfig& BoostConfig() { return mImpl.mBoostConfig; }

    bool ProfilingActive() const { return mImpl.mProfilingActive; }
    bool CpuFrameFlag() const { return mImpl.mCpuFrameFlag; }
    bool GpuFrameFlag() const { return mImpl.mGpuFrameFlag; }
    int64_t FrameStart() const { return mImpl.mFrameStart; }
    // The Snapshot accessors read mMonitorSnapshot, not the live fields behind PeriodUs(),
    // AllowedTimeUs() and MarginUs(), so the two sets can differ.
    int SnapshotPeriodUs() const { return mImpl.mMonitorSnapshot.periodUs; }
    int SnapshotAllowedTimeUs() const { return mImpl.mMonitorSnapshot.allowedTimeUs; }
    int SnapshotMarginUs() const { return mImpl.mMonitorSnapshot.marginUs; }

    bool& UnlimitEnabled() { return mImpl.mUnlimitEnabled; }
    bool& UnlimitActive() { return mImpl.mUnlimitActive; }
    long& UnlimitHold() { return mImpl.mUnlimitHold; }
    int64_t& UnlimitLastCall() { return mImpl.mUnlimitLastCall; }
    int64_t& UnlimitStart() { return mImpl.mUnlimitStart; }
    long& UnlimitTotal() { return mImpl.mUnlimitTotal; }
    int& UnlimitTimes() { return mImpl.mUnlimitTimes; }

    int64_t NowNs() const { return mImpl.NowNs(); }
    void ApplyDdrCeiling() { mImpl.ApplyDdrCeiling(mImpl.mProfileConfig); }
    void UpdateCapBoost() { mImpl.UpdateCapBoost(); }
    // This returns the stored value and does not run UpdateCapBoost(); CapUtilFloor() likewise
    // does not run UpdateCapUtilFloor().
    int CapBoostPct() const { return mImpl.mCapBoostPct; }
    std::vector<int64_t>& DomainUtilMax() { return mImpl.mDomainUtilMax; }
    void UpdateCapUtilFloor() { mImpl.UpdateCapUtilFloor(); }
    int CapUtilFloor() const { return mImpl.mCapUtilFloor; }
    Profiler& Prof() { return mImpl.mProfiler; }
    void CommonReset() { mImpl.CommonReset(); }

private:
    // Only a reference is held, so the peer must not be used after the scheduler is destroyed.
    GameSchedulerImpl& mImpl;
};

class GameSchedulerTestPeer {
public:
    explicit GameSchedulerTestPeer(GameScheduler& facade) : mFacade(facade) {}

    int PendingFps() const { return mFacade.mPendingFps; }
    // This is the facade's own field, separate from the mRenderTid that the other peer reads from
    // the implementation.
    int RenderTid() const { return mFacade.mRenderTid; }
    Tunable& TunableStore() { return mFacade.mTunable; }
    // The facade keeps ownership, so the caller must not delete the pointer. It is null while the
    // facade holds no implementation, so check it before wrapping it in a
    // GameSchedulerImplTestPeer.
    GameSchedulerImpl* Impl() { return mFacade.mImpl.get(); }

private:
    GameScheduler& mFacade;
};
