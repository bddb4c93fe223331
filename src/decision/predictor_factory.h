// The predictor factories that the platform description names by string.
#pragma once

#include <memory>

#include "decision/predictor.h"

class Tunable;

using PredictorFactory = std::unique_ptr<Predictor> (*)(const Tunable&);

std::unique_ptr<Predictor> CreatRLPredictor(const Tunable& tunable);
std::unique_ptr<Predictor> CreatMeanValuePredictor(const Tunable& tunable);

// True for the factory names "nullptr", "CreatRLPredictor" and
// "CreatMeanValuePredictor", compared exactly; false for anything else,
// including a null pointer.
bool IsPredictorFactoryName(const char* name);

// The factory of that name; null for "nullptr" (no predictor) and for
// unknown names. Callers that must tell the two apart ask
// IsPredictorFactoryName.
PredictorFactory LookupPredictorFactory(const char* name);
