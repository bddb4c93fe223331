/*
 * Checks the table of tunable parameters: its rows, range-checked sets, answers for bad indexes,
 * resets, frame-rate scaling and sets that arrive as a TLV map. A set changes the current value, a
 * default change stays invisible until a reset copies it over, and scaling works from the default
 * rather than the current value. The fixture saves the defaults before each test and puts them
 * back afterwards. The class-wide index and frame rate are set back by hand in the test that
 * changes them.
 */
#include "config/tunable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "log_capture.h"
#include "tunable_snapshot.h"

namespace {

// The table is process-wide: every test starts from the built-in defaults and
// leaves them as it found them.
class TunableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDefaults = TunableSnapshot(TunableSnapshot::Of::Defaults);
        mTunable.Reset();
    }
    void TearDown() override
    {
        // The defaults go back first because Reset copies them into the current values. In the
        // other order, a default changed by a test would remain as a current value.
        mDefaults.Restore();
        mTunable.Reset();
    }

    Tunable mTunable;
    TunableSnapshot mDefaults;
};

// Expected contents of one row. index is both the parameter index and the line number in the CSV
// output, and min and max are themselves allowed values.
struct RowCase {
    int index;
    const char* name;
    int64_t def, min, max;
    bool scaled;
};

TEST_F(TunableTest, TableRowsHoldTheirNamesDefaultsRangesAndScaling)
{
    const RowCase rows[] = {
        {0, "E_IDX_BOOST_DELAY", 2000, -10000, 20000, false},
        {7, "E_IDX_COMPOSE_TIME_THRES", 4000, 0, 20000, true},
        {28, "E_IDX_GPU_BOOST_TIMEOUT", 4000000, 2000000, 20000000, true},
        {32, "E_IDX_MAX_RT_NUM", 8, 0, 12, false},
        {48, "E_IDX_CLUSTER_SWITCH_ENABLE", 0, 0, 0, false},
        {69, "E_IDX_CPU_RTG_BINDING", -1, -1, 2147483647, false},
        {81, "E_IDX_FUSION_HIGH_LOSS_THRESHOLD", 10, -300, 600, false},
        {106, "E_IDX_ADJUST_STEP_US", 500, 100, 2000, false},
        {107, "E_IDX_RTG_ED_TIME", 5000000, 1000000, 10000000, true},
    };
    std::ostringstream csv;
    mTunable.ToCsv(csv);
    std::vector<std::string> lines;
    std::istringstream in(csv.str());
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    // Has to stop the test on a mismatch, since the loop below uses row indexes up to 107 to pick
    // lines.
    ASSERT_EQ(lines.size(), 108u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mTunable.GetParameter(r.index), r.def);
        EXPECT_TRUE(mTunable.CheckParaValue(r.index, r.min));
        EXPECT_TRUE(mTunable.CheckParaValue(r.index, r.max));
        // The bounds are 64-bit, so one above 2147483647 does not overflow. Where min and max are
        // both 0, only 0 passes.
        EXPECT_FALSE(mTunable.CheckParaValue(r.index, r.min - 1));
        EXPECT_FALSE(mTunable.CheckParaValue(r.index, r.max + 1));
        // Straight after a reset the default shows in two columns, for example
        // "E_IDX_MAX_RT_NUM,8,8,0,".
        std::string expect = std::string(r.name) + "," + std::to_string(r.def) + "," + std::to_string(r.def) +
                             "," + (r.scaled ? "1" : "0") + ",";
        EXPECT_EQ(lines[r.index], expect);
    }
    // Exactly the six period-dependent rows scale.
    int scaled = 0;
    for (const auto& l : lines) {
        ASSERT_EQ(l.back(), ',');
        // With the closing comma cut off, the last character is the scaling flag.
        scaled += l.substr(0, l.size() - 1).back() == '1';
    }
    EXPECT_EQ(scaled, 6);
}

TEST_F(TunableTest, OutOfRangeSetLogsBothMessagesAndChangesNothing)
{
    LogCapture log;
    // 13 is one above the maximum of 12. The set is announced before it is checked, so a refused
    // one logs three lines and an accepted one logs a single line.
    mTunable.SetParameter(E_IDX_MAX_RT_NUM, 13);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_MAX_RT_NUM), 8);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "SetParameter: index =32, value =13.",
                                  "CheckParaValue: invalid value. minValue=0, maxValue=12, value=13",
                                  "SetParameter invalid index 32, value = 13",
                              }));
    log.Clear();
    // An unknown index is turned down before any range is compared, so the second message carries
    // no bounds.
    mTunable.SetParameter(300, 1);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "SetParameter: index =300, value =1.",
                                  "CheckParaValue: invalid index 300",
                                  "SetParameter invalid index 300, value = 1",
                              }));
    log.Clear();
    mTunable.SetParameter(E_IDX_MAX_RT_NUM, 12);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_MAX_RT_NUM), 12);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"SetParameter: index =32, value =12."});
    log.Clear();
    // This row's range is 0 to 0, so it cannot be switched on through SetParameter.
    mTunable.SetParameter(E_IDX_CLUSTER_SWITCH_ENABLE, 1);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_CLUSTER_SWITCH_ENABLE), 0);
}

TEST_F(TunableTest, GettersReturnSentinelsForBadIndexes)
{
    LogCapture log;
    EXPECT_EQ(mTunable.GetIntParameter(108), -66666666);
    EXPECT_EQ(mTunable.GetParameter(-1), -66666666);
    // A bad index reads as true here, in line with the sentinel being non-zero, so callers need a
    // valid index before they ask for a bool.
    EXPECT_TRUE(mTunable.GetBoolParameter(-1));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Get parameter invalid index 108",
                                                        "Get parameter invalid index -1",
                                                        "Get parameter invalid index -1"}));
    EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_ERROR);
    log.Clear();
    // Resetting a bad index does nothing and, unlike the getters and the setter, logs nothing.
    mTunable.ResetParameter(200);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(TunableTest, IntGetterTakesTheLowBitsAndBoolGetterTestsNonZero)
{
    mTunable.SetParameter(E_IDX_CPU_RTG_BINDING, 2147483647);
    EXPECT_EQ(mTunable.GetIntParameter(E_IDX_CPU_RTG_BINDING), 2147483647);
    mTunable.SetParameter(E_IDX_CPU_RTG_BINDING, -1);
    EXPECT_EQ(mTunable.GetIntParameter(E_IDX_CPU_RTG_BINDING), -1);
    // -1 is non-zero and so counts as true.
    EXPECT_TRUE(mTunable.GetBoolParameter(E_IDX_CPU_RTG_BINDING));
    EXPECT_FALSE(mTunable.GetBoolParameter(E_IDX_GPU_AI_ENABLE));
}

TEST_F(TunableTest, DefaultChangesWaitForAResetAndAreRangeChecked)
{
    mTunable.SetDefaultParameter(E_IDX_MAX_BINDCORE_NUM, 0);  // platform value outside 1..20
    // 0 lies below the minimum, and the default reads back as 1, inside the range.
    EXPECT_EQ(mTunable.GetDefaultParameter(E_IDX_MAX_BINDCORE_NUM), 1);
    mTunable.SetDefaultParameter(E_IDX_SUPPORT_VIP_THREAD, 1);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_SUPPORT_VIP_THREAD), 0);
    // Gives a second row a non-default value, to show that resetting one row leaves the others
    // alone and that only the full reset brings back 2000.
    mTunable.SetParameter(E_IDX_BOOST_DELAY, 7);
    mTunable.ResetParameter(E_IDX_SUPPORT_VIP_THREAD);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_SUPPORT_VIP_THREAD), 1);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_BOOST_DELAY), 7);
    LogCapture log;
    mTunable.ResetAllParameters();
    EXPECT_EQ(mTunable.GetParameter(E_IDX_BOOST_DELAY), 2000);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Reset all Tunable parameters"});
}

TEST_F(TunableTest, FpsScaleStartsFromTheRateOfThePreviousCall)
{
    mTunable.SetParameter(E_IDX_BOOST_DELAY, 1234);
    // The factor is old rate over new rate, 60 / 120 = 0.5, so 4000 becomes 2000. The adjust step
    // is not scaled, which would give 250, but takes the 120 preset of 100. The boost delay is not
    // a scaled row and keeps 1234.
    mTunable.FpsScale(120);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES), 2000);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_GPU_BOOST_TIMEOUT), 2000000);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_RTG_ED_TIME), 2500000);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_ADJUST_STEP_US), 100);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_BOOST_DELAY), 1234);
    EXPECT_FLOAT_EQ(mTunable.GetScaleBaseFps(), 120.0f);

    // Now relative to 120: the default times 120/90, in single precision.
    mTunable.FpsScale(90);
    // Applied to the default 4000 this gives 5333 after the fraction is cut; applied to the
    // current 2000 it would give 2666. The type matters too: 5000000 times the factor comes to
    // 6666667 in float but 6666666 in double.
    const float f = 120.0f / 90.0f;
    EXPECT_EQ(mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES), static_cast<int64_t>(4000.0f * f));
    EXPECT_EQ(mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES), 5333);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_RTG_ED_TIME), static_cast<int64_t>(5000000.0f * f));
    EXPECT_EQ(mTunable.GetParameter(E_IDX_DEFAULT_UP_THRES_US), 533);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_ADJUST_STEP_US), 200);

    // The new rate is the divisor of the factor, so zero and negative rates are ignored and both
    // the values and the base rate stay as they were.
    for (int bad : {0, -5}) {
        mTunable.FpsScale(bad);
        EXPECT_EQ(mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES), 5333);
        EXPECT_FLOAT_EQ(mTunable.GetScaleBaseFps(), 90.0f);
    }

    mTunable.ResetAllParameters();
    EXPECT_EQ(mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES), 4000);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_ADJUST_STEP_US), 500);
}

TEST_F(TunableTest, PresetRuleTakesTheLastPresetAtOrBelowTheRate)
{
    // The presets are 400 from 60, 200 from 90 and 100 from 120. Rates below 60 take the first
    // preset. Because -3 follows 144, its 400 must have been written by that call and cannot be
    // left over from the one before.
    const std::pair<int, int64_t> cases[] = {{59, 400}, {60, 400}, {89, 400}, {90, 200},
                                             {119, 200}, {120, 100}, {144, 100}, {-3, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        mTunable.PreConfigFpsScale(c.first);
        EXPECT_EQ(mTunable.GetParameter(E_IDX_ADJUST_STEP_US), c.second);
    }
    // Preconfiguring touches neither the scaled rows nor the base rate.
    EXPECT_EQ(mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES), 4000);
    EXPECT_FLOAT_EQ(mTunable.GetScaleBaseFps(), 60.0f);
}

TEST_F(TunableTest, LinerFpsScaleScalesOnlyTheScaledRows)
{
    // The caller passes the factor itself, so 1000 becomes 1500 and 50 becomes 75. Unlike
    // FpsScale, this applies no preset to the adjust step and leaves the base rate at 60.
    mTunable.LinerFpsScale(1.5f);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_MARGIN_MAX), 1500);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_DEFAULT_DOWN_THRES_US), 75);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_ADJUST_STEP_US), 500);
    EXPECT_FLOAT_EQ(mTunable.GetScaleBaseFps(), 60.0f);
}

TEST_F(TunableTest, StandarizeFpsMapsToThreeRates)
{
    // The steps are at 90 and 120, and whatever lies below 90, even 0, becomes 60.
    const std::pair<int, int> cases[] = {{30, 60}, {89, 60}, {90, 90}, {119, 90}, {120, 120}, {144, 120}, {0, 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(mTunable.StandarizeFps(c.first), c.second) << c.first;
    }
}

TEST_F(TunableTest, TlvMapSetsInKeyOrderAndRejectsUnknownKeys)
{
    // std::map iterates in ascending key order, which fixes the order of the log lines. The
    // unknown key 500 comes last and does not undo the two sets before it.
    std::map<TlvTypeDef, int> msg = {{static_cast<TlvTypeDef>(4), 20}, {static_cast<TlvTypeDef>(69), -1},
                                     {static_cast<TlvTypeDef>(500), 3}};
    LogCapture log;
    mTunable.SetParameterByTlvMsg(msg);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_FPS_MAX_LOSS), 20);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_CPU_RTG_BINDING), -1);
    auto m = log.Messages();
    // One line for each of the two accepted sets plus three for the refused one.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], "SetParameter: index =4, value =20.");
    EXPECT_EQ(m[1], "SetParameter: index =69, value =-1.");
    EXPECT_EQ(m[4], "SetParameter invalid index 500, value = 3");
}

TEST_F(TunableTest, ClassWideIndexAndFpsStartAtTheirInitialValues)
{
    EXPECT_EQ(Tunable::GetTunableIdx(), -1);
    EXPECT_EQ(Tunable::GetTunableFps(), 60);
    Tunable::SetTunableIdx(7);
    Tunable::SetTunableFps(90);
    // A second object sees the same index and rate, which shows that they belong to the class and
    // not to an instance.
    Tunable other;
    EXPECT_EQ(other.GetTunableIdx(), 7);
    EXPECT_EQ(other.GetTunableFps(), 90);
    // Without these two calls the checks at the top would fail when the test is repeated in the
    // same process.
    Tunable::SetTunableIdx(-1);
    Tunable::SetTunableFps(60);
}

}  // namespace

// Our own options live at 1000 and up: every index of the numbered set keeps
// its meaning (108 to 999 stay invalid), the TLV route reaches them, and the
// parameter file keeps its 108 rows.
TEST_F(TunableTest, OwnOptionsHaveARangeOfTheirOwn)
{
    struct Case {
        int index;
        bool valid;
    };
    // Probes both sides of each boundary. E_IDX_OWN_END is exclusive: the index just before it is
    // the last valid one.
    for (const Case& c : {Case{107, true}, Case{108, false}, Case{999, false}, Case{E_IDX_OWN_FIRST, true},
                          Case{E_IDX_OWN_END - 1, true}, Case{E_IDX_OWN_END, false}}) {
        SCOPED_TRACE(c.index);
        // Row answers null for an invalid index, and GetParameter has to agree by returning its
        // sentinel.
        EXPECT_EQ(Tunable::Row(c.index) != nullptr, c.valid);
        EXPECT_EQ(mTunable.GetParameter(c.index) != Tunable::INVALID_VALUE, c.valid);
    }
    EXPECT_EQ(mTunable.GetParameter(E_IDX_OWN_UCLAMP_CAP_PCT), 80);
    EXPECT_FALSE(mTunable.GetBoolParameter(E_IDX_OWN_DDR_CEILING_ENABLE));
    EXPECT_STREQ(Tunable::Row(E_IDX_OWN_DDR_CEILING_MIN_IDX)->name, "E_IDX_OWN_DDR_CEILING_MIN_IDX");

    std::map<TlvTypeDef, int> msg = {{static_cast<TlvTypeDef>(E_IDX_OWN_UCLAMP_CAP_PCT), 100},
                                     {static_cast<TlvTypeDef>(E_IDX_OWN_DDR_CEILING_ENABLE), 1},
                                     {static_cast<TlvTypeDef>(E_IDX_OWN_DDR_CEILING_MIN_IDX), 32}};
    // Each entry is judged by itself, so the refused 32 leaves its own row at 0 while the other
    // two sets take effect.
    mTunable.SetParameterByTlvMsg(msg);
    EXPECT_EQ(mTunable.GetParameter(E_IDX_OWN_UCLAMP_CAP_PCT), 100);
    EXPECT_TRUE(mTunable.GetBoolParameter(E_IDX_OWN_DDR_CEILING_ENABLE));
    EXPECT_EQ(mTunable.GetParameter(E_IDX_OWN_DDR_CEILING_MIN_IDX), 0);  // 32 is out of range

    // After the reset the cap reads 100 because its default was changed, while the enable flag,
    // set only as a current value, falls back to false.
    mTunable.SetDefaultParameter(E_IDX_OWN_UCLAMP_CAP_PCT, 100);
    mTunable.Reset();
    EXPECT_EQ(mTunable.GetParameter(E_IDX_OWN_UCLAMP_CAP_PCT), 100);
    EXPECT_FALSE(mTunable.GetBoolParameter(E_IDX_OWN_DDR_CEILING_ENABLE));

    std::ostringstream csv;
    mTunable.ToCsv(csv);
    const std::string text = csv.str();
    // Counting newlines counts rows, as each row ends with one. Rows are found by position in this
    // file, so options numbered from 1000 must not appear in it.
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), Tunable::PARA_COUNT);
    EXPECT_EQ(text.find("E_IDX_OWN_"), std::string::npos);
}
