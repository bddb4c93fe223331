// Highest-thread (HT) key threads, the averages of the last highest-thread
// snapshots, the render thread's wake-up relations and the super thread.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/trace.h"
#include "threads/thread_detector_related_check.h"
#include "threads/thread_detector_util.h"
#include "threads/thread_manager.h"

using detector_util::AddLow32;
using detector_util::Low32;
using detector_util::SubInt32;
using detector_util::UtilBelow;

namespace {

// Ranks the threads that show up in highest-thread snapshots, keeps running totals over the latest
// of them, and decides which thread is the super thread. UpdateHighestRelatedThread fetches a
// snapshot into mRenderHt and feeds both the HT window, which SortMap turns into key threads, and
// the ring of held snapshots. CheckSuperInGame reads that same snapshot together with mRenderRt
// and the wake-up relations, so these must be up to date before it runs. Its helpers share one
// detection window, whose frame count, render sum and per-thread records are cleared together.
struct SortEntry {
    int tid;
    int32_t count;
    int32_t util;
};

// More snapshots first, then more utilisation.
bool SortOperation(const SortEntry& a, const SortEntry& b)
{
    if (a.count != b.count) {
        return a.count > b.count;
    }
    return a.util > b.util;
}

}  // namespace

// ---- Highest-thread snapshot and HT key threads ----

bool ThreadDetectorRelatedCheck::UpdateHighestRelatedThread(int boostedCount)
{
    mRenderHt = IoctlDevice::RenderHt();
    mRenderHt.renderPid = mRenderTid;
    if (mDeviceController.GetHighestRelatedThread(mRenderHt) != 0) {
        // A failed call may leave the snapshot partly filled, so it is emptied; neither the HT
        // window nor the averages see this frame.
        mRenderHt = IoctlDevice::RenderHt();
        return false;
    }
    if (platform::TraceGraphicsOn()) {
        for (int i = 0; i < perfctl::kRenderThreadEntries; ++i) {
            const IoctlDevice::ThreadUtil& e = mRenderHt.utils[i];
            if (e.tid == 0) {
                continue;
            }
            char name[96];
            snprintf(name, sizeof(name), "Ht tid[%d] %d, util %lu, wakeCnt %u", i, e.tid,
                     static_cast<unsigned long>(e.util), e.wakeCnt);
            platform::TraceBeginBody(name);
            platform::TraceEndBody();
            GS_LOGD(LOG_MOD_DETECTOR, "GetHighestRelatedThread renderPid[%d], utils[%d] = {%d, %lu, %u}",
                    mRenderHt.renderPid, i, e.tid, static_cast<unsigned long>(e.util), e.wakeCnt);
        }
    }
    // Only frames that needed several time-out boosts count toward the window.
    if (boostedCount >= 2 && boostedCount <= 19) {
        CheckHighestThread(mRenderHt, mRenderRt);
    }
    // Unlike the HT window, the averages take every snapshot that was fetched, whatever the boost
    // count.
    CheckAvgHighestThread(mRenderHt);
    return true;
}

void ThreadDetectorRelatedCheck::CheckHighestThread(const IoctlDevice::RenderHt& ht, const IoctlDevice::RenderRt& rt)
{
    if (ht.renderPid == 0) {
        return;
    }
    // A busy related thread at the top means the frame was the render chain's own work.
    if (IsThreadInRT(ht.utils[0].tid, rt) && ht.utils[0].util > 800) {
        return;
    }
    int utilThres = mTunable.GetIntParameter(E_IDX_HT_UTIL_THRES);
    bool counted = false;
    for (const IoctlDevice::ThreadUtil& e : ht.utils) {
        if (e.tid < 1 || IsRenderOrSuper(e.tid) || UtilBelow(e.util, utilThres) ||
            mKeyThreads.count(e.tid) != 0 || mFavorLittleTasks.count(e.tid) != 0) {
            continue;
        }
        HighestThreadInfo& info = mHighestThreads[e.tid];
        info.count += 1;
        AddLow32(info.util, e.util);
        counted = true;
    }
    // Only snapshots that gave at least one candidate move the window on, so it can span many more
    // frames than HT_WINDOW_FRAMES.
    if (!counted) {
        return;
    }
    if (++mHtFrameCount >= HT_WINDOW_FRAMES) {
        SortMap();
        mHighestThreads.clear();
        mHtFrameCount = 0;
    }
}

void ThreadDetectorRelatedCheck::SortMap()
{
    std::vector<SortEntry> list;
    list.reserve(mHighestThreads.size());
    for (const auto& entry : mHighestThreads) {
        list.push_back({entry.first, entry.second.count, entry.second.util});
    }
    // Stable: entries equal in both keep ascending thread id.
    std::stable_sort(list.begin(), list.end(), SortOperation);

    int maxHt = mTunable.GetIntParameter(E_IDX_MAX_HT_NUM);
    if (list.empty() || maxHt < 1) {
        return;
    }
    int n = std::min(static_cast<int>(list.size()), maxHt);
    int threshold = mTunable.GetIntParameter(E_IDX_HT_THRESHOLD);
    int promoted = 0;
    for (int i = 0; i < n; ++i) {
        // The list is sorted by count, so the entries that pass form a prefix and their number is
        // enough to find them again. Counts of 9, 7 and 3 with a threshold of 5 promote the first
        // two.
        if (list[i].count >= threshold) {
            ++promoted;
        }
    }
    // With no thread over the threshold the previous HT key threads stay as they are, VIP state
    // included.
    if (promoted == 0) {
        return;
    }
    // The old set is released in full before the new one is added, so a thread found in both gives
    // up its VIP state and asks for it again.
    for (const auto& entry : mHtKeyThreads) {
        if (!IsRenderOrSuper(entry.first)) {
            mThreadManager.DelVipThread(entry.first);
        }
    }
    mHtKeyThreads.clear();
    for (int i = 0; i < promoted; ++i) {
        AddHtKeyThread(list[i].tid, list[i].count, list[i].util);
    }
}

void ThreadDetectorRelatedCheck::AddHtKeyThread(int tid, int32_t count, int32_t util)
{
    // A candidate may have become a little-core task since it was tallied, and a thread must not
    // be both.
    if (mFavorLittleTasks.count(tid) != 0) {
        return;
    }
    if (!IsRenderOrSuper(tid)) {
        GS_LOGI(LOG_MOD_DETECTOR, "%s New KeyThread [%d]", "HT", tid);
        // With VIP support off the request is skipped and the thread is still recorded as an HT
        // key thread. A failed request leaves it unrecorded.
        if (mTunable.GetBoolParameter(E_IDX_SUPPORT_VIP_THREAD) &&
            mThreadManager.AddVipThread(tid, DeviceController::VIP_PRIO_KEY) != 0) {
            GS_LOGI(LOG_MOD_DETECTOR, "Tid[%d] is not exit, remove from list", tid);
            DropVip(tid);
            // SortMap iterates over its own vector at this point, so erasing from the map does not
            // disturb its loop.
            mHighestThreads.erase(tid);
            return;
        }
    }
    HighestKeyThreadInfo& info = mHtKeyThreads[tid];
    info.count = count;
    info.util = util;
}

void ThreadDetectorRelatedCheck::CheckAvgHighestThread(const IoctlDevice::RenderHt& ht)
{
    // The averages follow the held snapshots: the oldest leaves as the new one
    // comes, so the frame path keeps its map nodes instead of rebuilding them.
    if (mHtHistoryCount == HT_HISTORY_LEN) {
        // Once the ring is full, the head slot holds the oldest snapshot. It must be taken out of
        // the totals before the new one overwrites it below.
        IoctlDevice::RenderHt& oldest = mHtHistory[mHtHistoryHead];
        for (const IoctlDevice::ThreadUtil& e : oldest.utils) {
            if (e.tid < 1) {
                continue;
            }
            auto it = mAvgHighestThreads.find(e.tid);
            if (it == mAvgHighestThreads.end()) {
                continue;
            }
            // Undoes exactly what this snapshot added on entry, under the same tid filter. An
            // entry that reaches count 0 is in no held snapshot any more and is erased.
            it->second.count -= 1;
            it->second.util = SubInt32(it->second.util, Low32(e.util));
            if (it->second.count == 0) {
                mAvgHighestThreads.erase(it);
            }
        }
    } else {
        ++mHtHistoryCount;
    }
    mHtHistory[mHtHistoryHead] = ht;
    // With a ring of 4, slot 3 is followed by slot 0.
    mHtHistoryHead = (mHtHistoryHead + 1) % HT_HISTORY_LEN;
    for (const IoctlDevice::ThreadUtil& e : ht.utils) {
        if (e.tid < 1) {
            continue;
        }
        HighestThreadInfo& info = mAvgHighestThreads[e.tid];
        info.count += 1;
        AddLow32(info.util, e.util);
    }
}

void ThreadDetectorRelatedCheck::UpdateHighestKeyFavorLittleThread()
{
    if (platform::TraceGraphicsOn()) {
        for (const auto& entry : mHtKeyThreads) {
            char name[64];
            snprintf(name, sizeof(name), "HT key = %d, util = %d, cnt = %d", entry.first, entry.second.util,
                     entry.second.count);
            platform::TraceBeginBody(name);
            platform::TraceEndBody();
        }
    }
    // Each call costs every little-core task one ttl step, so calling this more than once per
    // frame would expire tasks early.
    UpdateFavorLittleCoreTask();
}

// ---- Wake-up relations ----

void ThreadDetectorRelatedCheck::UpdateWakeUpRelations()
{
    for (const IoctlDevice::ThreadUtil& e : mRenderRt.utils) {
        if (e.tid != 0 && e.tid != mRenderTid) {
            // The entry exists from the first sighting, and the super checks test only its
            // presence, so a thread counts as related at once and stays so at least until the
            // period ends.
            mWakeUpRelations[e.tid] += 1;
        }
    }
    if (++mWakeUpFrameCount < WAKE_UP_PERIOD) {
        return;
    }
    mWakeUpFrameCount = 0;
    for (auto it = mWakeUpRelations.begin(); it != mWakeUpRelations.end();) {
        if (it->second > WAKE_UP_KEEP_COUNT) {
            // A kept thread starts the next period at zero and has to earn its place again.
            it->second = 0;
            ++it;
        } else {
            it = mWakeUpRelations.erase(it);
        }
    }
}

// ---- The super thread ----

bool ThreadDetectorRelatedCheck::CheckSuperInGame(int& trackTid)
{
    if (mTunable.GetBoolParameter(E_IDX_TRACK_RENDER)) {
        GS_LOGD(LOG_MOD_DETECTOR, "track render, skip checking super %d", trackTid);
        return false;
    }
    int window = mTunable.GetIntParameter(E_IDX_SUPER_DETECT_WINDOW_NUM);
    int down = mTunable.GetIntParameter(E_IDX_SUPER_DOWN_THRES);

    const IoctlDevice::ThreadUtil& render = mRenderRt.utils[0];
    // An empty first entry is accepted as the render thread, so the frame still counts. With
    // another thread in front, neither the frame nor its util is added.
    if (render.tid == 0 || render.tid == mRenderTid) {
        mSuperFrameCount += 1;
        AddLow32(mSuperRenderUtil, render.util);
    } else {
        GS_LOGE(LOG_MOD_DETECTOR, "The First thread info returned from RT interface is not render thread");
    }

    // A window of 60 ends on the 61st counted frame. That call only checks that the super thread
    // is still among the wake-up relations, and does no util comparison.
    if (mSuperFrameCount > window) {
        bool result = false;
        if (mSuperTid != 0 && mWakeUpRelations.count(mSuperTid) == 0) {
            DropVip(mSuperTid);
            mSuperTid = 0;
            result = true;
        }
        CloseSuperWindow();
        return result;
    }

    // The order matters: the detect step judges the records that the update step has just brought
    // up to date with this frame.
    AddTopThreadToGroup();
    UpdateTopThreadInfoInGame();
    bool result = TopThreadSuperDetect(trackTid, window);

    // A choice just made has closed the window and set the frame count to 0, so it returns here.
    // Otherwise a window of 60 gives the super thread 10 frames before it can be dropped for low
    // util.
    if (mSuperFrameCount <= window / 6 || mSuperTid == 0) {
        return result;
    }
    auto top = mTopThreads.find(mSuperTid);
    int64_t utilSum = top != mTopThreads.end() ? top->second.utilSum : 0;
    // With a render sum of 5000 and a down threshold of 40, the super thread needs 2000 to stay.
    // If it has no record in this window its sum is 0. The 64-bit product keeps the multiplication
    // from overflowing.
    if (utilSum >= static_cast<int64_t>(mSuperRenderUtil) * down / 100) {
        return result;
    }
    DropVip(mSuperTid);
    mSuperTid = 0;
    CloseSuperWindow();
    return true;
}

void ThreadDetectorRelatedCheck::AddTopThreadToGroup()
{
    int utilThres = mTunable.GetIntParameter(E_IDX_SHORT_HT_UTIL_THRES);
    int handled = 0;
    for (int i = 0; i < perfctl::kRenderThreadEntries && handled < TOP_GROUP_LIMIT; ++i) {
        const IoctlDevice::ThreadUtil& e = mRenderHt.utils[i];
        if (e.tid < 1 || e.tid == mRenderTid || UtilBelow(e.util, utilThres)) {
            continue;
        }
        // Counted before the call, so a failed attempt uses up one of the TOP_GROUP_LIMIT places
        // too.
        ++handled;
        if (mThreadManager.AddRelateThread(e.tid, ThreadManager::RTG_GROUP_RELATED) != 0) {
            GS_LOGE(LOG_MOD_DETECTOR, "AddTopThreadToGroup Ht[%d] tid %d util %lu fail", i, e.tid,
                    static_cast<unsigned long>(e.util));
        } else {
            GS_LOGD(LOG_MOD_DETECTOR, "AddTopThreadToGroup Ht[%d] tid %d util %lu", i, e.tid,
                    static_cast<unsigned long>(e.util));
        }
    }
}

void ThreadDetectorRelatedCheck::UpdateTopThreadInfoInGame()
{
    uint64_t renderUtil = mRenderRt.utils[0].util;
    int htNum = mTunable.GetIntParameter(E_IDX_SUPER_DETECT_HT_NUM);
    int taken = 0;
    for (int i = 0; i < perfctl::kRenderThreadEntries && taken < htNum; ++i) {
        const IoctlDevice::ThreadUtil& e = mRenderHt.utils[i];
        if (e.tid < 1 || e.tid == mRenderTid) {
            continue;
        }
        ++taken;
        bool overRender = e.util > renderUtil;
        auto it = mTopThreads.find(e.tid);
        if (it != mTopThreads.end()) {
            AddLow32(it->second.utilSum, e.util);
            if (overRender) {
                it->second.overRenderCount += 1;
            }
            continue;
        }
        TopThreadInfoInGame info;
        info.utilSum = Low32(e.util);
        info.overRenderCount = overRender ? 1 : 0;
        // The render sum already includes this frame, so its share is taken off again: a sum of
        // 900 with 200 from this frame gives a base of 700. The render util can then be summed
        // over just the frames since this thread appeared.
        info.renderUtilBase = SubInt32(mSuperRenderUtil, Low32(renderUtil));
        // One less than the current count, so that the first frame itself is included: first seen
        // at count 12, the thread has been seen for 1 frame.
        info.firstFrame = mSuperFrameCount - 1;
        mTopThreads.emplace(e.tid, info);
    }
}

bool ThreadDetectorRelatedCheck::TopThreadSuperDetect(int& trackTid, int window)
{
    if (mTopThreads.empty() || mWakeUpRelations.empty()) {
        return false;
    }
    int up = mTunable.GetIntParameter(E_IDX_SUPER_UP_THRES);
    int chosen = 0;
    for (const auto& entry : mTopThreads) {
        if (mWakeUpRelations.count(entry.first) == 0) {
            continue;
        }
        const TopThreadInfoInGame& info = entry.second;
        int seen = mSuperFrameCount - info.firstFrame;
        // With a window of 60, a thread seen for 40 frames must have beaten the render thread in
        // 20 of them, while one seen for 20 needs 15. The fixed quarter keeps a newcomer from
        // winning on a few frames.
        int needed = seen > window / 2 ? seen / 2 : window / 4;
        if (info.overRenderCount < needed) {
            continue;
        }
        int32_t renderSum = SubInt32(mSuperRenderUtil, info.renderUtilBase);
        // Compares both threads over the same frames. The first thread in map order that passes is
        // taken, even if a later one is busier.
        if (static_cast<int64_t>(info.utilSum) >= static_cast<int64_t>(up) * renderSum / 100) {
            chosen = entry.first;
            break;
        }
    }
    if (chosen == 0) {
        return false;
    }

    // Written even when the choice confirms the current super thread; the return value alone tells
    // whether it changed.
    trackTid = chosen;
    bool changed = chosen != mSuperTid;
    if (changed) {
        // Its key-thread VIP state goes first so that the super priority is applied.
        DropVip(chosen);
        if (mSuperTid != 0) {
            DropVip(mSuperTid);
        }
    }
    mSuperTid = chosen;
    if (mTunable.GetBoolParameter(E_IDX_SUPPORT_VIP_THREAD)) {
        mThreadManager.AddVipThread(mSuperTid, DeviceController::VIP_PRIO_SUPER);
    }
    CloseSuperWindow();
    return changed;
}

void ThreadDetectorRelatedCheck::CloseSuperWindow()
{
    // These go together: firstFrame and renderUtilBase in the records are relative to the two
    // counters, and would give negative spans if they outlived them.
    mSuperFrameCount = 0;
    mSuperRenderUtil = 0;
    mTopThreads.clear();
}

void ThreadDetectorRelatedCheck::ResetSuper()
{
    // The VIP state has to be dropped while mSuperTid still names the thread.
    if (mSuperTid != 0) {
        DropVip(mSuperTid);
    }
    mSuperTid = 0;
    Reset();
    mDeviceController.SetSuperTid(0);
}
