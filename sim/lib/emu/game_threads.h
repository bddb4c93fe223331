// A game's threads as the perf-control device's two per-frame snapshots see
// them: the related-thread snapshot (the render thread first, then the threads
// that wake it or are woken by it, most wake-ups first) and the highest-thread
// snapshot (the busiest threads of the game, the render thread included).
// Threads are virtual threads of the kernel; one that exits leaves both
// snapshots and every later scheduling call on it fails with ESRCH.
//
// Use: describe the threads, give each a load (fixed, or a script of the frame
// number), then call Advance() once per frame before the library asks for the
// snapshots. Publish() alone answers the current loads again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "emu/perf_ctl_server.h"

namespace emu {

class EmulatedKernel;

// One thread's share of one frame.
struct ThreadLoad {
    uint64_t util = 0;       // 1024 is one fully busy CPU
    uint32_t wakeCnt = 0;    // wake-ups shared with the render thread
    bool related = false;    // wakes the render thread or is woken by it
};

class GameThreads {
public:
    using Script = std::function<ThreadLoad(int frame)>;

    // The render thread is added to the kernel as a virtual thread.
    GameThreads(EmulatedKernel& kernel, int pid, int renderTid, const std::string& renderName = "RenderThread");
    ~GameThreads();
    GameThreads(const GameThreads&) = delete;
    GameThreads& operator=(const GameThreads&) = delete;

    // A new virtual thread of the game.
    void Add(int tid, const std::string& name, const ThreadLoad& load = ThreadLoad());
    void Set(int tid, const ThreadLoad& load);
    // The load of every later frame comes from the script.
    void SetScript(int tid, Script script);
    // The thread exits.
    void Remove(int tid);
    // Rendering moves to another thread of the game (added first).
    void SetRenderTid(int tid);

    // Next frame: scripts are evaluated and the snapshots published.
    void Advance();
    void Publish();
    int Frame() const { return mFrame; }
    int RenderTid() const { return mRenderTid; }

    // What the next requests answer.
    std::vector<ThreadUtilEntry> RelatedSnapshot() const;
    std::vector<ThreadUtilEntry> HighestSnapshot() const;

    static constexpr int kEntries = 21;

private:
    struct Thread {
        ThreadLoad load;
        Script script;
    };

    EmulatedKernel& mKernel;
    int mPid;
    int mRenderTid;
    int mPublishedFor = 0;      // render tid whose snapshots were last written
    int mFrame = 0;
    std::map<int, Thread> mThreads;
};

}  // namespace emu
