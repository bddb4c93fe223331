// Owns the timing margin that the core takes off the tracked thread's frame time.
#pragma once

class Tunable;

class Calibrator {
public:
    explicit Calibrator(Tunable& tunable);

    // Forgets the statistics gathered so far (a new frame rate or tracked thread).
    void Reset();

private:
    Tunable& mTunable;
};
