/*
 * Builds concrete predictors behind the Predictor interface; the caller owns the result, whose
 * Tunable must outlive it.
 */
#include "decision/predictor_factory.h"

#include "decision/mean_value_predictor.h"
#include "decision/rl_predictor.h"

std::unique_ptr<Predictor> CreatRLPredictor(const Tunable& tunable)
{
    return std::make_unique<RLPredictor>(tunable);
}

std::unique_ptr<Predictor> CreatMeanValuePredictor(const Tunable& tunable)
{
    return std::make_unique<MeanValuePredictor>(tunable);
}
