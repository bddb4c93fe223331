// Utilisations of the tracked thread and of the render thread's heaviest
// related threads, from the key-thread detector's latest snapshot.
#pragma once

#include <cstdint>
#include <vector>

#include "collect/collector.h"
#include "device/ioctl_device.h"

class UtilsCollector : public Collector {
public:
    enum Index : int { TRACKED_UTIL = 0, HEAVIEST_OTHER_UTIL = 1, TOTAL_UTIL = 2 };

    UtilsCollector(IoctlDevice::RenderHt& renderHt, int& trackedTid);

    long GetData(int index) const override;
    const std::vector<long>& GetAllData() const override;
    int UpdateData() override;

    // [0] the tracked thread, [1] the heaviest other thread, [2] unused.
    const std::vector<int32_t>& Tids() const { return mTids; }

private:
    std::vector<int32_t> mTids;
    IoctlDevice::RenderHt& mRenderHt;
    int& mTrackedTid;
    std::vector<long> mValues;
};
