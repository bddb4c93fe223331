#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decision/rl_scheduler.h"
#include "freq_info_test_tables.h"
#include "log_capture.h"
#include "platform/properties.h"
#include "platform/trace.h"

namespace {

using freq_info_test::SmallBlockBytes;

constexpr int32_t kScale = 3072;  // full scale of the heavy-thread load

class RLSchedulerDecisionTest : public freq_info_test::RLTest {
protected:
    void SetUp() override
    {
        RLTest::SetUp();
        // Every agent answers: agent i gives 10 x i + map position.
        mRoot.Write(SmallBlockBytes({0, 1, 2}, 0));
    }

    std::vector<int32_t> Decide(RLScheduler& rl, int32_t gap, int32_t heavy = 0, int32_t rt = 150)
    {
        std::vector<int32_t> out;
        EXPECT_EQ(rl.FreqIndexGet(Utils(rt, 0, heavy), gap, 16666, 16666, out), 0);
        return out;
    }
};

TEST_F(RLSchedulerDecisionTest, FrameRateGapIsLoweredForLightLoadsOrRaisedByANegativeDrop)
{
    struct Case {
        int drop;
        int gap;
        int load;
        int result;
    };
    mTunable.SetParameter(E_IDX_RL_FPS_DROP_LOAD_PCT, 85);  // 85 x 3072 / 100 = 2611
    const Case cases[] = {
        {5, 3, 1000, -2},
        {5, 3, 2610, -2},
        {5, 3, 2611, 3},  // the load must stay strictly below the threshold
        {5, 3, 3000, 3},
        {5, 6, 1000, 6},  // a gap of at least the drop is left alone
        {5, -4, 1000, -9},
        {-5, 4, 3000, 9},
        {-5, 0, 0, 0},
        {0, 4, 0, 4},
    };
    RLScheduler rl(mTunable, mDevice, 3);
    for (const auto& c : cases) {
        mTunable.SetParameter(E_IDX_RL_TARGET_FPS_DROP, c.drop);
        EXPECT_EQ(rl.FpsLossAdjust(c.gap, c.load, kScale), c.result) << c.drop << " " << c.gap << " " << c.load;
    }
}

TEST_F(RLSchedulerDecisionTest, DynamicLossCorrectsTheGapOverThreeAndNinetyFrames)
{
    mTunable.SetParameter(E_IDX_RL_DYNAMIC_LOSS, 1);
    mTunable.SetParameter(E_IDX_RL_TARGET_FPS_DROP, 0);
    mTunable.SetParameter(E_IDX_FPS_MIN_LOSS, 3);
    mTunable.SetParameter(E_IDX_FPS_MAX_LOSS, 8);
    RLScheduler rl(mTunable, mDevice, 3);

    // Three gaps of 10 (above 8): the third already carries the raised correction.
    EXPECT_EQ(rl.FpsLossAdjust(10, 0, kScale), 10);
    EXPECT_EQ(rl.FpsLossAdjust(10, 0, kScale), 10);
    EXPECT_EQ(rl.FpsLossAdjust(10, 0, kScale), 12);
    // Three gaps of 0 (below 3) take it back down.
    EXPECT_EQ(rl.FpsLossAdjust(0, 0, kScale), 2);
    EXPECT_EQ(rl.FpsLossAdjust(0, 0, kScale), 2);
    EXPECT_EQ(rl.FpsLossAdjust(0, 0, kScale), 0);
    // Gaps between the limits leave it.
    EXPECT_EQ(rl.FpsLossAdjust(5, 0, kScale), 5);
    EXPECT_EQ(rl.FpsLossAdjust(5, 0, kScale), 5);
    EXPECT_EQ(rl.FpsLossAdjust(5, 0, kScale), 5);
    EXPECT_EQ(rl.GetFpsGap(), 0);

    // The 90th sample resets the correction to the long average's distance from
    // the limits: samples so far 10 x 3, 0 x 3, 5 x 3, then 81 x 20.
    int r = 0;
    for (int i = 10; i <= 90; ++i) {
        r = rl.FpsLossAdjust(20, 0, kScale);
    }
    // Average (30 + 0 + 15 + 1620) / 90 = 18, 10 above the upper limit.
    EXPECT_EQ(rl.GetPreferFpsGap(), 10);
    EXPECT_EQ(rl.GetFpsGap(), 10);
    EXPECT_EQ(r, 30);

    // A change of game or rate clears both windows and the correction.
    SelectGame(3, 90);
    EXPECT_TRUE(rl.ConfigChangeCheck());
    EXPECT_EQ(rl.GetFpsGap(), 0);
    EXPECT_EQ(rl.GetPreferFpsGap(), 0);
    EXPECT_EQ(rl.FpsLossAdjust(10, 0, kScale), 10);
}

TEST_F(RLSchedulerDecisionTest, PowerPreferenceLowersOnlyTheDefaultDomain)
{
    struct Case {
        int pct;
        int gap;
        int heavy;
        std::vector<int32_t> out;
    };
    const Case cases[] = {
        {0, 5, 0, {3, 13, 23}},       // threshold 0: nothing is below it
        {50, 5, 1000, {3, 12, 23}},   // 1000 below 1536, gap below 10
        {50, 5, 1536, {3, 13, 23}},
        {50, 10, 1000, {3, 13, 23}},  // the gap is not below 10
        {50, -30, 1000, {2, 11, 22}},  // gap tile 0: map position 2, the default domain one lower
    };
    for (const auto& c : cases) {
        mTunable.SetParameter(E_IDX_RL_PREFER_POWER_PCT, c.pct);
        RLScheduler rl(mTunable, mDevice, 3);
        EXPECT_EQ(Decide(rl, c.gap, c.heavy), c.out) << c.pct << " " << c.gap << " " << c.heavy;
    }

    RLScheduler rl(mTunable, mDevice, 3);
    mTunable.SetParameter(E_IDX_RL_PREFER_POWER_PCT, 50);
    EXPECT_EQ(rl.FreqDrop(0, 0, 0, kScale), 0);  // index 0 cannot go lower
    EXPECT_EQ(rl.FreqDrop(-1, 0, 0, kScale), -1);
    EXPECT_EQ(rl.FreqDrop(7, 0, 0, kScale), 6);

    // A default domain the agent vector does not have is left alone.
    Platform::mDefaultCpuDomain = 5;
    EXPECT_EQ(Decide(rl, 5, 1000), (std::vector<int32_t>{3, 13, 23}));
}

TEST_F(RLSchedulerDecisionTest, MemoryBoostEndsOnTheThirdLowFrameInARowAndRestarts)
{
    mTunable.SetParameter(E_IDX_RL_MEMBOOST_FRAME, 2);
    mTunable.SetParameter(E_IDX_RL_MEMBOOST_LOAD_PCT, 85);  // 2611
    RLScheduler rl(mTunable, mDevice, 3);
    struct Step {
        int32_t heavy;
        bool boosted;
        int acquired;
        size_t released;
    };
    const Step steps[] = {
        {2611, false, 0, 0},  // at the threshold: no boost
        {3000, true, 1, 0},
        {1000, true, 1, 0},
        {1000, true, 1, 0},
        {1000, false, 1, 1},  // the third low frame in a row releases
        {1000, false, 1, 1},
        {3000, true, 2, 1},
        {1000, true, 2, 1},
        {1000, true, 2, 1},
        {3000, true, 2, 1},   // high again: the count starts over, no second lock
        {1000, true, 2, 1},
        {1000, true, 2, 1},
        {1000, false, 2, 2},
    };
    int n = 0;
    for (const auto& s : steps) {
        Decide(rl, 5, s.heavy);
        ++n;
        EXPECT_EQ(rl.IsMemBoosted(), s.boosted) << n;
        EXPECT_EQ(mDevice.memParameterCalls, s.acquired) << n;
        EXPECT_EQ(mDevice.perfLockCalls.size(), s.released) << n;
    }
    for (const auto& c : mDevice.perfLockCalls) {
        EXPECT_TRUE(c.noList);
        EXPECT_EQ(c.count, 0);
        EXPECT_FALSE(c.enable);
        EXPECT_EQ(c.slot, 2);
    }
}

TEST_F(RLSchedulerDecisionTest, MemoryBoostIsOffWithoutAFrameCountAndForgottenOnAChange)
{
    mTunable.SetParameter(E_IDX_RL_MEMBOOST_LOAD_PCT, 85);
    RLScheduler rl(mTunable, mDevice, 3);
    Decide(rl, 5, 3000);
    EXPECT_FALSE(rl.IsMemBoosted());
    EXPECT_EQ(mDevice.memParameterCalls, 0);

    mTunable.SetParameter(E_IDX_RL_MEMBOOST_FRAME, 2);
    Decide(rl, 5, 3000);
    ASSERT_TRUE(rl.IsMemBoosted());
    // A new rate forgets the boost without releasing the lock it holds...
    SelectGame(-1, 90);
    Decide(rl, 5, 1000);
    EXPECT_FALSE(rl.IsMemBoosted());
    EXPECT_TRUE(mDevice.perfLockCalls.empty());
    // ...so the next heavy frame takes it again.
    Decide(rl, 5, 3000);
    EXPECT_EQ(mDevice.memParameterCalls, 2);
}

TEST_F(RLSchedulerDecisionTest, BoostsRaiseTheLastIndicesStepByStep)
{
    mRoot.Write(SmallBlockBytes({0, 2}, 0));
    RLScheduler rl(mTunable, mDevice, 3);
    std::vector<int32_t> out;
    rl.GetBoostFreqs(out);
    EXPECT_EQ(out, (std::vector<int32_t>{-1, -1, -1}));  // nothing decided yet

    ASSERT_EQ(Decide(rl, 5), (std::vector<int32_t>{3, -1, 23}));
    mTunable.SetParameter(E_IDX_RL_BOOST_X1_STEP, 8);
    rl.GetBoostFreqs(out);
    EXPECT_EQ(out, (std::vector<int32_t>{11, -1, 31}));
    rl.GetBoostFreqs(out);
    EXPECT_EQ(out, (std::vector<int32_t>{19, -1, 39}));
    EXPECT_EQ(rl.GetLastActions(), (std::vector<int32_t>{19, -1, 39}));

    // The next decision starts from the map again.
    EXPECT_EQ(Decide(rl, 5), (std::vector<int32_t>{3, -1, 23}));
    // A change forgets the last indices.
    SelectGame(2, 60);
    EXPECT_TRUE(rl.ConfigChangeCheck());
    rl.GetBoostFreqs(out);
    EXPECT_EQ(out, (std::vector<int32_t>{-1, -1, -1}));
}

TEST_F(RLSchedulerDecisionTest, EvaluationParametersFollowTheClampedRate)
{
    struct Case {
        int fps;
        int maxFps;
        int limit;
        int frames;
        int period;
        int abnormal;
        int good;
        int agp;
    };
    const Case cases[] = {
        {60, 120, 120, 3600, 16666, 33332, 18499, 19599},
        {120, 120, 120, 7200, 8333, 16666, 9249, 9799},
        {144, 120, 120, 7200, 8333, 16666, 9249, 9799},  // above E_IDX_MAX_FRAME_PER_SECOND
        {120, 120, 90, 5400, 11111, 22222, 12333, 13066},  // above the limit
        {0, 120, 120, 0, 0, 0, 0, 0},
    };
    RLScheduler rl(mTunable, mDevice, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        mTunable.SetParameter(E_IDX_MAX_FRAME_PER_SECOND, c.maxFps);
        mTunable.SetParameter(E_IDX_MAX_FRAME_PER_SECOND_LIMIT, c.limit);
        SelectGame(c.fps, c.fps);  // the game id changes with the rate, so each is a change
        LogCapture log;
        ASSERT_TRUE(rl.ConfigChangeCheck());
        EXPECT_FALSE(rl.ConfigChangeCheck());
        EXPECT_EQ(rl.GetFramesNum(), c.frames);
        EXPECT_EQ(rl.GetEvalPeriodUs(), c.period);
        EXPECT_EQ(rl.GetAbnormalFrameLen(), c.abnormal);
        EXPECT_EQ(rl.GetGoodFrameLen(), c.good);
        EXPECT_EQ(rl.GetAgpFrameLen(), c.agp);
        char line[160];
        snprintf(line, sizeof(line), "UpdataEvalPara: framesNum:%d, abnormalFrameLen:%d, goodFrameLen:%d, agpFrameLen:%d",
                 c.frames, c.abnormal, c.good, c.agp);
        EXPECT_TRUE(log.Has(line)) << line;
        EXPECT_EQ(rl.GetTargetFps(), c.fps);
        EXPECT_EQ(rl.GetGameId(), c.fps);
    }
    EXPECT_TRUE(rl.RLPerfEvalGood(16666, 100000));
}

TEST_F(RLSchedulerDecisionTest, UtilisationVectorTooShortGivesNoAnswer)
{
    LogCapture log;
    RLScheduler rl(mTunable, mDevice, 3);
    std::vector<int32_t> out;
    EXPECT_EQ(rl.FreqIndexGet({1, 2, 3}, 5, 16666, 16666, out), -1);
    EXPECT_EQ(out, (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_TRUE(log.Has("RL utils size is wrong: 3"));
}

TEST_F(RLSchedulerDecisionTest, InputsDeriveLoadDifferencesAndTheOffsetGap)
{
    RLScheduler rl(mTunable, mDevice, 3);
    std::array<int32_t, RLScheduler::INPUT_NUM> in{};
    rl.RLInputsArange(in, {100, 300, 1000, 7, 8, 9, 10}, -5);
    EXPECT_EQ(in, (std::array<int32_t, 10>{100, 300, 1000, 15, 700, 600, 7, 8, 9, 10}));

    // Inputs without thresholds in the loaded block are not encoded.
    Decide(rl, 0);
    std::vector<int32_t> states;
    rl.StatesUpdate(in, states);
    EXPECT_EQ(states, (std::vector<int32_t>{1, -1, -1, 0, -1, -1, -1, -1, -1, -1}));
}

TEST_F(RLSchedulerDecisionTest, DecisionIsTraced)
{
    char dir[] = "/tmp/rltraceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace.txt";
    platform::testing::SetTraceFile(path);
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "0x2");
    platform::testing::ReloadTraceTags();
    mTunable.SetParameter(E_IDX_RL_MEMBOOST_FRAME, 1);
    {
        RLScheduler rl(mTunable, mDevice, 3);
        Decide(rl, 7, 3000);
    }
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "");
    platform::testing::ReloadTraceTags();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string pid = std::to_string(getpid());
    EXPECT_NE(text.str().find("B|" + pid + "|FreqIndexGet\n"), std::string::npos);
    EXPECT_NE(text.str().find("C|" + pid + "|rl fpsloss |7\n"), std::string::npos);
    EXPECT_NE(text.str().find("C|" + pid + "|RL MemBoost|1\n"), std::string::npos);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
