// The predictor factories that the platform description names by string.
#pragma once

#include "config/predictor_factory.h"
#include "decision/predictor.h"

using PredictorFactory = PredictorCreateFunc;
