/*
 * Keeps the scheduling state of virtual threads in memory and applies the affinity, scheduler,
 * attribute and nice calls to it, returning errno values rather than setting errno. Add stores the
 * same state in mThreads and mInitial; the setters touch only mThreads, and Changes compares the
 * two maps. A setter checks its whole input before it stores anything, so a failed call leaves the
 * thread as it was.
 */
#include "emu/thread_table.h"

#include <cerrno>
#include <cstring>

namespace emu {

namespace {

constexpr int kSchedOther = 0;
constexpr int kSchedFifo = 1;
constexpr int kSchedRr = 2;
constexpr int kSchedBatch = 3;
constexpr int kSchedIdle = 5;
// A flag bit that callers may combine with the policy number, so it has to be masked off before
// policies are compared.
constexpr int kSchedResetOnFork = 0x40000000;

constexpr uint64_t kFlagKeepPolicy = 0x08;
constexpr uint64_t kFlagKeepParams = 0x10;
constexpr uint64_t kFlagUtilClampMin = 0x20;
constexpr uint64_t kFlagUtilClampMax = 0x40;
// Covers the seven lowest bits. Those without a name here are accepted and have no effect, while
// 0x80 and above are refused.
constexpr uint64_t kKnownFlags = 0x7f;

constexpr uint32_t kAttrSizeVer0 = 48;
// The second version adds the two 32-bit utilization clamps at offsets 48 and 52, which makes 56
// bytes.
constexpr uint32_t kAttrSizeVer1 = 56;
constexpr uint32_t kUclampMax = 1024;

// sched_attr offsets.
constexpr size_t kOffSize = 0;
constexpr size_t kOffPolicy = 4;
constexpr size_t kOffFlags = 8;
constexpr size_t kOffNice = 16;
constexpr size_t kOffPriority = 20;
constexpr size_t kOffUtilMin = 48;
constexpr size_t kOffUtilMax = 52;

bool RealTime(int policy)
{
    return policy == kSchedFifo || policy == kSchedRr;
}

bool KnownPolicy(int policy)
{
    return policy == kSchedOther || policy == kSchedFifo || policy == kSchedRr || policy == kSchedBatch ||
           policy == kSchedIdle;
}

// Out-of-range values are pulled to the nearest limit, not refused: 50 becomes 19 and -100 becomes
// -20.
int ClampNice(int nice)
{
    return nice < -20 ? -20 : (nice > 19 ? 19 : nice);
}

}  // namespace

// Eight CPUs give 0xff. Shifting a 64-bit value by 64 is undefined, so 64 or more take the full
// mask directly, and a count of zero or less is treated as one CPU so that the mask is never
// empty.
ThreadTable::ThreadTable(int cpuCount)
    : mAllCpus(cpuCount >= 64 ? ~0ULL : ((1ULL << (cpuCount > 0 ? cpuCount : 1)) - 1))
{
}

ThreadState ThreadTable::Initial(int tid, int pid, const std::string& name) const
{
    ThreadState s;
    s.tid = tid;
    s.pid = pid;
    s.name = name;
    s.affinity = mAllCpus;
    return s;
}

void ThreadTable::Add(int tid, int pid, const std::string& name)
{
    ThreadState s = Initial(tid, pid, name);
    // With the same state in both maps a new thread shows no changes. Adding a tid again resets
    // its state and its baseline.
    mThreads[tid] = s;
    mInitial[tid] = s;
}

void ThreadTable::Remove(int tid)
{
    mThreads.erase(tid);
    mInitial.erase(tid);
}

bool ThreadTable::Has(int tid) const
{
    return mThreads.count(tid) != 0;
}

// The pointer leads to the stored state, so writing through it changes the table. It stays valid
// until that tid is removed.
ThreadState* ThreadTable::Find(int tid)
{
    auto it = mThreads.find(tid);
    return it == mThreads.end() ? nullptr : &it->second;
}

const ThreadState* ThreadTable::Find(int tid) const
{
    auto it = mThreads.find(tid);
    return it == mThreads.end() ? nullptr : &it->second;
}

std::vector<ThreadState> ThreadTable::All() const
{
    std::vector<ThreadState> out;
    for (const auto& kv : mThreads) {
        out.push_back(kv.second);
    }
    return out;
}

int ThreadTable::SetAffinity(int tid, const uint8_t* mask, size_t size)
{
    ThreadState* t = Find(tid);
    if (t == nullptr) {
        return ESRCH;
    }
    if (mask == nullptr) {
        return EFAULT;
    }
    uint64_t m = 0;
    // Byte 0 holds CPUs 0 to 7, byte 1 the next eight. Bytes after the eighth are ignored, and a
    // shorter mask leaves the upper CPUs out.
    for (size_t i = 0; i < size && i < sizeof(m); ++i) {
        m |= static_cast<uint64_t>(mask[i]) << (8 * i);
    }
    // CPUs the machine lacks are dropped silently: with eight CPUs 0x1f0 is stored as 0xf0, while
    // 0x100 leaves nothing and fails.
    m &= mAllCpus;
    if (m == 0) {
        return EINVAL;  // no CPU of this machine left
    }
    t->affinity = m;
    return 0;
}

int ThreadTable::GetAffinity(int tid, uint8_t* mask, size_t size) const
{
    const ThreadState* t = Find(tid);
    if (t == nullptr) {
        return ESRCH;
    }
    if (mask == nullptr) {
        return EFAULT;
    }
    if (size < sizeof(unsigned long)) {
        return EINVAL;
    }
    // Clears the whole buffer first, since the loop fills at most eight bytes and the caller's may
    // be longer.
    memset(mask, 0, size);
    for (size_t i = 0; i < size && i < sizeof(t->affinity); ++i) {
        mask[i] = static_cast<uint8_t>(t->affinity >> (8 * i));
    }
    return 0;
}

int ThreadTable::SetScheduler(int tid, int policy, int priority)
{
    ThreadState* t = Find(tid);
    if (t == nullptr) {
        return ESRCH;
    }
    policy &= ~kSchedResetOnFork;
    if (!KnownPolicy(policy)) {
        return EINVAL;
    }
    // Real-time policies need a priority from 1 to 99, the others exactly 0.
    if (RealTime(policy) ? (priority < 1 || priority > 99) : priority != 0) {
        return EINVAL;
    }
    t->policy = policy;
    t->rtPriority = priority;
    return 0;
}

int ThreadTable::SetAttr(int tid, Bytes& attr, unsigned flags)
{
    if (flags != 0) {
        return EINVAL;
    }
    uint32_t size = U32(attr, kOffSize);
    if (size != kAttrSizeVer0 && size != kAttrSizeVer1) {
        // Tells the caller which record size to use on a second try.
        PutU32(attr, kOffSize, kAttrSizeVer1);
        return E2BIG;
    }
    ThreadState* t = Find(tid);
    if (t == nullptr) {
        return ESRCH;
    }
    uint64_t f = U64(attr, kOffFlags);
    if ((f & ~kKnownFlags) != 0) {
        return EINVAL;
    }
    bool clampMin = (f & kFlagUtilClampMin) != 0;
    bool clampMax = (f & kFlagUtilClampMax) != 0;
    // The clamp fields lie behind the first 48 bytes, so a record of the first version cannot
    // carry them.
    if ((clampMin || clampMax) && size < kAttrSizeVer1) {
        return EINVAL;
    }
    // All edits go to a copy, so an error found further down leaves no half-applied change.
    ThreadState next = *t;
    if ((f & kFlagKeepPolicy) == 0) {
        int policy = static_cast<int>(U32(attr, kOffPolicy));
        int prio = static_cast<int>(U32(attr, kOffPriority));
        if (!KnownPolicy(policy)) {
            return EINVAL;
        }
        if (RealTime(policy) ? (prio < 1 || prio > 99) : prio != 0) {
            return EINVAL;
        }
        next.policy = policy;
        if ((f & kFlagKeepParams) == 0) {
            next.rtPriority = prio;
            // A real-time policy leaves the stored nice value alone, so it is still there when the
            // thread returns to a normal policy.
            if (!RealTime(policy)) {
                next.nice = ClampNice(I32(attr, kOffNice));
            }
        }
    } else if ((f & kFlagKeepParams) == 0) {
        int prio = static_cast<int>(U32(attr, kOffPriority));
        // The policy is kept, so the new priority is checked against the one the thread already
        // has.
        if (RealTime(next.policy) ? (prio < 1 || prio > 99) : prio != 0) {
            return EINVAL;
        }
        next.rtPriority = prio;
        if (!RealTime(next.policy)) {
            next.nice = ClampNice(I32(attr, kOffNice));
        }
    }
    if (clampMin) {
        uint32_t v = U32(attr, kOffUtilMin);
        if (v > kUclampMax) {
            return EINVAL;
        }
        next.uclampMin = v;
    }
    if (clampMax) {
        uint32_t v = U32(attr, kOffUtilMax);
        if (v > kUclampMax) {
            return EINVAL;
        }
        next.uclampMax = v;
    }
    // Tested on the merged result, because a caller may send only one clamp: a minimum of 600
    // fails when the stored maximum is 500. Equal values are allowed.
    if (next.uclampMin > next.uclampMax) {
        return EINVAL;
    }
    *t = next;
    return 0;
}

int ThreadTable::GetAttr(int tid, Bytes& attr, unsigned size, unsigned flags) const
{
    if (flags != 0 || size < kAttrSizeVer0) {
        return EINVAL;
    }
    const ThreadState* t = Find(tid);
    if (t == nullptr) {
        return ESRCH;
    }
    // The record never exceeds the 56 bytes known here: a size of 100 yields 56, and the size
    // field tells the caller so.
    unsigned n = size < kAttrSizeVer1 ? size : kAttrSizeVer1;
    attr.assign(n, 0);
    PutU32(attr, kOffSize, n);
    PutU32(attr, kOffPolicy, static_cast<uint32_t>(t->policy));
    PutU64(attr, kOffFlags, 0);
    // Nice has no meaning under a real-time policy, so 0 is reported although the stored value is
    // kept.
    PutI32(attr, kOffNice, RealTime(t->policy) ? 0 : t->nice);
    PutU32(attr, kOffPriority, static_cast<uint32_t>(t->rtPriority));
    PutU32(attr, kOffUtilMin, t->uclampMin);
    PutU32(attr, kOffUtilMax, t->uclampMax);
    return 0;
}

int ThreadTable::SetNice(int tid, int nice)
{
    ThreadState* t = Find(tid);
    if (t == nullptr) {
        return ESRCH;
    }
    t->nice = ClampNice(nice);
    return 0;
}

int ThreadTable::GetNice(int tid, int& nice) const
{
    const ThreadState* t = Find(tid);
    if (t == nullptr) {
        return ESRCH;
    }
    // Handed back by reference because the return value is the error code and a nice value may
    // itself be negative.
    nice = t->nice;
    return 0;
}

std::vector<ThreadChange> ThreadTable::Changes() const
{
    std::vector<ThreadChange> out;
    for (const auto& kv : mInitial) {
        const ThreadState& a = kv.second;
        const ThreadState* b = Find(kv.first);
        if (b == nullptr) {
            continue;  // an exited thread has no state to restore
        }
        // Adds an entry only for a field that differs, so one thread can yield several changes or
        // none.
        auto cmp = [&](const char* field, long long before, long long after) {
            if (before != after) {
                out.push_back({a.tid, field, before, after});
            }
        };
        // The mask is reported as a signed number: eight CPUs read as 255, a full 64-bit mask as
        // -1.
        cmp("affinity", static_cast<long long>(a.affinity), static_cast<long long>(b->affinity));
        cmp("policy", a.policy, b->policy);
        cmp("rtPriority", a.rtPriority, b->rtPriority);
        cmp("nice", a.nice, b->nice);
        cmp("uclampMin", a.uclampMin, b->uclampMin);
        cmp("uclampMax", a.uclampMax, b->uclampMax);
        cmp("vip", a.vip, b->vip);
    }
    return out;
}

}  // namespace emu
