// DDR readings and bandwidth vote, GPU frequency and hardware counters, and a
// few kernel feature switches.
#include <cerrno>
#include <cstring>
#include <string>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "device/device_text.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

// Turns text read from DDR nodes into numbers and sends DDR and GPU limits the other way through
// mFdDevice, while the GPU counters go through mIoctlDevice. Limits written with WriteKeepingFirst
// are undone by a reset method that calls RestoreFirst on the same device id. The counter methods
// share mGpuCounterMode: GpuCounterInit stores the mask once the driver has accepted it, and
// GetGpuCounterData refuses to work while it is 0. Several other methods do no device work and
// return a fixed result, so a return of 0 does not prove that a device was changed.
constexpr size_t kReadBufSize = 128;

}  // namespace

// ---- DDR ----

int DeviceController::GetDdrCurFreq(long& freq)
{
    // The buffer starts zeroed and the read leaves out its last byte, so the text is terminated
    // even when the reply fills it. The scanner gets only a pointer and has no other way to find
    // the end.
    char buf[kReadBufSize] = {};
    if (mFdDevice.Read(FdDevice::DEV_DDR_CUR_FREQ, buf, sizeof(buf) - 1) <= 0) {
        // An empty or failed read counts as success and leaves freq as the caller set it, so the
        // caller has to initialise it first.
        return 0;
    }
    const char* p = buf;
    int64_t value = 0;
    int ret = devtext::ScanInt64(&p, value);
    if (ret != 1) {
        GS_LOGE(LOG_MOD_DEVICE, "Sscanf_s DdrCurFreq failed: sscanfRet = %d\n", ret);
        mFdDevice.Close(FdDevice::DEV_DDR_CUR_FREQ);
        return -1;
    }
    freq = static_cast<long>(value);
    return 0;
}

int DeviceController::GetDdrCurBandWidth(int& bandwidth)
{
    // A device without this node reports success with bandwidth untouched; only text that does not
    // start with a number gives -1.
    if (!mFdDevice.IsConfigured(FdDevice::DEV_DDR_GET_BANDWIDTH)) {
        return 0;
    }
    char buf[kReadBufSize] = {};
    int n = mFdDevice.Read(FdDevice::DEV_DDR_GET_BANDWIDTH, buf, sizeof(buf) - 1);
    GS_LOGD(LOG_MOD_DEVICE, "Read DdrCurBandWidth ret = %d\n", n);
    if (n <= 0) {
        return 0;
    }
    const char* p = buf;
    int value = 0;
    int ret = devtext::ScanInt(&p, value);
    if (ret != 1) {
        GS_LOGE(LOG_MOD_DEVICE, "Sscanf_s DdrCurBandWidth failed: sscanfRet = %d\n", ret);
        mFdDevice.Close(FdDevice::DEV_DDR_GET_BANDWIDTH);
        return -1;
    }
    bandwidth = value;
    return 0;
}

int DeviceController::GetDdrFlux(IoctlDevice::DdrBandwidth& flux)
{
    char buf[kReadBufSize] = {};
    if (mFdDevice.Read(FdDevice::DEV_DDR_GET_CPU_FLUX, buf, sizeof(buf) - 1) <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get cpu bandwidth failed!");
        return -1;
    }
    // Three numbers; scanning stops at the first that cannot be read.
    int values[3] = {0, 0, 0};
    const char* p = buf;
    for (int& v : values) {
        if (devtext::ScanInt(&p, v) != 1) {
            break;
        }
    }
    // Only the first and third numbers enter the CPU figure. Readings of 100, 7 and 300 give (100
    // + 300) / 2 = 200, and the 7 is ignored.
    const int first = values[0];
    const int third = values[2];
    // The mean of two int values always fits an int; the sum is taken in 64 bits.
    flux.cpuFlux = static_cast<int64_t>(static_cast<int>((static_cast<int64_t>(first) + third) / 2));

    // The buffer is used a second time and must be cleared. Otherwise a short GPU reply would run
    // on into old CPU digits: "89" read over "1234567" would parse as 8934567.
    std::memset(buf, 0, sizeof(buf));
    // By now flux.cpuFlux has been written, so a return of -1 from here leaves flux half updated.
    if (mFdDevice.Read(FdDevice::DEV_DDR_GET_GPU_FLUX, buf, sizeof(buf) - 1) <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get gpu bandwidth failed!");
        return -1;
    }
    flux.gpuFlux = static_cast<int64_t>(devtext::Atoi(buf));
    GS_LOGD(LOG_MOD_DEVICE, "GetDdrFlux, cpu flux=%ld(%d %d), gpu flux=%ld", static_cast<long>(flux.cpuFlux), first,
            third, static_cast<long>(flux.gpuFlux));
    return 0;
}

int DeviceController::DoConfigBandWidth(int freq)
{
    int vote = 0;
    size_t index = 0;
    // mDdrFreq and mDdrBws are parallel tables joined by index. With frequencies {200, 400} and
    // votes {10, 20}, 400 stops at index 1 and votes 20, while 300 runs to index 2 and is refused
    // without a write.
    while (index < mDdrFreq.size() && mDdrFreq[index] != freq) {
        ++index;
    }
    // Frequency 0 withdraws the vote and is tested before the tables, so it works even when they
    // are empty.
    if (freq == 0) {
        vote = 0;
    } else if (index < mDdrFreq.size() && index < mDdrBws.size()) {
        vote = mDdrBws[index];
    } else {
        GS_LOGE(LOG_MOD_DEVICE, "Invalid freq = %d", freq);
        return -1;
    }
    int ret = mFdDevice.Write(FdDevice::DEV_DDR_BANDWIDTH, vote);
    GS_LOGD(LOG_MOD_DEVICE, "DoConfigBandWidth bandWidthVal=%d ret=%d", vote, ret);
    return ret;
}

int DeviceController::SetDdrFreq(int freq)
{
    GS_TRACE_INT("SetDdrFreq", freq);
    return 0;
}

int DeviceController::ResetDdrFreq()
{
    return 0;
}

void DeviceController::SetDdrLockMethod(bool method)
{
    mDdrLockMethod = method;
}

int DeviceController::EnableMemLatency(int domain)
{
    GS_LOGD(LOG_MOD_DEVICE, "EnableMemLatency doesn't support Tunewise. %d", domain);
    return -1;
}

int DeviceController::DisableMemLatency(int domain)
{
    GS_LOGD(LOG_MOD_DEVICE, "DisableMemLatency doesn't support Tunewise. %d", domain);
    return -1;
}

// ---- GPU ----

int DeviceController::SetGpuUserFreq(int freq)
{
    // With the tunable off nothing is written, yet the caller still sees success.
    if (!mTunable.GetBoolParameter(E_IDX_GPU_AI_ENABLE)) {
        return 0;
    }
    // Six zeros appended to the text multiply the value by a million without any integer overflow:
    // 500 is written as "500000000".
    return mFdDevice.WriteKeepingFirst(FdDevice::DEV_GPU_USER_FREQ, std::to_string(freq) + "000000");
}

int DeviceController::SetDdrCeiling(int freqKhz)
{
    GS_TRACE_INT("DdrCeiling", freqKhz);
    return mFdDevice.WriteKeepingFirst(FdDevice::DEV_DDR_MAX_FREQ, std::to_string(freqKhz));
}

void DeviceController::ResetDdrCeiling()
{
    if (mFdDevice.RestoreFirst(FdDevice::DEV_DDR_MAX_FREQ) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Reset ddr ceiling failed");
    }
}

void DeviceController::ResetGpuUserFreq()
{
    if (mFdDevice.RestoreFirst(FdDevice::DEV_GPU_USER_FREQ) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Reset gpu user freq failed");
    }
}

int DeviceController::GpuCounterInit(IoctlDevice::GpuCounterSetup& setup)
{
    if (!Platform::mGpuAIEnable) {
        return 0;
    }
    if (setup.feMask == 0) {
        GS_LOGI(LOG_MOD_DEVICE, "Reset Gpu default dvfs");
    }
    // Asking for the mask already in force ends here without touching the driver. The comparison
    // uses the same signed cast as the assignment below, so masks with the top bit set still
    // match.
    if (static_cast<int32_t>(setup.feMask) == mGpuCounterMode) {
        GS_LOGI(LOG_MOD_DEVICE, "GpuCounter have initialized");
        return 0;
    }
    // Clearing errno keeps the message below from showing the error of some earlier call if this
    // one fails without setting it.
    errno = 0;
    if (mIoctlDevice.GpuCounterInit(setup) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "GpuCounterInit failed, errno = %d (%s)", err, std::strerror(err));
        return -1;
    }
    // The mode is stored only after the driver has accepted the mask, so a failed attempt can be
    // repeated with the same mask.
    mGpuCounterMode = static_cast<int32_t>(setup.feMask);
    if (setup.feMask == 0) {
        // The driver takes its DVFS back and forgets the request of ours.
        mFdDevice.ForgetFirst(FdDevice::DEV_GPU_USER_FREQ);
    }
    return 0;
}

int DeviceController::GetGpuCounterData() const
{
    if (mGpuCounterMode == 0) {
        GS_LOGE(LOG_MOD_DEVICE, "GpuCounter have null");
        return -1;
    }
    return mIoctlDevice.GetGpuCounterData();
}

int DeviceController::GetGpuData(IoctlDevice::GpuData& data) const
{
    GS_TRACE_SCOPE("GetGpuData");
    return mIoctlDevice.GetGpuData(data);
}

int DeviceController::SetGpuMinFreq(int freq)
{
    GS_LOGD(LOG_MOD_DEVICE, "SetGpuMinFreq doesn't support Tunewise. %d", freq);
    return -1;
}

void DeviceController::ResetGpuMinFreq()
{
    GS_LOGD(LOG_MOD_DEVICE, "ResetGpuMinFreq doesn't support Tunewise.");
}

void DeviceController::SetLatencyGpu()
{
    GS_LOGD(LOG_MOD_DEVICE, "SetLatencyGpu doesn't support Tunewise.");
}

void DeviceController::ResetLatencyGpu()
{
    GS_LOGD(LOG_MOD_DEVICE, "ResetLatencyGpu doesn't support Tunewise.");
}

// ---- Kernel features ----

int DeviceController::EnableL3Exclusive()
{
    return mFdDevice.Write(FdDevice::DEV_L3_EXCLUSIVE, std::string("1"));
}

int DeviceController::DisableL3Exclusive()
{
    return mFdDevice.Write(FdDevice::DEV_L3_EXCLUSIVE, std::string("0"));
}

int DeviceController::SetVEZeravCtrlFreq(int freq)
{
    return mFdDevice.Write(FdDevice::DEV_VEZERAV_CTRL_FREQ, std::to_string(freq));
}

int DeviceController::SetVEZeravSyncFreqForTcore(int freq)
{
    // Takes the path that also passes mFoundSyncFreq along, whereas SetVEZeravCtrlFreq writes its
    // node and keeps nothing.
    return WriteKeepingFound(FdDevice::DEV_VEZERAV_SYNC_FREQ, std::to_string(freq), mFoundSyncFreq);
}

int DeviceController::SetPredlEnable(bool enable)
{
    (void)enable;
    return 0;
}

int DeviceController::SetPredlWindowSize(int size)
{
    (void)size;
    return 0;
}
