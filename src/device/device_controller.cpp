#include "device/device_controller.h"

#include <utility>

#include "config/platform.h"
#include "config/tunable.h"

// The operations below do not touch the device yet; each reports success.

DeviceController::DeviceController(Platform& platform, Tunable& tunable, std::vector<std::vector<int>> cpuOverrides)
    : mTunable(tunable), mCpuOverrides(std::move(cpuOverrides))
{
    (void)platform;
}

DeviceController::~DeviceController() = default;

int DeviceController::Init()
{
    return 0;
}

void DeviceController::CommonReset() {}

int DeviceController::LockCpuDomain(int domain)
{
    (void)domain;
    return 0;
}

int DeviceController::UnlockCpuDomain(int domain)
{
    (void)domain;
    return 0;
}

void DeviceController::UnlimitFrequencyConfigure(bool& enabled, long& window, long& hold, int& threshold, int& count)
{
    (void)enabled;
    (void)window;
    (void)hold;
    (void)threshold;
    (void)count;
}

int DeviceController::EnableMemLatency(int domain)
{
    (void)domain;
    return 0;
}

int DeviceController::DisableMemLatency(int domain)
{
    (void)domain;
    return 0;
}

int DeviceController::SetVEZeravCtrlFreq(int freq)
{
    (void)freq;
    return 0;
}

int DeviceController::SetVEZeravSyncFreqForTcore(int freq)
{
    (void)freq;
    return 0;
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

int DeviceController::InitRenderPid(int tid)
{
    (void)tid;
    return 0;
}

int DeviceController::ResetTaskFreqWithTid(int tid)
{
    (void)tid;
    return 0;
}

void DeviceController::RtgBindingCpus(int pid)
{
    (void)pid;
}

void DeviceController::ProcessAffinitySet(int pid)
{
    (void)pid;
}

int DeviceController::SetCpuCtlUclamp(int min, int max)
{
    (void)min;
    (void)max;
    return 0;
}

int DeviceController::SetVipNode(int tid, unsigned prio)
{
    (void)tid;
    (void)prio;
    return 0;
}

void DeviceController::SetSagtEnable(int pid, int fps)
{
    (void)pid;
    (void)fps;
}

void DeviceController::SetPerfLock(int* list, int count, bool enable, int slot)
{
    (void)list;
    (void)count;
    (void)enable;
    (void)slot;
}

void DeviceController::SetSchedBoost(std::string list, bool enable)
{
    (void)list;
    (void)enable;
}

void DeviceController::SetQtiParameter() {}

void DeviceController::SetUclampFreqCtl(int enable)
{
    (void)enable;
}

void DeviceController::FluxaSetEvent(int id)
{
    (void)id;
}

void DeviceController::FluxaResetEvent(int id)
{
    (void)id;
}

void DeviceController::FluxaFreqLimit() {}

void DeviceController::FluxaFreqReset() {}

int DeviceController::GetFavorCoreInfo(int pid)
{
    (void)pid;
    return 0;
}

int DeviceController::GetTaskSchedAttr(int pid)
{
    (void)pid;
    return 0;
}
