// A system-call table that sits between the library and the emulated kernel:
// every entry forwards to the kernel's table and, on a thread that is inside a
// measured frame, counts the call by kind and times the kernel's handler, so
// that the library's own time is the frame's time minus the handlers'. The
// kernel's own allocations are left out of the allocation count.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "game_sched_backend.h"

namespace bench {

enum class CallKind {
    Open,
    Close,
    FileRead,   // read() on a file or device node
    PerfRead,   // read() on a perf-event descriptor
    Pread,
    Write,
    Ioctl,
    Mmap,       // mmap and munmap
    PerfOpen,   // perf_event_open
    Sched,      // affinity, policy, attributes and priority, set or get
    Other,      // uevent socket, epoll, loader, processor count
    Wake,       // a futex wake: the frame monitors' wake-up
    Clock,      // a clock reading
    Count,
};

constexpr int kCallKinds = static_cast<int>(CallKind::Count);
const char* CallKindName(CallKind kind);

struct FrameCalls {
    std::array<uint64_t, kCallKinds> calls{};
    uint64_t handlerNs = 0;  // in the emulated kernel's handlers
    uint64_t wakeNs = 0;     // in the real notify calls

    uint64_t Total() const;
    FrameCalls& operator+=(const FrameCalls& other);
};

class KernelMeter {
public:
    // Forwards to inner, which must outlive the installed table. The root is
    // cut from the paths the detail lists.
    static const GameSchedSysCallTable* Wrap(const GameSchedSysCallTable* inner, const std::string& root);

    // Metering on this thread starts or stops.
    static void SetMetering(bool on);
    static bool Metering();
    // What this thread did while metered, since the last Take.
    static FrameCalls Take();

    // With detail on, metered calls are also listed by kind and device path
    // (kept in the handler's time, so the library's own time is not changed).
    static void SetDetail(bool on);
    static std::map<std::string, uint64_t> TakeDetail();
};

}  // namespace bench
