/*
 * Turns the cumulative scheduler times of one thread into differences between the last two
 * successful queries. UpdateData fetches the totals through the device controller, shifts the
 * current ones to last and stores the deltas that the getters return. Totals start at 0, so the
 * first delta is the whole first total.
 */
#include "collect/sched_stat_collector.h"

#include "device/device_controller.h"
#include "platform/saturating.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

SchedStatCollector::SchedStatCollector(int tid, DeviceController& device)
    : mTid(tid), mLastStats(3, 0), mCurStats(3, 0), mDeltaStats(3, 0), mDeviceController(device)
{
}

long SchedStatCollector::GetData(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mDeltaStats.size()) {
        GS_LOGE(LOG_MOD_DEVICE, "Invalid parameter, get schedStat data failed!");
        return 0;
    }
    return mDeltaStats[static_cast<size_t>(index)];
}

const std::vector<long>& SchedStatCollector::GetAllData() const
{
    return mDeltaStats;
}

int SchedStatCollector::UpdateData()
{
    GS_TRACE_SCOPE("SchedStatCollectorUpdate");
    IoctlDevice::SchedStat stat{};
    stat.flag = 1;
    // A failed query returns before anything is shifted, so the next delta spans the gap.
    if (mDeviceController.GetSchedStat(mTid, stat) != 0) {
        return -1;
    }
    // Same order as the Index enum; unsigned totals too big for long are clamped.
    const long figures[3] = {platform::SaturatingFromUnsigned(stat.runningNs),
                             platform::SaturatingFromUnsigned(stat.waitingNs),
                             platform::SaturatingFromUnsigned(stat.thirdNs)};
    for (size_t i = 0; i < 3; ++i) {
        // Must precede the overwrite of mCurStats: totals of 500 then 800 give deltas of 500 and
        // 300.
        mLastStats[i] = mCurStats[i];
        mCurStats[i] = figures[i];
        mDeltaStats[i] = platform::SaturatingSub(mCurStats[i], mLastStats[i]);
    }
    mStatFlag = stat.flag;
    return 0;
}
