// The current frequencies of the first three CPU domains.
#pragma once

#include <vector>

#include "collect/collector.h"

class DeviceController;

class ThermalCollector : public Collector {
public:
    static constexpr int VALUE_COUNT = 6;
    // Must not exceed VALUE_COUNT, because UpdateData uses each domain number as an unchecked
    // index into mValues.
    static constexpr int FREQ_DOMAINS = 3;

    explicit ThermalCollector(DeviceController& device);

    long GetData(int index) const override;
    const std::vector<long>& GetAllData() const override;
    int UpdateData() override;

private:
    std::vector<long> mValues;
    // Not owned; it has to outlive this collector.
    DeviceController& mDeviceController;
};
