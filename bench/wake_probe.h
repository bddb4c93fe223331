// The host's side of waking a thread that sleeps on a condition variable, as
// the facade wakes the frame monitor after every profiled frame: a thread
// that waits with a far deadline, and one timed notify at a time, each sent
// once the thread has been back in its wait for a while (between frames the
// monitor's CPU goes idle, and waking an idle CPU is what costs).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace bench {

class WakeProbe {
public:
    static constexpr int kIdleUs = 50;

    WakeProbe();
    ~WakeProbe();
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    // Time of one notify_one in ns.
    int64_t WakeOnce();

private:
    void Sleeper();
    void WaitUntilAsleep(uint64_t wakes);

    std::mutex mMutex;
    std::condition_variable mCond;
    bool mStop = false;
    std::atomic<uint64_t> mWakes{0};
    std::thread mThread;
};

}  // namespace bench
