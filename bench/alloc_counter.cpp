/*
 * Sends the program's global operator new and delete through a few helpers that note the request
 * and then use the C heap. The figures are held per thread and change only while counting is on
 * for the calling thread, so allocations on other threads leave them alone. A measuring caller
 * switches counting on, runs the code in question, switches it off and calls Take, which hands
 * over the figures and clears them.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace bench {

namespace {

// Plain thread-locals with constant initialisation: no allocation, no guard.
thread_local bool t_counting = false;
thread_local AllocCount t_count;

void* Allocate(size_t size)
{
    AllocCounter::OnAlloc(size);
    // Zero is raised to 1 because malloc(0) may return null, which would be taken for a failure
    // here. The counter was given the size asked for, so a request for 0 bytes adds one allocation
    // and no bytes.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateNoThrow(size_t size) noexcept
{
    AllocCounter::OnAlloc(size);
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(size_t size, std::align_val_t align)
{
    AllocCounter::OnAlloc(size);
    // posix_memalign wants a power of two that is also a multiple of sizeof(void*). With 8-byte
    // pointers a request for 4 becomes 8, and 64 stays 64.
    const size_t a = static_cast<size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(align);
    void* p = nullptr;
    if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return p;
}

// One release path serves both kinds of memory, since free also takes blocks from posix_memalign.
// Deleting null is not counted.
void Free(void* p) noexcept
{
    if (p != nullptr) {
        AllocCounter::OnFree();
        std::free(p);
    }
}

}  // namespace

void AllocCounter::SetCounting(bool on) { t_counting = on; }

bool AllocCounter::Counting() { return t_counting; }

AllocCount AllocCounter::Take()
{
    AllocCount c = t_count;
    t_count = AllocCount{};
    return c;
}

void AllocCounter::OnAlloc(size_t bytes)
{
    if (t_counting) {
        ++t_count.allocations;
        t_count.bytes += bytes;
    }
}

void AllocCounter::OnFree()
{
    // A free is booked on the thread that deletes, wherever and whenever the block was allocated,
    // so frees can exceed allocations.
    if (t_counting) {
        ++t_count.frees;
    }
}

}  // namespace bench

void* operator new(size_t size) { return bench::Allocate(size); }
void* operator new[](size_t size) { return bench::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return bench::AllocateNoThrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return bench::AllocateNoThrow(size); }
void* operator new(size_t size, std::align_val_t align) { return bench::AllocateAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return bench::AllocateAligned(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    // This form must report failure as null; an exception leaving a noexcept function ends the
    // program.
    try {
        return bench::AllocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    try {
        return bench::AllocateAligned(size, align);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { bench::Free(p); }
void operator delete[](void* p) noexcept { bench::Free(p); }
void operator delete(void* p, size_t) noexcept { bench::Free(p); }
void operator delete[](void* p, size_t) noexcept { bench::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { bench::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { bench::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { bench::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { bench::Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { bench::Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { bench::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { bench::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { bench::Free(p); }
