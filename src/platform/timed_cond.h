// A condition variable whose waits go through the system-call table (a futex
// word), so that its deadlines are on the backend's CLOCK_MONOTONIC. Used
// with a std::mutex as std::condition_variable is. A notify with no thread
// waiting makes no call at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

class TimedCond {
public:
    TimedCond() = default;
    TimedCond(const TimedCond&) = delete;
    TimedCond& operator=(const TimedCond&) = delete;

    // lock is held on entry and on return; wake-ups may be spurious.
    void Wait(std::unique_lock<std::mutex>& lock);
    // Waits until notified or until CLOCK_MONOTONIC reaches deadlineNs; false
    // when the deadline passed without a notify.
    bool WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineNs);
    void NotifyOne();
    void NotifyAll();

private:
    bool Block(std::unique_lock<std::mutex>& lock, const int64_t* deadlineNs);
    void Notify(int count);

    std::atomic<uint32_t> mSeq{0};
    std::atomic<int> mWaiters{0};
};

}  // namespace platform
