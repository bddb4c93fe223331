/*
 * Keeps a sliding window of four values and turns it into a utilisation forecast, by a trimmed
 * mean or a weighted sum depending on a tunable, then divides that by the capacity to get the
 * load.
 */
#include "decision/utils_predictor.h"

#include <algorithm>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"

UtilsPredictor::UtilsPredictor(const Tunable& tunable, DeviceController& device)
    : Predictor(tunable), mDeviceController(device), mCapacity(device.GetCpuCapacity(Platform::mDefaultCpuDomain))
{
    // A failed read (already logged) gives -1, and 0 would make every load
    // infinite; either would turn the loads into nonsense.
    if (mCapacity <= 0) {
        mCapacity = FALLBACK_CAPACITY;
    }
}

long UtilsPredictor::Predict(long value)
{
    for (int i = 0; i + 1 < HISTORY; ++i) {
        mHistory[i] = mHistory[i + 1];
    }
    mHistory[HISTORY - 1] = static_cast<double>(value);
    const double h0 = mHistory[0];
    const double h1 = mHistory[1];
    const double h2 = mHistory[2];
    const double h3 = mHistory[3];

    const double sum = h0 + h1 + h2 + h3;
    double util;
    if (mTunable.GetBoolParameter(E_IDX_RL_SCHED_ENABLE)) {
        // Trim the outliers: one value at each end at most.
        const double mean = sum * 0.25;
        // For 100, 100, 100, 300 the mean is 150 and the bounds are 75 and 225, so 300 is dropped
        // and the result is 100. At least two values remain, so the division cannot be by zero.
        const double high = mean * 1.5;
        const double low = mean * 0.5;
        const auto [minIt, maxIt] = std::minmax_element(mHistory.begin(), mHistory.end());
        double kept = sum;
        int count = HISTORY;
        if (*maxIt > high) {
            kept -= *maxIt;
            --count;
        }
        if (*minIt < low) {
            kept -= *minIt;
            --count;
        }
        util = kept / count;
    } else {
        // The weights add up to 1, with half on the newest value; the oldest is not used.
        util = h3 * 0.5 + (h1 * 0.22 + h2 * 0.28);
    }
    mPredictUtil = util;
    mPredictLoad = util / mCapacity;
    return 0;
}

void UtilsPredictor::Reset()
{
    mHistory.fill(0.0);
    mPredictLoad = 0.0;
    mPredictUtil = 0.0;
    mCapacity = 1;
}
