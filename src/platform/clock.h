// The library's clocks, read through the system-call table so that a backend
// that owns time (the emulated kernel) owns every time stamp and deadline.
#pragma once

#include <cstdint>

namespace platform {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerMs = 1000 * kNsPerUs;
constexpr int64_t kNsPerSec = 1000 * kNsPerMs;

// Nanoseconds of CLOCK_MONOTONIC, the clock of every deadline. A failed
// reading, or one out of any clock's range, is 0 (for all three).
int64_t MonotonicNs();
// Nanoseconds of CLOCK_REALTIME since the epoch.
int64_t RealtimeNs();
// Nanoseconds of CLOCK_BOOTTIME.
int64_t BoottimeNs();

}  // namespace platform
