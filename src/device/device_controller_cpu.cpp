// CPU domain control and CPU frequency requests.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

// The longest text, eight hexadecimal digits, the bar, an eleven-character tid and the terminator,
// takes 21 bytes.
constexpr size_t kAffinityBufSize = 32;

using FreqMap = std::map<int, int>;

// Per SoC model: a chosen frequency (kHz) -> the limit of the biggest domain (kHz).
const std::map<std::string, FreqMap>& BigCoreLimitTable()
{
    // Built once, on the first call, and handed out by reference afterwards. Keys are matched
    // exactly, so an entry has to use the very frequency the caller will pass. No limit may be 0,
    // because BigCoreLimit returns 0 for "no entry".
    static const std::map<std::string, FreqMap> table = {
        {"SM8450",
         {{633600, 806400},   {768000, 940800},   {883200, 1056000},  {998400, 1286400},  {1113600, 1401600},
          {1209600, 1497600}, {1324800, 1056000}, {1440000, 1843200}, {1555200, 1958400}, {1651200, 2054400},
          {1766400, 2169600}, {1881600, 2169600}, {1996800, 2515200}, {2112000, 2630400}, {2227200, 2726400},
          {2342400, 2841600}, {2419200, 2841600}}},
        {"SM8475",
         {{633600, 787200},   {768000, 921600},   {883200, 1171200},  {998400, 1401600},  {1113600, 1401600},
          {1209600, 1536000}, {1324800, 1651200}, {1440000, 1766400}, {1555200, 1881600}, {1651200, 1996800},
          {1766400, 2131200}, {1881600, 2246400}, {1996800, 2361600}, {2112000, 2476800}, {2227200, 2592000},
          {2342400, 2707200}, {2457600, 2822400}, {2496000, 2822400}, {2572800, 2918400}, {2649600, 2918400},
          {2745600, 2995200}}},
        {"SM8550",
         {{499200, 729600},   {614400, 864000},   {729600, 1132800},  {844800, 1248000},  {940800, 1363200},
          {1056000, 1478400}, {1171200, 1593600}, {1286400, 1708800}, {1401600, 1843200}, {1536000, 1977600},
          {1651200, 2092800}, {1785600, 2227200}, {1920000, 2342400}, {2054400, 2476800}, {2188800, 2592000},
          {2323200, 2726400}, {2457600, 2841600}, {2592000, 2956800}, {2707200, 2956800}, {2803200, 2956800}}},
        {"SM7450",
         {{652800, 768000},
          {940800, 1094400},
          {1132800, 1401600},
          {1382400, 1766400},
          {1555200, 1977600},
          {1651200, 1977600},
          {1804800, 2169600},
          {2054400, 2400000},
          {2208000, 2400000},
          {2361600, 2400000}}},
        {"SM7550",
         {{499200, 499200},
          {652800, 652800},
          {940800, 940800},
          {1113600, 1171200},
          {1267200, 1267200},
          {1401600, 1401600},
          {1516800, 1516800},
          {1651200, 1651200},
          {1804800, 1804800},
          {2054400, 2112000},
          {2208000, 2284800},
          {2400000, 2592000}}},
        {"SM8650",
         {{499200, 480000},   {614400, 576000},   {729600, 672000},   {844800, 902400},   {960000, 902400},
          {1075200, 1017600}, {1190400, 1248000}, {1286400, 1363200}, {1401600, 1478400}, {1497600, 1593600},
          {1612800, 1708800}, {1708800, 1824000}, {1824000, 1939200}, {1920000, 2112000}, {2035200, 2246400},
          {2131200, 2304000}, {2188800, 2380800}, {2246400, 2438400}, {2323200, 2496000}, {2380800, 2553600},
          {2438400, 2630400}, {2515200, 2688000}, {2572800, 2688000}, {2630400, 2745600}, {2707200, 2803200},
          {2764800, 2880000}, {2841600, 2937600}, {2899200, 2995200}, {2956800, 2995200}}},
    };
    return table;
}

int BigCoreLimit(const std::string& socModel, int freq)
{
    const auto& table = BigCoreLimitTable();
    auto soc = table.find(socModel);
    if (soc == table.end()) {
        return 0;
    }
    // No rounding to a neighbour: on SM8450, 998400 gives 1286400, but 1000000 lies between two
    // keys and gives 0, the same answer as for an unknown SoC model.
    auto it = soc->second.find(freq);
    return it == soc->second.end() ? 0 : it->second;
}

}  // namespace

// ---- Operations this kernel does not offer: they only log ----

int DeviceController::LockCpuDomain(int domain)
{
    GS_LOGD(LOG_MOD_DEVICE, "SuspendGovernor doesn't support Tunewise. %d %d", 1, domain);
    return -1;
}

int DeviceController::UnlockCpuDomain(int domain)
{
    // The extra message is for the last domain only, the same one for which AllowCpuIsolation
    // reports failure.
    if (!mCpuDomains.empty() && domain == static_cast<int>(mCpuDomains.size()) - 1) {
        GS_LOGD(LOG_MOD_DEVICE, "AllowCpuIsolation doesn't support Tunewise. %d %d", 1, domain);
    }
    GS_LOGD(LOG_MOD_DEVICE, "SuspendGovernor doesn't support Tunewise. %d %d", 0, domain);
    return -1;
}

int DeviceController::AllowCpuIsolation(bool allow, int domain)
{
    // Only the last domain gets -1; for another domain the call returns 0 without doing anything.
    if (!mCpuDomains.empty() && domain == static_cast<int>(mCpuDomains.size()) - 1) {
        GS_LOGD(LOG_MOD_DEVICE, "AllowCpuIsolation doesn't support Tunewise. %d %d", allow ? 1 : 0, domain);
        return -1;
    }
    return 0;
}

int DeviceController::SuspendGovernor(bool suspend, int domain)
{
    GS_LOGD(LOG_MOD_DEVICE, "SuspendGovernor doesn't support Tunewise. %d %d", suspend ? 1 : 0, domain);
    return -1;
}

int DeviceController::SetCpuMinFreq(int domain, int freq)
{
    GS_LOGD(LOG_MOD_DEVICE, "SetCpuMinFreq doesn't support Tunewise. %d %d", domain, freq);
    return -1;
}

void DeviceController::ResetCpuMinFreq(int domain)
{
    GS_LOGD(LOG_MOD_DEVICE, "ResetCpuMinFreq doesn't support Tunewise. %d", domain);
}

// ---- Affinity node ----

int DeviceController::StrictSetCpuDomain(int tid, int domain)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    // On this CPU layout one thread at a time may be bound, and the super thread goes before the
    // render thread. With render tid 100 and no super tid, thread 200 is refused. Once 200 is the
    // super tid, its request first releases 100 and then binds 200, and from then on 100 is
    // refused. With neither registered, any game thread may be bound.
    if (Platform::mIsOneBigCoreCpuArc) {
        if (mSuperTid != 0 && mSuperTid != tid) {
            GS_LOGD(LOG_MOD_DEVICE, "This thread(%d) can not be binded because SUPER tid(%d) has been bound. \n", tid,
                    mSuperTid);
            return -1;
        }
        if (mSuperTid != 0 && mSuperTid == tid) {
            // The render thread may still be bound from before the super thread was named, so its
            // mask is widened first; otherwise both could stay confined to the same CPUs.
            StrictResetCpuDomain(mRenderTid);
        } else if (mSuperTid == 0 && mRenderTid != 0 && mRenderTid != tid) {
            GS_LOGD(LOG_MOD_DEVICE, "This thread(%d) can not be binded because RENDER tid(%d) has been bound. \n",
                    tid, mRenderTid);
            return -1;
        }
    }
    if (!ValidDomain(domain)) {
        GS_LOGE(LOG_MOD_DEVICE, "SetCpuDomain fail, domain = %d", domain);
        return -1;
    }
    char buf[kAffinityBufSize] = {};
    // The node takes the mask in hexadecimal without a prefix, then the thread id: mask 0xf0 and
    // tid 1234 give "f0|1234".
    std::snprintf(buf, sizeof(buf), "%x|%d", mCpuDomains[static_cast<size_t>(domain)].cpuMask, tid);
    if (mFdDevice.Write(FdDevice::DEV_CPU_AFFINITY, std::string(buf)) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "SetCpuDomain fail, buf = %s", buf);
        return -1;
    }
    return 0;
}

int DeviceController::StrictResetCpuDomain(int tid)
{
    // The mask ff allows CPUs 0 to 7. There is no game-thread check here, unlike in
    // StrictSetCpuDomain, so a release is not refused on that ground.
    const std::string text = "ff|" + std::to_string(tid);
    if (mFdDevice.Write(FdDevice::DEV_CPU_AFFINITY, text) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Reset cpu domain fail, bufStr = %s", text.c_str());
        return -1;
    }
    return 0;
}

int DeviceController::SetCpuHighDomain(int tid)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    // The mask joins every domain except the first and is worked out once, then reused from
    // mHighDomainMask. Domains with masks 0x0f, 0x70 and 0x80 give 0xf0. The super and render
    // thread rules of StrictSetCpuDomain do not apply to this wider mask.
    if (mHighDomainMask == 0 && mCpuDomains.size() > 1) {
        for (size_t d = 1; d < mCpuDomains.size(); ++d) {
            mHighDomainMask |= mCpuDomains[d].cpuMask;
        }
    }
    char buf[kAffinityBufSize] = {};
    std::snprintf(buf, sizeof(buf), "%x|%d", mHighDomainMask, tid);
    if (mFdDevice.Write(FdDevice::DEV_CPU_AFFINITY, std::string(buf)) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "SetCpuHighDomain fail, buf = %s", buf);
        return -1;
    }
    return 0;
}

void DeviceController::ModifyGovernorParms(int domain)
{
    if (domain < 0) {
        GS_LOGE(LOG_MOD_DEVICE, "ModifyGovernorParams fail");
        return;
    }
    const unsigned d = static_cast<unsigned>(domain);
    bool failed = false;
    // Using |= rather than || makes all five writes happen even after one fails, so a governor
    // lacking one file still gets the others. Any failure leads to a single message at the end.
    failed |= mFdDevice.Write(FdDevice::CPUDEV_GOV_TARGET_LOADS, std::string("96"), d) != 0;
    failed |= mFdDevice.Write(FdDevice::CPUDEV_GOV_ABOVE_HISPEED_DELAY, std::string("0"), d) != 0;
    failed |= mFdDevice.Write(FdDevice::CPUDEV_GOV_MIN_SAMPLE, std::string("0"), d) != 0;
    failed |= mFdDevice.Write(FdDevice::CPUDEV_GOV_HISPEED_LOAD, std::string("110"), d) != 0;
    failed |= mFdDevice.Write(FdDevice::CPUDEV_GOV_FREQ_REPORT_POLICY, std::string("24"), d) != 0;
    if (failed) {
        GS_LOGE(LOG_MOD_DEVICE, "ModifyGovernorParams fail");
    }
}

// ---- CPU frequency ----

int DeviceController::SetDomainCpuFreq(int domain, int freq, int tid)
{
    if (mPlatformName == "mtk") {
        // The request here is made for the thread, and the domain only decides whether it is sent.
        // Support is known only after Init has read the capabilities; before that the request is
        // dropped.
        if (ValidDomain(domain) && mRtgSupported) {
            GS_TRACE_INT("SetCpuFreqWithRTG", freq);
            mIoctlDevice.SetCpuFreqWithRTG(tid, freq);
        }
    } else if (mPlatformName == "lahaina" || mPlatformName == "yupik") {
        if (ValidDomain(domain)) {
            GS_TRACE_INT("SetCpuFreq", freq);
            const int ret = mIoctlDevice.SetClusterMinFreq(domain, freq, tid);
            // A nonzero request is recorded even when the ioctl reports failure, so the reset will
            // send a 0 for it in any case. The entry goes away only once the kernel accepts the
            // withdrawal. Calling with domain 2, 1800000 and tid 500 keeps the pair (2, 500);
            // raising the frequency later adds no second pair, and a successful 0 removes it.
            if (freq != 0) {
                mClusterMinRequests.insert({domain, tid});
            } else if (ret == 0) {
                mClusterMinRequests.erase({domain, tid});
            }
        }
    } else {
        SetDomainCpuFreqWithClusterWalt(domain, freq, tid);
    }
    return 0;
}

void DeviceController::ResetClusterMinFreqs()
{
    // One the kernel refused to withdraw is tried again at the next reset.
    for (auto it = mClusterMinRequests.begin(); it != mClusterMinRequests.end();) {
        if (mIoctlDevice.SetClusterMinFreq(it->first, 0, it->second) == 0) {
            // Erasing invalidates the current iterator, so the loop continues from the one that
            // erase returns.
            it = mClusterMinRequests.erase(it);
        } else {
            ++it;
        }
    }
}

int DeviceController::SetDomainCpuFreqWithRTG(int domain, int freq, int tid)
{
    if (!ValidDomain(domain)) {
        return -1;
    }
    // A kernel without related-thread groups yields 0, not -1, so a return of 0 does not prove
    // that a frequency was requested.
    if (!mRtgSupported) {
        return 0;
    }
    GS_TRACE_INT("SetCpuFreqWithRTG", freq);
    return mIoctlDevice.SetCpuFreqWithRTG(tid, freq);
}

int DeviceController::SetDomainCpuFreqWithCluster(int domain, int freq, int tid)
{
    if (!ValidDomain(domain)) {
        return -1;
    }
    GS_TRACE_INT("SetCpuFreq", freq);
    // Sends the same command as the lahaina and yupik branch of SetDomainCpuFreq but does not
    // record it in mClusterMinRequests. The caller therefore has to withdraw the request itself by
    // sending freq 0 with the same domain and tid.
    return mIoctlDevice.SetClusterMinFreq(domain, freq, tid);
}

int DeviceController::SetDomainCpuFreqWithClusterWalt(int domain, int freq, int tid)
{
    (void)tid;
    if (!ValidDomain(domain)) {
        return -1;
    }
    GS_TRACE_INT("SetCpuFreq", freq);
    // The file is chosen by domain alone, so requests from different threads are not kept apart,
    // and the caller has to settle which frequency the domain should get.
    int ret = mFdDevice.Write(FdDevice::CPUDEV_GOV_VEZERAV_FREQ, std::to_string(freq), static_cast<unsigned>(domain));
    if (ret != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "SetDomainCpuFreqWithClusterWalt fail");
    }
    return ret;
}

void DeviceController::BigCpuFreqLimit(int freq)
{
    // Repeats of the same frequency stop here, before mFreqLimits is looked at, so a changed cap
    // has no effect until another frequency arrives. The key starts at 0, so a first call with 0
    // does nothing.
    if (freq == mLastBigLimitKey) {
        return;
    }
    // Stored before the lookup, so a frequency missing from the table is logged once and not on
    // every repeat. The limit sent earlier is not withdrawn in that case.
    mLastBigLimitKey = freq;
    int limit = BigCoreLimit(mSocModel, freq);
    if (limit == 0) {
        GS_LOGE(LOG_MOD_DEVICE, "no such frequecy!");
        return;
    }
    // The size test keeps the index size - 1 inside mFreqLimits: an empty table would wrap around,
    // and more than 64 domains would run past the end. The last domain's own limit then acts as a
    // cap, with 0 meaning none. On SM8550, 2054400 looks up 2476800; a cap of 2300000 lowers that
    // to 2300000, while a cap of 2600000 leaves it alone.
    if (!mCpuDomains.empty() && mCpuDomains.size() <= static_cast<size_t>(kMaxIntArray)) {
        int last = mFreqLimits[mCpuDomains.size() - 1];
        if (last != 0 && limit > last) {
            limit = last;
        }
    }
    GS_TRACE_INT("SyncBigCpuFreq", limit);
    SendBigFreqLimit(limit);
    // Unknown frequencies return earlier, so the flag is raised only when a limit has been handed
    // to SendBigFreqLimit.
    mBigLimitInForce = true;
}
