/*
 * Forecasts the next value of a series from the changes that followed similar recent changes. Each
 * sample enters a short and a long window; after a warm-up, the changes in the long window are
 * periodically cut into levels, and a table maps the last three levels to counts of the level that
 * came next. A nearly constant short window answers with its mean; otherwise the average next
 * level is turned into a change and added to the sample. The last sample, the level history and
 * the tables carry over between calls, so samples must arrive in order, and Reset starts afresh.
 */
#include "decision/rl_predictor.h"

#include <cmath>
#include <limits>

#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

constexpr long kLongMax = std::numeric_limits<long>::max();
constexpr long kLongMin = std::numeric_limits<long>::min();

// Differences of arbitrary samples may not fit a long; they are clamped to the
// change range right after, so saturating loses nothing.
long SatSub(long a, long b)
{
    long r;
    if (__builtin_sub_overflow(a, b, &r)) {
        // Subtracting a negative number can only overflow upwards, and subtracting a positive one
        // only downwards, so the sign of b alone picks the limit.
        return (b < 0) ? kLongMax : kLongMin;
    }
    return r;
}

long SatAdd(long a, long b)
{
    long r;
    if (__builtin_add_overflow(a, b, &r)) {
        return (b > 0) ? kLongMax : kLongMin;
    }
    return r;
}

long FloatToLong(float f)
{
    if (std::isnan(f)) {
        return 0;
    }
    // 2^63 is the first float too large for a long, while -2^63 still fits, hence >= here and <
    // below. Casting a NaN or an out-of-range float would be undefined behaviour.
    if (f >= 0x1p63f) {
        return kLongMax;
    }
    if (f < -0x1p63f) {
        return kLongMin;
    }
    return static_cast<long>(f);
}

// Table bounds are matched on their low 32 bits.
bool InEntry(const RLPredictor::TableEntry& e, long d)
{
    const long lo = static_cast<int32_t>(e.lo);
    const long hi = static_cast<int32_t>(e.hi);
    return lo <= d && d <= hi;
}

// Truncated square root of the mean squared deviation from mean. Each square
// is a 64-bit unsigned product, so the arithmetic wraps instead of overflowing.
long WindowStdDev(const StatBuffer<long>& window, long mean)
{
    const int n = window.GetSize();
    if (n == 0) {
        return 0;
    }
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // A negative deviation wraps, but its square is the same modulo 2^64: -3 becomes 2^64 - 3,
        // whose square is again 9.
        const uint64_t d = static_cast<uint64_t>(window.Get(i)) - static_cast<uint64_t>(mean);
        sum += d * d;
    }
    const uint64_t q = sum / static_cast<uint64_t>(n);
    using u128 = unsigned __int128;
    // Rounding can leave this root slightly off, and for q near 2^64 it may reach 2^32, whose
    // square no longer fits 64 bits; hence the 128-bit products in the loops below.
    uint64_t r = static_cast<uint64_t>(sqrtl(static_cast<long double>(q)));
    // Make the root exact whatever the precision of long double.
    while (r > 0 && static_cast<u128>(r) * r > q) {
        --r;
    }
    while (static_cast<u128>(r + 1) * (r + 1) <= q) {
        ++r;
    }
    return static_cast<long>(r);
}

// Weighted mean of the level midpoints (level k weighs k + 0.5) and the spread
// of the weighted deviations, over the first levels entries.
void LevelAvgStd(const float* counts, int levels, float n, float* avg, float* stdDev)
{
    // Index k holds level k + 1. Counts 1 and 3 with n = 4 give (1.5 + 7.5) / 4 = 2.25; the
    // weighted deviations are -0.75 and 0.75, so the spread is sqrt(1.125 / 4), about 0.53.
    float sum = 0.0f;
    for (int k = 0; k < levels; ++k) {
        sum += counts[k] * (static_cast<float>(k + 1) + 0.5f);
    }
    const float a = sum / n;
    float sq = 0.0f;
    for (int k = 0; k < levels; ++k) {
        const float t = counts[k] * (static_cast<float>(k + 1) + 0.5f - a);
        sq += t * t;
    }
    *avg = a;
    *stdDev = std::sqrt(sq / n);
}

}  // namespace

RLPredictor::RLPredictor(const Tunable& tunable)
    : Predictor(tunable), mShortWindow(SHORT_WINDOW), mLongWindow(LONG_WINDOW)
{
}

long RLPredictor::Predict(long value)
{
    GS_TRACE_SCOPE("Predict");
    // A zero sample counts as missing: the previous one is used again, so no drop to zero enters
    // the windows or the table.
    if (value == 0) {
        GS_LOGI(LOG_MOD_RL_PREDICTOR, "Predict realVal 0 using lastVal %ld", mLastVal);
        value = mLastVal;
    }
    ++mFrameCount;
    mShortWindow.Push(value);
    mLongWindow.Push(value);

    // No levels exist yet, so the forecast is the larger of the sample and the short window's
    // mean.
    if (mFrameCount < WARMUP_FRAMES) {
        mLastVal = value;
        const long mean = mShortWindow.GetMean();
        return value > mean ? value : mean;
    }
    // The first build falls on frame WARMUP_FRAMES itself, and later ones follow every
    // REBUILD_PERIOD frames.
    if ((mFrameCount - WARMUP_FRAMES) % REBUILD_PERIOD == 0) {
        return PredictWhenBuildTable(value);
    }

    const long oldVal = mLastVal;
    mLastVal = value;
    // The key is taken before UpdateRecord, so the new level is counted under the three levels
    // that led to it. ForecastByTable then makes a fresh key that includes the new level.
    const unsigned key = MakeupKey();
    GS_LOGD(LOG_MOD_RL_PREDICTOR, "Predict decay key[%d]", static_cast<int>(key));
    const int level = CalcValueLevel(oldVal, value);
    UpdatePredTableAndDecay(key, level);
    UpdateRecord(level);

    long mean;
    if (StableShortWindow(&mean)) {
        return mean;
    }
    return ForecastByTable(value, false);
}

void RLPredictor::Reset()
{
    ResetFirstTable();
    ResetSecondTable();
    mShortWindow.Clear();
    mLongWindow.Clear();
    // Zeroing the frame count restarts the warm-up, and the build that ends it again uses the
    // smaller divisor.
    mFrameCount = 0;
    mLastVal = 0;
    mMaxDiff = 0;
    mMinDiff = 0;
    mLevelRecord[0] = mLevelRecord[1] = mLevelRecord[2] = 0;
    mPredTable.clear();
}

long RLPredictor::PredictWhenBuildTable(long value)
{
    GS_TRACE_SCOPE("Rebuild table");
    // The order matters: the first table sets the change range and the counts that the second one
    // splits, and the second defines the levels that the prediction table counts. Old prediction
    // entries must go because their keys and counts refer to the old levels.
    BuildFirstTable();
    ResetSecondTable();
    BuildSecondTable(mFrameCount == WARMUP_FRAMES);
    mPredTable.clear();
    BuildPredTable();

    // The next build sees only the values gathered from here on.
    for (auto& e : mFirstTable) {
        e.count = 0;
    }
    mLongWindow.Clear();
    mLastVal = value;

    long mean;
    if (StableShortWindow(&mean)) {
        return mean;
    }
    return ForecastByTable(value, true);
}

bool RLPredictor::StableShortWindow(long* mean) const
{
    const long m = mShortWindow.GetMean();
    if (m == 0) {
        return false;
    }
    const long s = WindowStdDev(mShortWindow, m);
    // Stable means a deviation below about 5% of the mean. Dividing first avoids overflow but
    // truncates: a mean of 250 needs a deviation under 10, and a mean below 100 never passes.
    if (5 * (m / 100) > s) {
        *mean = m;
        return true;
    }
    return false;
}

long RLPredictor::ForecastByTable(long value, bool rebuild)
{
    // Without levels there is nothing to interpolate in.
    if (mLevelCount <= 0) {
        return value;
    }
    const unsigned key = MakeupKey();
    // A history without an entry offers no change to add, so the sample itself is the forecast.
    if (mPredTable.find(key) == mPredTable.end()) {
        return value;
    }
    const long pred = PredictBykey(key);
    const long ret = SatAdd(value, pred);
    if (rebuild) {
        GS_LOGD(LOG_MOD_RL_PREDICTOR, "Build predict key[%d]  pred = %ld, last = %ld, ret = %ld",
                static_cast<int>(key), pred, value, ret);
    } else {
        GS_LOGD(LOG_MOD_RL_PREDICTOR, "Predict key[%d]  pred = %ld, last = %ld, ret = %ld", static_cast<int>(key),
                pred, value, ret);
    }
    // A predicted fall larger than the sample would give a negative value; the sample is returned
    // instead.
    return ret < 0 ? value : ret;
}

void RLPredictor::BuildFirstTable()
{
    const int n = mLongWindow.GetSize();
    const long mean = mLongWindow.GetMean();
    // Computed wide: the result is three quarters of a long and always fits.
    mMaxDiff = static_cast<long>(static_cast<__int128>(mean) * 150 / 200);
    mMinDiff = static_cast<long>(static_cast<__int128>(mean) * (-150) / 200);
    // The range is 75% of the mean either way: a mean of 1000 gives -750 to 750, and the last
    // bucket takes up the division remainder. A mean of 0 gives width 0, so the last bucket, [0,
    // 0], catches each difference and the others are empty.
    const __int128 w = (static_cast<__int128>(mMaxDiff) - mMinDiff) / FIRST_TABLE_SIZE;
    for (int b = 0; b < FIRST_TABLE_SIZE; ++b) {
        TableEntry& e = mFirstTable[b];
        e.lo = static_cast<int64_t>(mMinDiff + b * w);
        e.hi = (b == FIRST_TABLE_SIZE - 1) ? mMaxDiff : static_cast<int64_t>(mMinDiff + (b + 1) * w - 1);
        e.count = 0;
    }
    for (int i = 1; i < n; ++i) {
        const long d = FormatDiffValue(SatSub(mLongWindow.Get(i), mLongWindow.Get(i - 1)));
        for (int b = 0; b < FIRST_TABLE_SIZE; ++b) {
            if (InEntry(mFirstTable[b], d)) {
                ++mFirstTable[b].count;
            }
        }
    }
}

void RLPredictor::BuildSecondTable(bool small)
{
    const int div = small ? 60 : 200;
    // A bucket may exceed div by a fifth before it is split: the limit is 72 on the first build
    // and 240 on later ones.
    const int splitThreshold = div + div / 5;
    for (int b = 0; b < FIRST_TABLE_SIZE; ++b) {
        const TableEntry& bucket = mFirstTable[b];
        if (bucket.count <= splitThreshold) {
            if (mLevelCount >= MAX_LEVELS) {
                GS_LOGE(LOG_MOD_RL_PREDICTOR, "Should not happen!! cut too much");
                mSecondTable[MAX_LEVELS - 1].hi = bucket.hi;
                mLevelCount = MAX_LEVELS;
                break;
            }
            mSecondTable[mLevelCount++] = {bucket.lo, bucket.hi, 0};
        } else {
            // A remainder above a fifth of div earns one more cut. With div 200, a count of 450
            // gives 2 cuts with 50 left over, so 3; a count of 430 leaves 30 and stays at 2.
            int cuts = bucket.count / div;
            if (bucket.count % div > div / 5) {
                ++cuts;
            }
            RecutTable(bucket, cuts);
        }
    }
    for (int i = 0; i < mLevelCount; ++i) {
        GS_LOGD(LOG_MOD_RL_PREDICTOR, "Second table %i [%ld, %ld]", i + 1, static_cast<long>(mSecondTable[i].lo),
                static_cast<long>(mSecondTable[i].hi));
    }
}

void RLPredictor::RecutTable(const TableEntry& bucket, int cuts)
{
    if (cuts < 1) {
        cuts = 1;
    }
    // Bucket [0, 99] in 3 cuts has a step of 33 and gives [0, 32], [33, 65] and [66, 98]; the last
    // one is then widened to 99.
    const __int128 step = (static_cast<__int128>(bucket.hi) - bucket.lo) / cuts;
    for (int j = 0; j < cuts; ++j) {
        if (mLevelCount >= MAX_LEVELS) {
            GS_LOGE(LOG_MOD_RL_PREDICTOR, "Should not happen! cut too much");
            mLevelCount = MAX_LEVELS;
            break;
        }
        TableEntry& e = mSecondTable[mLevelCount++];
        e.lo = static_cast<int64_t>(bucket.lo + j * step);
        e.hi = static_cast<int64_t>(bucket.lo + (j + 1) * step - 1);
        e.count = 0;
    }
    // The last level reaches the end of the bucket, so no change falls between
    // levels; on a full table the last level stretches over the bucket.
    mSecondTable[mLevelCount - 1].hi = bucket.hi;
}

void RLPredictor::BuildPredTable()
{
    const int n = mLongWindow.GetSize();
    // Replays the window in order, reading each key before its level enters the history, as
    // Predict does. Levels left over from the previous tables are pushed out before counting
    // starts.
    for (int i = 0; i + 1 < n; ++i) {
        const int level = CalcValueLevel(mLongWindow.Get(i), mLongWindow.Get(i + 1));
        // The first three pairs only fill the history.
        if (i >= 3) {
            TableItem& item = mPredTable[MakeupKey()];
            item.levelCounts[level - 1] += 1.0f;
            item.total += 1;
        }
        UpdateRecord(level);
    }
    CalcAvgStdDev();
}

void RLPredictor::CalcAvgStdDev()
{
    const int levels = mLevelCount;
    for (auto& kv : mPredTable) {
        TableItem& item = kv.second;
        unsigned total = 0;
        for (int k = 0; k < levels; ++k) {
            // The counts are still whole numbers here, since decay starts only with later samples,
            // so the cast loses nothing. A total of 0 is replaced by 1 below to avoid dividing by
            // zero.
            total += static_cast<unsigned>(item.levelCounts[k]);
        }
        item.total = total;
        const float n = (total == 0) ? 1.0f : static_cast<float>(total);
        LevelAvgStd(item.levelCounts, levels, n, &item.avgLevel, &item.stdLevel);
        GS_LOGD(LOG_MOD_RL_PREDICTOR, "CalcAvgStdDev key[%d], avg = %f, std = %f", static_cast<int>(kv.first),
                item.avgLevel, item.stdLevel);
    }
}

int RLPredictor::CalcValueLevel(long oldVal, long newVal)
{
    // Clamping first makes an outsized jump count as the largest change in its direction. Levels
    // are numbered from 1, so callers subtract 1 to index levelCounts.
    const long d = FormatDiffValue(SatSub(newVal, oldVal));
    for (int i = 0; i < mLevelCount; ++i) {
        if (InEntry(mSecondTable[i], d)) {
            return i + 1;
        }
    }
    GS_LOGE(LOG_MOD_RL_PREDICTOR, "calcValueLevel err!!! old = %ld, new = %ld\r\n", oldVal, newVal);
    return FALLBACK_LEVEL;
}

unsigned RLPredictor::MakeupKey() const
{
    // Packs the history in decimal with the newest level in the lowest two digits: oldest 5, then
    // 12, then 3 gives 51203. Keys stay distinct only while levels are below 100.
    return static_cast<unsigned>(mLevelRecord[2]) * 10000u + static_cast<unsigned>(mLevelRecord[1]) * 100u +
           static_cast<unsigned>(mLevelRecord[0]);
}

void RLPredictor::UpdateRecord(int level)
{
    mLevelRecord[2] = mLevelRecord[1];
    mLevelRecord[1] = mLevelRecord[0];
    mLevelRecord[0] = level;
}

void RLPredictor::UpdatePredTableAndDecay(unsigned key, int level)
{
    // The parameter is in tenths, so 9 means 0.9. Counts 2 and 1 with a new level 2 then become
    // 1.8 and 1.9, which makes recent changes weigh more than old ones.
    const float decay = static_cast<float>(mTunable.GetIntParameter(E_IDX_DECAY_FACTOR)) / 10.0f;
    const int levels = mLevelCount;
    // A missing key is created here, which is how histories first met between builds enter the
    // table.
    TableItem& item = mPredTable[key];
    for (int k = 0; k < levels; ++k) {
        item.levelCounts[k] *= decay;
    }
    if (level >= 1 && level <= MAX_LEVELS) {
        item.levelCounts[level - 1] += 1.0f;
    }
    item.total += 1;
    float sum = 0.0f;
    for (int k = 0; k < levels; ++k) {
        sum += item.levelCounts[k];
    }
    // The divisor is kept at 1 or more, so an entry whose counts have all decayed away cannot
    // divide by zero.
    const float n = sum > 1.0f ? sum : 1.0f;
    LevelAvgStd(item.levelCounts, levels, n, &item.avgLevel, &item.stdLevel);
    GS_LOGD(LOG_MOD_RL_PREDICTOR, "UpdatePredTableAndDecay key[%d], avg=%f, std=%f", static_cast<int>(key),
            item.avgLevel, item.stdLevel);
}

long RLPredictor::PredictBykey(unsigned key)
{
    const auto it = mPredTable.find(key);
    if (it == mPredTable.end()) {
        return 0;
    }
    const TableItem& item = it->second;
    const float a = item.avgLevel;
    const int levels = mLevelCount > 0 ? mLevelCount : 1;
    int idx;
    // Written as a negation so that a NaN also lands on level 1 instead of reaching the int cast;
    // FloatToLong then turns the NaN result into 0.
    if (!(a >= 1.0f)) {
        idx = 1;
    } else if (a >= static_cast<float>(levels)) {
        idx = levels;
    } else {
        idx = static_cast<int>(a);
    }
    const long lo = mSecondTable[idx - 1].lo;
    const long hi = mSecondTable[idx - 1].hi;
    // The whole part of the average picks the level and the fraction a place inside it: 2.25 with
    // level 2 at [100, 199] gives 0.25 * 99 + 100 = 124.75, cut to 124. A history that always led
    // to one level averages k + 0.5, its middle.
    const float p = (a - static_cast<float>(idx)) * static_cast<float>(SatSub(hi, lo)) + static_cast<float>(lo);
    const long pred = FloatToLong(p);
    GS_LOGD(LOG_MOD_RL_PREDICTOR, "PredictBykey key[%d], total = %u, avglevel = %f, [%ld,%ld] --- pred[%ld]",
            static_cast<int>(key), item.total, a, lo, hi, pred);
    return pred;
}

long RLPredictor::FormatDiffValue(long diff) const
{
    // The bounds are those of the last BuildFirstTable, so a difference is judged against the mean
    // at that build, not the current one.
    if (diff > mMaxDiff) {
        return mMaxDiff;
    }
    if (diff < mMinDiff) {
        return mMinDiff;
    }
    return diff;
}

void RLPredictor::ResetFirstTable()
{
    mFirstTable.fill({0, 0, 0});
}

void RLPredictor::ResetSecondTable()
{
    mSecondTable.fill({0, 0, 0});
    // BuildSecondTable appends from this count, so it must be 0 before a build; ForecastByTable
    // reads 0 as having no levels.
    mLevelCount = 0;
}
