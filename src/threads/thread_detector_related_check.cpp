/*
 * Turns per-frame snapshots of the render thread's related threads into a bounded set of key
 * threads with VIP priority, and runs the detector's other steps in a fixed order.
 * UpdateRelatedThread fills mRenderRt, and a following Observe counts its entries into windows,
 * the windows into candidates, and the candidates into additions to or removals from mKeyThreads.
 * Observe then ages that set and renews its VIP state. The render and super threads are exempt
 * from eviction and ageing. Reset undoes the device and VIP state along with the counters, so it
 * has to run while the old thread ids are still held.
 */
#include "threads/thread_detector_related_check.h"

#include <cstdio>

#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/trace.h"
#include "threads/thread_detector_util.h"
#include "threads/thread_manager.h"

using detector_util::AddLow32;

// Keeps references to the tunables, the device controller and the thread manager, so all three
// must outlive the detector. The snapshots start empty, and nothing is sent to the device until
// the first frame.
ThreadDetectorRelatedCheck::ThreadDetectorRelatedCheck(int renderTid, const Tunable& tunable,
                                                       DeviceController& deviceController,
                                                       ThreadManager& threadManager)
    : mTunable(tunable),
      mDeviceController(deviceController),
      mThreadManager(threadManager),
      mRenderTid(renderTid),
      mRenderRt(),
      mRenderHt(),
      mPipelineTasks()
{
}

ThreadDetectorRelatedCheck::~ThreadDetectorRelatedCheck() = default;

// ---- The per-frame sequence ----

bool ThreadDetectorRelatedCheck::Observe(int frameLenUs, int cpuDomain, int& trackTid)
{
    (void)cpuDomain;

    if (mTunable.GetIntParameter(E_IDX_USE_RTG) != 0) {
        mRtgEdActive = mDeviceController.GetRtgSupported();
        if (mRtgEdActive) {
            mDeviceController.SetRtgEdParams(true);
        }
    } else {
        // Switched off while on: nothing later would take early detection back.
        if (mRtgEdActive) {
            mDeviceController.SetRtgEdParams(false);
        }
        mRtgEdActive = false;
    }

    bool yieldOn = mTunable.GetBoolParameter(E_IDX_SUPPORT_YIELD_THREAD_DETECT);
    // Acts only on the change from on to off, so the yield thread's cap is lifted once. The count
    // of releases survives the switch; Reset is what clears it.
    if (!yieldOn && mYieldDetectOn) {
        StopYieldThread();
    }
    mYieldDetectOn = yieldOn;
    // Each release for slow frames raises mYieldDropCount, so counts 0 to 4 still allow detection
    // and the fifth release ends it until Reset sets the count back to zero.
    if (yieldOn && mYieldDropCount <= 4) {
        if (mSuperTid != 0 && mYieldTid == 0) {
            CheckYieldThread();
        }
        // May lower the yield thread's entry in mRenderHt, so it has to come before the steps
        // below that read the busiest threads.
        UpdateYieldThread();
        RecordFrameLength(frameLenUs);
        YieldPerfDetect();
    }

    CheckFavorLittleCoreTask(mRenderRt);
    CheckRelatedThread(mRenderRt);
    CheckPipelineTask();

    int maxUtil = mTunable.GetIntParameter(E_IDX_MAX_UTIL);
    // FULL_UTIL means no cap is wanted. Otherwise the first entry of the snapshot is capped,
    // unless it is empty (tid 0) or the render thread. Only ids the device accepted are
    // remembered, because Reset walks that set to lift the caps.
    if (maxUtil != FULL_UTIL) {
        int heaviest = mRenderHt.utils[0].tid;
        if (heaviest >= 1 && heaviest != mRenderTid &&
            mDeviceController.SetYieldThreadUtil(heaviest, static_cast<unsigned>(maxUtil)) == 0) {
            mCappedThreads.insert(heaviest);
        }
    }

    bool changeTrack = CheckSuperInGame(trackTid);
    if (changeTrack) {
        GS_LOGD(LOG_MOD_DETECTOR, "SuperThreadTid = %d, needChangeTrackThread = %d", mSuperTid, 1);
    }

    // Emptied only after the yield and cap steps have read it. If no new snapshot arrives before
    // the next frame, those steps find no thread instead of acting on old loads.
    mRenderHt = IoctlDevice::RenderHt();

    UpdateKeyThread();
    UpdateWakeUpRelations();
    // Sent after the super-thread check, so the device gets the id chosen in this frame.
    mDeviceController.SetSuperTid(mSuperTid);
    return changeTrack;
}

bool ThreadDetectorRelatedCheck::UpdateRelatedThread()
{
    mRenderRt = IoctlDevice::RenderRt();
    // The request carries the render thread's id in the same structure that receives the answer,
    // so it is set after the clearing and before the call.
    mRenderRt.renderPid = mRenderTid;
    if (mDeviceController.GetRelatedThread(mRenderRt) != 0) {
        // A failed read leaves an empty snapshot, not a partly filled one or the previous frame's,
        // so nothing is counted twice.
        mRenderRt = IoctlDevice::RenderRt();
        GS_TRACE_INT("UpdateRelatedThread", 0);
        return false;
    }
    GS_TRACE_INT("UpdateRelatedThread", 1);
    if (platform::TraceGraphicsOn()) {
        for (int i = 0; i < perfctl::kRenderThreadEntries; ++i) {
            const IoctlDevice::ThreadUtil& e = mRenderRt.utils[i];
            if (e.tid == 0) {
                continue;
            }
            char name[96];
            snprintf(name, sizeof(name), "Rt[%d] tid %d, util %lu, wakeCnt %u", i, e.tid,
                     static_cast<unsigned long>(e.util), e.wakeCnt);
            platform::TraceBeginBody(name);
            platform::TraceEndBody();
            GS_LOGD(LOG_MOD_DETECTOR, "GetRelatedThread renderPid[%d], utils[%d] = {%d, %lu, %u}",
                    mRenderRt.renderPid, i, e.tid, static_cast<unsigned long>(e.util), e.wakeCnt);
        }
    }
    return true;
}

int ThreadDetectorRelatedCheck::GetMostRelatedThread()
{
    // Entry 0 is the render thread itself.
    return mRenderRt.utils[1].tid;
}

// Setting the same id again keeps all statistics. For a new id, Reset and DropVip must run before
// mRenderTid changes: both compare against it, and with the new id in place a key thread that
// becomes the render thread would be skipped and the old render thread no longer exempt. Reset
// keeps the super thread, so that is dropped here separately.
void ThreadDetectorRelatedCheck::SetRenderTid(int tid)
{
    if (tid == mRenderTid) {
        return;
    }
    Reset();
    if (mSuperTid != 0) {
        DropVip(mSuperTid);
        mSuperTid = 0;
        mDeviceController.SetSuperTid(0);
    }
    mRenderTid = tid;
}

void ThreadDetectorRelatedCheck::PreReset() {}

// Counts the RT key threads only; those in mHtKeyThreads are not included.
int ThreadDetectorRelatedCheck::GetRelatedKeyThreadNum()
{
    return static_cast<int>(mKeyThreads.size());
}

int ThreadDetectorRelatedCheck::GetKeyThreadNum()
{
    return static_cast<int>(mKeyThreads.size());
}

void ThreadDetectorRelatedCheck::NotifyBoostDomain(int domain)
{
    (void)domain;
}

void ThreadDetectorRelatedCheck::NotifyCpuDomain(int domain)
{
    (void)domain;
}

// Hands out the live snapshot, not a copy. Observe empties it every frame, so a caller that needs
// the values longer has to copy them.
IoctlDevice::RenderHt& ThreadDetectorRelatedCheck::GetRenderHt()
{
    return mRenderHt;
}

IoctlDevice::RenderRt& ThreadDetectorRelatedCheck::GetRenderRt()
{
    return mRenderRt;
}

IoctlDevice::PipelineTasks& ThreadDetectorRelatedCheck::GetPipelineTasks()
{
    return mPipelineTasks;
}

// ---- Helpers shared by the steps ----

bool ThreadDetectorRelatedCheck::IsThreadInRT(int tid, const IoctlDevice::RenderRt& rt) const
{
    // Without this check, the zeroed slots of an empty snapshot would match a tid of 0.
    if (rt.threadNum == 0) {
        return false;
    }
    for (const IoctlDevice::ThreadUtil& e : rt.utils) {
        if (e.tid == tid) {
            return true;
        }
    }
    return false;
}

// A result of 0 does not prove that VIP was granted: it is also returned for the render and super
// threads and when VIP support is off. Any other value comes from the thread manager.
int ThreadDetectorRelatedCheck::BindKeyThread(int tid, bool isRt, bool log) const
{
    if (IsRenderOrSuper(tid)) {
        return 0;
    }
    if (log) {
        GS_LOGI(LOG_MOD_DETECTOR, "%s New KeyThread [%d]", isRt ? "RT" : "HT", tid);
    }
    if (mTunable.GetBoolParameter(E_IDX_SUPPORT_VIP_THREAD)) {
        return mThreadManager.AddVipThread(tid, DeviceController::VIP_PRIO_KEY);
    }
    return 0;
}

void ThreadDetectorRelatedCheck::UnBindKeyThread(int tid) const
{
    DropVip(tid);
}

// Exempts the render thread only. The super thread does lose its VIP state here, which
// SetRenderTid relies on; callers that must spare it test IsRenderOrSuper first.
void ThreadDetectorRelatedCheck::DropVip(int tid) const
{
    if (tid != mRenderTid) {
        mThreadManager.DelVipThread(tid);
    }
}

// ---- Related (RT) key threads ----

void ThreadDetectorRelatedCheck::CheckRelatedThread(const IoctlDevice::RenderRt& rt)
{
    // An empty snapshot does not advance the window, so a window is ten snapshots with data, not
    // ten frames.
    if (rt.threadNum == 0) {
        return;
    }
    for (const IoctlDevice::ThreadUtil& e : rt.utils) {
        if (e.tid < 1) {
            continue;
        }
        RelatedThreadInfo& info = mRelatedThreads[e.tid];
        info.count += 1;
        AddLow32(info.util, e.util);
        auto key = mKeyThreads.find(e.tid);
        if (key != mKeyThreads.end()) {
            // Being seen once restores the full lifetime, even in a window that later counts as
            // quiet.
            key->second.ttl = KEY_THREAD_TTL;
        }
    }
    if (++mRtFrameCount < RT_WINDOW_FRAMES) {
        return;
    }
    // The window must be judged before mRelatedThreads is cleared below. Ten snapshots make a
    // window and five windows an update, so key threads are added or struck once per 50 snapshots.
    UpdateRelatedThreadWindowInfo();
    if (++mRtWindowCount >= RT_UPDATE_WINDOWS) {
        UpdateRelatedKeyThread();
        mKeyCandidates.clear();
        mRtWindowCount = 0;
    }
    mRelatedThreads.clear();
    mRtFrameCount = 0;
}

void ThreadDetectorRelatedCheck::UpdateRelatedThreadWindowInfo()
{
    // Scales the setting to a window of ten snapshots with integer division: 85 becomes 8, so a
    // thread must appear in at least 8 of the 10.
    int up = mTunable.GetIntParameter(E_IDX_RT_KEYTHREAD_UP_THRES) / 10;
    int down = mTunable.GetIntParameter(E_IDX_RT_KEYTHREAD_DOWN_THRES) / 10;
    int utilThres = mTunable.GetIntParameter(E_IDX_RT_UTIL_THRES);

    for (const auto& entry : mRelatedThreads) {
        int tid = entry.first;
        const RelatedThreadInfo& info = entry.second;
        // The render thread is credited with every window it appears in, whatever its count or
        // load.
        if (tid == mRenderTid) {
            UpdateKeyThreadCandidate(tid, info).upWindows += 1;
        } else if (mKeyThreads.count(tid) != 0) {
            // A count between the two thresholds records nothing. A key thread with only such
            // windows never becomes a candidate, and its strikes and statistics stay as they are.
            if (info.count < down) {
                UpdateKeyThreadCandidate(tid, info).downWindows += 1;
            } else if (info.count >= up) {
                UpdateKeyThreadCandidate(tid, info).upWindows += 1;
            }
        } else if (info.count >= up && info.util / info.count > utilThres) {
            UpdateKeyThreadCandidate(tid, info).upWindows += 1;
        }
    }
}

// Adds one window to the thread's totals for the update period and returns the stored entry, so
// that the caller can raise upWindows or downWindows in place. Only windows that the caller judged
// up or down reach these sums.
ThreadDetectorRelatedCheck::RelatedThreadInfo& ThreadDetectorRelatedCheck::UpdateKeyThreadCandidate(
    int tid, const RelatedThreadInfo& info)
{
    auto it = mKeyCandidates.find(tid);
    if (it == mKeyCandidates.end()) {
        RelatedThreadInfo fresh;
        fresh.count = info.count;
        fresh.util = info.util;
        return mKeyCandidates.emplace(tid, fresh).first->second;
    }
    it->second.count += info.count;
    detector_util::AddInt32(it->second.util, info.util);
    return it->second;
}

void ThreadDetectorRelatedCheck::UpdateRelatedKeyThread()
{
    int reserved = mTunable.GetIntParameter(E_IDX_KEY_RESERVED_NUM);

    for (const auto& entry : mKeyCandidates) {
        int tid = entry.first;
        const RelatedThreadInfo& cand = entry.second;
        KeyThreadInfo info;
        info.count = cand.count;
        info.util = cand.util;
        info.strikes = 0;

        // Looked up anew for each candidate, since admitting an earlier one may have evicted this
        // thread.
        auto key = mKeyThreads.find(tid);
        if (tid == mRenderTid) {
            AddOrUpdateKeyThread(tid, info, key == mKeyThreads.end());
        } else if (key != mKeyThreads.end()) {
            // With five windows per update, this takes at least four quiet ones, and clearing the
            // strikes takes five busy ones. Anything between leaves the strikes alone. With a
            // reserve of 3, strikes 1 and 2 keep the thread and the third removes it.
            if (cand.downWindows > 3) {
                key->second.strikes += 1;
            } else if (cand.upWindows > 4) {
                key->second.strikes = 0;
            }
            if (key->second.strikes < reserved) {
                info.strikes = key->second.strikes;
                AddOrUpdateKeyThread(tid, info, false);
            } else {
                mKeyThreads.erase(key);
                if (!IsRenderOrSuper(tid)) {
                    mThreadManager.DelVipThread(tid);
                }
                GS_LOGD(LOG_MOD_DETECTOR, "Remove key thread[%d] and reset cpu mask", tid);
            }
        } else if (cand.upWindows > 4) {
            AddOrUpdateKeyThread(tid, info, true);
        }
    }
}

void ThreadDetectorRelatedCheck::AddOrUpdateKeyThread(int tid, const KeyThreadInfo& info, bool isNew)
{
    // A favor-little-core task is neither admitted nor updated as a key thread.
    if (mFavorLittleTasks.count(tid) != 0) {
        return;
    }
    if (isNew) {
        // Makes room before the insertion: with a limit of 4 and 4 held, one leaves and the new
        // one makes 4 again. If only the render and super threads are held, nothing can leave and
        // the set grows past the limit.
        if (static_cast<int>(mKeyThreads.size()) >= mTunable.GetIntParameter(E_IDX_MAX_RT_NUM)) {
            DeleteLightestKeyThread();
        }
        // A thread is a key thread of one kind at a time. Its HT entry and VIP state go first,
        // then it is bound again as an RT key thread; it also leaves the current HT window.
        auto ht = mHtKeyThreads.find(tid);
        if (ht != mHtKeyThreads.end()) {
            if (!IsRenderOrSuper(tid)) {
                mThreadManager.DelVipThread(tid);
            }
            mHtKeyThreads.erase(ht);
        }
        mHighestThreads.erase(tid);
        if (!IsRenderOrSuper(tid)) {
            GS_LOGI(LOG_MOD_DETECTOR, "%s New KeyThread [%d]", "RT", tid);
            // Any nonzero result is taken to mean that the thread has exited, so the entry is
            // created only after this call succeeds.
            if (mTunable.GetBoolParameter(E_IDX_SUPPORT_VIP_THREAD) &&
                mThreadManager.AddVipThread(tid, DeviceController::VIP_PRIO_KEY) != 0) {
                GS_LOGI(LOG_MOD_DETECTOR, "Tid[%d] is not exit, remove from list", tid);
                DropVip(tid);
                mKeyThreads.erase(tid);
                return;
            }
        }
        mKeyThreads[tid].ttl = KEY_THREAD_TTL;
    }
    // The lifetime is not copied from info, whose ttl is left at 0; only a sighting or an
    // admission sets it.
    KeyThreadInfo& key = mKeyThreads[tid];
    key.count = info.count;
    key.util = info.util;
    key.strikes = info.strikes;
}

// Evicts the key thread with the lowest average load. Averages of 300, 120 and 120 remove the
// lower id of the two at 120. An entry with no count averages 0 and so goes early, while one
// averaging FULL_UTIL or more is never picked.
void ThreadDetectorRelatedCheck::DeleteLightestKeyThread()
{
    auto lightest = mKeyThreads.end();
    int lightestAvg = FULL_UTIL;
    for (auto it = mKeyThreads.begin(); it != mKeyThreads.end(); ++it) {
        if (IsRenderOrSuper(it->first)) {
            continue;
        }
        int avg = it->second.count != 0 ? it->second.util / it->second.count : 0;
        // Strictly smaller: the lowest thread id wins a tie.
        if (avg < lightestAvg) {
            lightestAvg = avg;
            lightest = it;
        }
    }
    if (lightest == mKeyThreads.end()) {
        return;
    }
    mThreadManager.DelVipThread(lightest->first);
    mKeyThreads.erase(lightest);
}

void ThreadDetectorRelatedCheck::UpdateKeyThread()
{
    int maxRt = mTunable.GetIntParameter(E_IDX_MAX_RT_NUM);
    bool vip = mTunable.GetBoolParameter(E_IDX_SUPPORT_VIP_THREAD);

    // Removes at most one thread per frame, so a lowered limit is reached over several frames.
    if (static_cast<int>(mKeyThreads.size()) > maxRt) {
        DeleteLightestKeyThread();
    }
    if (mSuperTid != 0 && vip) {
        mThreadManager.AddVipThread(mSuperTid, DeviceController::VIP_PRIO_SUPER);
    }

    bool tracing = platform::TraceGraphicsOn();
    for (auto it = mKeyThreads.begin(); it != mKeyThreads.end();) {
        int tid = it->first;
        if (tracing) {
            char name[32];
            snprintf(name, sizeof(name), "RT key = %d", tid);
            platform::TraceBeginBody(name);
            platform::TraceEndBody();
        }
        if (IsRenderOrSuper(tid)) {
            ++it;
            continue;
        }
        // Tests the value from before the decrement. A sighting sets 300 and the same frame takes
        // it to 299, so the thread is dropped on the 300th frame in a row without it.
        int ttl = it->second.ttl;
        it->second.ttl = ttl - 1;
        if (ttl < 1) {
            DropVip(tid);
            it = mKeyThreads.erase(it);
            GS_LOGI(LOG_MOD_DETECTOR, "Tid[%d] is too old, remove from list", tid);
            continue;
        }
        // Renewing VIP each frame also shows whether the thread still exists: a failure removes it
        // at once instead of waiting for its lifetime to end.
        if (vip && mThreadManager.AddVipThread(tid, DeviceController::VIP_PRIO_KEY) != 0) {
            DropVip(tid);
            it = mKeyThreads.erase(it);
            GS_LOGI(LOG_MOD_DETECTOR, "Tid[%d] is not exit, remove from list", tid);
            continue;
        }
        ++it;
    }

    UpdateHighestKeyFavorLittleThread();
}

// ---- Resets ----

void ThreadDetectorRelatedCheck::ResetKeyThread()
{
    // VIP state is removed before the maps are cleared, because they hold the ids that were bound.
    for (const auto& entry : mKeyThreads) {
        if (!IsRenderOrSuper(entry.first)) {
            mThreadManager.DelVipThread(entry.first);
        }
    }
    mKeyThreads.clear();
    for (const auto& entry : mHtKeyThreads) {
        DropVip(entry.first);
    }
    mHtKeyThreads.clear();
}

// Returns the detector to an empty start but keeps mRenderTid and mSuperTid, which the VIP removal
// needs for its exemptions.
void ThreadDetectorRelatedCheck::Reset()
{
    mRtFrameCount = 0;
    mRtWindowCount = 0;
    mRelatedThreads.clear();
    mKeyCandidates.clear();
    ResetKeyThread();

    mHtFrameCount = 0;
    mHighestThreads.clear();
    mAvgHighestThreads.clear();
    mPrimeCandidates.clear();
    mPrimeHistory.clear();
    mHtHistoryHead = 0;
    mHtHistoryCount = 0;
    mWakeUpRelations.clear();

    if (mRtgEdActive) {
        mDeviceController.SetRtgEdParams(false);
    }

    // Nothing else lifts the caps of the busiest threads.
    for (int tid : mCappedThreads) {
        mDeviceController.SetYieldThreadUtil(tid, FULL_UTIL);
    }
    mCappedThreads.clear();

    mFavorLittleFrameCount = 0;
    // Lifts the yield thread's cap and also zeroes the release count, so detection is allowed
    // again after five releases.
    ClearYieldState();

    mFavorLittleAddCandidates.clear();
    mFavorLittleRemoveCandidates.clear();
    mFavorLittleTasks.clear();
    mThreadManager.ResetFavorLittleCore();

    // Clears the snapshots too, so the next Observe cannot count threads related to the previous
    // render thread.
    mRenderRt = IoctlDevice::RenderRt();
    mRenderHt = IoctlDevice::RenderHt();
    mPipelineTasks = IoctlDevice::PipelineTasks();
}
