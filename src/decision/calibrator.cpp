#include "decision/calibrator.h"

#include "config/tunable.h"

Calibrator::Calibrator(Tunable& tunable) : mTunable(tunable) {}

// Nothing is gathered yet, so there is nothing to forget.
void Calibrator::Reset() {}
