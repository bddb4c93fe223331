// The virtual threads of the emulated kernel and the scheduling state the
// library may change on them. The system calls are decoded here from raw
// bytes, by the kernel's offsets, and never reach the real scheduler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emu/wire.h"

namespace emu {

struct ThreadState {
    int tid = 0;
    int pid = 0;
    std::string name;
    uint64_t affinity = 0;     // bit n: CPU n
    int policy = 0;            // SCHED_OTHER
    int rtPriority = 0;
    int nice = 0;
    uint32_t uclampMin = 0;
    uint32_t uclampMax = 1024;
    uint32_t vip = 0;          // VIP priority set through the perf-control device
};

// One field of one thread that is not what it was at the start.
struct ThreadChange {
    int tid;
    std::string field;         // "affinity", "policy", "rtPriority", "nice", "uclampMin", "uclampMax", "vip"
    long long before;
    long long after;
};

class ThreadTable {
public:
    explicit ThreadTable(int cpuCount);

    // A thread with the default state (all CPUs, SCHED_OTHER, nice 0, no
    // clamps, no VIP); that state is what Changes() compares against.
    void Add(int tid, int pid, const std::string& name);
    // The thread exits: later calls for it fail with ESRCH.
    void Remove(int tid);
    bool Has(int tid) const;
    ThreadState* Find(int tid);
    const ThreadState* Find(int tid) const;
    std::vector<ThreadState> All() const;

    // The calls return 0 or an errno value.
    int SetAffinity(int tid, const uint8_t* mask, size_t size);
    int GetAffinity(int tid, uint8_t* mask, size_t size) const;
    int SetScheduler(int tid, int policy, int priority);
    // attr holds the caller's record; on E2BIG the expected size is written back.
    int SetAttr(int tid, Bytes& attr, unsigned flags);
    // Fills attr (size bytes, at least the 48-byte first version).
    int GetAttr(int tid, Bytes& attr, unsigned size, unsigned flags) const;
    int SetNice(int tid, int nice);
    int GetNice(int tid, int& nice) const;

    std::vector<ThreadChange> Changes() const;
    // The present state becomes the one Changes() compares against.
    void Rebase() { mInitial = mThreads; }
    uint64_t AllCpus() const { return mAllCpus; }

private:
    ThreadState Initial(int tid, int pid, const std::string& name) const;

    uint64_t mAllCpus;
    std::map<int, ThreadState> mThreads;
    std::map<int, ThreadState> mInitial;
};

}  // namespace emu
