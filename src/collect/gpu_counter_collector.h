// The GPU's hardware counters as dumped by the GPU driver into a buffer of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "collect/collector.h"

class DeviceController;

class GpuCounterCollector : public Collector {
public:
    static constexpr size_t BLOCK_BYTES = 256;
    // A front end, a tiler, up to 32 memory-system slices and 64 shader cores
    // fit with room to spare; a larger count is a garbled reply, not a GPU.
    static constexpr int MAX_BLOCKS = 128;

    explicit GpuCounterCollector(DeviceController& device);
    ~GpuCounterCollector() override;

    long GetData(int index) const override;
    const std::vector<long>& GetAllData() const override;
    void Clear() override;
    int UpdateData() override;
    int Initialize() override;

    bool HasDumpBuffer() const { return mDumpBuffer != nullptr; }

private:
    std::vector<long> mCounterValues;
    std::unique_ptr<uint32_t[]> mDumpBuffer;
    size_t mDumpWords = 0;
    DeviceController& mDeviceController;
};
