/*
 * Each opened event gets a record, a place in its leader's group and a baseline, and a read
 * returns the present count minus that baseline. Counts sit in one table keyed by thread, CPU and
 * config, so events on the same key share a count and differ only by when they were opened.
 * Records stay after closing, because an id is the record's position plus one.
 */
#include "emu/perf_events.h"

#include <cerrno>
#include <cstring>

namespace emu {

namespace {

constexpr uint32_t kAttrSizeVer0 = 64;

}  // namespace

int PerfEvents::Open(const Bytes& attr, int pid, int tid, int cpu, int groupFd, int leaderId, unsigned long flags,
                     int fd, int& id)
{
    PerfEventRecord e;
    e.type = U32(attr, 0);
    e.attrSize = U32(attr, 4);
    e.config = U64(attr, 8);
    e.readFormat = U64(attr, 32);
    e.attrFlags = U64(attr, 40);
    // The stated size must be at least 64 and fit in the bytes received; otherwise nothing is
    // recorded and id is left untouched.
    if (e.attrSize < kAttrSizeVer0 || e.attrSize > attr.size()) {
        return E2BIG;
    }
    e.pid = pid;
    e.tid = tid;
    e.cpu = cpu;
    e.groupFd = groupFd;
    e.flags = flags;
    e.fd = fd;
    e.id = static_cast<int>(mEvents.size()) + 1;
    // Without a positive leaderId the event leads its own group, whose list then starts with
    // itself.
    e.leader = leaderId > 0 ? leaderId : e.id;
    mEvents.push_back(e);
    mGroups[e.leader].push_back(e.id);
    // If the table holds 500 now and 730 at a later read, that read gives 230.
    mBase[e.id] = Count(tid, cpu, e.config);
    id = e.id;
    return 0;
}

void PerfEvents::Close(int id)
{
    if (id >= 1 && static_cast<size_t>(id) <= mEvents.size()) {
        mEvents[id - 1].open = false;
        // A closed event is never read again: what only reads need goes.
        mBase.erase(id);
        mGroups.erase(id);
    }
}

const PerfEventRecord* PerfEvents::Find(int id) const
{
    if (id < 1 || static_cast<size_t>(id) > mEvents.size()) {
        return nullptr;
    }
    return &mEvents[id - 1];
}

uint64_t PerfEvents::Count(int tid, int cpu, uint64_t config) const
{
    auto it = mCounts.find({tid, cpu, config});
    return it == mCounts.end() ? 0 : it->second;
}

uint64_t PerfEvents::Value(const PerfEventRecord& e) const
{
    auto it = mBase.find(e.id);
    uint64_t base = it == mBase.end() ? 0 : it->second;
    return Count(e.tid, e.cpu, e.config) - base;
}

long PerfEvents::Read(int id, void* buf, size_t size) const
{
    const PerfEventRecord* e = Find(id);
    if (e == nullptr || !e->open) {
        return -EBADF;
    }
    std::vector<uint64_t> words;
    if ((e->readFormat & kFormatGroup) != 0) {
        std::vector<uint64_t> values;
        auto group = mGroups.find(e->leader);
        if (group != mGroups.end()) {
            for (int member : group->second) {
                const PerfEventRecord& m = mEvents[static_cast<size_t>(member) - 1];
                if (m.open) {
                    values.push_back(Value(m));
                }
            }
        }
        // The member count comes first, then the values in open order: two open members at 5 and 9
        // give 2, 5, 9, which is 24 bytes. Closed members are left out of both.
        words.push_back(values.size());
        words.insert(words.end(), values.begin(), values.end());
    } else {
        words.push_back(Value(*e));
    }
    size_t need = words.size() * sizeof(uint64_t);
    // Checked before the copy, so a short buffer is not partly filled.
    if (size < need) {
        return -ENOSPC;
    }
    Bytes out(need, 0);
    for (size_t i = 0; i < words.size(); ++i) {
        PutU64(out, 8 * i, words[i]);
    }
    memcpy(buf, out.data(), need);
    return static_cast<long>(need);
}

// The value is a running total, not an increment. Keep it at or above the baselines already taken,
// since Value subtracts unsigned numbers.
void PerfEvents::SetCount(int tid, int cpu, uint64_t config, uint64_t value)
{
    mCounts[{tid, cpu, config}] = value;
}

void PerfEvents::AddCount(int tid, int cpu, uint64_t config, uint64_t delta)
{
    mCounts[{tid, cpu, config}] += delta;
}

}  // namespace emu
