/*
 * Starts up access to the device, returns the device to neutral, answers CPU queries and parses
 * comma-separated settings. Init prepares the file table and the ioctl channel first, because the
 * capability query and the governor check that follow go through them. WriteKeepingFound and
 * RestoreFound work as a pair around a shared FoundText record: the first remembers what a kernel
 * file held, the second writes it back during CommonReset. The maximum frequency and capacity
 * queries try a configured override, then a cached value, and only then the kernel file.
 */
#include "device/device_controller.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/platform.h"
#include "config/text_maps.h"
#include "config/tunable.h"
#include "device/device_text.h"
#include "platform/sched_log.h"

namespace {

// Reads are offered one byte less than this, so up to 127 characters fit and the zero-filled
// buffer still ends in a terminator.
constexpr size_t kReadBufSize = 128;
// Has to agree with the initialiser of v and the indexes v[0] to v[4] in
// UnlimitFrequencyConfigure.
constexpr int kUnlimitValues = 5;

}  // namespace

// The platform data is taken from static members of Platform, which is why the platform argument
// goes unused. The domain and DDR tables are held by reference, while the two caches get their
// size here once, so the domains must be filled in before construction. A cache entry of 0 means
// not read yet.
DeviceController::DeviceController(Platform& platform, Tunable& tunable, std::vector<std::vector<int>> cpuOverrides)
    : mSocModel(Platform::mSocModel),
      mTunable(tunable),
      mCpuDomains(Platform::mCpuDomains),
      mDdrFreq(Platform::mDdrInfo.ddrFreq),
      mDdrBws(Platform::mDdrInfo.ddrBws),
      mPlatformName(Platform::mPlatform),
      mMaxFreqCache(Platform::mCpuDomains.size(), 0),
      mCapacityCache(Platform::mCpuDomains.size(), 0),
      mCpuOverrides(std::move(cpuOverrides))
{
    (void)platform;
}

DeviceController::~DeviceController()
{
    // Runs in the destructor body, while the file table, the ioctl channel and the other members
    // it uses still exist.
    CommonReset();
}

int DeviceController::Init()
{
    // Picks one representative CPU per domain, in domain order, so that a domain number can index
    // the per-CPU files later. The first listed id wins; without a list it is the lowest set bit
    // of the mask, so 0xf0 gives CPU 4. A domain with neither falls back to CPU 0.
    std::vector<unsigned> cpus;
    cpus.reserve(mCpuDomains.size());
    for (const auto& d : mCpuDomains) {
        unsigned first = 0;
        if (!d.cpuIds.empty()) {
            first = static_cast<unsigned>(d.cpuIds.front());
        } else if (d.cpuMask != 0) {
            first = static_cast<unsigned>(__builtin_ctz(d.cpuMask));
        }
        cpus.push_back(first);
    }
    mFdDevice.Init(cpus);

    mIoctlDevice.Init();
    GS_LOGI(LOG_MOD_DEVICE, "After Tunewise Init");

    // The result is not checked: if the query fails, mRtgSupported keeps its initial false, and
    // Init goes on and still returns 0.
    GetSchedCapCmd();
    for (size_t d = 0; d < mCpuDomains.size(); ++d) {
        Reset(static_cast<int>(d));
    }
    GS_LOGI(LOG_MOD_DEVICE, "Device Controller Init Success");
    return 0;
}

int DeviceController::GetSchedCapCmd()
{
    unsigned long caps = 0;
    if (mIoctlDevice.GetSchedCapCmd(caps) != 0) {
        GS_LOGI(LOG_MOD_DEVICE, "No suport related thread. \n");
        return -1;
    }
    mSchedCap = caps;
    if ((mSchedCap & IoctlDevice::kCapRtg) != 0) {
        mRtgSupported = true;
    }
    return 0;
}

int DeviceController::Reset(int domain)
{
    char buf[kReadBufSize] = {};
    int ret = mFdDevice.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, static_cast<unsigned>(domain));
    // An empty governor file is treated like a failed read, since 0 bytes say nothing about the
    // domain's state.
    if (ret <= 0) {
        return -1;
    }
    mFdDevice.Close(FdDevice::CPUDEV_GOV, static_cast<unsigned>(domain));
    if (std::strcmp(buf, "userspace") == 0) {
        UnlockCpuDomain(domain);
        GS_LOGE(LOG_MOD_DEVICE, "Prev Status Invalid, Reset Device Controller for domain %d", domain);
    }
    return 0;
}

void DeviceController::CommonReset()
{
    ReleaseBoostThreads();
    // The pipeline is cleared only while a render thread is registered.
    ResetPipelineTask();
    RetryFailedDestroys();
    // Has to stay behind ResetPipelineTask, which needs the render thread to be registered still.
    DestroyRelatedThread();
    ResetLatencyGpu();
    ResetClusterMinFreqs();
    QtiConfigureReset();
    FluxaFreqReset();
    // The values the library found, not fixed ones: a phone that booted with
    // other clamps or switch gets those back.
    RestoreFound(FdDevice::DEV_CPU_CTL_UCLAMP_MIN, mFoundUclampMin, "40");
    RestoreFound(FdDevice::DEV_CPU_CTL_UCLAMP_MAX, mFoundUclampMax, "95");
    RtgBindingCpusReset();
    ResetThreadFavorCore();
    {
        // The braces limit the lock to this one call. std::mutex is not recursive, so holding it
        // longer would block any later reset step that takes mMutex itself.
        std::lock_guard<std::mutex> lock(mMutex);
        ResetTaskSchedPoliciesLocked();
    }
    RestoreFound(FdDevice::DEV_VEZERAV_SYNC_FREQ, mFoundSyncFreq, "1");
    ResetDdrCeiling();
    ResetKeyThreadPriority();
    GS_LOGI(LOG_MOD_DEVICE, "resetSagt");
    mFdDevice.Write(FdDevice::DEV_SAGT_ON, std::string("0"));
    mFdDevice.Close(FdDevice::DEV_SAGT_ON);
    RestoreSagtParameters();
    FluxaResetAllEvents();
    ResetProcessVip();
    // A thread id may belong to another process by the time the game resumes.
    std::lock_guard<std::mutex> lock(mGameThreadsMutex);
    mGameThreads.clear();
}

int DeviceController::WriteKeepingFound(FdDevice::DeviceId id, const std::string& value, FoundText& found)
{
    // One mutex guards the FoundText records, and RestoreFound takes it too, so neither method may
    // call the other. Holding it across read, write and bookkeeping keeps a second writer from
    // recording our own value as the found one. With "20" in the file, writing 40 and then 60
    // keeps "20", because the second call skips the read.
    std::lock_guard<std::mutex> lock(mFoundMutex);
    std::string before;
    if (!found.kept) {
        char buf[kReadBufSize] = {};
        const int n = mFdDevice.Read(id, buf, sizeof(buf) - 1);
        if (n > 0) {
            before.assign(buf, static_cast<size_t>(n));
            const size_t end = before.find_last_not_of(" \t\r\n");
            // Drops the trailing newline and blanks, so "20\n" is kept as "20". Text made only of
            // blanks becomes empty, which RestoreFound answers with its fallback.
            before.erase(end == std::string::npos ? 0 : end + 1);
        }
    }
    const int ret = mFdDevice.Write(id, value);
    if (ret == 0 && !found.kept) {
        found.kept = true;
        found.text = std::move(before);
    }
    return ret;
}

void DeviceController::RestoreFound(FdDevice::DeviceId id, FoundText& found, const char* fallback)
{
    std::lock_guard<std::mutex> lock(mFoundMutex);
    // Nothing was written since the last reset, so the file is left alone and the fallback is not
    // used either.
    if (!found.kept) {
        return;
    }
    // A file that cannot take it now (gone for a while) keeps its debt for the next reset.
    if (mFdDevice.Write(id, found.text.empty() ? std::string(fallback) : found.text) == 0) {
        found = FoundText();
    }
}

// ---- Kernel commands forwarded unchanged ----

int DeviceController::GetSchedStat(int tid, IoctlDevice::SchedStat& stat) const
{
    // Results and return codes in this group pass straight through, without the logging that the
    // CPU queries below add on failure.
    return mIoctlDevice.GetSchedStat(tid, stat);
}

int DeviceController::GetIpaStat(IoctlDevice::IpaStat& stat) const
{
    return mIoctlDevice.GetIpaStat(stat);
}

int DeviceController::GetDdrBandwidth(IoctlDevice::DdrBandwidth& bw) const
{
    return mIoctlDevice.GetDdrBandwidth(bw);
}

int DeviceController::GetRelatedTid(int tid, IoctlDevice::RelatedTidInfo& info) const
{
    return mIoctlDevice.GetRelatedTid(tid, info);
}

int DeviceController::GetDevPower(unsigned dev, IoctlDevice::ThermalCdvPower& power) const
{
    return mIoctlDevice.GetDevPower(dev, power);
}

int DeviceController::GetGpuFenceData(IoctlDevice::GpuFence& fence) const
{
    return mIoctlDevice.GetGpuFenceData(fence);
}

int DeviceController::GetGpuBufferSize(int& blocks) const
{
    return mIoctlDevice.GetGpuBufferSize(blocks);
}

int DeviceController::GetFrameMsg(IoctlDevice::FrameMsg& msg) const
{
    return mIoctlDevice.GetFrameMsg(msg);
}

int DeviceController::GetDdrOtherVote(int& vote) const
{
    return mIoctlDevice.GetDdrOtherVote(vote);
}

int DeviceController::GetThreadYieldTime(int tid) const
{
    return mIoctlDevice.GetThreadYieldTime(tid);
}

// ---- CPU queries ----

bool DeviceController::ValidDomain(int domain) const
{
    return domain >= 0 && static_cast<size_t>(domain) < mCpuDomains.size();
}

int DeviceController::ReadCpuValue(FdDevice::CpuDeviceId id, int domain, int& value)
{
    if (domain < 0) {
        return -1;
    }
    char buf[kReadBufSize] = {};
    // Zero bytes count as failure as well, and value is then left untouched, so callers must test
    // the return code before using it.
    if (mFdDevice.Read(id, buf, sizeof(buf) - 1, static_cast<unsigned>(domain)) <= 0) {
        return -1;
    }
    value = devtext::Atoi(buf);
    return 0;
}

// A table shorter than the domain count, or a short row, reads as zeros.
int DeviceController::CpuOverride(int domain, size_t column) const
{
    if (domain < 0 || static_cast<size_t>(domain) >= mCpuOverrides.size()) {
        return 0;
    }
    // With the rows {0, 300} and {2800000}, domain 0 has no frequency override and domain 1 has no
    // capacity override; both cases return 0, which sends the caller on to the kernel value.
    const auto& row = mCpuOverrides[static_cast<size_t>(domain)];
    return column < row.size() ? row[column] : 0;
}

int DeviceController::GetScalingMaxFreq(int domain)
{
    int value = 0;
    if (ReadCpuValue(FdDevice::CPUDEV_SCALING_MAX_FREQ, domain, value) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get CPU scaling max freq failed!");
        return -1;
    }
    return value;
}

int DeviceController::GetCpuMaxFreq(int domain)
{
    int over = CpuOverride(domain, 0);
    if (over != 0) {
        return over;
    }
    // The cache size is checked besides the domain, because the cache was sized at construction
    // while the domain table is only referenced. A failed read stores nothing, so the next call
    // tries the file again; a value of 0 is also read again.
    bool cached = ValidDomain(domain) && static_cast<size_t>(domain) < mMaxFreqCache.size();
    if (cached && mMaxFreqCache[static_cast<size_t>(domain)] != 0) {
        return mMaxFreqCache[static_cast<size_t>(domain)];
    }
    int value = 0;
    if (ReadCpuValue(FdDevice::CPUDEV_MAX_FREQ, domain, value) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get CPU Max freq failed!");
        return -1;
    }
    if (cached) {
        mMaxFreqCache[static_cast<size_t>(domain)] = value;
    }
    return value;
}

int DeviceController::GetCpuCapacity(int domain)
{
    int over = CpuOverride(domain, 1);
    if (over != 0) {
        return over;
    }
    // Same scheme as GetCpuMaxFreq, with override column 1 and a cache of its own.
    bool cached = ValidDomain(domain) && static_cast<size_t>(domain) < mCapacityCache.size();
    if (cached && mCapacityCache[static_cast<size_t>(domain)] != 0) {
        return mCapacityCache[static_cast<size_t>(domain)];
    }
    int value = 0;
    if (ReadCpuValue(FdDevice::DEV_CPU_CAPACITY, domain, value) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get CPU scaling max freq failed!");
        return -1;
    }
    if (cached) {
        mCapacityCache[static_cast<size_t>(domain)] = value;
    }
    return value;
}

int DeviceController::GetCpuCurFreq(int domain)
{
    // Read from the kernel on every call, since the current frequency keeps changing and a cached
    // one would be stale.
    int value = 0;
    if (ReadCpuValue(FdDevice::CPUDEV_CUR_FREQ, domain, value) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get CPU Cur freq failed!");
        return -1;
    }
    return value;
}

int DeviceController::GetCpuOnline(int domain)
{
    int value = 0;
    if (ReadCpuValue(FdDevice::CPUDEV_CPU_ONLINE, domain, value) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get CPU online information failed!");
        return -1;
    }
    return value;
}

// ---- Parsing ----

int DeviceController::ConvertToIntArray(const std::string& text, int* out, int maxCount)
{
    if (out == nullptr) {
        return -1;
    }
    int stored = 0;
    size_t pos = 0;
    // Empty text gives 0 values, and a trailing comma adds none: "1,2," ends the loop with pos at
    // the text size and returns 2. An empty piece in the middle counts as 0, so "1,,2" stores
    // three values.
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        size_t end = comma == std::string::npos ? text.size() : comma;
        if (stored >= maxCount) {
            // The first maxCount values are already in out at this point, so after -1 the array
            // must not be taken as unchanged.
            return -1;
        }
        const std::string piece = text.substr(pos, end - pos);
        bool hex = piece.find("0x") != std::string::npos || piece.find("0X") != std::string::npos;
        // The bit pattern of a 32-bit hexadecimal code (0x80000000 and up) is kept.
        long long v = hex ? static_cast<long long>(std::strtoull(piece.c_str(), nullptr, 16))
                          : std::strtoll(piece.c_str(), nullptr, 10);
        // Going through uint32_t keeps the low 32 bits: 0x80000000 becomes -2147483648, and a
        // decimal -1 stays -1.
        out[stored++] = static_cast<int>(static_cast<uint32_t>(v));
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return stored;
}

void DeviceController::UnlimitFrequencyConfigure(bool& enabled, long& window, long& hold, int& threshold, int& count)
{
    enabled = false;
    int key = mTunable.GetIntParameter(E_IDX_UNLIMIT_FREQUENCY);
    // Key 0 only clears enabled; the other four outputs keep whatever the caller had in them.
    if (key == 0) {
        return;
    }
    const std::string text = TextMaps::Lookup(unlimitFrequency, key);
    int v[kUnlimitValues] = {0, 0, 0, 0, 0};
    int n = 0;
    size_t pos = 0;
    // Values beyond the fifth are ignored, and those missing from a short text stay 0.
    while (n < kUnlimitValues && pos < text.size()) {
        size_t comma = text.find(',', pos);
        size_t end = comma == std::string::npos ? text.size() : comma;
        v[n++] = devtext::Atoi(text.substr(pos, end - pos).c_str());
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    // The text order differs from the parameter order: "1,200,3,50,1000" means enabled, window
    // 200, count 3, threshold 50, hold 1000. A first value other than 1 disables the feature,
    // though the rest is still handed out.
    enabled = v[0] == 1;
    window = v[1];
    count = v[2];
    threshold = v[3];
    hold = v[4];
}
