// Forecasts the next frame's value of one per-frame quantity from the values
// seen so far. The scheduler core owns every predictor and feeds it once per
// frame from its frame path.
#pragma once

class Tunable;

class Predictor {
public:
    explicit Predictor(const Tunable& tunable) : mTunable(tunable) {}
    virtual ~Predictor();

    // Takes the value measured for the frame that just ended and returns the
    // forecast for the next frame.
    virtual long Predict(long value) = 0;
    // Forgets the history.
    virtual void Reset() = 0;

    Predictor(const Predictor&) = delete;
    Predictor& operator=(const Predictor&) = delete;

protected:
    const Tunable& mTunable;
};
