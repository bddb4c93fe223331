// The emulated kernel's clock. Off (the default), clock reads and futex waits
// reach this machine. Started, the clocks read virtual time that only the
// driving thread moves: it runs each library thread whose wait has a deadline
// at that deadline, one at a time, and holds on until the thread waits again,
// so that what the thread does at that instant happens at the same virtual
// time, in the same order, on any machine under any load.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace emu {

class VirtualClock {
public:
    static constexpr int64_t kNever = INT64_MAX;

    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // From now on CLOCK_MONOTONIC and CLOCK_BOOTTIME read monotonicNs and
    // CLOCK_REALTIME reads realtimeNs, until the driver (the calling thread)
    // moves them.
    void Start(int64_t monotonicNs, int64_t realtimeNs);
    bool Virtual() const;
    // CLOCK_MONOTONIC in ns (the machine's while off).
    int64_t Now() const;

    // ---- The table's entries ----
    int GetTime(clockid_t clock, struct timespec* ts) const;
    int Wait(uint32_t* word, uint32_t expected, const struct timespec* deadline);
    int Wake(uint32_t* word, int count);

    // ---- The driver's side ----
    // Returns once every thread woken so far waits again or has ended.
    void Settle();
    // The earliest deadline among waiting threads, or kNever.
    int64_t NextDeadline() const;
    // Settles; then, if a thread waits with a deadline at or before untilNs,
    // moves the clock to it, runs that thread until it waits again and
    // returns true. armed: the wait's stamp (see Stamp).
    bool RunNext(int64_t untilNs, uint64_t* armed = nullptr);
    // Increases with every wait that starts: a wait stamped at or above a
    // value taken earlier started after that moment.
    uint64_t Stamp() const;
    // Runs every deadline up to untilNs in order, then moves the clock there.
    void AdvanceTo(int64_t untilNs);
    // Waits until at least n threads wait on the clock (threads just started
    // reach their first wait), for at most limit of real time; false if not.
    bool WaitForWaiters(size_t n, std::chrono::milliseconds limit);
    size_t Waiters() const;
    // Threads run at their deadline so far.
    long long DeadlineRuns() const;

    // A thread ended (called at its exit).
    void ThreadGone(pid_t tid);

private:
    struct Waiter {
        uint32_t* word;
        int64_t deadline;
        uint64_t order;
        pid_t tid;
        bool done = false;
        bool timedOut = false;
    };

    void Release(Waiter& w, bool timedOut);
    void WaitSettled(std::unique_lock<std::mutex>& lock);
    Waiter* Earliest(const Waiter* except) const;
    int DriverWait(std::unique_lock<std::mutex>& lock, Waiter& w);

    mutable std::mutex mMutex;
    std::condition_variable mCond;
    bool mVirtual = false;
    int64_t mNow = 0;
    int64_t mRealtimeOffset = 0;
    std::thread::id mDriver;
    pid_t mDriverTid = 0;
    std::list<Waiter*> mWaiters;
    std::multiset<pid_t> mRunning;   // woken threads that have not waited again
    uint64_t mOrder = 0;
    long long mDeadlineRuns = 0;
};

}  // namespace emu
