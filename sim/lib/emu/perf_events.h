// Emulated perf events: counters opened by the library on (thread, CPU,
// event) and read back as the kernel does, singly or as a group, counting
// from the moment of opening. The counts come from the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "emu/wire.h"

namespace emu {

struct PerfEventRecord {
    int id = 0;
    int fd = -1;
    uint32_t type = 0;
    uint32_t attrSize = 0;
    uint64_t config = 0;
    uint64_t readFormat = 0;
    uint64_t attrFlags = 0;   // the bit-field word at offset 40
    int pid = 0;              // thread as the library named it (0: itself)
    int tid = 0;              // the thread counted
    int cpu = -1;
    int groupFd = -1;
    unsigned long flags = 0;
    int leader = 0;           // id of the group leader (itself when alone)
    bool open = true;
};

class PerfEvents {
public:
    static constexpr uint64_t kFormatGroup = 8;

    // Decodes the attribute record; 0 or an errno value. The event's id is
    // returned in id.
    int Open(const Bytes& attr, int pid, int tid, int cpu, int groupFd, int leaderId, unsigned long flags, int fd,
             int& id);
    void Close(int id);
    // Fills buf as read(2) on the event would; the byte count or -errno.
    long Read(int id, void* buf, size_t size) const;
    const PerfEventRecord* Find(int id) const;
    const std::vector<PerfEventRecord>& All() const { return mEvents; }

    // Cumulative count of an event on a thread and CPU, as the PMU sees it.
    void SetCount(int tid, int cpu, uint64_t config, uint64_t value);
    void AddCount(int tid, int cpu, uint64_t config, uint64_t delta);

private:
    uint64_t Count(int tid, int cpu, uint64_t config) const;
    uint64_t Value(const PerfEventRecord& e) const;

    std::vector<PerfEventRecord> mEvents;            // index = id - 1
    std::map<int, std::vector<int>> mGroups;         // leader id -> member ids in open order
    std::map<int, uint64_t> mBase;                   // id -> count at open
    std::map<std::tuple<int, int, uint64_t>, uint64_t> mCounts;
};

}  // namespace emu
