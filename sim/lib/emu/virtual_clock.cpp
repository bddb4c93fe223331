/*
 * Passes clock reads and futex calls to the machine until Start is called, then answers them from
 * mNow, a count of nanoseconds that RunNext, AdvanceTo and the driver's own timed wait move
 * forward. A virtual Wait queues a Waiter that lives on the caller's stack; Wake or an expired
 * deadline takes it off the queue and hands it to Release. Release records the thread in mRunning,
 * and the next Wait or the thread's exit clears that entry. Time moves to a deadline only once
 * mRunning is empty. One mutex guards this state, and one condition variable announces its
 * changes.
 */
#include "emu/virtual_clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace emu {

namespace {

constexpr int64_t kNsPerSec = 1000000000;
// How long the driver's own timed wait gives a real thread (one outside the
// clock, such as a thread in epoll) to answer before its deadline passes.
constexpr std::chrono::milliseconds kDriverGrace{1};

pid_t SelfTid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

int64_t ToNs(const struct timespec& ts)
{
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

// Expects ns of zero or more, since division and remainder truncate toward zero: 1500000000 gives
// 1 s and 500000000 ns.
void FromNs(int64_t ns, struct timespec* ts)
{
    ts->tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts->tv_nsec = static_cast<long>(ns % kNsPerSec);
}

// Every live clock, so that a thread that ends stops being waited for.
std::mutex gLiveMutex;
std::set<VirtualClock*>& Live()
{
    // The set is never freed, so a thread that ends late in process shutdown can still walk it.
    static auto* live = new std::set<VirtualClock*>();
    return *live;
}

// Runs when a thread ends. Wait sets armed, so a thread that never waited on a virtual clock skips
// the walk. The locks are taken in the order gLiveMutex, then a clock's mMutex, and holding
// gLiveMutex keeps a clock's destructor from finishing during the walk.
struct ExitHook {
    bool armed = false;
    ~ExitHook()
    {
        if (!armed) {
            return;
        }
        const pid_t tid = SelfTid();
        std::lock_guard<std::mutex> lock(gLiveMutex);
        for (VirtualClock* c : Live()) {
            c->ThreadGone(tid);
        }
    }
};
thread_local ExitHook tExitHook;

}  // namespace

VirtualClock::VirtualClock()
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    Live().insert(this);
}

VirtualClock::~VirtualClock()
{
    std::lock_guard<std::mutex> lock(gLiveMutex);
    Live().erase(this);
}

void VirtualClock::Start(int64_t monotonicNs, int64_t realtimeNs)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mVirtual = true;
    mNow = monotonicNs;
    // The offset stays fixed, so both clocks advance together: starting at 5 s monotonic and 1000
    // s real time gives 995 s, and at 7 s monotonic the real time reads 1002 s.
    mRealtimeOffset = realtimeNs - monotonicNs;
    mDriver = std::this_thread::get_id();
    mDriverTid = SelfTid();
}

bool VirtualClock::Virtual() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mVirtual;
}

int64_t VirtualClock::Now() const
{
    struct timespec ts {};
    GetTime(CLOCK_MONOTONIC, &ts);
    return ToNs(ts);
}

int VirtualClock::GetTime(clockid_t clock, struct timespec* ts) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mVirtual) {
        lock.unlock();
        return ::clock_gettime(clock, ts);
    }
    if (ts == nullptr) {
        errno = EFAULT;
        return -1;
    }
    switch (clock) {
        case CLOCK_MONOTONIC:
        case CLOCK_BOOTTIME:
            FromNs(mNow, ts);
            return 0;
        case CLOCK_REALTIME:
            FromNs(mNow + mRealtimeOffset, ts);
            return 0;
        default:
            errno = EINVAL;
            return -1;
    }
}

int VirtualClock::Wait(uint32_t* word, uint32_t expected, const struct timespec* deadline)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mVirtual) {
        lock.unlock();
        return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline,
                                          nullptr, FUTEX_BITSET_MATCH_ANY));
    }
    if (word == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // The word is compared under the mutex that Wake also takes, so a wake cannot slip in between
    // this check and the queueing below.
    if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != expected) {
        errno = EAGAIN;
        return -1;
    }
    // The deadline is an absolute CLOCK_MONOTONIC time, as FUTEX_WAIT_BITSET takes it, so it
    // compares directly with mNow.
    const int64_t at = deadline != nullptr ? ToNs(*deadline) : kNever;
    if (at <= mNow) {
        errno = ETIMEDOUT;
        return -1;
    }
    tExitHook.armed = true;
    Waiter w{word, at, mOrder++, SelfTid()};
    mWaiters.push_back(&w);
    auto running = mRunning.find(w.tid);
    if (running != mRunning.end()) {
        mRunning.erase(running);
    }
    mCond.notify_all();
    // A driver without a deadline sleeps like any other thread, and only a Wake releases it,
    // because Earliest skips kNever.
    if (std::this_thread::get_id() == mDriver && at != kNever) {
        return DriverWait(lock, w);
    }
    mCond.wait(lock, [&w] { return w.done; });
    if (w.timedOut) {
        errno = ETIMEDOUT;
        return -1;
    }
    return 0;
}

int VirtualClock::Wake(uint32_t* word, int count)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mVirtual) {
        lock.unlock();
        return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0));
    }
    int woken = 0;
    for (auto it = mWaiters.begin(); it != mWaiters.end() && woken < count;) {
        Waiter* w = *it;
        if (w->word != word) {
            ++it;
            continue;
        }
        // Waiters are queued in the order they began, so the longest-waiting ones on this word go
        // first. The entry must leave the list before the lock is released, because it dies with
        // the waiter's stack frame.
        it = mWaiters.erase(it);
        Release(*w, false);
        ++woken;
    }
    return woken;
}

void VirtualClock::Release(Waiter& w, bool timedOut)
{
    w.done = true;
    w.timedOut = timedOut;
    // The waker makes the entry, so a released thread counts as running even before it gets a CPU.
    // The driver is left out because it would otherwise wait for itself to settle.
    if (w.tid != mDriverTid) {
        mRunning.insert(w.tid);
    }
    mCond.notify_all();
}

void VirtualClock::WaitSettled(std::unique_lock<std::mutex>& lock)
{
    mCond.wait(lock, [this] { return mRunning.empty(); });
}

void VirtualClock::Settle()
{
    std::unique_lock<std::mutex> lock(mMutex);
    WaitSettled(lock);
}

VirtualClock::Waiter* VirtualClock::Earliest(const Waiter* except) const
{
    Waiter* best = nullptr;
    for (Waiter* w : mWaiters) {
        if (w == except || w->deadline == kNever) {
            continue;
        }
        // Equal deadlines run in the order the waits began: of two waits due at 500 with orders 3
        // and 1, order 1 goes first.
        if (best == nullptr || w->deadline < best->deadline ||
            (w->deadline == best->deadline && w->order < best->order)) {
            best = w;
        }
    }
    return best;
}

int64_t VirtualClock::NextDeadline() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const Waiter* w = Earliest(nullptr);
    return w != nullptr ? w->deadline : kNever;
}

uint64_t VirtualClock::Stamp() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mOrder;
}

bool VirtualClock::RunNext(int64_t untilNs, uint64_t* armed)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Settling first lets running threads queue their next deadlines, one of which may be the
    // earliest.
    WaitSettled(lock);
    Waiter* w = Earliest(nullptr);
    if (w == nullptr || w->deadline > untilNs) {
        return false;
    }
    if (w->deadline > mNow) {
        mNow = w->deadline;
    }
    if (armed != nullptr) {
        *armed = w->order;
    }
    mWaiters.remove(w);
    // Nothing may read w after this, since WaitSettled gives up the lock and the released thread
    // can then return and end the Waiter.
    Release(*w, true);
    ++mDeadlineRuns;
    WaitSettled(lock);
    return true;
}

void VirtualClock::AdvanceTo(int64_t untilNs)
{
    // A thread that waits again for a time within untilNs is run again by this loop. From 100,
    // with deadlines at 150 and 300 and untilNs 200, the clock stops at 150 and then at 200.
    while (RunNext(untilNs)) {
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (untilNs > mNow) {
        mNow = untilNs;
    }
}

bool VirtualClock::WaitForWaiters(size_t n, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, limit, [this, n] { return mWaiters.size() >= n; });
}

size_t VirtualClock::Waiters() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mWaiters.size();
}

long long VirtualClock::DeadlineRuns() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeadlineRuns;
}

void VirtualClock::ThreadGone(pid_t tid)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRunning.erase(tid) > 0) {
        mCond.notify_all();
    }
}

int VirtualClock::DriverWait(std::unique_lock<std::mutex>& lock, Waiter& w)
{
    // The driver waiting with a deadline is time passing: every other thread
    // due before it runs first, then the clock reaches the driver's deadline.
    while (true) {
        mCond.wait(lock, [&] { return w.done || mRunning.empty(); });
        if (w.done) {
            return 0;
        }
        Waiter* other = Earliest(&w);
        // On a tie the other thread goes first, so it may still wake the driver before the
        // driver's own timeout.
        if (other != nullptr && other->deadline <= w.deadline) {
            if (other->deadline > mNow) {
                mNow = other->deadline;
            }
            mWaiters.remove(other);
            Release(*other, true);
            ++mDeadlineRuns;
            continue;
        }
        if (mCond.wait_for(lock, kDriverGrace, [&w] { return w.done; })) {
            return 0;
        }
        // The driver's Waiter is a local of Wait, so it must leave the list before returning.
        mWaiters.remove(&w);
        if (w.deadline > mNow) {
            mNow = w.deadline;
        }
        errno = ETIMEDOUT;
        return -1;
    }
}

}  // namespace emu
