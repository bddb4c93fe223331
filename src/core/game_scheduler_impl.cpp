#include "core/game_scheduler_impl.h"

#include <utility>

#include "platform/sched_log.h"
#include "platform/trace.h"

GameSchedulerImpl::GameSchedulerImpl(ConstructParam& param, std::vector<std::vector<int>> cpuTable)
    : mDeviceController(param.platform, param.tunable, std::move(cpuTable)),
      mPlatform(param.platform),
      mTunable(param.tunable),
      mPid(param.pid),
      mRenderTid(param.renderTid),
      mTrackedTid(param.renderTid),
      mCpuDomain(Platform::mDefaultCpuDomain),
      mSupportHotplug(Platform::mSupportHotplug),
      mProfiler(param.tunable, param.platform, mDeviceController),
      mGpuProfiler(param.tunable, mDeviceController, param.pid),
      mHostMutex(param.hostMutex),
      mHostCond(param.hostCond),
      mOnlineLearning(Platform::mSupportOnlineLearning)
{
    if (param.fps >= 1) {
        mUserFpsSet = true;
        mUserFps = param.fps;
    } else {
        GS_LOGE(LOG_MOD_CORE, "No User set FPS, use default");
    }
}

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
    CommonReset();
    mDeviceController.SetVEZeravCtrlFreq(0);
    mDeviceController.SetUclampFreqCtl(0);
}

int GameSchedulerImpl::Init()
{
    mDeviceController.Init();
    mGpuProfiler.Initialize();
    mCalibrator = std::make_unique<Calibrator>(mTunable);
    return 0;
}

// Nothing is applied to the device yet, so there is nothing to undo.
void GameSchedulerImpl::CommonReset() {}

int GameSchedulerImpl::PauseLocked()
{
    if (mState == STATE_PREPARE) {
        return 0;
    }
    mState = STATE_PREPARE;
    {
        std::lock_guard<std::mutex> lock(mCoreMutex);
        mProfilingActive = false;
    }
    mKeyThreadCount = 0;
    CommonReset();
    mProfiler.ClearScheduleTypes();
    for (auto& slot : mSchedEvents) {
        slot.frames = 0;
    }
    return 0;
}

int GameSchedulerImpl::Pause()
{
    GS_TRACE_SCOPE("Pause");
    GS_LOGI(LOG_MOD_CORE, "GameSchedulerImpl::Pause");
    mDeviceController.SetVEZeravCtrlFreq(0);
    mDeviceController.SetUclampFreqCtl(0);
    return PauseLocked();
}
