/*
 * Tests the frame-value forecaster through a subclass that exposes its protected steps and tables.
 * Values go in one at a time through Predict: a warm-up answers from a short window, then frame
 * 300 and each 1000th frame after it turn the collected values into ranges of change. Three
 * successive levels of change form a key, and the forecast adds the change that usually followed
 * that key to the current value. The early tests run single steps on hand-made tables, the later
 * ones whole sequences whose tables can be worked out by hand. Expected figures depend on the
 * frame number, so a sequence has to start at frame 1 of a new or reset predictor.
 */
#include "decision/rl_predictor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/tunable.h"
#include "log_capture.h"
#include "platform/properties.h"
#include "platform/trace.h"

namespace {

using Range = std::pair<long, long>;

// Opens the internal steps so that tables can be set up and inspected.
class Probe : public RLPredictor {
public:
    using RLPredictor::RLPredictor;
    using RLPredictor::BuildFirstTable;
    using RLPredictor::BuildSecondTable;
    using RLPredictor::CalcValueLevel;
    using RLPredictor::MakeupKey;
    using RLPredictor::UpdateRecord;

    // Returned by mutable reference, so a test can push values straight into the window and call
    // BuildFirstTable without going through Predict and its frame count.
    StatBuffer<long>& LongWindow() { return mLongWindow; }
    const std::map<unsigned, TableItem>& PredTable() const { return mPredTable; }
    int LevelCount() const { return mLevelCount; }
    long FrameCount() const { return mFrameCount; }
    long MaxDiff() const { return mMaxDiff; }
    long MinDiff() const { return mMinDiff; }

    std::vector<Range> First() const
    {
        std::vector<Range> out;
        for (int b = 0; b < FIRST_TABLE_SIZE; ++b) {
            out.emplace_back(mFirstTable[b].lo, mFirstTable[b].hi);
        }
        return out;
    }
    std::vector<int> FirstCounts() const
    {
        std::vector<int> out;
        for (int b = 0; b < FIRST_TABLE_SIZE; ++b) {
            out.push_back(mFirstTable[b].count);
        }
        return out;
    }
    // Only the first mLevelCount entries are in use, so the copy stops there; the comparison then
    // checks the number of levels as well as their bounds.
    std::vector<Range> Second() const
    {
        std::vector<Range> out;
        for (int i = 0; i < mLevelCount; ++i) {
            out.emplace_back(mSecondTable[i].lo, mSecondTable[i].hi);
        }
        return out;
    }
    // The five buckets of a change range of +-750 (a mean of 1000) with the given counts.
    void SetFirstTable(const std::vector<int>& counts)
    {
        // Bounds are inclusive at both ends and leave no gaps. Four buckets span 300 values and
        // the last spans 301, because it also takes the end point 750. The loop indexes both this
        // array and counts without a check, so counts needs an entry for each bucket.
        const Range bounds[] = {{-750, -451}, {-450, -151}, {-150, 149}, {150, 449}, {450, 750}};
        for (int b = 0; b < FIRST_TABLE_SIZE; ++b) {
            mFirstTable[b] = {bounds[b].first, bounds[b].second, counts[b]};
        }
        // Clears the levels too, so what Second() returns afterwards comes from the
        // BuildSecondTable call under test.
        mSecondTable.fill({0, 0, 0});
        mLevelCount = 0;
    }
    // Entries are taken as 64-bit pairs so that a test can give bounds beyond 32 bits. They may
    // overlap or leave gaps, as nothing is checked here. minDiff and maxDiff are the limits a
    // change is clamped to before its level is looked up.
    void SetSecondTable(const std::vector<std::pair<int64_t, int64_t>>& entries, long minDiff, long maxDiff)
    {
        mLevelCount = static_cast<int>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            mSecondTable[i] = {entries[i].first, entries[i].second, 0};
        }
        mMinDiff = minDiff;
        mMaxDiff = maxDiff;
    }
};

// Keeps the order of logging and drops lower priorities, so a test can compare error lines exactly
// even when info or debug lines are captured as well.
std::vector<std::string> ErrorLines(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& l : log.Lines()) {
        if (l.prio == LOG_PRIO_ERROR) {
            out.push_back(l.msg);
        }
    }
    return out;
}

// Frames n = 1, 2, ...: 3000, 3000, 300, 10, repeated. Its changes are
// 0, -2700, -290 and +2990; the table learns which follows which.
long Cycle(long n)
{
    // Indexed by n % 4, so the value for multiples of four comes first: frame 300 gives 10 and
    // frame 301 gives 3000.
    static const long kValues[] = {10, 3000, 3000, 300};
    return kValues[n % 4];
}

class RLPredictorTest : public ::testing::Test {
protected:
    // Current values are 0 until the table is reset to its defaults.
    void SetUp() override { mTunable.Reset(); }
    void TearDown() override { mTunable.Reset(); }

    // Feeds Cycle values for frames from..to and returns the last forecast.
    long FeedCycle(Probe& p, long from, long to)
    {
        long r = 0;
        for (long n = from; n <= to; ++n) {
            r = p.Predict(Cycle(n));
        }
        return r;
    }

    // Owned by the fixture so that it outlives the probes local to each test, which still read it
    // after construction.
    Tunable mTunable;
};

TEST_F(RLPredictorTest, WarmUpReturnsTheLargerOfValueAndShortMean)
{
    struct Case {
        std::vector<long> in;
        long last;
    };
    const Case cases[] = {
        {{100, 100, 100, 100, 50}, 90},
        {{50, 50, 50, 50, 100}, 100},
        {{10, 20, 30, 40, 50, 60, 1}, 36},  // only the last five count
        {{100, 100, 100, 100, 0, 10}, 82},  // the 0 is recorded as 100
        {{0}, 0},
    };
    LogCapture log;
    for (const auto& c : cases) {
        Probe p(mTunable);
        long r = -1;
        for (long v : c.in) {
            r = p.Predict(v);
        }
        EXPECT_EQ(r, c.last) << "after " << c.in.size() << " values";
    }
}

TEST_F(RLPredictorTest, ZeroValueIsReplacedByTheLastValueWithAnInfoLine)
{
    LogCapture log;
    Probe p(mTunable);
    p.Predict(0);
    p.Predict(120);
    EXPECT_EQ(p.Predict(0), 120);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0].msg, "Predict realVal 0 using lastVal 0");
    EXPECT_EQ(log.Lines()[1].msg, "Predict realVal 0 using lastVal 120");
    EXPECT_EQ(log.Lines()[1].prio, LOG_PRIO_INFO);

    // At level 1 the info line is suppressed, while the replacement itself does not depend on
    // logging.
    ScopedLogLevel quiet(1);
    log.Clear();
    p.Predict(0);
    EXPECT_TRUE(log.Lines().empty());
}

// The limits are plus and minus 750 for a mean of 1000. In the second case the changes are +400,
// -800 and +400, so the clamped -750 lands in the first bucket and both +400 in the fourth. N
// values give N - 1 changes, which is why a single value leaves all counts at 0.
TEST_F(RLPredictorTest, FirstTableSplitsThreeQuartersOfTheMeanIntoFiveBuckets)
{
    struct Case {
        std::vector<long> values;
        std::vector<int> counts;
    };
    // Mean 1000 each time; -800 is clamped to -750.
    const Case cases[] = {
        {std::vector<long>(300, 1000), {0, 0, 299, 0, 0}},
        {{1000, 1400, 600, 1000}, {1, 0, 0, 2, 0}},
        {{1000}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Probe p(mTunable);
        for (long v : c.values) {
            p.LongWindow().Push(v);
        }
        p.BuildFirstTable();
        EXPECT_EQ(p.MaxDiff(), 750);
        EXPECT_EQ(p.MinDiff(), -750);
        EXPECT_EQ(p.First(), (std::vector<Range>{{-750, -451}, {-450, -151}, {-150, 149}, {150, 449}, {450, 750}}));
        EXPECT_EQ(p.FirstCounts(), c.counts) << c.values.size() << " values";
    }

    // An empty window has a mean of 0, so the limits collapse to 0 and no change is counted.
    Probe empty(mTunable);
    empty.BuildFirstTable();
    EXPECT_EQ(empty.MaxDiff(), 0);
    EXPECT_EQ(empty.FirstCounts(), (std::vector<int>{0, 0, 0, 0, 0}));
}

// After 1003 pushes the window has dropped the three oldest values and holds 997 times 1000, then
// 1400, 600 and 1000. That makes 999 changes: 996 of 0, two of +400 and one of -800. Reading from
// the wrong start would add a false change where the newest value meets the oldest.
TEST_F(RLPredictorTest, FirstTableOfAFullWindowCountsPairsFromTheOldest)
{
    Probe p(mTunable);
    for (int i = 0; i < 1000; ++i) {
        p.LongWindow().Push(1000);
    }
    for (long v : {1400, 600, 1000}) {
        p.LongWindow().Push(v);
    }
    p.BuildFirstTable();
    EXPECT_EQ(p.FirstCounts(), (std::vector<int>{1, 0, 996, 2, 0}));
}

// A bucket gets one level per full threshold of pairs, plus one if the remainder exceeds a fifth
// of it. With 200, 240 leaves 40 and stays one level, while 241 leaves 41 and becomes two. The
// step is the integer quotient of hi - lo and the number of parts, and the last part ends at the
// bucket's own hi: -450 to -151 in two has step 149, giving -450 to -302 and -301 to -151.
TEST_F(RLPredictorTest, SecondTableSplitsCrowdedBuckets)
{
    struct Case {
        const char* name;
        bool small;
        std::vector<int> counts;
        std::vector<Range> entries;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"250 pairs become two levels, 230 stay one, 519 become three",
         false,
         {0, 250, 230, 0, 519},
         {{-750, -451}, {-450, -302}, {-301, -151}, {-150, 149}, {150, 449}, {450, 549}, {550, 649}, {650, 750}},
         {}},
        {"at the threshold a bucket is copied; a remainder of a fifth adds no level", false, {240, 241, 440, 0, 0},
         {{-750, -451}, {-450, -302}, {-301, -151}, {-150, -2}, {-1, 149}, {150, 449}, {450, 750}}, {}},
        {"the first build splits by 60: a full table widens its last level", true, {0, 250, 230, 0, 519},
         {{-750, -451}, {-450, -377}, {-376, -303}, {-302, -229}, {-228, -151}, {-150, -77}, {-76, -3}, {-2, 71}, {72, 449}},
         {"Should not happen!! cut too much"}},
        {"a split that does not fit stretches the last level", true, {299, 299, 0, 0, 0},
         {{-750, -692}, {-691, -633}, {-632, -574}, {-573, -515}, {-514, -451}, {-450, -392}, {-391, -333}, {-332, -274},
          {-273, 149}},
         {"Should not happen! cut too much", "Should not happen!! cut too much"}},
        {"a last bucket that does not fit still ends the table at its hi", true, {0, 0, 0, 299, 299},
         {{-750, -451}, {-450, -151}, {-150, 149}, {150, 208}, {209, 267}, {268, 326}, {327, 385}, {386, 449}, {450, 750}},
         {"Should not happen! cut too much"}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Probe p(mTunable);
        p.SetFirstTable(c.counts);
        // The flag selects the threshold: true splits by 60, false by 200. With 60, counts of 250
        // and 230 give four levels each, so with the first bucket's single level all nine places
        // are taken before the fourth bucket is reached.
        p.BuildSecondTable(c.small);
        EXPECT_EQ(p.Second(), c.entries) << c.name;
        EXPECT_EQ(p.LevelCount(), static_cast<int>(c.entries.size())) << c.name;
        EXPECT_EQ(ErrorLines(log), c.errors) << c.name;
    }
}

// Empty buckets still get one level each, so the table covers the whole range of changes. The log
// numbers levels from 1, as the keys do.
TEST_F(RLPredictorTest, SecondTableIsLoggedAtDebugLevel)
{
    ScopedLogLevel debug(3);
    LogCapture log;
    Probe p(mTunable);
    p.SetFirstTable({0, 0, 0, 0, 0});
    p.BuildSecondTable(false);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Second table 1 [-750, -451]", "Second table 2 [-450, -151]",
                                                         "Second table 3 [-150, 149]", "Second table 4 [150, 449]",
                                                         "Second table 5 [450, 750]"}));
}

TEST_F(RLPredictorTest, ValueLevelIsTheFirstMatchingLevelOfTheClampedChange)
{
    LogCapture log;
    Probe p(mTunable);
    const int64_t high = int64_t{1} << 32;
    // Levels 4 and 5 are set up to compete: on its low 32 bits level 4 reads 40 to 50, which also
    // lies inside level 5's 31 to 100. A change of 45 must give 4, because the search stops at the
    // first match.
    p.SetSecondTable({{-100, -1}, {0, 10}, {20, 30}, {high + 40, high + 50}, {31, 100}}, -100, 100);
    struct Case {
        long oldVal, newVal;
        int level;
    };
    // The last two rows have differences that do not fit in a long; they still have to clamp to
    // the limit on the correct side.
    const Case cases[] = {
        {1000, 1000, 2},    {1000, 990, 1},  {1000, 1025, 3},
        {1000, 1045, 4},    // bounds are matched on their low 32 bits
        {1000, 5000, 5},    // clamped to 100
        {5000, 1000, 1},    // clamped to -100
        {LONG_MIN, LONG_MAX, 5}, {LONG_MAX, LONG_MIN, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.CalcValueLevel(c.oldVal, c.newVal), c.level) << c.oldVal << " -> " << c.newVal;
    }
    EXPECT_TRUE(ErrorLines(log).empty());

    // A change of 15 falls in the gap between 10 and 20, so no level matches and the fallback is
    // returned along with an error line.
    EXPECT_EQ(p.CalcValueLevel(0, 15), RLPredictor::FALLBACK_LEVEL);
    EXPECT_EQ(ErrorLines(log), (std::vector<std::string>{"calcValueLevel err!!! old = 0, new = 15\r"}));
}

// Each level takes two decimal digits: 2, 7, 3 becomes 2 * 10000 + 7 * 100 + 3 = 20703. Recording
// 9 pushes out the 2. Missing history counts as 0.
TEST_F(RLPredictorTest, KeyPacksTheLastThreeLevelsOldestHighest)
{
    Probe p(mTunable);
    EXPECT_EQ(p.MakeupKey(), 0u);
    p.UpdateRecord(2);
    p.UpdateRecord(7);
    p.UpdateRecord(3);
    EXPECT_EQ(p.MakeupKey(), 20703u);
    p.UpdateRecord(9);
    EXPECT_EQ(p.MakeupKey(), 70309u);
}

TEST_F(RLPredictorTest, FirstBuildLearnsWhichChangeFollowsWhich)
{
    ScopedLogLevel debug(3);
    LogCapture log;
    Probe p(mTunable);
    FeedCycle(p, 1, 299);
    EXPECT_TRUE(p.PredTable().empty());
    EXPECT_EQ(p.LongWindow().GetSize(), 299);

    // Frame 300 builds the tables from frames 1..300 (mean 1577, changes +-1182)
    // and forecasts the jump that followed every 3000, 300, 10 so far.
    EXPECT_EQ(p.Predict(Cycle(300)), 1073);
    EXPECT_TRUE(log.Has("Build predict key[60104]  pred = 1063, last = 10, ret = 1073"));
    EXPECT_EQ(p.Second(), (std::vector<Range>{{-1182, -948}, {-947, -711}, {-710, -476}, {-475, -239}, {-238, -4},
                                               {-3, 233}, {234, 705}, {706, 943}, {944, 1182}}));
    EXPECT_TRUE(ErrorLines(log).empty());
    // A build uses up the long window and the bucket counts, so the next one starts from new
    // values only.
    EXPECT_EQ(p.LongWindow().GetSize(), 0);
    EXPECT_EQ(p.FirstCounts(), (std::vector<int>{0, 0, 0, 0, 0}));

    // Changes 0, -2700, -290, +2990 are levels 6, 1, 4, 9.
    struct Item {
        unsigned key;
        int level;
        float avg;
    };
    const Item items[] = {{10409, 6, 6.5f}, {40906, 1, 1.5f}, {60104, 9, 9.5f}, {90601, 4, 4.5f}};
    ASSERT_EQ(p.PredTable().size(), 4u);
    for (const auto& it : items) {
        auto found = p.PredTable().find(it.key);
        ASSERT_NE(found, p.PredTable().end()) << it.key;
        // 300 values give 299 changes, and the first three only serve as history. The other 296
        // are shared equally by four keys, 74 each.
        EXPECT_EQ(found->second.total, 74u) << it.key;
        EXPECT_EQ(found->second.levelCounts[it.level - 1], 74.0f) << it.key;
        // The average sits half a level above the level number, so 9.5 stands for the middle of
        // level 9. With a single successor per key the deviation is 0.
        EXPECT_EQ(found->second.avgLevel, it.avg) << it.key;
        EXPECT_EQ(found->second.stdLevel, 0.0f) << it.key;
    }

    // Each later frame first decays the counts of the history it completed.
    log.Clear();
    // Frame 301 completes history 60104 with another jump: its old count shrinks to 66.6 and the
    // new one adds 1, while total is not decayed and goes from 74 to 75. The forecast then uses
    // the new key 10409, still untouched at 74.
    EXPECT_EQ(p.Predict(Cycle(301)), 3115);
    const RLPredictor::TableItem& jump = p.PredTable().at(60104);
    EXPECT_FLOAT_EQ(jump.levelCounts[8], 74 * 0.9f + 1.0f);
    EXPECT_EQ(jump.total, 75u);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"Predict decay key[60104]", "UpdatePredTableAndDecay key[60104], avg=9.500000, std=0.000000",
                                        "PredictBykey key[10409], total = 74, avglevel = 6.500000, [-3,233] --- pred[115]",
                                        "Predict key[10409]  pred = 115, last = 3000, ret = 3115"}));

    // Key 40906 leads to level 1, -1182 to -948, with middle -1065. The real drop of 2700 was
    // clamped when learned, so the forecast falls only to 1935.
    EXPECT_EQ(p.Predict(Cycle(302)), 1935);

    // From 300 the table expects the drop of -290's level, -357: below 0, so
    // the value itself is the forecast.
    log.Clear();
    EXPECT_EQ(p.Predict(Cycle(303)), 300);
    EXPECT_TRUE(log.Has("Predict key[90601]  pred = -357, last = 300, ret = -57"));
}

TEST_F(RLPredictorTest, DecayFactorIsReadAtEachUpdate)
{
    Probe p(mTunable);
    FeedCycle(p, 1, 300);
    // Changed after the tables are built: the next update already multiplies by 0.5, so the factor
    // is given in tenths and is not kept from construction.
    mTunable.SetParameter(E_IDX_DECAY_FACTOR, 5);
    p.Predict(Cycle(301));
    EXPECT_FLOAT_EQ(p.PredTable().at(60104).levelCounts[8], 74 * 0.5f + 1.0f);
}

TEST_F(RLPredictorTest, RebuildsEveryThousandFramesFromTheValuesSinceTheLastBuild)
{
    ScopedLogLevel debug(3);
    LogCapture log;
    Probe p(mTunable);
    FeedCycle(p, 1, 1299);
    EXPECT_EQ(p.LongWindow().GetSize(), 999);
    const std::vector<Range> firstBuild = p.Second();

    // Frames 301..1300 hold about 250 of each change: split by 200 that gives
    // the same nine levels (split by 60 it would not fit).
    log.Clear();
    // The 1000 values hold 250 changes of three kinds and 249 of the jump. Split by 200, the
    // remainders of 50 and 49 exceed 40, so each of those four buckets again becomes two levels,
    // and the empty one makes nine.
    EXPECT_EQ(p.Predict(Cycle(1300)), 1073);
    EXPECT_TRUE(log.Has("Build predict key[60104]  pred = 1063, last = 10, ret = 1073"));
    EXPECT_TRUE(ErrorLines(log).empty());
    EXPECT_EQ(p.Second(), firstBuild);
    EXPECT_EQ(p.LongWindow().GetSize(), 0);
    // 999 changes less three of history leave 996, or 249 per key. The counts from the first build
    // are gone rather than added to.
    EXPECT_EQ(p.PredTable().at(60104).total, 249u);
    EXPECT_EQ(p.PredTable().at(10409).total, 249u);

    FeedCycle(p, 1301, 2299);
    EXPECT_EQ(p.LongWindow().GetSize(), 999);
    p.Predict(Cycle(2300));
    EXPECT_EQ(p.LongWindow().GetSize(), 0);
}

TEST_F(RLPredictorTest, StepChangeIsFollowedWhileTheShortWindowMoves)
{
    Probe p(mTunable);
    for (int i = 0; i < 299; ++i) {
        ASSERT_EQ(p.Predict(1000), 1000);
    }
    // A steady short window is its own forecast, whatever the table says.
    EXPECT_EQ(p.Predict(1000), 1000);
    // Nine levels; 0 is level 5 and +1000 is clamped into level 9.
    EXPECT_EQ(p.LevelCount(), 9);
    // Frames 301 to 303 have the jump among their last three changes, a history not learned yet,
    // so the value itself is returned. At frame 304 those changes are 0, 0, 0, which the table
    // knows, and its small negative change gives 1998. At frame 305 the short window holds only
    // 2000 and is steady again.
    const long expected[] = {2000, 2000, 2000, 1998, 2000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.Predict(2000), expected[i]) << "frame " << 301 + i;
    }
}

TEST_F(RLPredictorTest, ShortWindowIsSteadyWhenItsDeviationIsBelowFiveTimesTheMeanInHundreds)
{
    struct Case {
        long swing;  // the last four values are 1099 +- swing
        long out;
    };
    // Mean 1099, so the bound is 5 x 10 = 50; none of these histories is in
    // the table, so an unsteady window forecasts the value itself.
    const Case cases[] = {
        {55, 1099},  // deviation 49
        {56, 1043},  // deviation 50
        {60, 1039},  // deviation 53
    };
    for (const auto& c : cases) {
        Probe p(mTunable);
        // 296 frames plus the four swinging ones end exactly on frame 300, the first whose
        // forecast is no longer the warm-up rule.
        for (int n = 1; n <= 296; ++n) {
            p.Predict(1099);
        }
        p.Predict(1099 + c.swing);
        p.Predict(1099 - c.swing);
        p.Predict(1099 + c.swing);
        EXPECT_EQ(p.Predict(1099 - c.swing), c.out) << "swing " << c.swing;
    }
}

TEST_F(RLPredictorTest, ResetStartsANewWarmUp)
{
    Probe p(mTunable);
    FeedCycle(p, 1, 310);
    ASSERT_FALSE(p.PredTable().empty());
    // 310 frames take the predictor past its first build, so the tables, history, limits and both
    // windows all hold something to be cleared.
    p.Reset();
    EXPECT_EQ(p.FrameCount(), 0);
    EXPECT_EQ(p.LevelCount(), 0);
    EXPECT_TRUE(p.PredTable().empty());
    EXPECT_EQ(p.MakeupKey(), 0u);
    EXPECT_EQ(p.MaxDiff(), 0);
    EXPECT_EQ(p.LongWindow().GetSize(), 0);

    const long in[] = {100, 100, 100, 100, 50};
    long r = 0;
    for (long v : in) {
        r = p.Predict(v);
    }
    EXPECT_EQ(r, 90);
    EXPECT_TRUE(p.PredTable().empty());
    // The first 0 after a reset has no last value to stand in.
    LogCapture log;
    p.Reset();
    EXPECT_EQ(p.Predict(0), 0);

    // The next build comes at the 300th frame after the reset.
    p.Reset();
    FeedCycle(p, 1, 299);
    EXPECT_TRUE(p.PredTable().empty());
    EXPECT_EQ(p.Predict(Cycle(300)), 1073);
    EXPECT_EQ(p.PredTable().size(), 4u);
}

TEST_F(RLPredictorTest, ExtremeValuesStayDefined)
{
    struct Case {
        const char* name;
        long a, b;
    };
    const Case cases[] = {
        {"steady maximum", LONG_MAX, LONG_MAX},
        {"maximum and one", LONG_MAX, 1},
        {"alternating around 2^40", (1L << 40) + 12345, 3L << 39},
        {"negative", -5000, -200},
        {"both extremes", LONG_MIN, LONG_MAX},
    };
    LogCapture log;
    for (const auto& c : cases) {
        Probe p(mTunable);
        // 1400 frames pass both the build at 300 and the rebuild at 1300, so each pair of extremes
        // goes through both thresholds.
        for (int n = 1; n <= 1400; ++n) {
            const long v = (n % 2) ? c.a : c.b;
            const long r = p.Predict(v);
            // Only a positive value guarantees a forecast of at least 0; for the negative inputs
            // the loop checks just that the run completes.
            if (v > 0) {
                ASSERT_GE(r, 0) << c.name << " frame " << n;
            }
        }
        EXPECT_LE(p.LevelCount(), RLPredictor::MAX_LEVELS) << c.name;
        // Each of the five buckets yields at least one level, whatever the values.
        EXPECT_GE(p.LevelCount(), 5) << c.name;
    }
    Probe steady(mTunable);
    long r = 0;
    for (int n = 1; n <= 301; ++n) {
        r = steady.Predict(LONG_MAX);
    }
    // Five times LONG_MAX does not fit in a long, so this exact result holds only if the window's
    // mean is formed without overflowing.
    EXPECT_EQ(r, LONG_MAX);
}

TEST_F(RLPredictorTest, PredictionAndRebuildAreTraced)
{
    char dir[] = "/tmp/rlpredXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace.txt";
    platform::testing::SetTraceFile(path);
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "0x2");
    platform::testing::ReloadTraceTags();
    {
        Probe p(mTunable);
        // 301 frames include exactly one build, at frame 300. That gives 301 Predict sections and
        // one rebuild section, and so 302 end marks.
        FeedCycle(p, 1, 301);
    }
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "");
    // The trace file stays installed: replacing a writer keeps the old one alive.
    platform::testing::ReloadTraceTags();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string pid = std::to_string(getpid());
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        // Needles end in a line break, so a process id or section name that merely begins the same
        // way is not counted.
        for (size_t pos = text.str().find(needle); pos != std::string::npos; pos = text.str().find(needle, pos + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("B|" + pid + "|Predict\n"), 301u);
    EXPECT_EQ(count("B|" + pid + "|Rebuild table\n"), 1u);
    EXPECT_EQ(count("E|" + pid + "\n"), 302u);
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
