// The kernel's scheduler statistics of one thread: running, waiting and a
// third cumulative time, as differences between two updates.
#pragma once

#include <cstdint>
#include <vector>

#include "collect/collector.h"

class DeviceController;

class SchedStatCollector : public Collector {
public:
    enum Index : int { RUNNING_NS = 0, WAITING_NS = 1, THIRD_NS = 2 };

    SchedStatCollector(int tid, DeviceController& device);

    long GetData(int index) const override;
    const std::vector<long>& GetAllData() const override;
    int UpdateData() override;

    int Tid() const { return mTid; }
    // The flag byte of the last reply: 0 asks for the thread's placement to be re-applied.
    uint8_t StatFlag() const { return mStatFlag; }

private:
    int32_t mTid;
    std::vector<long> mLastStats;
    std::vector<long> mCurStats;
    std::vector<long> mDeltaStats;
    uint8_t mStatFlag = 1;
    DeviceController& mDeviceController;
};
