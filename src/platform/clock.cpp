#include "platform/clock.h"

#include <time.h>

#include "platform/sys_calls.h"

namespace platform {

namespace {

int64_t ReadNs(clockid_t clock)
{
    struct timespec ts {};
    if (sys::ClockGetTime(clock, &ts) != 0) {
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
