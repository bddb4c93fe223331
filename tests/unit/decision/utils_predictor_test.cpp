/*
 * Checks the exact numbers a utilisation forecaster gives for short input sequences. Each test
 * feeds values to Predict, then reads the forecast as utilisation and as load, which is that
 * utilisation divided by the capacity the predictor holds. A tunable selects between a weighted
 * sum and a trimmed mean, and the expected loads of the first test rely on SetUp choosing domain
 * 1.
 */
#include "decision/utils_predictor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../device/device_controller_fixture.h"
#include "config/platform.h"
#include "config/tunable.h"

namespace {

struct Case {
    const char* name;
    bool rl;
    std::vector<long> inputs;  // oldest first
    double util;               // forecast after the last input
};

class UtilsPredictorTest : public dctest::DeviceControllerTest {
protected:
    void SetUp() override
    {
        DeviceControllerTest::SetUp();
        Platform::mDefaultCpuDomain = 1;  // the middle domain: capacity 778
    }
};

TEST_F(UtilsPredictorTest, ForecastsFromTheLastFourValues)
{
    const std::vector<Case> cases = {
        // util = h3 x 0.5 + h1 x 0.22 + h2 x 0.28; the oldest value is not used
        {"weighted", false, {100, 200, 300, 400}, 400 * 0.5 + (200 * 0.22 + 300 * 0.28)},
        {"weighted, one value", false, {100}, 50.0},
        {"weighted, two values", false, {100, 200}, 200 * 0.5 + (0 * 0.22 + 100 * 0.28)},
        {"weighted, only the last four", false, {9000, 100, 200, 300, 400}, 328.0},
        // mean 325: 1000 is above 487.5 and 100 below 162.5, so both go
        {"trimmed both ends", true, {100, 100, 100, 1000}, 100.0},
        // mean 150: only 300 is above 225
        {"trimmed the top", true, {100, 100, 100, 300}, 100.0},
        // mean 325: only 100 is below 162.5
        {"trimmed the bottom", true, {400, 400, 400, 100}, 400.0},
        {"nothing trimmed", true, {100, 120, 140, 160}, 130.0},
        // zeros of the empty history: 100 is above 37.5 and 0 below 12.5
        {"trimmed, one value", true, {100}, 0.0},
    };
    // A new predictor per case starts from a history of zeros, so a single weighted input of 100
    // gives 100 x 0.5 = 50. Trimming drops at most one value at each end: for 100, 100, 100, 1000
    // the two middle values remain.
    for (const auto& c : cases) {
        SetParam(E_IDX_RL_SCHED_ENABLE, c.rl ? 1 : 0);
        UtilsPredictor p(mTunable, Dc());
        for (long v : c.inputs) {
            EXPECT_EQ(p.Predict(v), 0) << c.name;
        }
        EXPECT_DOUBLE_EQ(p.GetPredictUtil(), c.util) << c.name;
        EXPECT_DOUBLE_EQ(p.GetPredictLoad(), c.util / 778) << c.name;
    }
}

TEST_F(UtilsPredictorTest, SwitchReadAtEveryForecast)
{
    SetParam(E_IDX_RL_SCHED_ENABLE, 0);
    UtilsPredictor p(mTunable, Dc());
    for (long v : {100, 100, 100}) {
        p.Predict(v);
    }
    // History gathered under one method must serve the other: the three stored 100s and the new
    // 1000 are trimmed to 100, 100.
    SetParam(E_IDX_RL_SCHED_ENABLE, 1);
    p.Predict(1000);
    EXPECT_DOUBLE_EQ(p.GetPredictUtil(), 100.0);
    SetParam(E_IDX_RL_SCHED_ENABLE, 0);
    p.Predict(1000);  // history 100, 100, 1000, 1000
    EXPECT_DOUBLE_EQ(p.GetPredictUtil(), 1000 * 0.5 + (100 * 0.22 + 1000 * 0.28));
}

TEST_F(UtilsPredictorTest, CapacityComesFromTheDefaultDomain)
{
    struct CapCase {
        int domain;
        std::vector<std::vector<int>> overrides;
        // Removes the capacity file of CPU 4, the first CPU of domain 1, so it only matters for
        // that domain without an override.
        bool vanish;
        int capacity;
    };
    const std::vector<CapCase> cases = {
        {0, {}, false, 325},
        {2, {}, false, 1024},
        {1, {{0, 0}, {0, 500}}, false, 500},  // the host's table wins
        {1, {}, true, 1024},                  // unreadable: one full CPU
    };
    for (const auto& c : cases) {
        Platform::mDefaultCpuDomain = c.domain;
        Make(c.overrides);
        if (c.vanish) {
            K().VanishFile(dctest::CpuFile(4, "cpu_capacity"));
        }
        UtilsPredictor p(mTunable, Dc());
        EXPECT_EQ(p.GetCapacity(), c.capacity) << "domain " << c.domain;
        // The expected 1000 is the weighted result, 2000 x 0.5; the trimmed mean of 0, 0, 0, 2000
        // would be 0, so this depends on the switch being off by default.
        p.Predict(2000);
        EXPECT_DOUBLE_EQ(p.GetPredictLoad(), 1000.0 / c.capacity) << "domain " << c.domain;
        if (c.vanish) {
            K().RestoreFile(dctest::CpuFile(4, "cpu_capacity"));
        }
    }
}

TEST_F(UtilsPredictorTest, ResetForgetsTheHistoryAndUsesCapacityOne)
{
    SetParam(E_IDX_RL_SCHED_ENABLE, 0);
    UtilsPredictor p(mTunable, Dc());
    for (long v : {1000, 2000, 3000, 4000}) {
        p.Predict(v);
    }
    p.Reset();
    EXPECT_EQ(p.GetPredictUtil(), 0.0);
    EXPECT_EQ(p.GetPredictLoad(), 0.0);
    EXPECT_EQ(p.GetCapacity(), 1);
    // Only the new value counts, 10 x 0.5 = 5, and the load equals it because the capacity stays 1
    // instead of being read again.
    p.Predict(10);
    EXPECT_DOUBLE_EQ(p.GetPredictUtil(), 5.0);
    EXPECT_DOUBLE_EQ(p.GetPredictLoad(), 5.0);
}

}  // namespace
