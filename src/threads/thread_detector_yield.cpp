// The yield thread: a super thread that gives up the CPU often. Its
// utilisation is capped to the share of its running time that it does not
// yield, and the cap is lifted again when frames get slower under it.
#include <cstdint>

#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/trace.h"
#include "threads/thread_detector_related_check.h"

namespace {

// A frame in which the thread yields longer than this counts as heavy.
constexpr int kHeavyYieldUs = 1000;
// Heavy frames, within one run of checks, that make the super thread the yield thread.
constexpr int kHeavyYieldFrames = 60;
// Checks per run, and frames between the baseline and the performance verdict.
constexpr int kYieldCheckFrames = 100;
constexpr int kPerfCheckFrames = 100;
// Frames may be this much slower on average (microseconds) before the cap goes.
constexpr int kPerfSlowdownUs = 1000;

}  // namespace

int ThreadDetectorRelatedCheck::ReadYieldTime(int tid)
{
    int total = mDeviceController.GetThreadYieldTime(tid);
    int frameYield = 0;
    if (total < 0) {
        GS_LOGI(LOG_MOD_DETECTOR, "Thread[%d] yield time is less than zero", tid);
        // The kernel's counter is cumulative: keeping the last reading stops
        // the next frame from being charged with the thread's whole lifetime.
    } else {
        frameYield = total > mLastYieldTime ? total - mLastYieldTime : 0;
        mLastYieldTime = total;
    }
    GS_LOGD(LOG_MOD_DETECTOR, "Thread[%d] yield time %d", tid, frameYield);
    return frameYield;
}

int ThreadDetectorRelatedCheck::GetYieldInfo(int tid)
{
    if (mYieldTid != 0) {
        mYieldTimeUs = ReadYieldTime(mYieldTid);
        GS_TRACE_INT("YieldTimeUs", mYieldTimeUs);
    }
    return tid == mYieldTid ? mYieldTimeUs : 0;
}

void ThreadDetectorRelatedCheck::CheckYieldThread()
{
    if (ReadYieldTime(mSuperTid) > kHeavyYieldUs) {
        ++mHeavyYieldFrames;
    }
    if (mHeavyYieldFrames > kHeavyYieldFrames) {
        mYieldTid = mSuperTid;
        mYieldStat = std::make_unique<SchedStatCollector>(mYieldTid, mDeviceController);
        mHeavyYieldFrames = 0;
        mYieldCheckFrames = 0;
        GS_LOGI(LOG_MOD_DETECTOR, "Detected yield thread, tid = %d", mYieldTid);
    }
    if (mYieldCheckFrames++ >= kYieldCheckFrames - 1) {
        mHeavyYieldFrames = 0;
        mYieldCheckFrames = 0;
    }
}

void ThreadDetectorRelatedCheck::UpdateYieldThread()
{
    if (!mYieldStat) {
        return;
    }
    GS_TRACE_INT("Yield Thread", mYieldTid);

    if (!mYieldStat->mInitialized) {
        if (mYieldStat->Initialize() == 0) {
            mYieldStat->mInitialized = true;
            mYieldStat->UpdateData();
        }
    } else {
        mYieldStat->UpdateData();
    }
    // The first sample is the thread's whole running time, which can pass the int range.
    long runLong = mYieldStat->GetData(SchedStatCollector::RUNNING_NS) / 1000;
    int runUs = runLong < 0 ? 0 : (runLong > INT32_MAX ? INT32_MAX : static_cast<int>(runLong));

    if (runUs < 1 || mYieldTimeUs > runUs) {
        GS_TRACE_INT("maxUtil", FULL_UTIL);
        mDeviceController.SetYieldThreadUtil(mYieldTid, FULL_UTIL);
        return;
    }

    IoctlDevice::ThreadUtil* entry = nullptr;
    for (IoctlDevice::ThreadUtil& e : mRenderHt.utils) {
        if (e.tid == mYieldTid) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) {
        return;  // not among the busiest threads this frame: the previous cap stays
    }

    // 0 <= yielded share <= 100, since the yield time is at most the running time.
    uint32_t yieldPercent = static_cast<uint32_t>(static_cast<int64_t>(mYieldTimeUs) * 100 / runUs);
    uint32_t capped = (100u - yieldPercent) * static_cast<uint32_t>(entry->util) / 100u;
    if (capped < 1 || capped >= static_cast<uint32_t>(FULL_UTIL)) {
        return;
    }
    GS_TRACE_INT("maxUtil", capped);
    mDeviceController.SetYieldThreadUtil(mYieldTid, capped);
    // The super-thread steps later in this frame see the capped load.
    entry->util = capped;
}

void ThreadDetectorRelatedCheck::RecordFrameLength(int frameLenUs)
{
    mFrameStats.Push(frameLenUs);
}

void ThreadDetectorRelatedCheck::YieldPerfDetect()
{
    if (mYieldPerfChecked || mYieldTid == 0) {
        return;
    }
    // Taken at the first check after detection, over the frames before the cap.
    if (mPerfBaselineUs == 0) {
        mPerfBaselineUs = mFrameStats.GetMean();
    }
    if (mPerfCheckFrames++ < kPerfCheckFrames - 1) {
        return;
    }
    int avg = mFrameStats.GetMean();
    if (avg - mPerfBaselineUs <= kPerfSlowdownUs) {
        mYieldPerfChecked = true;
        mPerfCheckFrames = 0;
        mPerfBaselineUs = 0;
        return;
    }
    GS_LOGI(LOG_MOD_DETECTOR, "Yield thread[%d] affectd perf, change to 0", mYieldTid);
    ReleaseYieldThread();
    ++mYieldDropCount;
}

// Lifts the cap and forgets the yield thread; the count of releases stays.
void ThreadDetectorRelatedCheck::ReleaseYieldThread()
{
    // Thread id 0 would reach the caller's own clamps, so only a real yield thread is released.
    if (mYieldTid > 0) {
        mDeviceController.SetYieldThreadUtil(mYieldTid, FULL_UTIL);
    }
    mYieldStat.reset();
    mYieldPerfChecked = false;
    mYieldTid = 0;
    mYieldTimeUs = 0;
    mHeavyYieldFrames = 0;
    mYieldCheckFrames = 0;
    mLastYieldTime = 0;
    mPerfCheckFrames = 0;
    mPerfBaselineUs = 0;
}

// The switch went off: release the yield thread without counting a release.
void ThreadDetectorRelatedCheck::StopYieldThread()
{
    ReleaseYieldThread();
}

void ThreadDetectorRelatedCheck::ClearYieldState()
{
    ReleaseYieldThread();
    mYieldDropCount = 0;
    mFrameStats.Clear();
}
