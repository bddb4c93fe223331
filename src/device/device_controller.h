// The one way the scheduler acts on the device: CPU domains and frequencies,
// DDR, GPU, thread placement and the vendor performance services.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/ioctl_device.h"

class Platform;
class Tunable;

class DeviceController {
public:
    // cpuOverrides: one row per CPU domain, {maximum frequency kHz, capacity}; 0 = read from the kernel.
    DeviceController(Platform& platform, Tunable& tunable, std::vector<std::vector<int>> cpuOverrides);
    ~DeviceController();

    DeviceController(const DeviceController&) = delete;
    DeviceController& operator=(const DeviceController&) = delete;

    int Init();
    void CommonReset();

    // CPU domain control.
    int LockCpuDomain(int domain);
    int UnlockCpuDomain(int domain);
    int GetCpuOnline(int domain);

    // Unlimit-frequency configuration: enabled, window, hold time, threshold, count.
    void UnlimitFrequencyConfigure(bool& enabled, long& window, long& hold, int& threshold, int& count);

    // DDR, GPU, memory latency and kernel features.
    int EnableMemLatency(int domain);
    int DisableMemLatency(int domain);
    int SetVEZeravCtrlFreq(int freq);
    int SetVEZeravSyncFreqForTcore(int freq);
    int SetPredlEnable(bool enable);
    int SetPredlWindowSize(int size);

    // Thread placement.
    int InitRenderPid(int tid);
    int ResetTaskFreqWithTid(int tid);
    void RtgBindingCpus(int pid);
    void ProcessAffinitySet(int pid);
    int SetCpuCtlUclamp(int min, int max);
    int SetVipNode(int tid, unsigned prio);
    void SetSagtEnable(int pid, int fps);

    // Vendor performance services.
    void SetPerfLock(int* list, int count, bool enable, int slot);
    void SetSchedBoost(std::string list, bool enable);
    void SetQtiParameter();
    void SetUclampFreqCtl(int enable);
    void FluxaSetEvent(int id);
    void FluxaResetEvent(int id);
    void FluxaFreqLimit();
    void FluxaFreqReset();

    // Named-thread placement.
    int GetFavorCoreInfo(int pid);
    int GetTaskSchedAttr(int pid);

    // Kernel queries of the collectors and the thread boost of the frame monitor
    // (device_controller_pending.cpp).
    int GetCpuCurFreq(int domain);
    int GetSchedStat(int tid, IoctlDevice::SchedStat& stat);
    int GetDdrFlux(IoctlDevice::DdrBandwidth& flux);
    int GetGpuBufferSize(int& blocks);
    int GpuCounterInit(IoctlDevice::GpuCounterSetup& setup);
    int GetGpuCounterData();
    void BoostAllThreads();

private:
    struct PendingDevices;
    struct PendingDevicesDeleter {
        void operator()(PendingDevices* devices) const;
    };
    PendingDevices& Devices();
    std::unique_ptr<PendingDevices, PendingDevicesDeleter> mPendingDevices;

    Tunable& mTunable;
    std::vector<std::vector<int>> mCpuOverrides;
};
