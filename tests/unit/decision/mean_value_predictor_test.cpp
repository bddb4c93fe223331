/*
 * Feeds samples through Predict, which adds a non-zero value to a window of five and returns the
 * truncated mean of what it then holds. The window persists between calls, so each expected result
 * depends on the earlier ones.
 */
#include "decision/mean_value_predictor.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "config/tunable.h"

namespace {

struct Step {
    long in;
    long out;
};

TEST(MeanValuePredictor, ForecastsTheMeanOfTheLastFiveNonZeroValues)
{
    Tunable tunable;
    MeanValuePredictor p(tunable);
    const std::vector<Step> steps = {
        {10, 10}, {20, 15}, {0, 15}, {30, 20},  // a 0 is a missing sample
        {40, 25}, {50, 30},                     // five held: 10..50
        {60, 40}, {70, 50}, {80, 60}, {90, 70},  // only the last five count
        {0, 70},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(p.Predict(steps[i].in), steps[i].out) << "step " << i;
    }
}

TEST(MeanValuePredictor, ResetStartsFromAnEmptyWindow)
{
    Tunable tunable;
    MeanValuePredictor p(tunable);
    EXPECT_EQ(p.Predict(0), 0);
    p.Predict(100);
    p.Predict(200);
    p.Reset();
    EXPECT_EQ(p.Predict(0), 0);
    // Had 100 and 200 survived the reset, this would give 307 / 3 = 102.
    EXPECT_EQ(p.Predict(7), 7);
    EXPECT_EQ(p.Predict(8), 7);
}

TEST(MeanValuePredictor, HugeValuesKeepTheirMean)
{
    Tunable tunable;
    MeanValuePredictor p(tunable);
    // Six calls also cover replacing the oldest value once five are held.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p.Predict(LONG_MAX), LONG_MAX);
    }
}

}  // namespace
