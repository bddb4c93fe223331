// The yield thread, favor-little-core tasks and pipeline tasks. These steps
// take their place in the per-frame sequence but do not act yet: no yield
// thread is detected, no task is moved to the little cores and no pipeline
// is sent, so the state they own stays empty.
#include "config/tunable.h"
#include "threads/thread_detector_related_check.h"
#include "threads/thread_manager.h"

// ---- Yield thread ----

int ThreadDetectorRelatedCheck::GetYieldInfo(int tid)
{
    return mYieldTid != 0 && tid == mYieldTid ? mYieldTimeUs : 0;
}

void ThreadDetectorRelatedCheck::CheckYieldThread() {}

void ThreadDetectorRelatedCheck::UpdateYieldThread() {}

void ThreadDetectorRelatedCheck::RecordFrameLength(int frameLenUs)
{
    (void)frameLenUs;
}

void ThreadDetectorRelatedCheck::YieldPerfDetect() {}

// The switch went off: release the yield thread without counting a release.
void ThreadDetectorRelatedCheck::StopYieldThread()
{
    int releases = mYieldDropCount;
    ClearYieldState();
    mYieldDropCount = releases;
}

void ThreadDetectorRelatedCheck::ClearYieldState()
{
    // Thread id 0 would reach the caller's own clamps, so only a real yield thread is released.
    if (mYieldTid > 0) {
        mDeviceController.SetYieldThreadUtil(mYieldTid, FULL_UTIL);
    }
    mYieldTid = 0;
    mYieldTimeUs = 0;
    mHeavyYieldFrames = 0;
    mYieldCheckFrames = 0;
    mLastYieldTime = 0;
    mPerfCheckFrames = 0;
    mPerfBaselineUs = 0;
    mYieldPerfChecked = false;
    mYieldDropCount = 0;
}

// ---- Favor-little-core tasks ----

void ThreadDetectorRelatedCheck::CheckFavorLittleCoreTask(const IoctlDevice::RenderRt& rt)
{
    (void)rt;
}

void ThreadDetectorRelatedCheck::UpdateFavorLittleCoreTask() {}

// ---- Pipeline tasks ----

void ThreadDetectorRelatedCheck::CheckPipelineTask() {}

void ThreadDetectorRelatedCheck::pipelineTaskBoost(int level)
{
    (void)level;
}

void ThreadDetectorRelatedCheck::pipelineTaskBoostReset() {}
