// The system-call table the library gets on the virtual phone: the emulated
// kernel's, with one filter. When frames are not paced on the wall clock, a
// call that would change the phone (a write, a device command that sets
// something, a scheduling, affinity or priority change) made by any thread but
// the host's is acknowledged as done and not applied. Such calls come from the
// library's monitor threads, whose deadlines run on the real clock: they only
// say how slow this machine was, and applying them would make the same seed
// play differently from run to run. Reads and queries always go through.
#pragma once

#include <atomic>
#include <thread>

#include "game_sched_backend.h"

namespace sim {

class HostThreadGate {
public:
    // base stays valid for the life of the process (the emulated kernel's
    // table is static). With applyOtherThreads every call goes through.
    HostThreadGate(const GameSchedSysCallTable* base, bool applyOtherThreads);
    // The library may still hold the table after this: calls then go to base.
    ~HostThreadGate();
    HostThreadGate(const HostThreadGate&) = delete;
    HostThreadGate& operator=(const HostThreadGate&) = delete;

    // The table to install; only one gate may be active at a time.
    const GameSchedSysCallTable* Table() const;
    // The calling thread becomes the host thread, whose calls always apply.
    void BindHostThread();
    // Changing calls acknowledged without being applied, so far.
    long long Withheld() const { return mWithheld.load(); }
    // Of those, the ones that were not a thread setting up its own policy as
    // it starts: what the library's threads did because a frame was late.
    long long WithheldActions() const { return mWithheldActions.load(); }

    // For the table's entries: whether a changing call from this thread
    // applies; counts it when it does not. ownSetUp: a thread setting its own
    // scheduling policy.
    bool Admit(bool ownSetUp = false);
    // Whether a device command only reads (by its type and number).
    static bool IsQueryCommand(unsigned long request);

private:
    bool mApplyOtherThreads;
    std::atomic<std::thread::id> mHost;
    std::atomic<long long> mWithheld{0};
    std::atomic<long long> mWithheldActions{0};
};

}  // namespace sim
