// Kernel queries that the collectors and the frame monitor rely on, reached
// through the device file table and the ioctl channel, which open on first use.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/platform.h"
#include "device/device_controller.h"
#include "device/fd_device.h"
#include "device/ioctl_device.h"
#include "platform/sched_log.h"

namespace {

// Answers queries through one PendingDevices object, which Devices() creates and then hands out
// again on later calls. Values from device files arrive as text and are parsed here, while ioctl
// queries fill the caller's struct. The counter mode stored beside the handles ties two calls
// together: GetGpuCounterData refuses to work until GpuCounterInit has succeeded with a non-zero
// mask.
constexpr size_t kReadBufLen = 128;

}  // namespace

// These handles are separate from mFdDevice and mIoctlDevice, which the placement and naming code
// uses.
struct DeviceController::PendingDevices {
    FdDevice fd;
    IoctlDevice ioctl;
    uint32_t gpuCounterMode = 0;
};

// The deleter is defined here because the struct is complete only here; a delete elsewhere would
// see an incomplete type.
void DeviceController::PendingDevicesDeleter::operator()(PendingDevices* devices) const
{
    delete devices;
}

DeviceController::PendingDevices& DeviceController::Devices()
{
    if (!mPendingDevices) {
        mPendingDevices.reset(new PendingDevices());
        std::vector<unsigned> firstCpus;
        for (const auto& d : Platform::mCpuDomains) {
            // A domain without CPUs still adds an entry, CPU 0, so that positions in the list
            // match domain numbers. Domains 0-3 and 4-7 give 0 and 4. The list is built once, so
            // Platform::mCpuDomains must be filled before the first query.
            firstCpus.push_back(d.cpuIds.empty() ? 0u : static_cast<unsigned>(d.cpuIds[0]));
        }
        mPendingDevices->fd.Init(firstCpus);
        mPendingDevices->ioctl.Init();
    }
    return *mPendingDevices;
}

int DeviceController::GetCpuCurFreq(int domain)
{
    char buf[kReadBufLen] = {};
    // The sign test comes first because the cast would turn -1 into a huge index; it also keeps a
    // bad domain from opening the devices.
    if (domain < 0 || Devices().fd.Read(FdDevice::CPUDEV_CUR_FREQ, buf, sizeof(buf) - 1,
                                        static_cast<unsigned>(domain)) <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get CPU Cur freq failed!");
        return -1;
    }
    return atoi(buf);
}

int DeviceController::GetCpuOnline(int domain)
{
    char buf[kReadBufLen] = {};
    if (domain < 0 || Devices().fd.Read(FdDevice::CPUDEV_CPU_ONLINE, buf, sizeof(buf) - 1,
                                        static_cast<unsigned>(domain)) <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get CPU online information failed!");
        return -1;
    }
    return atoi(buf);
}

int DeviceController::GetSchedStat(int tid, IoctlDevice::SchedStat& stat)
{
    stat.tid = tid;
    return Devices().ioctl.GetSchedStat(tid, stat);
}

int DeviceController::GetDdrFlux(IoctlDevice::DdrBandwidth& flux)
{
    FdDevice& fds = Devices().fd;
    char buf[kReadBufLen] = {};
    if (fds.Read(FdDevice::DEV_DDR_GET_CPU_FLUX, buf, sizeof(buf) - 1) <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get cpu bandwidth failed!");
        return -1;
    }
    int first = 0;
    int second = 0;
    int third = 0;
    (void)sscanf(buf, "%d %d %d", &first, &second, &third);
    // The second number is parsed just to reach the third: "100 50 300" gives (100 + 300) / 2 =
    // 200. Numbers absent from the reply count as 0.
    flux.cpuFlux = static_cast<int64_t>((first + third) / 2);
    // Without the clearing, a shorter second reply would keep old digits: "35" read over "1200"
    // would parse as 3500.
    memset(buf, 0, sizeof(buf));
    if (fds.Read(FdDevice::DEV_DDR_GET_GPU_FLUX, buf, sizeof(buf) - 1) <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Get gpu bandwidth failed!");
        return -1;
    }
    flux.gpuFlux = static_cast<int64_t>(atoi(buf));
    GS_LOGD(LOG_MOD_DEVICE, "GetDdrFlux, cpu flux=%ld(%d %d), gpu flux=%ld", static_cast<long>(flux.cpuFlux), first,
            third, static_cast<long>(flux.gpuFlux));
    return 0;
}

int DeviceController::GetGpuBufferSize(int& blocks)
{
    return Devices().ioctl.GetGpuBufferSize(blocks);
}

int DeviceController::GpuCounterInit(IoctlDevice::GpuCounterSetup& setup)
{
    if (!Platform::mGpuAIEnable) {
        return 0;
    }
    PendingDevices& devices = Devices();
    if (setup.feMask == 0) {
        GS_LOGI(LOG_MOD_DEVICE, "Reset Gpu default dvfs");
    }
    if (setup.feMask == devices.gpuCounterMode) {
        GS_LOGI(LOG_MOD_DEVICE, "GpuCounter have initialized");
        return 0;
    }
    if (devices.ioctl.GpuCounterInit(setup) != 0) {
        const int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "GpuCounterInit failed, errno = %d (%s)", err, strerror(err));
        return -1;
    }
    // The mask is stored only after success, so a failed setup can be tried again with the same
    // mask.
    devices.gpuCounterMode = setup.feMask;
    return 0;
}

int DeviceController::GetGpuCounterData()
{
    PendingDevices& devices = Devices();
    if (devices.gpuCounterMode == 0) {
        GS_LOGE(LOG_MOD_DEVICE, "GpuCounter have null");
        return -1;
    }
    return devices.ioctl.GetGpuCounterData();
}

void DeviceController::BoostAllThreads()
{
    GS_LOGD(LOG_MOD_DEVICE, "BoostAllThreads doesn't support Tunewise.");
}
