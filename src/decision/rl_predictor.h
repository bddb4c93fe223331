// Learns, per history of the last three frame-to-frame change levels, how
// large the next change tends to be, and adds the expected change to the
// current value.
//
// Frames 1 to 299 only fill the windows. At frame 300, and at every 1000th
// frame after it, the change levels are rebuilt from the values gathered since
// the previous build; in between, every frame updates the decayed level counts
// of the history it just completed and forecasts from the new history.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "decision/predictor.h"
#include "decision/stat_buffer.h"

class RLPredictor : public Predictor {
public:
    static constexpr int MAX_LEVELS = 9;
    static constexpr int FIRST_TABLE_SIZE = 5;
    static constexpr int SHORT_WINDOW = 5;
    static constexpr int LONG_WINDOW = 1000;
    static constexpr long WARMUP_FRAMES = 300;
    static constexpr long REBUILD_PERIOD = 1000;
    // The level used for a change that fits no level.
    static constexpr int FALLBACK_LEVEL = 5;

    struct TableEntry {
        int64_t lo;
        int64_t hi;
        int count;
    };

    struct TableItem {
        float levelCounts[MAX_LEVELS];  // index k counts level k+1
        float avgLevel;
        float stdLevel;
        unsigned total;
    };

    explicit RLPredictor(const Tunable& tunable);
    ~RLPredictor() override = default;

    long Predict(long value) override;
    void Reset() override;

protected:
    void BuildFirstTable();
    void BuildSecondTable(bool small);
    void RecutTable(const TableEntry& bucket, int cuts);
    void BuildPredTable();
    void CalcAvgStdDev();
    int CalcValueLevel(long oldVal, long newVal);
    unsigned MakeupKey() const;
    void UpdateRecord(int level);
    void UpdatePredTableAndDecay(unsigned key, int level);
    long PredictBykey(unsigned key);
    long PredictWhenBuildTable(long value);
    long FormatDiffValue(long diff) const;
    void ResetFirstTable();
    void ResetSecondTable();

    // Mean of the short window when it is steady enough to be the forecast.
    bool StableShortWindow(long* mean) const;
    // The table forecast for the current history, or value when there is none.
    long ForecastByTable(long value, bool rebuild);

    std::array<TableEntry, MAX_LEVELS> mFirstTable{};
    std::array<TableEntry, MAX_LEVELS> mSecondTable{};
    int mLevelCount = 0;  // entries in use in mSecondTable
    long mFrameCount = 0;
    long mLastVal = 0;
    long mMaxDiff = 0;
    long mMinDiff = 0;
    StatBuffer<long> mShortWindow;
    StatBuffer<long> mLongWindow;
    int mLevelRecord[3] = {0, 0, 0};  // [0] newest
    std::map<unsigned, TableItem> mPredTable;
};
