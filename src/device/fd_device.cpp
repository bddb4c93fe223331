#include "device/fd_device.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "config/platform.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"

namespace {

constexpr int kModeReadWrite = 2;
constexpr size_t kFirstValueMax = 256;

// The platform description's path for each system-wide entry it configures.
struct PathOverride {
    FdDevice::DeviceId id;
    const std::string* path;
};

// Holds addresses, so Init picks up whatever the platform strings contain when it is called, and
// start-up order between the two does not matter. Each row carries its id, so the rows may stand
// in any order.
const PathOverride kPathOverrides[] = {
    {FdDevice::DEV_CPU_CTL_UCLAMP_MIN, &Platform::mCpuCtlUclampMin},
    {FdDevice::DEV_CPU_CTL_UCLAMP_MAX, &Platform::mCpuCtlUclampMax},
    {FdDevice::DEV_CPU_CTL_TASKS, &Platform::mCpuCtlTasks},
    {FdDevice::DEV_CPU_SET_CGROUP_PROCS, &Platform::mCpuSetCgroupProcs},
    {FdDevice::DEV_CPU_CTL_CGROUP_PROCS, &Platform::mCpuCtlCgroupProcs},
    {FdDevice::DEV_CPU_RESET_CGROUP_PROCS, &Platform::mCpuResetCgroupProcs},
    {FdDevice::DEV_CPU_SET_TASKS, &Platform::mCpuSetTasks},
    {FdDevice::DEV_CPU_SET_CPUS, &Platform::mCpuSetCpus},
    {FdDevice::DEV_DDR_UPTHRESH_FREQ_MIN, &Platform::mDdrUpthreshMinPath},
    {FdDevice::DEV_DDR_MIN_FREQ, &Platform::mDdrMinFreqPath},
    {FdDevice::DEV_DDR_LATENCY_FREQ_MIN, &Platform::mDdrLatencyMinPath},
    {FdDevice::DEV_DDR_UPTHRESH_FREQ_MAX, &Platform::mDdrUpthreshMaxPath},
    {FdDevice::DEV_DDR_MAX_FREQ, &Platform::mDdrMaxFreqPath},
    {FdDevice::DEV_DDR_LATENCY_FREQ_MAX, &Platform::mDdrLatencyMaxPath},
    {FdDevice::DEV_DDR_GET_BANDWIDTH, &Platform::mDdrGetBandwidthPath},
    {FdDevice::DEV_DDR_GET_CPU_FLUX, &Platform::mDdrGetCpuFluxPath},
    {FdDevice::DEV_DDR_GET_GPU_FLUX, &Platform::mDdrGetGpuFluxPath},
    {FdDevice::DEV_GPU_CUR_FREQ, &Platform::mGpuCurFreqPath},
    {FdDevice::DEV_GPU_USER_FREQ, &Platform::mGpuUserFreqPath},
    {FdDevice::DEV_DDR_CUR_FREQ, &Platform::mDdrCurFreqPath},
    {FdDevice::DEV_BOOST_LIMIT, &Platform::mBoostLimitPath},
};
// Adding or removing a row breaks the build until the number is changed as well.
static_assert(sizeof(kPathOverrides) / sizeof(kPathOverrides[0]) == 21, "21 configured paths");

// The enums are plain ints underneath, so a cast can carry any number. The sign has to be tested
// before the id is converted to size_t, where -1 would become huge. With 15 entries, 14 passes and
// 15 does not.
bool ValidCpuId(int id)
{
    return id >= 0 && id < FdDevice::kCpuDeviceCount;
}

bool ValidId(int id)
{
    return id >= 0 && id < FdDevice::kDeviceCount;
}

}  // namespace

// Rows are found by position, so their order must match CpuDeviceId exactly. Each path needs a
// "*", or Init fails, and a missing row would leave a null path for Init to copy. The last column
// is the open mode described at FdInfo::flag.
const FdDevice::Descript FdDevice::kCpuDeviceTable[kCpuDeviceCount] = {
    {"/sys/devices/system/cpu/cpu*/online", "CPUDEV_CPU_ONLINE", 0},
    {"/sys/devices/system/cpu/cpu*/cpufreq/scaling_max_freq", "CPUDEV_SCALING_MAX_FREQ", 0},
    {"/sys/devices/system/cpu/cpu*/cpufreq/cpuinfo_max_freq", "CPUDEV_MAX_FREQ", 0},
    {"/sys/devices/system/cpu/cpu*/cpufreq/cpuinfo_cur_freq", "CPUDEV_CUR_FREQ", 0},
    {"/sys/devices/system/cpu/cpu*/core_ctl/min_cpus", "CPUDEV_ISOLATION_MIN", 2},
    {"/sys/devices/system/cpu/cpu*/core_ctl/max_cpus", "CPUDEV_ISOLATION_MAX", 2},
    {"/sys/devices/system/cpu/cpu*/cpu_capacity", "DEV_CPU_CAPACITY", 0},
    {"/sys/devices/system/cpu/cpu*/cpufreq/scaling_governor", "CPUDEV_GOV", 2},
    {"/sys/devices/system/cpu/cpu*/cpufreq/schedutil/target_loads", "CPUDEV_GOV_TARGET_LOADS", 2},
    {"/sys/devices/system/cpu/cpu*/cpufreq/walt/vezerav_freq", "CPUDEV_GOV_VEZERAV_FREQ", 2},
    {"/sys/devices/system/cpu/cpu*/cpufreq/walt/vezerav_name2tid", "CPUDEV_GOV_VEZERAV_NAME2TID", 2},
    {"/sys/devices/system/cpu/cpu*/cpufreq/schedutil/above_hispeed_delay", "CPUDEV_GOV_ABOVE_HISPEED_DELAY", 2},
    {"/sys/devices/system/cpu/cpu*/cpufreq/schedutil/min_sample_time", "CPUDEV_GOV_MIN_SAMPLE", 2},
    {"/sys/devices/system/cpu/cpu*/cpufreq/schedutil/go_hispeed_load", "CPUDEV_GOV_HISPEED_LOAD", 2},
    {"/sys/devices/system/cpu/cpu*/cpufreq/schedutil/freq_reporting_policy", "CPUDEV_GOV_FREQ_REPORT_POLICY", 2},
};

const FdDevice::Descript FdDevice::kDeviceTable[kDeviceCount] = {
    {"/sys/kernel/perfhub/cpuaffinity", "DEV_CPU_AFFINITY", 1},
    {"", "DEV_CPU_CTL_UCLAMP_MIN", 2},
    {"", "DEV_CPU_CTL_UCLAMP_MAX", 2},
    {"", "DEV_CPU_CTL_TASKS", 1},
    {"", "DEV_CPU_SET_CGROUP_PROCS", 1},
    {"", "DEV_CPU_CTL_CGROUP_PROCS", 1},
    {"", "DEV_CPU_RESET_CGROUP_PROCS", 1},
    {"", "DEV_CPU_SET_TASKS", 1},
    {"/dev/cpuset/tasks", "DEV_CPU_SET_ROOT_TASKS", 1},
    {"", "DEV_CPU_SET_CPUS", 1},
    {"/sys/class/devfreq/ddrfreq_up_threshold/min_freq", "DEV_DDR_UPTHRESH_FREQ_MIN", 2},
    {"/sys/class/devfreq/ddrfreq/min_freq", "DEV_DDR_MIN_FREQ", 2},
    {"/sys/class/devfreq/ddrfreq_latency/min_freq", "DEV_DDR_LATENCY_FREQ_MIN", 2},
    {"/sys/class/devfreq/ddrfreq_up_threshold/max_freq", "DEV_DDR_UPTHRESH_FREQ_MAX", 2},
    {"/sys/class/devfreq/ddrfreq/max_freq", "DEV_DDR_MAX_FREQ", 2},
    {"/sys/class/devfreq/ddrfreq_latency/max_freq", "DEV_DDR_LATENCY_FREQ_MAX", 2},
    {"/dev/memory_latency", "DEV_DDR_BANDWIDTH", 2},
    {"", "DEV_DDR_GET_BANDWIDTH", 0},
    {"", "DEV_DDR_GET_CPU_FLUX", 0},
    {"", "DEV_DDR_GET_GPU_FLUX", 0},
    {"", "DEV_GPU_CUR_FREQ", 0},
    {"", "DEV_GPU_USER_FREQ", 2},
    {"", "DEV_DDR_CUR_FREQ", 0},
    {"", "DEV_BOOST_LIMIT", 2},
    {"/sys/kernel/eas/predl_enable", "DEV_PREDL_ENABLE", 2},
    {"/sys/kernel/eas/predl_window_size", "DEV_PREDL_WIND_SIZE", 2},
    {"/sys/devices/platform/l3extension/control/mode", "DEV_L3_EXCLUSIVE", 2},
    {"/proc/sys/walt/vezerav_ctrl_freq", "DEV_VEZERAV_CTRL_FREQ", 2},
    {"/proc/sys/walt/vezerav_sync_freq", "DEV_VEZERAV_SYNC_FREQ", 2},
    {"/proc/sys/walt/sched_auto_penalty", "DEV_SAGT_ON", 2},
    {"/sys/kernel/sched_penalty/parameters/fps", "DEV_SAGT_FPS", 2},
    {"/sys/kernel/sched_penalty/parameters/scale_min_pertask", "DEV_SAGT_SCALE_MIN", 2},
    {"/sys/kernel/sched_penalty/parameters/target_pid", "DEV_SAGT_TRAGET_PID", 2},
};

// ---- FdInfo ---------------------------------------------------------------

FdInfo::FdInfo(int32_t fdIn, std::string pathIn, std::string nameIn, int32_t flagIn)
    : fd(fdIn), path(std::move(pathIn)), name(std::move(nameIn)), flag(flagIn)
{
}

// Clearing the tables in Init therefore also closes whatever was still open.
FdInfo::~FdInfo()
{
    Close();
}

FdInfo::FdInfo(FdInfo&& other) noexcept
    : fd(other.fd), path(other.path), name(other.name), flag(other.flag), failures(other.failures)
{
    other.fd = -1;
}

FdInfo& FdInfo::operator=(FdInfo&& other) noexcept
{
    if (this != &other) {
        Close();
        fd = other.fd;
        other.fd = -1;
        path = other.path;
        name = other.name;
        flag = other.flag;
        failures = other.failures;
    }
    return *this;
}

int FdInfo::Close()
{
    if (fd < 0) {
        return fd;
    }
    int ret = platform::sys::Close(fd);
    // Cleared whatever close returned. Linux frees the number even when close reports an error, so
    // a second close could hit a file opened since by someone else.
    fd = -1;
    return ret;
}

// ---- FdDevice -------------------------------------------------------------

int FdDevice::Init(const std::vector<unsigned>& cpus)
{
    // A second call starts over rather than appending to the first result.
    mCpuDevices.clear();
    // Both tables are emptied before building, so if a template is rejected below, no system-wide
    // entry exists and lookups by DeviceId return null.
    mDevices.clear();

    for (unsigned cpu : cpus) {
        mCpuDevices.emplace_back();
        std::vector<FdInfo>& row = mCpuDevices.back();
        for (const Descript& d : kCpuDeviceTable) {
            std::string tmpl = d.path;
            size_t star = tmpl.find('*');
            if (star == std::string::npos) {
                GS_LOGE(LOG_MOD_CORE, "No cpu path placeholder is found, dev = %s", d.name);
                GS_LOGE(LOG_MOD_CORE, "Init cpu devices fail");
                return -1;
            }
            std::string n = std::to_string(cpu);
            // For CPU 4 the first row becomes "/sys/devices/system/cpu/cpu4/online" with the log
            // name "CPUDEV_CPU_ONLINE:4". Only the first "*" is replaced.
            row.emplace_back(-1, tmpl.substr(0, star) + n + tmpl.substr(star + 1), std::string(d.name) + ":" + n,
                             d.flag);
        }
        row.shrink_to_fit();
    }
    mCpuDevices.shrink_to_fit();

    std::string paths[kDeviceCount];
    for (int i = 0; i < kDeviceCount; ++i) {
        paths[i] = kDeviceTable[i].path;
    }
    // Unconditional: an empty configured path leaves the entry unconfigured.
    for (const PathOverride& o : kPathOverrides) {
        paths[o.id] = *o.path;
    }
    mDevices.reserve(kDeviceCount);
    for (int i = 0; i < kDeviceCount; ++i) {
        mDevices.emplace_back(-1, paths[i], kDeviceTable[i].name, kDeviceTable[i].flag);
    }
    mDevices.shrink_to_fit();
    return 0;
}

// Tells whether a path is set, not whether the file exists or can be opened. Before Init the size
// test makes the answer false.
bool FdDevice::IsConfigured(DeviceId id) const
{
    if (!ValidId(id) || static_cast<size_t>(id) >= mDevices.size()) {
        return false;
    }
    return !mDevices[id].path.empty();
}

bool FdDevice::IsSupportBoostLimit() const
{
    return IsConfigured(DEV_BOOST_LIMIT);
}

void FdDevice::BasicOpen(FdInfo& info) const
{
    info.fd = platform::sys::Open(info.path, info.flag);
    if (info.fd < 0) {
        int err = errno;
        GS_LOG_REPEATED(info.failures.Next(FdInfo::kOpen), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "Open fail, errno = %d(%s), FdDev = %s(%s flag=%d)", err, strerror(err), info.name.c_str(),
                        info.path.c_str(), info.flag);
    }
}

// For callers that already hold an FdInfo: opens it if needed and gives 0 or -1. Descriptor 0
// counts as not open, the same rule as in Available.
int FdDevice::OpenImpl(FdInfo& info) const
{
    if (info.fd < 1) {
        BasicOpen(info);
    }
    return info.fd < 1 ? -1 : 0;
}

int FdDevice::BasicRead(FdInfo& info, void* buf, size_t size) const
{
    ssize_t n = platform::sys::Pread(info.fd, buf, size, 0);
    if (n > 0) {
        info.failures.Clear();
        return static_cast<int>(n);
    }
    int err = errno;
    GS_LOG_REPEATED(info.failures.Next(FdInfo::kRead), LOG_MOD_CORE, LOG_PRIO_ERROR,
                    "Read fail ,errno = %d(%s), FdDev = %s, path = %s, fd = %d", err, strerror(err),
                    info.name.c_str(), info.path.c_str(), info.fd);
    info.Close();
    BasicOpen(info);
    ssize_t m = platform::sys::Read(info.fd, buf, size);
    if (m > 0) {
        info.failures.Clear();
        GS_LOGI(LOG_MOD_CORE, "Re-read success, path = %s, fd = %d", info.path.c_str(), info.fd);
        return static_cast<int>(m);
    }
    err = errno;
    GS_LOG_REPEATED(info.failures.Next(FdInfo::kReread), LOG_MOD_CORE, LOG_PRIO_ERROR,
                    "Read fail ,errno = %d(%s), FdDev = %s, path = %s, fd = %d", err, strerror(err),
                    info.name.c_str(), info.path.c_str(), info.fd);
    info.Close();
    return static_cast<int>(n);
}

int FdDevice::BasicWrite(FdInfo& info, const void* data, size_t len) const
{
    // A short write sets no errno; clear it so a stale ENODEV cannot be read.
    errno = 0;
    ssize_t n = platform::sys::Write(info.fd, data, len);
    if (n >= 0 && static_cast<size_t>(n) == len) {
        info.failures.Clear();
        return 0;
    }
    int err = errno;
    GS_LOG_REPEATED(info.failures.Next(FdInfo::kWrite), LOG_MOD_CORE, LOG_PRIO_ERROR,
                    "Write fail, errno = %d(%s), FdDev = %s, path = %s, len = %d, fd = %d, writeLen = %d", err,
                    strerror(err), info.name.c_str(), info.path.c_str(), static_cast<int>(len), info.fd,
                    static_cast<int>(n));
    info.Close();
    if (err != ENODEV) {
        return 0;  // logged only; the next use reopens the file
    }
    // The node was re-created (a hot-plugged device): reopen and try once more.
    info.fd = platform::sys::Open(info.path, kModeReadWrite);
    if (info.fd < 0) {
        err = errno;
        GS_LOG_REPEATED(info.failures.Next(FdInfo::kReopen), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "Re-open fail, errno = %d(%s), FdDev = %s", err, strerror(err), info.name.c_str());
        return -1;
    }
    errno = 0;
    n = platform::sys::Write(info.fd, data, len);
    if (n >= 0 && static_cast<size_t>(n) == len) {
        info.failures.Clear();
        return 0;
    }
    err = errno;
    GS_LOG_REPEATED(info.failures.Next(FdInfo::kRewrite), LOG_MOD_CORE, LOG_PRIO_ERROR,
                    "Re-write fail, errno = %d(%s), FdDev = %s", err, strerror(err), info.name.c_str());
    info.Close();
    return -1;
}

// domain is a position in the list given to Init, not a CPU number: after Init with CPUs 0, 4 and
// 7, domain 1 means CPU 4. Null is returned for a bad id, a domain past the end, or a table not
// built yet.
FdInfo* FdDevice::Lookup(CpuDeviceId id, unsigned domain)
{
    if (!ValidCpuId(id) || domain >= mCpuDevices.size() || static_cast<size_t>(id) >= mCpuDevices[domain].size()) {
        return nullptr;
    }
    return &mCpuDevices[domain][id];
}

FdInfo* FdDevice::Lookup(DeviceId id)
{
    if (!ValidId(id) || static_cast<size_t>(id) >= mDevices.size()) {
        return nullptr;
    }
    return &mDevices[id];
}

uint32_t FdDevice::GetFailureCount(FdInfo* entry, FdInfo::FailureLine line)
{
    // An id with no entry has no counts to keep: its line is always written.
    return entry != nullptr ? entry->failures.Next(line) : 1;
}

// Folds a failed lookup and a failed open into one null, so callers need a single test. An entry
// that could not be opened is tried, and logged, again on each call.
FdInfo* FdDevice::Available(FdInfo* info) const
{
    if (info == nullptr) {
        return nullptr;
    }
    if (info->fd <= 0) {
        BasicOpen(*info);
    }
    return info->fd > 0 ? info : nullptr;
}

int FdDevice::Read(CpuDeviceId id, void* buf, size_t size, unsigned domain)
{
    FdInfo* entry = Lookup(id, domain);
    FdInfo* info = Available(entry);
    if (info == nullptr) {
        GS_LOG_REPEATED(GetFailureCount(entry, FdInfo::kGetRead), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "Read get cpu device fail, devId = %d, domain = %d",
                        static_cast<int>(id), static_cast<int>(domain));
        return -1;
    }
    return BasicRead(*info, buf, size);
}

int FdDevice::Read(DeviceId id, void* buf, size_t size)
{
    FdInfo* entry = Lookup(id);
    FdInfo* info = Available(entry);
    if (info == nullptr) {
        GS_LOG_REPEATED(GetFailureCount(entry, FdInfo::kGetRead), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "Read get device fail, devId = %d",
                        static_cast<int>(id));
        return -1;
    }
    return BasicRead(*info, buf, size);
}

int FdDevice::Write(CpuDeviceId id, const std::string& value, unsigned domain)
{
    FdInfo* entry = Lookup(id, domain);
    FdInfo* info = Available(entry);
    if (info == nullptr) {
        GS_LOG_REPEATED(GetFailureCount(entry, FdInfo::kGetWrite), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "Write get device fail, devId = %d, domain = %d",
                        static_cast<int>(id), static_cast<int>(domain));
        return -1;
    }
    return BasicWrite(*info, value.data(), value.size());
}

int FdDevice::Write(DeviceId id, const std::string& value)
{
    FdInfo* entry = Lookup(id);
    FdInfo* info = Available(entry);
    if (info == nullptr) {
        GS_LOG_REPEATED(GetFailureCount(entry, FdInfo::kGetWrite), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "Write get device fail, devId = %d",
                        static_cast<int>(id));
        return -1;
    }
    return BasicWrite(*info, value.data(), value.size());
}

int FdDevice::Write(CpuDeviceId id, int value, unsigned domain)
{
    FdInfo* entry = Lookup(id, domain);
    FdInfo* info = Available(entry);
    if (info == nullptr) {
        GS_LOG_REPEATED(GetFailureCount(entry, FdInfo::kGetWrite), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "Write get device fail, devId=%d, domain = %d",
                        static_cast<int>(id), static_cast<int>(domain));
        return -1;
    }
    unsigned char bytes[sizeof(int32_t)];
    int32_t v = value;
    memcpy(bytes, &v, sizeof(bytes));
    return BasicWrite(*info, bytes, sizeof(bytes));
}

int FdDevice::Write(DeviceId id, int value)
{
    FdInfo* entry = Lookup(id);
    FdInfo* info = Available(entry);
    if (info == nullptr) {
        GS_LOG_REPEATED(GetFailureCount(entry, FdInfo::kGetWrite), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "WriteUint get device fail, devId = %d",
                        static_cast<int>(id));
        return -1;
    }
    unsigned char bytes[sizeof(int32_t)];
    int32_t v = value;
    memcpy(bytes, &v, sizeof(bytes));
    return BasicWrite(*info, bytes, sizeof(bytes));
}

int FdDevice::WriteWithDevCheck(CpuDeviceId id, const std::string& value, unsigned domain)
{
    FdInfo* entry = Lookup(id, domain);
    FdInfo* info = Available(entry);
    if (info == nullptr) {
        GS_LOG_REPEATED(GetFailureCount(entry, FdInfo::kGetWrite), LOG_MOD_CORE, LOG_PRIO_ERROR,
                        "WriteWithDevCheck get device fail, devId = %d, domain = %u",
                        static_cast<int>(id), domain);
        return -1;
    }
    errno = 0;
    ssize_t n = platform::sys::Write(info->fd, value.data(), value.size());
    if (n >= 0 && static_cast<size_t>(n) == value.size()) {
        info->failures.Clear();
        return 0;
    }
    if (errno != ENODEV) {
        return 0;
    }
    GS_LOG_REPEATED(info->failures.Next(FdInfo::kDevCheck), LOG_MOD_CORE, LOG_PRIO_ERROR,
                    "WriteWithDevCheck fail, errno = %d(%s), FdDev = %s, domain = %u", ENODEV, strerror(ENODEV),
                    info->name.c_str(), domain);
    info->Close();
    return -2;
}

// Closes only the descriptor. The entry keeps its path and mode, so a later read or write opens it
// again.
void FdDevice::Close(CpuDeviceId id, unsigned domain)
{
    FdInfo* info = Lookup(id, domain);
    if (info == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "Close fail to get cpu device, devId = %d, domain = %u", static_cast<int>(id), domain);
        return;
    }
    info->Close();
}

void FdDevice::Close(DeviceId id)
{
    FdInfo* info = Lookup(id);
    if (info == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "Close fail to get device, devId = %d", static_cast<int>(id));
        return;
    }
    // Kept for the log line, because Close sets the field to -1.
    int fd = info->fd;
    info->Close();
    GS_LOGI(LOG_MOD_CORE, "Close fd %d, path = %s", fd, info->path.c_str());
}

// The pointer leads into the table, which keeps ownership. It stays valid until Init runs again or
// the FdDevice is destroyed, and is null when the file cannot be opened.
FdInfo* FdDevice::GetDevice(CpuDeviceId id, unsigned domain)
{
    return Available(Lookup(id, domain));
}

FdInfo* FdDevice::GetDevice(DeviceId id)
{
    return Available(Lookup(id));
}

// Going from 800-1000 down to 200-400, the first maximum may be held at 800 by the old minimum;
// once the minimum is 200, the repeated write brings it to 400. A write that returns -1 ends the
// sequence, and the earlier ones are not undone.
int FdDevice::WriteLockGroup(DeviceId maxId, DeviceId minId, const std::string& maxValue, const std::string& minValue)
{
    // Max first so that raising the minimum never crosses the old maximum;
    // max again in case the first one was clipped by the old minimum.
    if (Write(maxId, maxValue) != 0 || Write(minId, minValue) != 0 || Write(maxId, maxValue) != 0) {
        return -1;
    }
    return 0;
}

// Equal bounds leave the frequency no room to move.
int FdDevice::LockDdrFreq(int freq)
{
    return LockDdrFreqRange(freq, freq);
}

int FdDevice::LockDdrFreqRange(int minFreq, int maxFreq)
{
    // Appending six zeros multiplies by a million as text, so 4266 becomes "4266000000", a number
    // that would not fit an int.
    const std::string lo = std::to_string(minFreq) + "000000";
    const std::string hi = std::to_string(maxFreq) + "000000";
    // The up-threshold governor's minimum takes the upper bound too.
    if (IsConfigured(DEV_DDR_UPTHRESH_FREQ_MAX) &&
        WriteLockGroup(DEV_DDR_UPTHRESH_FREQ_MAX, DEV_DDR_UPTHRESH_FREQ_MIN, hi, hi) != 0) {
        return -1;
    }
    // This pair is not optional: it has no IsConfigured test, so an unset path makes the open fail
    // and the call return -1 before the latency pair is touched.
    if (WriteLockGroup(DEV_DDR_MAX_FREQ, DEV_DDR_MIN_FREQ, hi, lo) != 0) {
        return -1;
    }
    // Only the maximum's path is tested. Once it is set, the minimum must be usable too, or the
    // group fails.
    if (IsConfigured(DEV_DDR_LATENCY_FREQ_MAX) &&
        WriteLockGroup(DEV_DDR_LATENCY_FREQ_MAX, DEV_DDR_LATENCY_FREQ_MIN, hi, lo) != 0) {
        return -1;
    }
    return 0;
}

int FdDevice::WriteKeepingFirst(DeviceId id, const std::string& value)
{
    FdInfo* info = Lookup(id);
    if (info != nullptr && mFirstValues.count(id) == 0 && !info->path.empty()) {
        const int fd = platform::sys::Open(info->path, O_RDONLY | O_CLOEXEC);
        char buf[kFirstValueMax] = {};
        const ssize_t n = fd >= 0 ? platform::sys::Pread(fd, buf, sizeof(buf) - 1, 0) : -1;
        if (fd >= 0) {
            platform::sys::Close(fd);
        }
        if (n > 0) {
            mFirstValues[id] = std::string(buf, static_cast<size_t>(n));
        } else {
            GS_LOGE(LOG_MOD_CORE, "%s could not be read before its change, it will not be put back",
                    info->name.c_str());
        }
    }
    return Write(id, value);
}

int FdDevice::RestoreFirst(DeviceId id)
{
    auto it = mFirstValues.find(id);
    if (it == mFirstValues.end()) {
        return 0;
    }
    if (Write(id, it->second) != 0) {
        return -1;
    }
    mFirstValues.erase(it);
    return 0;
}

void FdDevice::ForgetFirst(DeviceId id)
{
    mFirstValues.erase(id);
}
