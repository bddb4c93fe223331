// Favor-little-core tasks: threads related to the render thread that wake
// often but do little work per wake-up. They are flagged to prefer the little
// cores, lose any key-thread state, and are released when they look heavy too
// often or stop looking light.
#include <algorithm>
#include <cstdio>

#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/trace.h"
#include "threads/thread_detector_related_check.h"
#include "threads/thread_detector_util.h"
#include "threads/thread_manager.h"

namespace {

// Tallies, for each render snapshot, which related threads were light and which were heavy, and
// turns the tallies into little-core tasks once per window of frames. CheckFavorLittleCoreTask
// fills two candidate maps through Accumulate; when the window ends the remove step runs, then the
// add step, and both maps start again empty. The upkeep step lowers the ttl of each task on every
// call, while a light frame refills it, so a task that stops looking light expires even between
// window ends.
void Accumulate(ThreadDetectorRelatedCheck::FavorLittleCoreThreadInfo& info, const IoctlDevice::ThreadUtil& e)
{
    info.count += 1;
    detector_util::AddLow32(info.util, e.util);
    detector_util::AddLow32(info.wakeCnt, e.wakeCnt);
}

// value >= threshold, for a threshold that may be zero or negative.
bool AtLeast(uint64_t value, int threshold)
{
    // The sign test has to come first: cast to uint64_t, a threshold of -1 would turn into a huge
    // number.
    return threshold <= 0 || value >= static_cast<uint64_t>(threshold);
}

}  // namespace

void ThreadDetectorRelatedCheck::CheckFavorLittleCoreTask(const IoctlDevice::RenderRt& rt)
{
    if (rt.threadNum == 0) {
        return;
    }
    if (!mTunable.GetBoolParameter(E_IDX_FAVOR_LITTLE_ENABLE)) {
        mFavorLittleTasks.clear();
        mThreadManager.ResetFavorLittleCore();
        return;
    }

    int minWakeCnt = mTunable.GetIntParameter(E_IDX_FAVOR_LITTLE_CORE_WAKECNT);
    int utilPerWake = mTunable.GetIntParameter(E_IDX_UTIL_PER_WAKECNT_THRESHOLD);
    // Entry 0 is the render thread.
    for (int i = 1; i < perfctl::kRenderThreadEntries; ++i) {
        const IoctlDevice::ThreadUtil& e = rt.utils[i];
        if (e.tid < 1 || e.tid == mSuperTid) {
            continue;
        }
        uint64_t perWake = e.wakeCnt != 0 ? e.util / e.wakeCnt : 0;
        // Waking too rarely counts as heavy, whatever the util. With a minimum of 3 wake-ups and a
        // limit of 200, util 900 over 4 wake-ups gives 225 and is heavy, while 600 over 4 gives
        // 150 and is light. A limit of zero or less makes every thread heavy.
        bool heavy = !AtLeast(e.wakeCnt, minWakeCnt) || AtLeast(perWake, utilPerWake);
        auto task = mFavorLittleTasks.find(e.tid);
        bool isTask = task != mFavorLittleTasks.end();
        if (heavy) {
            if (isTask) {
                Accumulate(mFavorLittleRemoveCandidates[e.tid], e);
            }
        } else {
            Accumulate(mFavorLittleAddCandidates[e.tid], e);
            if (isTask) {
                task->second.ttl = FAVOR_LITTLE_TTL;
            }
        }
    }

    if (++mFavorLittleFrameCount < FAVOR_LITTLE_WINDOW_FRAMES) {
        return;
    }
    // Removal goes first, so a thread dropped here meets the add step as a newcomer and returns at
    // once if its light frames reach the up threshold.
    RemoveFavorLittleCoreTask();
    AddFavorLittleCoreTask();
    mFavorLittleFrameCount = 0;
    mFavorLittleAddCandidates.clear();
    mFavorLittleRemoveCandidates.clear();
}

void ThreadDetectorRelatedCheck::RemoveFavorLittleCoreTask()
{
    // Converts a percentage to frames, rounding down: a 50-frame window at 25 percent would give
    // 12, and release then takes 13 heavy frames.
    int down = mTunable.GetIntParameter(E_IDX_FAVOR_LITTLE_CORE_DOWN_THRESHOLD) * FAVOR_LITTLE_WINDOW_FRAMES / 100;
    for (const auto& entry : mFavorLittleRemoveCandidates) {
        int tid = entry.first;
        GS_LOGD(LOG_MOD_DETECTOR, "RemoveFavorLittleCoreTask tid = %d, cnt = %d", tid, entry.second.count);
        if (entry.second.count > down) {
            mThreadManager.ResetTidFavorLittleCore(tid);
            mFavorLittleTasks.erase(tid);
        }
    }
}

void ThreadDetectorRelatedCheck::AddFavorLittleCoreTask()
{
    int up = mTunable.GetIntParameter(E_IDX_FAVOR_LITTLE_CORE_UP_THRESHOLD) * FAVOR_LITTLE_WINDOW_FRAMES / 100;
    for (const auto& entry : mFavorLittleAddCandidates) {
        int tid = entry.first;
        const FavorLittleCoreThreadInfo& cand = entry.second;
        auto task = mFavorLittleTasks.find(tid);
        if (task != mFavorLittleTasks.end()) {
            // Copied field by field, because assigning the whole candidate would overwrite the ttl
            // that the per-frame check maintains.
            task->second.count = cand.count;
            task->second.util = cand.util;
            task->second.wakeCnt = cand.wakeCnt;
            continue;
        }
        // The super thread can change during a window, so a candidate tallied earlier is tested
        // again here.
        if (tid == mSuperTid || cand.count < up) {
            continue;
        }
        // A task on the little cores is no key thread of either kind.
        if (mKeyThreads.erase(tid) != 0) {
            DropVip(tid);
        }
        if (mHtKeyThreads.erase(tid) != 0) {
            DropVip(tid);
        }
        GS_LOGD(LOG_MOD_DETECTOR, "AddFavorLittleCoreTask tid=%d cnt=%d sumutil=%d", tid, cand.count, cand.util);
        mThreadManager.SetTidFavorLittleCore(tid);
        FavorLittleCoreThreadInfo& info = mFavorLittleTasks[tid];
        info = cand;
        info.ttl = FAVOR_LITTLE_TTL;
    }
}

// Per-frame upkeep, the last step of the key-thread update.
void ThreadDetectorRelatedCheck::UpdateFavorLittleCoreTask()
{
    bool tracing = platform::TraceGraphicsOn();
    for (auto it = mFavorLittleTasks.begin(); it != mFavorLittleTasks.end();) {
        FavorLittleCoreThreadInfo& info = it->second;
        if (tracing) {
            int frames = std::max(info.count, 1);
            char name[128];
            snprintf(name, sizeof(name), "Favor little key = %d, cnt = %d, avg_util = %d, avg_wakeCnt = %d", it->first,
                     frames, info.util / frames, info.wakeCnt / frames);
            platform::TraceBeginBody(name);
            platform::TraceEndBody();
        }
        // With no light frame in between, a ttl of 3 goes 2, 1, 0 and the third call releases the
        // task.
        info.ttl -= 1;
        if (info.ttl <= 0) {
            mThreadManager.ResetTidFavorLittleCore(it->first);
            it = mFavorLittleTasks.erase(it);
            continue;
        }
        ++it;
    }
}
