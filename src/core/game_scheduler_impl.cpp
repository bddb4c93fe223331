/*
 * Builds the scheduler core, takes it down and pauses it. The constructor sizes the tables from
 * the platform description, and Init must follow to create the detector, collectors and predictors
 * before it starts the background threads. Pausing and destruction share CommonReset, which undoes
 * what the scheduler applied to the device and its threads. A pause keeps the objects and leaves
 * the state at STATE_PREPARE, from which the next usable frame resumes, while the destructor stops
 * the threads first and then frees everything.
 */
#include "core/game_scheduler_impl.h"

#include <utility>

#include "core/limit_gpu_period_event.h"
#include "core/touch_event.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

constexpr int kJerkFreqEvent = 4610;
// Bits of mAppliedEvents; each one tells UndoSchedEvents which change it has to take back.
constexpr int kEventVipBit = 1 << 0;
constexpr int kEventJerkBit = 1 << 1;

}  // namespace

// The platform, the tunables and the host's mutex and condition are borrowed and must outlive this
// object. Members initialise in declaration order, so mDeviceController has to stay declared ahead
// of the thread manager and both profilers, which receive it. The tracked thread starts out as the
// render thread.
GameSchedulerImpl::GameSchedulerImpl(ConstructParam& param, std::vector<std::vector<int>> cpuTable)
    : mDeviceController(param.platform, param.tunable, std::move(cpuTable)),
      mPlatform(param.platform),
      mTunable(param.tunable),
      mThreadManager(param.platform, param.tunable, mDeviceController),
      mPid(param.pid),
      mRenderTid(param.renderTid),
      mTrackedTid(param.renderTid),
      mCpuDomain(Platform::mDefaultCpuDomain),
      mSupportHotplug(Platform::mSupportHotplug),
      mProfiler(param.tunable, param.platform, mDeviceController, mThreadManager),
      mGpuProfiler(param.tunable, mDeviceController, param.pid),
      mHostMutex(param.hostMutex),
      mHostCond(param.hostCond),
      mOnlineLearning(Platform::mSupportOnlineLearning)
{
    // A rate given here counts as the host's choice, so InitializeTargetFps will not replace it
    // with the first frame's target.
    if (param.fps >= 1) {
        mUserFpsSet = true;
        mUserFps = param.fps;
    } else {
        GS_LOGE(LOG_MOD_CORE, "No User set FPS, use default");
    }

    const size_t events = Platform::mPmuEvents.size();
    const size_t domains = Platform::mCpuDomains.size();
    // A negative setting becomes 0; cast directly to size_t it would ask for an enormous table.
    const size_t combinations =
        Platform::mMaxProfileCombinations > 0 ? static_cast<size_t>(Platform::mMaxProfileCombinations) : 0;
    // One entry per event plus one more. With 4 events, 3 domains and 5 combinations, mParaDelta
    // holds 5 values and each gradient table is 3 x 5 x 5.
    mParaDelta.assign(events + 1, 1.0);
    mPmuCounts.assign(events, 0);
    mPmuPrevPredictions.assign(events, 0);
    mCpuPmuCollectors.resize(domains);
    mFreqStats.resize(domains);
    const std::vector<std::vector<double>> perDomain(combinations, std::vector<double>(events + 1, 0.0));
    mGradients.assign(domains, perDomain);
    mGradientSquares.assign(domains, perDomain);
}

// The caller must not hold the host mutex, which is locked here. Both locks are released again
// before the threads are stopped, because a monitor may need either one to finish its work. Only
// after that are the device settings reset and the objects that the threads use freed.
GameSchedulerImpl::~GameSchedulerImpl()
{
    {
        std::lock_guard<std::mutex> lock(*mHostMutex);
        mState = STATE_STOPPED;
    }
    {
        std::lock_guard<std::mutex> lock(mCoreMutex);
        mProfilingActive = false;
        mStopThreads = true;
    }
    StopGpuMonitorThread();
    StopMonitorThread();
    StopUeventThread();

    CommonReset();
    mDeviceController.SetVEZeravCtrlFreq(0);
    mDeviceController.SetUclampFreqCtl(0);

    if (mDumpFile != nullptr) {
        fclose(mDumpFile);
        mDumpFile = nullptr;
    }
    if (mRLDumpFile != nullptr) {
        fclose(mRLDumpFile);
        mRLDumpFile = nullptr;
    }
    // The collectors read the detector's snapshot: they go first.
    mUtilsCollector.reset();
    mThreadDetector.reset();
    mCalibrator.reset();
    mPmuPredictors.clear();
    mMeanValuePredictor.reset();
    mCpuPmuCollectors.clear();
    mDdrCollector.reset();
    mSchedStatCollectors.clear();
    mThermalCollector.reset();
    for (auto& slot : mSchedEvents) {
        slot.event.reset();
    }
}

// The order matters: the detector comes before the collectors, one of which is built from it, and
// the threads start only once the components are in place.
int GameSchedulerImpl::Init()
{
    mDeviceController.SetGamePid(mPid);
    mDeviceController.Init();
    mGpuProfiler.Initialize();
    mThreadDetector = std::make_unique<ThreadDetectorRelatedCheck>(mRenderTid, mTunable, mDeviceController,
                                                                   mThreadManager);
    BuildCollectors();

    mMeanValuePredictor = std::make_unique<MeanValuePredictor>(mTunable);
    mFrameUtilsPredictor = std::make_unique<UtilsPredictor>(mTunable, mDeviceController);
    for (auto& p : mThreadLoadPredictors) {
        p = std::make_unique<UtilsPredictor>(mTunable, mDeviceController);
    }
    mDomainUtilPredictors.clear();
    mDomainMaxUtilPredictors.clear();
    for (size_t d = 0; d < Platform::mCpuDomains.size(); ++d) {
        mDomainUtilPredictors.push_back(std::make_unique<UtilsPredictor>(mTunable, mDeviceController));
        mDomainMaxUtilPredictors.push_back(std::make_unique<UtilsPredictor>(mTunable, mDeviceController));
    }
    mPmuPredictors.clear();
    mPmuPredictors.resize(Platform::mCpuDomains.size());
    for (auto& row : mPmuPredictors) {
        for (const auto& event : Platform::mPmuEvents) {
            // An event without a factory gets an empty entry, so the position in the row stays
            // equal to the event index.
            row.push_back(event.predictorCreateFunc != nullptr ? event.predictorCreateFunc(mTunable) : nullptr);
        }
    }

    // The event id is the slot index, so ids must stay below EVENT_SLOT_COUNT. A frame count of 0
    // means that nothing is pending.
    mSchedEvents[GameSchedInterface::EVENT_ID_TOUCH] = {std::make_unique<TouchEvent>(), 0};
    mSchedEvents[GameSchedInterface::EVENT_ID_LIMIT_GPU_PERIOD] = {std::make_unique<LimitGpuPeriodEvent>(), 0};

    mCalibrator = std::make_unique<Calibrator>(mTunable);

    StartMonitorThread();
    StartGpuMonitorThread();
    if (mSupportHotplug) {
        StartUeventThread();
        // Uevents report changes only, so the state that already exists has to be read once.
        UpdateOfflineInfo();
    }
    return 0;
}

// Needs mThreadDetector, which is dereferenced for the last collector. Only entry 0 of the
// scheduler statistics is made here, on the render thread, which is also the tracked one at this
// point.
void GameSchedulerImpl::BuildCollectors()
{
    for (size_t d = 0; d < mCpuPmuCollectors.size(); ++d) {
        mCpuPmuCollectors[d] = std::make_unique<CpuPmuCollector>(mRenderTid, static_cast<int>(d));
    }
    mDdrCollector = std::make_unique<DdrBandwidthCollector>(mDeviceController);
    mSchedStatCollectors.push_back(std::make_unique<SchedStatCollector>(mRenderTid, mDeviceController));
    mThermalCollector = std::make_unique<ThermalCollector>(mDeviceController);
    mUtilsCollector = std::make_unique<UtilsCollector>(mThreadDetector->GetRenderHt(), mTrackedTid);
}

bool GameSchedulerImpl::DomainOffline(int domain) const
{
    // Domain 0 has no bit and never counts as offline. A mask of 5 (binary 101) marks domains 1
    // and 3.
    return domain >= 1 && (mOfflineMask & (1u << (domain - 1))) != 0;
}

// Used by both the pause and the destructor. Domains that are offline are left out of the
// unlocking, while the remaining resets run regardless.
void GameSchedulerImpl::CommonReset()
{
    const unsigned domains = static_cast<unsigned>(Platform::mCpuDomains.size());
    for (unsigned d = 0; d < domains; ++d) {
        if (DomainOffline(static_cast<int>(d))) {
            GS_LOGI(LOG_MOD_CORE, "Cpu domain offline, no need to unlock: %u", d);
            continue;
        }
        // The unlock is a log-only operation that always answers -1 here: a
        // note, not an error, on every reset.
        if (mDeviceController.UnlockCpuDomain(static_cast<int>(d)) != 0) {
            GS_LOGI(LOG_MOD_CORE, "Unlock cpu domain fail for common reset: %u", d);
        }
        mDeviceController.EnableMemLatency(static_cast<int>(d));
        GS_LOGI(LOG_MOD_CORE, "Unlock cpu domain %u", d);
    }
    mProfiler.ResetLowerLimits();
    mProfiler.ClearTaskUclampMinMax();
    mGpuProfiler.CommonReset();
    // Empty if the object is destroyed without Init() having run.
    if (mThreadDetector) {
        mThreadDetector->Reset();
    }
    mThreadManager.ResetCpuDomain(mTrackedTid);
    // Skipped when both ids name the same thread, which has just been reset.
    if (mRenderTid != mTrackedTid) {
        mThreadManager.ResetCpuDomain(mRenderTid);
    }
    mThreadManager.CommonReset();
    mDeviceController.CommonReset();
    mDdrCeiling.Reset();
    // The boost and the floor are held here and in the profiler as well; both sides are cleared
    // together so that they stay in step.
    mCapBoostPct = 0;
    mProfiler.SetCapBoostPct(0);
    mCapUtilFloor = 0;
    mProfiler.SetCapUtilFloor(0);
    UnlimitReset();
    UndoSchedEvents();
}

void GameSchedulerImpl::UndoSchedEvents()
{
    if (mAppliedEvents <= 0) {
        return;
    }
    if ((mAppliedEvents & kEventVipBit) != 0) {
        // The first entry keeps the VIP priority it had before any event.
        for (size_t i = 1; i < mEventVipTids.size(); ++i) {
            mDeviceController.SetVipNode(mEventVipTids[i], 0);
        }
    }
    // Both the bit and the switch must be set, so the reset is not sent when the switch is already
    // off.
    if ((mAppliedEvents & kEventJerkBit) != 0 && mJerkFreqswitch) {
        GS_LOGD(LOG_MOD_CORE, "mJerkFreqswitch off");
        mDeviceController.FluxaResetEvent(kJerkFreqEvent);
        mJerkFreqswitch = false;
    }
    // With the mask cleared, a second call returns at the top.
    mAppliedEvents = 0;
}

// Clears the statistics only; whether a period is active does not change here.
void GameSchedulerImpl::UnlimitReset()
{
    if (!mUnlimitEnabled) {
        return;
    }
    GS_LOGI(LOG_MOD_CORE, "Unlimit Frequency totalTime:%ld,limitTimes:%d", mUnlimitTotal, mUnlimitTimes);
    mUnlimitTotal = 0;
    mUnlimitTimes = 0;
}

// Locks mCoreMutex itself, so the caller must not hold it. A repeated call finds STATE_PREPARE and
// does nothing, which keeps the reset from running twice for one pause.
int GameSchedulerImpl::PauseLocked()
{
    if (mState == STATE_PREPARE) {
        return 0;
    }
    mState = STATE_PREPARE;
    {
        std::lock_guard<std::mutex> lock(mCoreMutex);
        // Turned off ahead of CommonReset, so that the monitors see profiling as ended before the
        // settings are undone.
        mProfilingActive = false;
    }
    mKeyThreadCount = 0;
    CommonReset();
    mProfiler.ClearScheduleTypes();
    for (auto& slot : mSchedEvents) {
        // Drops pending host events, so none of them carries over into the frames after the pause.
        slot.frames = 0;
    }
    return 0;
}

int GameSchedulerImpl::Pause()
{
    GS_TRACE_SCOPE("Pause");
    GS_LOGI(LOG_MOD_CORE, "GameSchedulerImpl::Pause");
    // These two are cleared on every call, even when PauseLocked finds the scheduler already
    // paused and returns early.
    mDeviceController.SetVEZeravCtrlFreq(0);
    mDeviceController.SetUclampFreqCtl(0);
    return PauseLocked();
}

void GameSchedulerImpl::FocusSwitch()
{
    // The tunable chooses the scope: affinity for the whole process, or group placement through
    // the thread manager.
    if (mTunable.GetBoolParameter(E_IDX_PROCESS_AFFINITY)) {
        mDeviceController.ProcessAffinitySet(mPid);
    } else {
        mThreadManager.SetAllRelatedTaskGroup();
    }
    GS_LOGI(LOG_MOD_CORE, "FocusSwitch reset Rtg group");
}
