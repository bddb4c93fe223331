// The predictor factories that the platform file names per PMU event. The
// predictors live above this layer, so the factories are referenced weakly:
// a build without them reads the names and simply builds no predictor.
#pragma once

#include <memory>

class Predictor;
class Tunable;

using PredictorCreateFunc = std::unique_ptr<Predictor> (*)(const Tunable& tunable);

std::unique_ptr<Predictor> CreatRLPredictor(const Tunable& tunable) __attribute__((weak, visibility("hidden")));
std::unique_ptr<Predictor> CreatMeanValuePredictor(const Tunable& tunable) __attribute__((weak, visibility("hidden")));
