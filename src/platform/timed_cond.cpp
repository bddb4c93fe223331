/*
 * Blocks and wakes threads on a sequence number that serves as the futex word. A waiter samples it
 * under the caller's mutex, and a notify raises it before waking anyone, so a waiter holding the
 * old number finds the word changed instead of sleeping through the notify.
 */
#include "platform/timed_cond.h"

#include <time.h>

#include <cerrno>
#include <climits>

#include "platform/clock.h"
#include "platform/sys_calls.h"

namespace platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is a plain 32-bit word");

bool TimedCond::Block(std::unique_lock<std::mutex>& lock, const int64_t* deadlineNs)
{
    // Counted and read under the caller's mutex: a notify after this point
    // either sees the waiter or changes the word before the wait starts.
    mWaiters.fetch_add(1);
    const uint32_t seq = mSeq.load();
    struct timespec deadline {};
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    if (deadlineNs != nullptr) {
        deadline.tv_sec = static_cast<time_t>(*deadlineNs / kNsPerSec);
        deadline.tv_nsec = static_cast<long>(*deadlineNs % kNsPerSec);
    }
    lock.unlock();
    const int r = sys::FutexWait(reinterpret_cast<uint32_t*>(&mSeq), seq, deadlineNs != nullptr ? &deadline : nullptr);
    // Read before the mutex is taken again, as later calls may change errno. Other failures, such
    // as EINTR, count as wake-ups.
    const bool timedOut = r != 0 && errno == ETIMEDOUT;
    lock.lock();
    mWaiters.fetch_sub(1);
    return !timedOut;
}

void TimedCond::Wait(std::unique_lock<std::mutex>& lock)
{
    (void)Block(lock, nullptr);
}

bool TimedCond::WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineNs)
{
    // A negative remainder would make tv_nsec invalid; zero has simply passed already.
    if (deadlineNs < 0) {
        deadlineNs = 0;
    }
    return Block(lock, &deadlineNs);
}

void TimedCond::Notify(int count)
{
    mSeq.fetch_add(1);
    if (mWaiters.load() > 0) {
        (void)sys::FutexWake(reinterpret_cast<uint32_t*>(&mSeq), count);
    }
}

void TimedCond::NotifyOne()
{
    Notify(1);
}

void TimedCond::NotifyAll()
{
    Notify(INT_MAX);
}

}  // namespace platform
