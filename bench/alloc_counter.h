// Counts heap allocations made by one thread while it asks for it. The bench
// program replaces the global allocation functions, so every operator new of
// the library (and of the standard containers it uses) passes through here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

struct AllocCount {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
    uint64_t frees = 0;
};

class AllocCounter {
public:
    // Counting on this thread starts or stops; it is off at thread start.
    static void SetCounting(bool on);
    static bool Counting();
    // What this thread allocated while counting, since the last Take.
    static AllocCount Take();

    // Called by the replaced allocation functions.
    static void OnAlloc(size_t bytes);
    static void OnFree();
};

// Stops counting for a scope (the emulated kernel's own work inside a call).
class AllocPause {
public:
    AllocPause() : mWas(AllocCounter::Counting()) { AllocCounter::SetCounting(false); }
    ~AllocPause() { AllocCounter::SetCounting(mWas); }
    AllocPause(const AllocPause&) = delete;
    AllocPause& operator=(const AllocPause&) = delete;

private:
    bool mWas;
};

}  // namespace bench
