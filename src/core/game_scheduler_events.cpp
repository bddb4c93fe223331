#include "core/game_scheduler_impl.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

int GameSchedulerImpl::HandleEvent(int id, int frames, GameSchedInterface::TouchEventData& data)
{
    GS_LOGI(LOG_MOD_CORE, "GameSchedulerImpl::handleEvent - id: %d, frames: %d", id, frames);
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(EVENT_SLOT_COUNT)) {
        GS_LOGE(LOG_MOD_CORE, "Bad event: %d", id);
        return -1;
    }
    SchedEventSlot& slot = mSchedEvents[static_cast<size_t>(id)];
    if (!slot.event) {
        GS_LOGE(LOG_MOD_CORE, "No event handler for event %d", id);
        return -1;
    }
    slot.event->SetData(data);
    slot.frames = frames;
    if (mState == STATE_PROFILING) {
        if (id == GameSchedInterface::EVENT_ID_TOUCH) {
            slot.event->AdjustNow(mTrackedTid, mProfiler, mBoostConfig);
        } else {
            slot.event->AdjustNow(mGpuProfiler, mGpuBoostData, mGpuData);
        }
    }
    return 0;
}

// String-coded scheduling events are not understood yet.
void GameSchedulerImpl::HandleSchedEvent(std::string event)
{
    (void)event;
}

int GameSchedulerImpl::HandleTunableBatchSetMsg(bool reset, std::map<TlvTypeDef, int>& msg)
{
    if (reset) {
        mTunable.ResetAllParameters();
    }
    mTunable.SetParameterByTlvMsg(msg);
    return 0;
}

int GameSchedulerImpl::HandleFpsResetMsg(int fps, bool fromReset, bool reset, std::map<TlvTypeDef, int>& msg)
{
    (void)fromReset;
    if (fps <= 0) {
        GS_LOGE(LOG_MOD_CORE, "No Fps in msg");
        return -1;
    }
    if (reset) {
        mTunable.ResetAllParameters();
    }
    mUserFpsSet = true;
    SetTargetFps(fps);
    mTunable.SetParameterByTlvMsg(msg);
    return 0;
}

int GameSchedulerImpl::ChangeRenderTid(int tid)
{
    GS_TRACE_SCOPE("ChangeRenderTid");
    GS_LOGI(LOG_MOD_CORE, "GameSchedulerImpl::ChangeRenderTid - from %d to %d", mRenderTid, tid);
    if (tid < 1) {
        return -1;
    }
    mDeviceController.SetVEZeravCtrlFreq(1);
    mDeviceController.SetUclampFreqCtl(1);
    if (tid != mRenderTid) {
        mGpuProfiler.ResetGpuQBufSeqNo();
        if (mTargetFps != 0) {
            mDeviceController.InitRenderPid(tid);
        }
        mRenderTid = tid;
        ChangeTrackedTidLocked(tid);
    }
    return 0;
}

int GameSchedulerImpl::ChangeTrackedTidLocked(int tid)
{
    if (tid == mTrackedTid) {
        return 0;
    }
    GS_LOGI(LOG_MOD_CORE, "Tracked thread change from %d to %d", mTrackedTid, tid);
    mDeviceController.ResetTaskFreqWithTid(mTrackedTid);
    mTrackedTid = tid;
    // The counters and statistics follow the tracked thread; what the
    // predictors learnt of the old one does not apply to it.
    for (size_t d = 0; d < mCpuPmuCollectors.size(); ++d) {
        mCpuPmuCollectors[d] = std::make_unique<CpuPmuCollector>(tid, static_cast<int>(d));
    }
    if (!mSchedStatCollectors.empty()) {
        mSchedStatCollectors[0] = std::make_unique<SchedStatCollector>(tid, mDeviceController);
    }
    for (auto& row : mPmuPredictors) {
        for (auto& p : row) {
            if (p) {
                p->Reset();
            }
        }
    }
    if (mCalibrator) {
        mCalibrator->Reset();
    }
    return 0;
}

// Unlimit requests are not counted yet.
void GameSchedulerImpl::UnlimitFrequency(std::vector<int> list)
{
    (void)list;
}
