#include "wake_probe.h"

#include <chrono>

namespace bench {

WakeProbe::WakeProbe() : mThread(&WakeProbe::Sleeper, this)
{
    WaitUntilAsleep(1);
}

WakeProbe::~WakeProbe()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mCond.notify_one();
    mThread.join();
}

void WakeProbe::Sleeper()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mWakes.fetch_add(1, std::memory_order_release);  // started: counted like a wake-up
    while (!mStop) {
        // A deadline far away, as the monitor's is while frames come in time.
        mCond.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::hours(1));
        mWakes.fetch_add(1, std::memory_order_release);
    }
}

void WakeProbe::WaitUntilAsleep(uint64_t wakes)
{
    // The sleeper holds the mutex from its wake-up until it waits again, so
    // once it has counted the wake-up, taking the mutex means it is waiting.
    while (mWakes.load(std::memory_order_acquire) < wakes) {
    }
    std::lock_guard<std::mutex> lock(mMutex);
}

int64_t WakeProbe::WakeOnce()
{
    const uint64_t before = mWakes.load(std::memory_order_acquire);
    const auto start = std::chrono::steady_clock::now();
    mCond.notify_one();
    const auto end = std::chrono::steady_clock::now();
    WaitUntilAsleep(before + 1);
    // As long as the frame benchmarks pause between frames.
    const auto idle = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - idle < std::chrono::microseconds(kIdleUs)) {
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

}  // namespace bench
