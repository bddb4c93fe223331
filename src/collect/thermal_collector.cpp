/*
 * Polls the device for the current CPU frequency of each covered domain and keeps the answers for
 * the getters. UpdateData stores whatever the device returns and reports success regardless, so
 * callers must judge the values themselves.
 */
#include "collect/thermal_collector.h"

#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

// Sized by VALUE_COUNT, not FREQ_DOMAINS, so indices 3 to 5 are valid and read as 0.
ThermalCollector::ThermalCollector(DeviceController& device) : mValues(VALUE_COUNT, 0), mDeviceController(device) {}

long ThermalCollector::GetData(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mValues.size()) {
        GS_LOGE(LOG_MOD_DEVICE, "invalid parameter, get thermcal data failed!");
        return 0;
    }
    return mValues[static_cast<size_t>(index)];
}

const std::vector<long>& ThermalCollector::GetAllData() const
{
    return mValues;
}

int ThermalCollector::UpdateData()
{
    GS_TRACE_SCOPE("ThermalCollectorUpdate");
    for (int d = 0; d < FREQ_DOMAINS; ++d) {
        mValues[static_cast<size_t>(d)] = mDeviceController.GetCpuCurFreq(d);
    }
    GS_LOGD(LOG_MOD_DEVICE, "GetCpuCurFreq %d %d %d", static_cast<int>(mValues[0]), static_cast<int>(mValues[1]),
            static_cast<int>(mValues[2]));
    return 0;
}
