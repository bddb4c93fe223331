// Forecasts the mean of the last five non-zero values.
#pragma once

#include "decision/predictor.h"
#include "decision/stat_buffer.h"

class MeanValuePredictor : public Predictor {
public:
    static constexpr int WINDOW = 5;

    explicit MeanValuePredictor(const Tunable& tunable);
    ~MeanValuePredictor() override = default;

    long Predict(long value) override;
    void Reset() override;

private:
    StatBuffer<long> mBuffer;
};
