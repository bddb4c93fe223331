#include "decision/calibrator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/tunable.h"
#include "log_capture.h"
#include "platform/properties.h"
#include "platform/trace.h"

namespace {

constexpr int kPeriod = 16666;  // 60 fps

struct Frame {
    int lossUs = 0;        // frame length above the period
    int idleUs = 0;        // frame length not spent running or waiting
    int composeUs = 0;
    int pendingBufs = 0;
    int gpuRunUs = 0;
    int64_t dqNs = 0;
    bool freqInsufficient = false;
};

Frame Slow() { return Frame{600}; }    // 600 us over: above the 225 us up threshold
Frame Fast() { return Frame{-1666}; }  // well below the 84 us down threshold

class CalibratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mTunable.Reset();
        mTunable.SetParameter(E_IDX_ADJUST_STEP_US, 400);
    }
    void TearDown() override { mTunable.Reset(); }

    // Plays one frame; returns the margin the core is told to use.
    int Play(Calibrator& c, const Frame& f, int periodUs = kPeriod)
    {
        Calibrator::MarginFrameInfo info;
        info.frameLenUs = periodUs + f.lossUs;
        info.runningUs = info.frameLenUs - f.idleUs;
        info.waitingUs = 0;
        info.composeUs = f.composeUs;
        info.pendingBufs = f.pendingBufs;
        info.dqDurationNs = f.dqNs;
        int margin = -1;
        c.AdjustMargin(periodUs, info, f.gpuRunUs, f.freqInsufficient, margin);
        return margin;
    }

    // Plays one adjustment (three frames) and returns the margin after it.
    int PlayAdjustment(Calibrator& c, const Frame& f)
    {
        Play(c, f);
        Play(c, f);
        return Play(c, f);
    }

    std::vector<int> PlayAdjustments(Calibrator& c, const std::vector<Frame>& frames)
    {
        std::vector<int> margins;
        for (const auto& f : frames) {
            margins.push_back(PlayAdjustment(c, f));
        }
        return margins;
    }

    Tunable mTunable;
};

TEST_F(CalibratorTest, StartsAtTheMinimumMarginAndResetsToAFifthOfTheNewPeriod)
{
    LogCapture log;
    Calibrator c(mTunable);
    EXPECT_EQ(c.GetMarginUs(), -2000);
    EXPECT_EQ(c.GetPreferedMarginUs(), -2000);
    EXPECT_EQ(c.GetLastMarginUs(), -2000);

    // 16666 / 5 = 3333, cut down to a multiple of the 400 us step.
    EXPECT_EQ(Play(c, Slow()), 3200);
    EXPECT_EQ(c.GetPreferedMarginUs(), 3200);
    EXPECT_EQ(c.GetLastMarginUs(), 3200);
    EXPECT_TRUE(log.Has("Period changed from 0 to 16666"));

    // Another period resets again, with its own fifth.
    EXPECT_EQ(Play(c, Slow(), 11111), 2000);
    EXPECT_TRUE(log.Has("Period changed from 16666 to 11111"));
    EXPECT_EQ(c.GetPeriodUs(), 11111);
}

TEST_F(CalibratorTest, LossThresholdsFollowTheFrameRateLossOrFallBack)
{
    struct Case {
        int period;
        int maxLoss;
        int minLoss;
        int up;
        int down;
        const char* message;  // expected error, or null
    };
    const Case cases[] = {
        // 10000000 / 16665 - 8 = 592 -> 16891 - 16666; 597 -> 16750 - 16666.
        {kPeriod, 8, 3, 225, 84, nullptr},
        {1, 8, 3, 400, 50, "Invalid period 1"},
        // 10000000 / 100000 - 120 = -20: no rate; the default up threshold stays.
        // The down threshold of a 3 tenths loss is still computable: 10000000 / 97 - 100001.
        {100001, 120, 3, 400, 3091, "Invalid fpsX10 -20 (periodUs:100001, fpsLoss:120"},
        // A negative loss gives 620 fps: a negative period loss falls back too.
        {kPeriod, 8, -20, 225, 50, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.period);
        mTunable.SetParameter(E_IDX_FPS_MAX_LOSS, k.maxLoss);
        mTunable.SetParameter(E_IDX_FPS_MIN_LOSS, k.minLoss);
        LogCapture log;
        Calibrator c(mTunable);
        Play(c, Frame{}, k.period);
        Play(c, Frame{}, k.period);
        EXPECT_EQ(c.GetMarginUpThres(), 400);  // defaults until the first adjustment
        Play(c, Frame{}, k.period);
        EXPECT_EQ(c.GetMarginUpThres(), k.up);
        EXPECT_EQ(c.GetMarginDownThres(), k.down);
        if (k.message != nullptr) {
            EXPECT_TRUE(log.Has(k.message));
        }
    }
}

TEST_F(CalibratorTest, SlowFramesRaiseTheMarginStepByStepUpToTheTableEnd)
{
    Calibrator c(mTunable);
    // The first two frames of an adjustment only fill the windows.
    EXPECT_EQ(Play(c, Slow()), 3200);
    EXPECT_EQ(Play(c, Slow()), 3200);
    // Half of the 600 us loss is one step (a remainder counts as a whole step).
    EXPECT_EQ(Play(c, Slow()), 3600);
    for (int j = 2; j <= 20; ++j) {
        EXPECT_EQ(PlayAdjustment(c, Slow()), 3200 + 400 * j) << j;
    }
    // Step 20 is the last one: no further rise.
    for (int j = 21; j <= 29; ++j) {
        EXPECT_EQ(PlayAdjustment(c, Slow()), 11200) << j;
    }
    EXPECT_EQ(c.GetPreferedMarginUs(), 3200);
    EXPECT_EQ(c.GetStatFrames(), 29);
}

TEST_F(CalibratorTest, ThirtiethAdjustmentRecentresOnTheWeightedStepAverage)
{
    ScopedLogLevel level(3);
    Calibrator c(mTunable);
    for (int j = 1; j <= 29; ++j) {
        PlayAdjustment(c, Slow());
    }
    LogCapture log;
    // Steps visited: 0..20 once, then 20 nine times: (390 * 10 / 30 + 5) / 10 = 13.
    // The 600 us average loss is above the up threshold: 3200 + 13 x 400.
    EXPECT_EQ(PlayAdjustment(c, Slow()), 8400);
    EXPECT_EQ(c.GetPreferedMarginUs(), 8400);
    EXPECT_EQ(c.GetLastMarginUs(), 8400);
    EXPECT_EQ(c.GetStatFrames(), 0);
    EXPECT_EQ(c.GetMarginStat(20).count, 0);  // statistics start over
    EXPECT_TRUE(log.Has("Begin to update prefered margin"));
    EXPECT_TRUE(log.Has("Stat margin[0]: 1,600,0,0,0"));
    EXPECT_TRUE(log.Has("Stat margin[20]: 10,600,0,0,0"));
    EXPECT_TRUE(log.Has("Period: 16666, Loss Average: 600, Idle Average: 0"));
    EXPECT_TRUE(log.Has("Prefered margin = 8400 weightedAvg = 13 tolerance = 0"));
    // The next adjustment moves around the new centre.
    EXPECT_EQ(PlayAdjustment(c, Slow()), 8800);
}

TEST_F(CalibratorTest, RecentringLowersThePreferredMarginWhenLossIsLowOrWithinTolerance)
{
    struct Case {
        Frame frame;
        int tolerance;
        int expected;
    };
    const Case cases[] = {
        {Fast(), 0, 2800},          // below the down threshold
        {Frame{150}, 0, 2800},      // between the thresholds, weighted step 0 within tolerance 0
    };
    for (const auto& k : cases) {
        mTunable.SetParameter(E_IDX_MARGIN_TOLERANCE_IDX, k.tolerance);
        Calibrator c(mTunable);
        int m = 0;
        for (int j = 1; j <= 30; ++j) {
            m = PlayAdjustment(c, k.frame);
        }
        EXPECT_EQ(m, k.expected);
        EXPECT_EQ(c.GetPreferedMarginUs(), k.expected);
    }

    // Between the thresholds at step 1 with a tolerance of 0: nothing moves.
    Calibrator c(mTunable);
    PlayAdjustment(c, Slow());  // to 3600
    int m = 0;
    for (int j = 2; j <= 30; ++j) {
        m = PlayAdjustment(c, Frame{150});
    }
    // weightedAvg = (29 * 10 / 30 + 5) / 10 = 1; loss (600 + 29 * 150) / 30 = 165 lies between 84 and 225.
    EXPECT_EQ(m, 3200);
    EXPECT_EQ(c.GetPreferedMarginUs(), 3200);
}

TEST_F(CalibratorTest, FastFramesHalveTheDistanceToThePreferredMargin)
{
    Calibrator c(mTunable);
    for (int j = 1; j <= 10; ++j) {
        PlayAdjustment(c, Slow());
    }
    ASSERT_EQ(c.GetMarginUs(), 7200);  // step 10
    // ((3200 - 7200) / 2 - 400 + 1) / 400 = -5; then -3, -1, -1 (truncating toward zero); at step 0 it stays.
    EXPECT_EQ(PlayAdjustments(c, {Fast(), Fast(), Fast(), Fast(), Fast()}),
              (std::vector<int>{5200, 4000, 3600, 3200, 3200}));
}

TEST_F(CalibratorTest, AnUpShakeSuppressesTheNextDownMoveOnce)
{
    Calibrator c(mTunable);
    PlayAdjustments(c, {Slow(), Slow()});  // step 2
    // Down to step 1, up again (the loss followed the lowering: an up shake at step 2),
    // the next down move from step 2 is held once and allowed the time after.
    EXPECT_EQ(PlayAdjustments(c, {Fast(), Slow(), Fast(), Fast()}), (std::vector<int>{3600, 4000, 4000, 3600}));
    EXPECT_EQ(c.GetMarginStat(2).upShakes, 1);
    EXPECT_EQ(c.GetMarginStat(2).downShakes, 0);
}

TEST_F(CalibratorTest, OverSupplyHoldsTheMarginAndSeriousOverSupplyLowersIt)
{
    ScopedLogLevel level(3);
    // Over-supplied: margin >= 3333, idle >= 4166 and two queued buffers.
    const Frame over{600, 5000, 0, 2};
    // Serious: idle and compose both at least half the period as well.
    const Frame serious{600, 9000, 9000, 0};
    const Frame fastSerious{-1666, 9000, 9000, 0};
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<int> margins;
        bool checkOn;
        bool seriousLine;
    };
    const Case cases[] = {
        // Below the 3333 us margin threshold nothing is over-supplied yet.
        {"over", {Slow(), over, over}, {3600, 3600, 3600}, true, false},
        {"check off", {Slow(), over, over}, {3600, 4000, 4400}, false, false},
        // A numSteps of 0 becomes -1.
        {"serious", {Slow(), serious}, {3600, 3200}, true, true},
        // A negative numSteps stays as it is: -1, not -2.
        {"serious fast", {Slow(), Slow(), fastSerious}, {3600, 4000, 3600}, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        mTunable.SetParameter(E_IDX_OVERSUPPLY_CHECK_EN, k.checkOn ? 1 : 0);
        LogCapture log;
        Calibrator c(mTunable);
        EXPECT_EQ(PlayAdjustments(c, k.frames), k.margins);
        if (k.checkOn) {
            EXPECT_GE(c.GetMarginStat(1).overSupplies + c.GetMarginStat(2).overSupplies, 1);
        } else {
            EXPECT_EQ(c.GetMarginStat(1).overSupplies, 0);
        }
        EXPECT_EQ(log.Has("Decrease margin on seriously over supply."), k.seriousLine);
    }
    LogCapture log;
    mTunable.SetParameter(E_IDX_OVERSUPPLY_CHECK_EN, 1);
    Calibrator c(mTunable);
    PlayAdjustments(c, {Slow(), over});
    EXPECT_TRUE(log.Has("Over supply: margin(3600), idle(5000), compose(0), pendingBufs(2)"));
}

TEST_F(CalibratorTest, CpuBoundFramesDiscountGpuTimeAndDequeueTime)
{
    struct Case {
        const char* name;
        Frame frame;
        int insufficientFrames;  // of the three frames of the adjustment
        bool cpuBoundDetect;
        bool dqEnable;
        int expected;
    };
    const Case cases[] = {
        {"slow", Slow(), 0, false, false, 3600},
        {"one cpu-bound frame still rises", Slow(), 1, true, false, 3600},
        {"two cpu-bound frames hold", Slow(), 2, true, false, 3200},
        {"cpu-bound ignored when detection is off", Slow(), 3, false, false, 3600},
        // A GPU running past the frame period is not the CPU's loss.
        {"gpu bound", Frame{600, 0, 0, 0, kPeriod + 600}, 0, false, false, 3200},
        // 1 ms of dequeue time takes the frame below the period.
        {"dequeue", Frame{600, 0, 0, 0, 0, 1000000}, 0, false, true, 3200},
        {"dequeue off", Frame{600, 0, 0, 0, 0, 1000000}, 0, false, false, 3600},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        mTunable.SetParameter(E_IDX_SUPPORT_CPU_BOUND_DETECT, k.cpuBoundDetect ? 1 : 0);
        mTunable.SetParameter(E_IDX_DQ_DURATION_ENABLE, k.dqEnable ? 1 : 0);
        Calibrator c(mTunable);
        int m = 0;
        for (int i = 0; i < 3; ++i) {
            Frame f = k.frame;
            f.freqInsufficient = i < k.insufficientFrames;
            m = Play(c, f);
        }
        EXPECT_EQ(m, k.expected);
    }
}

TEST_F(CalibratorTest, AbnormalFrameFilterKeepsAnOutlierOutOfTheRecentring)
{
    // Adjustment 1 holds one frame 12000 us late: its mean loss 4066 is six steps up.
    // The rest lose 100 us, between the thresholds, and stay at step 6.
    for (int filter : {0, 1}) {
        SCOPED_TRACE(filter);
        mTunable.SetParameter(E_IDX_AB_FRAME_DETECT_ENABLE, filter);
        Calibrator c(mTunable);
        Play(c, Frame{100});
        Play(c, Frame{12000});
        EXPECT_EQ(Play(c, Frame{100}), 5600);
        int m = 0;
        for (int j = 2; j <= 30; ++j) {
            m = PlayAdjustment(c, Frame{100});
        }
        // weightedAvg = (29 * 6 * 10 / 30 + 5) / 10 = 6. Unfiltered the average loss is
        // (4066 + 29 * 100) / 30 = 232, above 225: the centre moves up six steps. Filtered,
        // the late frame lies beyond 3 standard deviations and the loss is 100: down one step
        // is not taken either (weightedAvg above the tolerance), so the centre stays.
        EXPECT_EQ(m, filter ? 3200 : 5600);
    }
}

TEST_F(CalibratorTest, AfterLongBoostGivesHalfThePeriodAndRestartsTheWindows)
{
    ScopedLogLevel level(3);
    LogCapture log;
    Calibrator c(mTunable);
    Play(c, Slow());
    Play(c, Slow());
    int m = 0;
    c.AfterLongBoost(m);
    EXPECT_EQ(m, 8333);
    EXPECT_TRUE(log.Has("Calibrator::AfterLongBoost"));
    EXPECT_EQ(c.GetMarginUs(), 3200);  // its own margin is untouched
    // The two frames before the boost are forgotten: the third frame after it adjusts.
    EXPECT_EQ(Play(c, Slow()), 3200);
    EXPECT_EQ(Play(c, Slow()), 3200);
    EXPECT_EQ(Play(c, Slow()), 3600);
}

TEST_F(CalibratorTest, MarginOutsideTheStepTableResets)
{
    LogCapture log;
    Calibrator c(mTunable);
    for (int j = 1; j <= 10; ++j) {
        PlayAdjustment(c, Slow());
    }
    ASSERT_EQ(c.GetMarginUs(), 7200);
    // A smaller step puts the same margin at index (7200 - 3200) / 190 = 21.
    mTunable.SetParameter(E_IDX_ADJUST_STEP_US, 190);
    EXPECT_EQ(PlayAdjustment(c, Slow()), 3230);  // 3333 cut down to a multiple of 190
    EXPECT_TRUE(log.Has("Invalid margin index!!! currMargin = 7200, preferedMargin = 3200"));
    EXPECT_EQ(c.GetPreferedMarginUs(), 3230);
    EXPECT_EQ(c.GetStatFrames(), 0);
    EXPECT_EQ(c.GetMarginStat(0).count, 0);
}

TEST_F(CalibratorTest, MarginIsCutToTheMaximumForShortPeriods)
{
    // Period 2000: max = max(2000 - 1000, 1000) = 1000, step 400. A 2000 us loss
    // asks for three steps from 400 (1600); above the maximum, the margin is the
    // maximum cut down to a whole step: 800.
    Calibrator c(mTunable);
    const Frame late{2000};
    std::vector<int> margins;
    for (int j = 0; j < 3; ++j) {
        Play(c, late, 2000);
        Play(c, late, 2000);
        margins.push_back(Play(c, late, 2000));
    }
    EXPECT_EQ(margins, (std::vector<int>{800, 800, 800}));
}

TEST_F(CalibratorTest, AdjustmentIsTraced)
{
    char dir[] = "/tmp/calibXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace.txt";
    platform::testing::SetTraceFile(path);
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "0x2");
    platform::testing::ReloadTraceTags();
    {
        Calibrator c(mTunable);
        PlayAdjustment(c, Slow());
        PlayAdjustment(c, Frame{600, 5000, 0, 2});
    }
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "");
    platform::testing::ReloadTraceTags();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string pid = std::to_string(getpid());
    const std::string t = text.str();
    for (const std::string& s : {
             std::string("B|") + pid + "|Reset\n",
             std::string("C|") + pid + "|periodUs|16666\n",
             std::string("C|") + pid + "|lossUs(us)|600\n",
             std::string("B|") + pid + "|3200>3333,0>4166,0>4000,0==2\n",
             std::string("B|") + pid +
                 "|overSupplyed 0 currIndex 0 step.avgPeriodLossUs 600 mMarginDownThres 84 mMarginUpThres 225\n",
             std::string("B|") + pid + "|[MARGIN] up numSteps 1\n",
             std::string("B|") + pid + "|3600>3333,5000>4166,0>4000,2==2\n",
             std::string("C|") + pid + "|overSupplyed|1\n",
             std::string("C|") + pid + "|mPreferedMarginUs(us)|3200\n",
         }) {
        EXPECT_NE(t.find(s), std::string::npos) << s;
    }
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
