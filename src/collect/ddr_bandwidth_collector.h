// DDR traffic of the CPUs and of the GPU.
#pragma once

#include <vector>

#include "collect/collector.h"

class DeviceController;

class DdrBandwidthCollector : public Collector {
public:
    // Positions in mValues, which the constructor sizes to three. A new enumerator needs a larger
    // vector there.
    enum Index : int { CPU_FLUX = 0, GPU_FLUX = 1, TOTAL_FLUX = 2 };

    explicit DdrBandwidthCollector(DeviceController& device);

    long GetData(int index) const override;
    const std::vector<long>& GetAllData() const override;
    int UpdateData() override;

private:
    static constexpr long FLUX_SCALE = 16;

    std::vector<long> mValues;
    // Held by reference, so the device must outlive the collector.
    DeviceController& mDeviceController;
};
