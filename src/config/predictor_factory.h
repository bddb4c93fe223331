// The predictor factories that the platform file names per PMU event. They are
// defined by the decision layer; the platform parser only maps names to them.
#pragma once

#include <memory>

class Predictor;
class Tunable;

using PredictorCreateFunc = std::unique_ptr<Predictor> (*)(const Tunable& tunable);

std::unique_ptr<Predictor> CreatRLPredictor(const Tunable& tunable);
std::unique_ptr<Predictor> CreatMeanValuePredictor(const Tunable& tunable);

// True for the factory names "nullptr", "CreatRLPredictor" and
// "CreatMeanValuePredictor", compared exactly; false for anything else,
// including a null pointer.
bool IsPredictorFactoryName(const char* name);

// The factory of that name; null for "nullptr" (no predictor) and for
// unknown names. Callers that must tell the two apart ask
// IsPredictorFactoryName.
PredictorCreateFunc LookupPredictorFactory(const char* name);
