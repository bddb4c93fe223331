// Forecasts a utilisation figure from its last four values. The core feeds it
// utilisation times frame length, so the forecast load is microseconds of work
// at the capacity of the default CPU domain.
#pragma once

#include <array>

#include "decision/predictor.h"

class DeviceController;

class UtilsPredictor : public Predictor {
public:
    static constexpr int HISTORY = 4;
    // Used when the default domain's capacity cannot be read.
    static constexpr int FALLBACK_CAPACITY = 1024;

    UtilsPredictor(const Tunable& tunable, DeviceController& device);
    ~UtilsPredictor() override = default;

    // Always 0: the forecast is read back through the two getters.
    long Predict(long value) override;
    void Reset() override;

    double GetPredictUtil() const { return mPredictUtil; }
    double GetPredictLoad() const { return mPredictLoad; }
    int GetCapacity() const { return mCapacity; }

private:
    [[maybe_unused]] DeviceController& mDeviceController;  // only its capacity is read, at construction
    int mCapacity;
    std::array<double, HISTORY> mHistory{};  // oldest first
    double mPredictLoad = 0.0;
    double mPredictUtil = 0.0;
};
