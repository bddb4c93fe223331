/*
 * Runs the scheduler once per frame. Proceed limits the requested frame rate, measures the real
 * one over two sliding windows and then advances a state machine. The first frame initialises,
 * later ones train until TrainingProcess asks for profiling, and a paused scheduler comes back
 * through the prepare state, which applies the device settings again. Profiled frames hand their
 * timing to the monitor threads under mCoreMutex, and two output flags tell the caller which
 * monitor to wake. Measured rates and losses are integers in tenths of a frame per second.
 */
#include "core/game_scheduler_impl.h"
#include "platform/clock.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

int64_t GameSchedulerImpl::NowNs() const
{
    return mDumpOnly ? platform::RealtimeNs() : platform::MonotonicNs();
}

// Returns 0 for a skipped frame too; -1 means a target out of range or a failed step. The caller
// must not hold mCoreMutex, since the profiling step and a pause both lock it. The notify flags
// are cleared first, so every early return leaves them false.
int GameSchedulerImpl::Proceed(int targetFps, const GameSchedInterface::FrameInfo& info, bool& notifyCpuMonitor,
                               bool& notifyGpuMonitor)
{
    GS_TRACE_SCOPE("Proceed");
    notifyCpuMonitor = false;
    notifyGpuMonitor = false;

    if (targetFps < MIN_TARGET_FPS || targetFps > MAX_TARGET_FPS) {
        GS_LOGE(LOG_MOD_CORE, "Invalid targetFps!!");
        return -1;
    }
    const int maxFps = mTunable.GetIntParameter(E_IDX_MAX_FRAME_PER_SECOND);
    const int limitFps = mTunable.GetIntParameter(E_IDX_MAX_FRAME_PER_SECOND_LIMIT);
    // The two caps apply in turn, and only the second honours the exemption. With a maximum of 120
    // and a limit of 90, a request for 144 becomes 120 and then 90, or stays at 120 when
    // info.fpsLimitExempt is set.
    if (targetFps > maxFps) {
        GS_LOGD(LOG_MOD_CORE, "max targetFps is %d", maxFps);
        targetFps = maxFps;
    }
    if (targetFps > limitFps && info.fpsLimitExempt == 0) {
        GS_LOGD(LOG_MOD_CORE, "max targetFps limit is %d", limitFps);
        targetFps = limitFps;
    }

    if (mState == STATE_STOPPED) {
        return 0;
    }
    if (mCpuState != CPU_STATE_ONLINE) {
        CheckCpuState();
        // Read again because the check may have refreshed the state. A frame dropped here never
        // enters the fps windows.
        if (mCpuState != CPU_STATE_ONLINE) {
            return 0;
        }
    }

    InitializeTargetFps(targetFps);
    GS_TRACE_INT("Target Fps", targetFps);
    mTargetFps = targetFps;

    int64_t t = info.timestampUs;
    // Time stamps are in microseconds; zero or a negative value counts as absent, and the
    // scheduler clock stands in.
    if (t <= 0) {
        t = NowNs() / 1000;
    }

    EndUnlimitPeriodIfDue();

    mFpsX10 = CalcFps(t);
    // A nonzero frameFlow doubles the expected rate but not the target. At target 60 the
    // expectation is 120, so a measured 1150 gives a loss of 1200 - 1150 = 50, or 5 fps. A
    // negative loss means faster than expected.
    const int expectedFps = info.frameFlow != 0 ? targetFps * 2 : targetFps;
    mFpsLoss = expectedFps * 10 - mFpsX10;
    mRecentFpsLoss = expectedFps * 10 - CalcRecentFps(t);

    GS_TRACE_INT("fpsX10", mFpsX10);
    GS_TRACE_INT("fpsLoss", mFpsLoss);
    GS_TRACE_INT("frameFlow", info.frameFlow);
    GS_TRACE_INT("skipHint", info.skipHint);
    GS_LOGD(LOG_MOD_CORE, "Proceed targetFps=%d [%f], mState=%d skip=%u ff=%u", targetFps, mFpsX10 / 10.0, mState,
            info.skipHint, info.frameFlow);

    // Tested only after both windows took the time stamp, so a frame skipped here still counts in
    // the measured rate.
    if (info.frameFlow != 0 && info.skipHint != 0) {
        return 0;
    }

    int ret = 0;
    switch (mState) {
        case STATE_INIT:
            // A failure leaves the state at STATE_INIT, so the next frame tries again.
            if (InitProcess(0) != 0) {
                ret = -1;
            } else {
                mState = STATE_TRAINING;
            }
            break;
        case STATE_TRAINING: {
            bool switchToProfiling = false;
            if (TrainingProcess(t, targetFps, switchToProfiling) != 0) {
                ret = -1;
            } else if (switchToProfiling) {
                mState = STATE_PROFILING;
            }
            break;
        }
        case STATE_PROFILING: {
            {
                std::lock_guard<std::mutex> lock(mCoreMutex);
                // Monotonic even in dump-only mode, because the monitor deadlines run on that
                // clock; NowNs() would give real time there.
                mFrameStart = platform::MonotonicNs();
                mCpuFrameFlag = true;
                mGpuFrameFlag = true;
            }
            // Without the core mutex, so that a monitor may handle the previous frame meanwhile.
            ret = ProfilingProcess(t, targetFps, info);
            // The lock was free during the profiling step, so the frame flags are read again below
            // instead of being taken as still true. After a failure neither monitor is woken.
            // After a success the three timing values change under one lock, so a monitor holding
            // it never sees a mix of two frames.
            std::lock_guard<std::mutex> lock(mCoreMutex);
            if (ret != 0) {
                mProfilingActive = false;
            } else {
                mMonitorSnapshot.allowedTimeUs = mAllowedTimeUs;
                mMonitorSnapshot.marginUs = mMarginUs;
                mMonitorSnapshot.periodUs = mPeriodUs;
                mProfilingActive = true;
                notifyCpuMonitor = mCpuFrameFlag && MonitorNeedsWake(mCpuMonitorWaitNs, CpuMonitorDeadline());
                notifyGpuMonitor = mGpuFrameFlag && mGpuProfiler.GpuAiEnable() &&
                                   MonitorNeedsWake(mGpuMonitorWaitNs, GpuMonitorDeadline());
            }
            break;
        }
        case STATE_PREPARE:
            // The frame that follows a pause only prepares and restores settings; profiling itself
            // starts with the next one.
            mState = STATE_PROFILING;
            ret = GetTrainingDataPrepare(0);
            SetSystemParameter(targetFps);
            break;
        default:
            ret = -1;
            break;
    }
    return ret;
}

void GameSchedulerImpl::EndUnlimitPeriodIfDue()
{
    if (!mUnlimitActive) {
        return;
    }
    // The period runs on the clock of the unlimit requests, not on the host's frame time.
    const int64_t now = NowNs();
    // The period ends once the hold time since the last request is exceeded, but its length counts
    // from its start. Started at 1.0 s, last requested at 3.0 s and held for 0.5 s, it ends on a
    // frame at 3.6 s and adds 2600 ms.
    if (now - mUnlimitLastCall <= mUnlimitHold) {
        return;
    }
    mUnlimitTotal += static_cast<long>((now - mUnlimitStart) / 1000000);
    ++mUnlimitTimes;
    mDeviceController.FluxaFreqLimit();
    mDeviceController.SetSchedBoost("", false);
    mUnlimitActive = false;
    GS_LOGI(LOG_MOD_CORE, "UnlimitFrequency limitfrequency success");
}

// Reads the oldest stamp before the new one may push it out, so the stored count equals the number
// of intervals spanned. With 19 stamps stored and frames 10 ms apart, 19 * 10000000 / 190000 gives
// 1000, which is 100.0 fps. The first frame has no interval and yields 0.
int GameSchedulerImpl::CalcWindowFps(FrameWindow& window, int64_t timestampUs, size_t limit)
{
    if (window.empty()) {
        window.push_back(timestampUs);
        return 0;
    }
    const uint64_t intervals = window.size();
    const int64_t oldest = window.front();
    window.push_back(timestampUs);
    if (window.size() >= limit) {
        window.pop_front();
    }
    // Unsigned arithmetic keeps the subtraction defined for any pair of stamps; equal stamps are
    // caught below, before the division.
    const uint64_t span = static_cast<uint64_t>(timestampUs) - static_cast<uint64_t>(oldest);
    if (span == 0) {
        return 0;
    }
    return static_cast<int>(intervals * 10000000ULL / span);
}

int GameSchedulerImpl::CalcFps(int64_t timestampUs)
{
    return CalcWindowFps(mFpsWindow, timestampUs, FPS_WINDOW_LIMIT);
}

int GameSchedulerImpl::CalcRecentFps(int64_t timestampUs)
{
    // Spans two intervals at most, so it follows a sudden drop much sooner than CalcFps does.
    return CalcWindowFps(mRecentFpsWindow, timestampUs, RECENT_FPS_WINDOW_LIMIT);
}

void GameSchedulerImpl::InitializeTargetFps(int fps)
{
    // A frame rate received from the host always wins over the per-frame target.
    if (mUserFpsSet) {
        return;
    }
    const int standard = mTunable.StandarizeFps(fps);
    GS_LOGE(LOG_MOD_CORE, "FPS should be initialised by SetFps TLV MSG: %d->%d", fps, standard);
    // Set here so that the per-frame target is adopted once; later frames return at the check
    // above.
    mUserFpsSet = true;
    SetTargetFps(standard);
}

int GameSchedulerImpl::SetTargetFps(int fps)
{
    // Rates under 60 are raised before the comparison, so 45 while mUserFps is 60 counts as no
    // change and leaves the scaling and the calibrator alone.
    if (fps < MIN_USER_FPS) {
        GS_LOGI(LOG_MOD_CORE, "New FPS too small, reset to Min value: %d->60", fps);
        fps = MIN_USER_FPS;
    }
    if (fps != mUserFps) {
        mTunable.FpsScale(fps);
        // The calibrator exists only after Init().
        if (mCalibrator) {
            mCalibrator->Reset();
        }
        mUserFps = fps;
    } else {
        GS_LOGI(LOG_MOD_CORE, "No FPS change %d", fps);
    }
    return 0;
}

int GameSchedulerImpl::InitProcess(int unused)
{
    (void)unused;
    mFrameTimeUs = NowNs() / 1000;
    // The current, profile and boost domains start out equal, so the first decisions share one
    // domain.
    mCpuDomain = Platform::mDefaultCpuDomain;
    mProfileConfig.cpuDomain = Platform::mDefaultCpuDomain;
    mBoostConfig.cpuDomain = Platform::mDefaultCpuDomain;
    return GetTrainingDataPrepare(0);
}

void GameSchedulerImpl::CheckCpuState()
{
    if (mCpuState == CPU_STATE_OFFLINE_POLLING) {
        // The count is compared before it is incremented: 1000 frames return here and the next one
        // refreshes the offline information.
        if (mOfflineCheckCount++ < OFFLINE_CHECK_FRAMES) {
            return;
        }
        GS_LOGI(LOG_MOD_CORE, "Time to check the state of CPU offline!");
        UpdateOfflineInfo();
        mOfflineCheckCount = 0;
    }
    // Deliberately not an else branch: if the refresh above leaves the state at
    // CPU_STATE_WENT_OFFLINE, the pause happens on this same frame.
    if (mCpuState == CPU_STATE_WENT_OFFLINE) {
        UpdateOfflineInfo();
        PauseLocked();
    }
}

// Puts back the device settings that a pause has undone, which is why the prepare state calls it
// before profiling goes on.
void GameSchedulerImpl::SetSystemParameter(int fps)
{
    mDeviceController.SetPredlEnable(true);
    mDeviceController.SetPredlWindowSize(fps);
    mDeviceController.SetQtiParameter();
    mDeviceController.SetPerfLock(nullptr, 0, false, 2);
    mDeviceController.FluxaFreqLimit();
    mDeviceController.SetCpuCtlUclamp(mTunable.GetIntParameter(E_IDX_CPUCTL_MIN_UCLAMP),
                                      mTunable.GetIntParameter(E_IDX_CPUCTL_MAX_UCLAMP));
    mDeviceController.SetVipNode(mPid, 8);
    mDeviceController.RtgBindingCpus(mPid);
    mDeviceController.ProcessAffinitySet(mPid);
    mDeviceController.GetFavorCoreInfo(mPid);
    mDeviceController.UnlimitFrequencyConfigure(mUnlimitEnabled, mUnlimitWindowNs, mUnlimitHold, mUnlimitThreshold,
                                                mUnlimitCount);
    if (mUnlimitEnabled) {
        // Logged before being cleared, so each report covers only the time since the previous one.
        GS_LOGI(LOG_MOD_CORE, "Unlimit Frequency totalTime:%ld,limitTimes:%d", mUnlimitTotal, mUnlimitTimes);
        mUnlimitTotal = 0;
        mUnlimitTimes = 0;
    }
    mDeviceController.GetTaskSchedAttr(mPid);
    mDeviceController.SetVEZeravSyncFreqForTcore(mTunable.GetIntParameter(E_IDX_TCORE_SYNC_FREQ));
    mProfiler.ClearTaskUclampMinMax();
    mDeviceController.SetSagtEnable(mPid, fps);
    mGpuProfiler.Reset();
}
