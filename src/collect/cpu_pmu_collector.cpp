/*
 * Counts hardware events for one thread on each CPU of one CPU domain and reports, per event, how
 * much the count grew between two samples. Initialize() opens one counter per CPU and event,
 * either as one group per CPU read through its first counter or, on one named platform, as
 * independent counters. UpdateData() reads them, sums each event over the CPUs and takes the
 * difference from the previous sum, which GetData() and GetAllData() then serve. The per-CPU
 * records own their descriptors and mappings, so emptying their vector is what releases
 * everything.
 */
#include "collect/cpu_pmu_collector.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "config/platform.h"
#include "platform/saturating.h"
#include "platform/page_size.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"
#include "platform/trace.h"

// InitPerfEventAttr() zeroes the whole record but announces only this many bytes, so a smaller
// record would let the kernel read past its end.
static_assert(sizeof(perf_event_attr) >= CpuPmuCollector::PERF_ATTR_BYTES,
              "the attribute record holds the 128 bytes the kernel is told about");

namespace {

constexpr size_t kTypePathLen = 128;
constexpr size_t kTypeBufLen = 128;
// Eight 64-bit words: one leading word, which a group read fills with the number of counters, and
// seven values.
constexpr size_t kGroupReadBytes = 64;
constexpr size_t kGroupReadWords = kGroupReadBytes / sizeof(uint64_t);
constexpr char kSeparateCountersPlatform[] = "yupik";

}  // namespace

// ---- PerfEvent -------------------------------------------------------------

CpuPmuCollector::PerfEvent::~PerfEvent()
{
    Close();
}

// The source gives up its descriptor; otherwise its destructor would close the counter that the
// new object now owns.
CpuPmuCollector::PerfEvent::PerfEvent(PerfEvent&& other) noexcept : fd(other.fd), value(other.value)
{
    other.fd = -1;
}

CpuPmuCollector::PerfEvent& CpuPmuCollector::PerfEvent::operator=(PerfEvent&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose its number.
    if (this != &other) {
        Close();
        fd = other.fd;
        value = other.value;
        other.fd = -1;
    }
    return *this;
}

void CpuPmuCollector::PerfEvent::Close()
{
    if (fd >= 0) {
        platform::sys::Close(fd);
    }
    // Marks the counter as closed, so a second Close() or the destructor cannot close a number
    // that has since been reused.
    fd = -1;
}

// ---- CpuPerfEvent ----------------------------------------------------------

CpuPmuCollector::CpuPerfEvent::~CpuPerfEvent()
{
    Release();
}

CpuPmuCollector::CpuPerfEvent::CpuPerfEvent(CpuPerfEvent&& other) noexcept
    : events(std::move(other.events)), mapAddr(other.mapAddr), mapLen(other.mapLen)
{
    other.events.clear();
    other.mapAddr = nullptr;
    other.mapLen = 0;
}

CpuPmuCollector::CpuPerfEvent& CpuPmuCollector::CpuPerfEvent::operator=(CpuPerfEvent&& other) noexcept
{
    if (this != &other) {
        Release();
        events = std::move(other.events);
        mapAddr = other.mapAddr;
        mapLen = other.mapLen;
        other.events.clear();
        other.mapAddr = nullptr;
        other.mapLen = 0;
    }
    return *this;
}

// Unmaps first, then closes the counters through the PerfEvent destructors. Calling it again does
// nothing, because the address is reset and the vector is empty.
void CpuPmuCollector::CpuPerfEvent::Release()
{
    if (mapAddr != nullptr) {
        platform::sys::Munmap(mapAddr, mapLen);
        mapAddr = nullptr;
        mapLen = 0;
    }
    events.clear();
}

// ---- CpuPmuCollector -------------------------------------------------------

CpuPmuCollector::CpuPmuCollector(int tid, int domain) : mTid(tid), mCpuDomain(domain)
{
    const int domains = static_cast<int>(Platform::mCpuDomains.size());
    // A domain outside the list falls back to the last one: with three domains, both -1 and 5
    // become 2.
    if (domain < 0 || domain >= domains) {
        mCpuDomain = domains - 1;
    }
    // Sized for every configured event, even though Initialize() may open fewer; entries beyond
    // the opened ones stay 0.
    const size_t n = Platform::mPmuEvents.size();
    mLastCounts.assign(n, 0);
    mCurCounts.assign(n, 0);
    mDeltaCounts.assign(n, 0);
}

CpuPmuCollector::~CpuPmuCollector()
{
    mCpuPerfEvents.clear();
}

bool CpuPmuCollector::SeparateCounters()
{
    return Platform::mPlatform == kSeparateCountersPlatform;
}

// Does no range check: cpuIndex must lie within the domain's CPU list, which Initialize() ensures
// by clipping its loop bound.
int CpuPmuCollector::CpuOf(int cpuIndex) const
{
    return Platform::mCpuDomains[static_cast<size_t>(mCpuDomain)].cpuIds[static_cast<size_t>(cpuIndex)];
}

long CpuPmuCollector::GetData(int index) const
{
    // An index out of range reads as 0, which a caller cannot tell from an event that did not
    // advance.
    if (index < 0 || static_cast<size_t>(index) >= mDeltaCounts.size()) {
        return 0;
    }
    return mDeltaCounts[static_cast<size_t>(index)];
}

const std::vector<long>& CpuPmuCollector::GetAllData() const
{
    return mDeltaCounts;
}

int CpuPmuCollector::GetCpuPmuTypePath(int domain, char* path, size_t len) const
{
    const char* cpuType = "";
    if (domain >= 0 && static_cast<size_t>(domain) < Platform::mCpuDomains.size()) {
        cpuType = Platform::mCpuDomains[static_cast<size_t>(domain)].cpuType.c_str();
    }
    const int n = snprintf(path, len, "/sys/bus/event_source/devices/%s/type", cpuType);
    // snprintf returns the length it needed without the terminator, so a result equal to len
    // already means a cut path: 128 characters do not fit in 128 bytes.
    return n < 0 || static_cast<size_t>(n) >= len ? -1 : 0;
}

int CpuPmuCollector::GetPmuType(int& type) const
{
    char path[kTypePathLen] = {};
    if (GetCpuPmuTypePath(mCpuDomain, path, sizeof(path)) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "GetCpuPmuTypePath failed!");
    }
    const int fd = platform::sys::Open(path, O_RDONLY);
    if (fd < 0) {
        const int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "Failed to open %s, errno = %d (%s) \n", path, err, strerror(err));
        return -1;
    }
    char buf[kTypeBufLen] = {};
    // One byte is held back so that the text stays terminated for sscanf.
    const ssize_t n = platform::sys::Read(fd, buf, sizeof(buf) - 1);
    const int readErr = errno;
    buf[sizeof(buf) - 1] = '\0';
    int ret = 0;
    // An empty file counts as a failure too, since it holds no number to parse.
    if (n <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Read typeFd failed: %zd, errno = %d (%s) \n", n, readErr, strerror(readErr));
        ret = -1;
    } else {
        const int scanned = sscanf(buf, "%d", &type);
        if (scanned != 1) {
            GS_LOGE(LOG_MOD_DEVICE, "Sscanf_s cpuType failed: sscanfRet = %d\n", scanned);
            ret = -1;
        }
    }
    platform::sys::Close(fd);
    return ret;
}

void CpuPmuCollector::InitPerfEventAttr(perf_event_attr& attr, int type, int eventIndex) const
{
    // The PMU's own type number only has to be readable; events are named in
    // the generic hardware space.
    (void)type;
    // Zeroing also leaves the disabled bit clear, so each counter starts counting as soon as it is
    // opened.
    memset(&attr, 0, sizeof(attr));
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = static_cast<uint32_t>(PERF_ATTR_BYTES);
    attr.config = Platform::mPmuEvents[static_cast<size_t>(eventIndex)].rawId;
}

int CpuPmuCollector::OpenGroupEventFd(CpuPerfEvent& cpuEvent, perf_event_attr attr, int cpuIndex,
                                      int eventIndex) const
{
    const int cpu = CpuOf(cpuIndex);
    // With this format, one read of the leader returns the number of counters followed by the
    // value of each, in the order they joined the group.
    attr.read_format = PERF_FORMAT_GROUP;
    const int fd = platform::sys::PerfEventOpen(&attr, mTid, cpu, -1, 0);
    if (fd < 0) {
        const int err = errno;
        GS_LOGE(LOG_MOD_DEVICE,
                "Failed to open raw event %d for tid %d in cpu %d, type = %d, errno = %d (%s) fd = -1\n",
                static_cast<int>(attr.config), mTid, cpu, static_cast<int>(attr.type), err, strerror(err));
        return -1;
    }
    const size_t len = platform::PageSize();
    void* addr = platform::sys::Mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        const int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "Failed to mmap fd %d for tid %d in cpu %d, errno = %d (%s) \n", fd, mTid, cpu, err,
                strerror(err));
        // The descriptor is not yet stored in cpuEvent, so the caller's Clear() would not reach it
        // and it has to be closed here.
        platform::sys::Close(fd);
        return -1;
    }
    // Ownership passes to cpuEvent only once both the open and the mapping have succeeded.
    cpuEvent.events[static_cast<size_t>(eventIndex)].fd = fd;
    cpuEvent.mapAddr = addr;
    cpuEvent.mapLen = len;
    return 0;
}

int CpuPmuCollector::OpenNormalEventFd(CpuPerfEvent& cpuEvent, perf_event_attr attr, int cpuIndex,
                                       int eventIndex) const
{
    const int cpu = CpuOf(cpuIndex);
    // A read of this descriptor alone yields just one 64-bit value, which is what UpdateData()
    // expects when the counters are separate.
    attr.read_format = 0;
    const bool separate = SeparateCounters();
    // Event 0 must already be open when counters are grouped, as its descriptor is the group to
    // join. With separate counters this value only appears in the log.
    const int leaderFd = cpuEvent.events.empty() ? -1 : cpuEvent.events[0].fd;
    const int groupFd = separate ? -1 : leaderFd;
    const unsigned long flags = separate ? 0 : PERF_FLAG_FD_OUTPUT;
    const int fd = platform::sys::PerfEventOpen(&attr, mTid, cpu, groupFd, flags);
    if (fd < 0) {
        const int err = errno;
        GS_LOGE(LOG_MOD_DEVICE,
                "Failed to open raw event %d for tid %d in cpu %d, type = %d, errno = %d (%s) fd = %d\n",
                static_cast<int>(attr.config), mTid, cpu, static_cast<int>(attr.type), err, strerror(err), leaderFd);
        return -1;
    }
    cpuEvent.events[static_cast<size_t>(eventIndex)].fd = fd;
    return 0;
}

int CpuPmuCollector::Initialize()
{
    int type = 0;
    if (GetPmuType(type) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "GetPmuType fail\n");
        return -1;
    }
    int n = static_cast<int>(Platform::mPmuEvents.size());
    // The limit keeps a group read within the buffer of UpdateData(), which has room for seven
    // values after the leading word.
    if (n > MAX_HW_EVENTS) {
        GS_LOGW(LOG_MOD_DEVICE, "Platform::mNumPmuEvents(%d) is over the max hardware pmu event number(7) \n", n);
        n = MAX_HW_EVENTS;
    }

    const CpuDomainDescript& domain = Platform::mCpuDomains[static_cast<size_t>(mCpuDomain)];
    // A CPU list shorter than the CPU count holds all the CPUs there are to count on.
    int cpus = domain.numOfCpus;
    if (cpus > static_cast<int>(domain.cpuIds.size())) {
        cpus = static_cast<int>(domain.cpuIds.size());
    }
    // Drops whatever an earlier call opened, closing those counters before new ones are made.
    mCpuPerfEvents.clear();
    // A domain without CPUs is a success with no counters, and UpdateData() accepts that state.
    if (cpus < 1) {
        return 0;
    }
    mCpuPerfEvents.resize(static_cast<size_t>(cpus));
    for (auto& cpuEvent : mCpuPerfEvents) {
        cpuEvent.events.resize(static_cast<size_t>(n));
    }

    const bool separate = SeparateCounters();
    for (int i = 0; i < cpus; ++i) {
        CpuPerfEvent& cpuEvent = mCpuPerfEvents[static_cast<size_t>(i)];
        // Event 0 goes first because it leads the group that the later events of the same CPU
        // join.
        for (int j = 0; j < n; ++j) {
            perf_event_attr attr;
            InitPerfEventAttr(attr, type, j);
            const int ret = (j == 0 && !separate) ? OpenGroupEventFd(cpuEvent, attr, i, j)
                                                  : OpenNormalEventFd(cpuEvent, attr, i, j);
            if (ret != 0) {
                // All or nothing: one failed open closes every counter opened so far, on the
                // earlier CPUs as well.
                Clear();
                return -1;
            }
        }
    }
    return 0;
}

int CpuPmuCollector::UpdateData()
{
    if (Platform::mPmuEvents.empty()) {
        return 0;
    }
    GS_TRACE_SCOPE("CpuCollectorUpdate");
    // Nothing was opened (a domain without CPUs): the counts stand as they are.
    if (mCpuPerfEvents.empty()) {
        return 0;
    }
    const bool separate = SeparateCounters();
    for (auto& cpuEvent : mCpuPerfEvents) {
        // Word 0 is the counter count of a group read and stays unused with separate counters;
        // event k is at word 1 + k either way. Starting from zero makes values that a short read
        // leaves out count as 0.
        uint64_t buf[kGroupReadWords] = {};
        const size_t events = cpuEvent.events.size();
        if (events == 0) {
            continue;
        }
        if (!separate) {
            const ssize_t n = platform::sys::Read(cpuEvent.events[0].fd, buf, sizeof(buf));
            if (n < 1) {
                const int err = errno;
                GS_LOGW(LOG_MOD_DEVICE, "Updata pmu data failed: %zd, errno = %d (%s) \n", n, err, strerror(err));
                // Returning before the sums are formed leaves the last, current and delta counts
                // of the previous sample untouched.
                return -1;
            }
        } else {
            for (size_t k = 0; k < events; ++k) {
                const ssize_t n = platform::sys::Read(cpuEvent.events[k].fd, &buf[1 + k], sizeof(uint64_t));
                if (n < 1) {
                    const int err = errno;
                    GS_LOGW(LOG_MOD_DEVICE, "Updata pmu data failed: %zd, errno = %d (%s) \n", n, err,
                            strerror(err));
                    return -1;
                }
            }
        }
        for (size_t k = 0; k < events; ++k) {
            cpuEvent.events[k].value = platform::SaturatingFromUnsigned(buf[1 + k]);
        }
    }
    // Initialize() gives every CPU the same number of events, so the first one speaks for all.
    const size_t events = mCpuPerfEvents[0].events.size();
    for (size_t k = 0; k < events; ++k) {
        long sum = 0;
        for (const auto& cpuEvent : mCpuPerfEvents) {
            sum = platform::SaturatingAdd(sum, cpuEvent.events[k].value);
        }
        // The old sum must be saved before it is overwritten. If two CPUs read 600 and 400, the
        // sum is 1000; if they next read 900 and 600, it is 1500 and the delta is 500. The first
        // sample after construction is compared with 0, so its delta is the whole count.
        mLastCounts[k] = mCurCounts[k];
        mCurCounts[k] = sum;
        mDeltaCounts[k] = platform::SaturatingSub(mCurCounts[k], mLastCounts[k]);
    }
    return 0;
}

// Closes the counters and removes the mappings but keeps the counts, so GetData() still returns
// the last deltas afterwards.
void CpuPmuCollector::Clear()
{
    mCpuPerfEvents.clear();
}
