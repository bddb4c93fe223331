#include "platform/clock.h"

#include <time.h>

#include "platform/sys_calls.h"

namespace platform {

namespace {

// A reply no clock of a phone gives (before its start, or past 2^32 s) is no
// reading: in nanoseconds it need not even fit, nor sums of deadlines on it.
constexpr int64_t kClockSecLimit = int64_t{1} << 32;

int64_t ReadNs(clockid_t clock)
{
    struct timespec ts {};
    if (sys::ClockGetTime(clock, &ts) != 0 || ts.tv_sec < 0 || static_cast<int64_t>(ts.tv_sec) >= kClockSecLimit ||
        ts.tv_nsec < 0 || ts.tv_nsec >= kNsPerSec) {
        return 0;
    }
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

}  // namespace

int64_t MonotonicNs()
{
    return ReadNs(CLOCK_MONOTONIC);
}

int64_t RealtimeNs()
{
    return ReadNs(CLOCK_REALTIME);
}

int64_t BoottimeNs()
{
    return ReadNs(CLOCK_BOOTTIME);
}

}  // namespace platform
