/*
 * Serves the latest DDR traffic figures from memory. UpdateData asks the device for both fluxes
 * and stores them scaled, and the getters only read what the last successful update left, or zeros
 * before it.
 */
#include "collect/ddr_bandwidth_collector.h"

#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

DdrBandwidthCollector::DdrBandwidthCollector(DeviceController& device) : mValues(3, 0), mDeviceController(device) {}

long DdrBandwidthCollector::GetData(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mValues.size()) {
        GS_LOGE(LOG_MOD_DEVICE, "Invalid parameter, get bandwidth data failed!");
        return 0;
    }
    return mValues[static_cast<size_t>(index)];
}

const std::vector<long>& DdrBandwidthCollector::GetAllData() const
{
    return mValues;
}

int DdrBandwidthCollector::UpdateData()
{
    GS_TRACE_SCOPE("DdrCollectorUpdate");
    IoctlDevice::DdrBandwidth flux{};
    // A failed query returns before any slot is written, so the previous three figures stay
    // together.
    if (mDeviceController.GetDdrFlux(flux) != 0) {
        return -1;
    }
    // With FLUX_SCALE 16, fluxes of 10 and 5 are stored as 160 and 80, giving a total of 240.
    mValues[CPU_FLUX] = static_cast<long>(flux.cpuFlux) * FLUX_SCALE;
    mValues[GPU_FLUX] = static_cast<long>(flux.gpuFlux) * FLUX_SCALE;
    mValues[TOTAL_FLUX] = mValues[CPU_FLUX] + mValues[GPU_FLUX];
    return 0;
}
