/*
 * Picks thread loads out of a snapshot that somebody else fills. The snapshot and the tracked
 * thread id are held by reference, so each UpdateData sees their current contents, and both must
 * outlive the collector.
 */
#include "collect/utils_collector.h"

#include "platform/sched_log.h"

UtilsCollector::UtilsCollector(IoctlDevice::RenderHt& renderHt, int& trackedTid)
    : mTids(3, 0), mRenderHt(renderHt), mTrackedTid(trackedTid), mValues(3, 0)
{
}

long UtilsCollector::GetData(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mValues.size()) {
        GS_LOGE(LOG_MOD_DEVICE, "Invalid parameter, get utils data failed!");
        return 0;
    }
    return mValues[static_cast<size_t>(index)];
}

const std::vector<long>& UtilsCollector::GetAllData() const
{
    return mValues;
}

int UtilsCollector::UpdateData()
{
    const auto& entries = mRenderHt.utils;
    // The low 32 bits of each utilisation, summed as a 32-bit signed value that wraps rather than overflows.
    int32_t total = 0;
    for (const auto& e : entries) {
        // An entry with tid 0 adds nothing to the total.
        if (e.tid != 0) {
            total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(e.util & 0xffffffffu));
        }
    }
    mValues[TOTAL_UTIL] = total;

    // Relies on the entries being ordered heaviest first: if the tracked thread leads, the
    // runner-up is the heaviest other one.
    const auto& other = entries[0].tid == mTrackedTid ? entries[1] : entries[0];
    mValues[HEAVIEST_OTHER_UTIL] = static_cast<long>(other.util);
    mTids[HEAVIEST_OTHER_UTIL] = other.tid;

    for (const auto& e : entries) {
        if (e.tid == mTrackedTid) {
            mValues[TRACKED_UTIL] = static_cast<long>(e.util);
            mTids[TRACKED_UTIL] = e.tid;
            return 0;
        }
    }
    // The tracked thread is not in the snapshot. The total and the other thread are already
    // updated, while the tracked slots keep their earlier values.
    return -1;
}
