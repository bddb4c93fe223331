#include "decision/mean_value_predictor.h"

MeanValuePredictor::MeanValuePredictor(const Tunable& tunable) : Predictor(tunable), mBuffer(WINDOW) {}

long MeanValuePredictor::Predict(long value)
{
    // 0 means the sample is missing; it must not pull the mean down.
    if (value != 0) {
        mBuffer.Push(value);
    }
    return mBuffer.GetMean();
}

void MeanValuePredictor::Reset()
{
    mBuffer.Clear();
}
