/*
 * Keeps a load for each thread of a game and turns the loads into the two snapshots stored in the
 * kernel's model. Advance moves to the next frame, lets the scripts replace the loads and calls
 * Publish, which builds both lists and stores them under the render thread's id. Changes made
 * through Set, Remove or SetRenderTid reach the snapshots only at the next Publish or Advance.
 */
#include "emu/game_threads.h"

#include <algorithm>
#include <utility>

#include "emu/emulated_kernel.h"

namespace emu {

GameThreads::GameThreads(EmulatedKernel& kernel, int pid, int renderTid, const std::string& renderName)
    : mKernel(kernel), mPid(pid), mRenderTid(renderTid)
{
    Add(renderTid, renderName);
}

// The virtual threads and the published snapshots stay in the kernel; only Remove takes a thread
// out.
GameThreads::~GameThreads() = default;

void GameThreads::Add(int tid, const std::string& name, const ThreadLoad& load)
{
    mKernel.AddThread(tid, mPid, name);
    mThreads[tid].load = load;
}

void GameThreads::Set(int tid, const ThreadLoad& load)
{
    auto it = mThreads.find(tid);
    if (it != mThreads.end()) {
        it->second.load = load;
        // A fixed load ends the script; otherwise the next Advance would overwrite the load just
        // set.
        it->second.script = nullptr;
    }
}

void GameThreads::SetScript(int tid, Script script)
{
    auto it = mThreads.find(tid);
    if (it != mThreads.end()) {
        it->second.script = std::move(script);
    }
}

void GameThreads::Remove(int tid)
{
    // The kernel is told only about threads this object held, so an unknown id or a second Remove
    // does nothing.
    if (mThreads.erase(tid) != 0) {
        mKernel.RemoveThread(tid);
    }
}

void GameThreads::SetRenderTid(int tid)
{
    // An id that was not added is ignored and rendering stays where it was.
    if (mThreads.count(tid) != 0) {
        mRenderTid = tid;
    }
}

void GameThreads::Advance()
{
    ++mFrame;
    for (auto& t : mThreads) {
        if (t.second.script) {
            // The frame number is already raised, so a script first sees 1 if it was set before
            // the first Advance. A script must not remove its own thread, since that would
            // invalidate the iterator of this loop.
            t.second.load = t.second.script(mFrame);
        }
    }
    Publish();
}

std::vector<ThreadUtilEntry> GameThreads::RelatedSnapshot() const
{
    std::vector<ThreadUtilEntry> out;
    auto render = mThreads.find(mRenderTid);
    // Once the render thread has been removed the list is empty, even if related threads remain.
    if (render == mThreads.end()) {
        return out;
    }
    std::vector<ThreadUtilEntry> related;
    for (const auto& t : mThreads) {
        if (t.first != mRenderTid && t.second.load.related) {
            related.push_back({t.first, t.second.load.util, t.second.load.wakeCnt});
        }
    }
    // Most wake-ups first, then the busier, then the lower id.
    std::stable_sort(related.begin(), related.end(), [](const ThreadUtilEntry& a, const ThreadUtilEntry& b) {
        if (a.wakeCnt != b.wakeCnt) {
            return a.wakeCnt > b.wakeCnt;
        }
        // Equal entries keep the map's ascending id order because the sort is stable; this gives
        // the lower id first.
        return a.util > b.util;
    });
    out.push_back({mRenderTid, render->second.load.util, render->second.load.wakeCnt});
    for (const ThreadUtilEntry& e : related) {
        // The render thread is already in the list, so at most 20 related threads follow it.
        if (static_cast<int>(out.size()) == kEntries) {
            break;
        }
        out.push_back(e);
    }
    return out;
}

std::vector<ThreadUtilEntry> GameThreads::HighestSnapshot() const
{
    std::vector<ThreadUtilEntry> out;
    for (const auto& t : mThreads) {
        if (t.second.load.util > 0) {
            out.push_back({t.first, t.second.load.util, t.second.load.wakeCnt});
        }
    }
    // Ties again keep ascending thread ids from the map. Threads with no utilisation were left out
    // above.
    std::stable_sort(out.begin(), out.end(),
                     [](const ThreadUtilEntry& a, const ThreadUtilEntry& b) { return a.util > b.util; });
    if (static_cast<int>(out.size()) > kEntries) {
        out.resize(kEntries);
    }
    return out;
}

void GameThreads::Publish()
{
    // Both lists are built before the model is entered, so the callback only moves finished data
    // into place.
    std::vector<ThreadUtilEntry> related = RelatedSnapshot();
    std::vector<ThreadUtilEntry> highest = HighestSnapshot();
    int previous = mPublishedFor;
    int render = mRenderTid;
    mKernel.WithModel([&](PerfCtlModel& m) {
        // A render thread the game left has no snapshots any more.
        if (previous != 0 && previous != render) {
            m.relatedThreads.erase(previous);
            m.heavyThreads.erase(previous);
        }
        m.relatedThreads[render] = std::move(related);
        m.heavyThreads[render] = std::move(highest);
    });
    // Remembered so that the next Publish after a change of render thread can erase the entries
    // stored under this id.
    mPublishedFor = render;
}

}  // namespace emu
