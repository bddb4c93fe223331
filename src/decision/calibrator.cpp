/*
 * Turns frame timings into a margin that is corrected in small batches. AdjustMargin pushes each
 * frame into short windows; once these hold three frames it refreshes the loss thresholds and
 * hands the averages to Adjust, which maps the current margin to a step index, lets GetNumSteps
 * choose a move and clamps the outcome. The same calls fill mMarginStats, from which
 * UpdatePerferedMargin later shifts the base that the indices count from. An index has meaning
 * only relative to that base, so the statistics are cleared whenever it is recomputed.
 */
#include "decision/calibrator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

constexpr int kFrameWindow = 3;  // frames averaged per adjustment
constexpr int kMaxIndex = Calibrator::MARGIN_STEPS - 1;

// Frame records come from the kernel and the host; keep their sums defined.
int SatInt(int64_t v)
{
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// A section opened and closed at once.
void TraceMarker(const char* text)
{
    if (platform::TraceGraphicsOn()) {
        platform::TraceBeginBody(text);
        platform::TraceEndBody();
    }
}

}  // namespace

// mPeriodUs starts at zero, so the first frame with a non-zero period makes AdjustMargin call
// Reset, and the minimum margin set here lasts only until then. mAdjFrameLenBuf gets three slots
// per adjustment because it is filled every frame but emptied at re-centring: a setting of 20
// gives 60 slots.
Calibrator::Calibrator(const Tunable& tunable)
    : mTunable(tunable),
      mMarginUs(tunable.GetIntParameter(E_IDX_MARGIN_MIN)),
      mLastMarginUs(mMarginUs),
      mPreferedMarginUs(mMarginUs),
      mFrameLenBuf(kFrameWindow),
      mIdleBuf(kFrameWindow),
      mComposeBuf(kFrameWindow),
      mPendingBufsBuf(kFrameWindow),
      mGpuRunBuf(kFrameWindow),
      mAdjFrameLenBuf(SatInt(static_cast<int64_t>(kFrameWindow) * tunable.GetIntParameter(E_IDX_FRAMES_UPDATE_PERFER))),
      mMarginUpThres(tunable.GetIntParameter(E_IDX_DEFAULT_UP_THRES_US)),
      mMarginDownThres(tunable.GetIntParameter(E_IDX_DEFAULT_DOWN_THRES_US)),
      mAdjustStepUs(tunable.GetIntParameter(E_IDX_ADJUST_STEP_US))
{
}

Calibrator::MarginStat Calibrator::GetMarginStat(int index) const
{
    if (index < 0 || index > kMaxIndex) {
        return MarginStat{};
    }
    return mMarginStats[index];
}

void Calibrator::ClearFrameWindows()
{
    mFrameLenBuf.Clear();
    mIdleBuf.Clear();
    mComposeBuf.Clear();
    mPendingBufsBuf.Clear();
}

void Calibrator::ClearStats()
{
    for (auto& s : mMarginStats) {
        s = MarginStat{};
    }
    mSumLossUs = 0;
    mSumIdleUs = 0;
}

void Calibrator::Reset()
{
    GS_TRACE_SCOPE("Reset");
    ClearFrameWindows();
    mGpuRunBuf.Clear();
    mAdjFrameLenBuf.Clear();

    // Starts at a fifth of the period, rounded down to whole steps: 16666 us with a step of 500
    // gives 3333, then 3000. The rounding is skipped for a step below 1, since a step of 0 would
    // divide by zero.
    mMarginUs = mPeriodUs / 5;
    mAdjustStepUs = mTunable.GetIntParameter(E_IDX_ADJUST_STEP_US);
    if (mAdjustStepUs >= 1) {
        mMarginUs = mMarginUs / mAdjustStepUs * mAdjustStepUs;
    }
    mLastMarginUs = mMarginUs;
    mPreferedMarginUs = mMarginUs;

    ClearStats();
    mStatFrames = 0;
    mCpuBoundFrames = 0;

    mOverSupplyIdleUs = mPeriodUs / 4;
    mOverSupplyMarginUs = mPeriodUs / 5;
}

void Calibrator::AdjustMargin(int periodUs, const MarginFrameInfo& info, int gpuRunUs, bool freqInsufficient,
                              int& marginUs)
{
    GS_TRACE_SCOPE("AdjustMargin");
    // Reset derives the margin and the over-supply limits from mPeriodUs, so the new period is
    // stored first. It also empties the windows, which keeps frames of two periods out of one
    // average.
    if (periodUs != mPeriodUs) {
        GS_TRACE_INT("mPeriodUs", mPeriodUs);
        GS_TRACE_INT("periodUs", periodUs);
        GS_LOGI(LOG_MOD_CALIBRATOR, "Period changed from %d to %d", mPeriodUs, periodUs);
        mPeriodUs = periodUs;
        Reset();
    }

    const bool dqEnabled = mTunable.GetIntParameter(E_IDX_DQ_DURATION_ENABLE) != 0;
    const int64_t dq = dqEnabled ? info.dqDurationNs / 1000 : 0;
    GS_TRACE_INT("dqduration", dq);

    const int64_t frameLen = info.frameLenUs;
    mFrameLenBuf.Push(SatInt(frameLen - dq));
    mIdleBuf.Push(SatInt(frameLen - (static_cast<int64_t>(info.runningUs) + info.waitingUs)));
    mComposeBuf.Push(info.composeUs);
    mPendingBufsBuf.Push(info.pendingBufs);
    mGpuRunBuf.Push(gpuRunUs);
    const int64_t gpuOver = std::max<int64_t>(static_cast<int64_t>(gpuRunUs) - periodUs, 0);
    // Only a quarter of the GPU overrun is taken off: a 20666 us run in a 16666 us period shortens
    // the recorded frame by 1000 us.
    mAdjFrameLenBuf.Push(SatInt(frameLen - gpuOver / 4));

    if (mTunable.GetIntParameter(E_IDX_SUPPORT_CPU_BOUND_DETECT) != 0 && freqInsufficient) {
        ++mCpuBoundFrames;
    }

    if (mFrameLenBuf.GetSize() >= kFrameWindow) {
        UpdateTunableConfigs();
        // When the GPU itself needs longer than the period, its time becomes the reference: a mean
        // frame of 20000 us with 19000 us of GPU work counts as 1000 us lost at a 16666 us period,
        // not 3334.
        int lossUs = SatInt(static_cast<int64_t>(mFrameLenBuf.GetMean()) - std::max(mGpuRunBuf.GetMean(), periodUs));
        if (dqEnabled && lossUs < 0) {
            lossUs = 0;
        }
        GS_TRACE_INT("lossUs(us)", lossUs);
        mMarginUs = Adjust(lossUs, mIdleBuf.GetMean(), mComposeBuf.GetMean(), mPendingBufsBuf.GetMean(), mMarginUs);
        ClearFrameWindows();
        mCpuBoundFrames = 0;
    }

    GS_TRACE_INT("mPreferedMarginUs(us)", mPreferedMarginUs);
    marginUs = mMarginUs;
}

// Hands out half the period without storing it, so the next AdjustMargin continues from the old
// mMarginUs. Emptying the windows keeps frames from before the boost out of the next average.
void Calibrator::AfterLongBoost(int& marginUs)
{
    GS_LOGD(LOG_MOD_CALIBRATOR, "Calibrator::AfterLongBoost");
    marginUs = mPeriodUs / 2;
    ClearFrameWindows();
}

// Division truncates toward zero: with a preferred margin of 3000 and a step of 500, 4200 gives 2
// and 2600 gives 0, while 2500 gives -1, which Adjust rejects.
int Calibrator::MarginToIndex(int marginUs) const
{
    const int step = mTunable.GetIntParameter(E_IDX_ADJUST_STEP_US);
    if (step < 1) {
        return 0;
    }
    return SatInt((static_cast<int64_t>(marginUs) - mPreferedMarginUs) / step);
}

int Calibrator::Adjust(int lossUs, int idleUs, int composeUs, int pendingBufs, int currMarginUs)
{
    GS_TRACE_SCOPE("Adjust");
    int minMarginUs = 0;
    int maxMarginUs = 0;
    GetMinMaxMargin(minMarginUs, maxMarginUs);

    const int index = MarginToIndex(currMarginUs);
    GS_TRACE_INT("MarginUsToIndex", index);
    if (index < 0 || index > kMaxIndex) {
        GS_LOGE(LOG_MOD_CALIBRATOR, "Invalid margin index!!! currMargin = %d, preferedMargin = %d", currMarginUs,
                mPreferedMarginUs);
        Reset();
        return mMarginUs;
    }

    MarginStat& stat = mMarginStats[index];
    stat.count += 1;
    stat.sumLossUs = SatInt(static_cast<int64_t>(stat.sumLossUs) + lossUs);
    stat.sumIdleUs = SatInt(static_cast<int64_t>(stat.sumIdleUs) + idleUs);

    int numSteps = 0;
    const Step step{lossUs, idleUs, currMarginUs, composeUs, pendingBufs};
    GetNumSteps(step, index, numSteps);

    // Must follow GetNumSteps, which compares the current margin with the previous one to see
    // whether it was just lowered.
    mLastMarginUs = currMarginUs;

    const int k = std::min(std::max(index + numSteps, 0), kMaxIndex);
    int result = SatInt(static_cast<int64_t>(mPreferedMarginUs) +
                        static_cast<int64_t>(mTunable.GetIntParameter(E_IDX_ADJUST_STEP_US)) * k);
    result = std::max(result, minMarginUs);
    if (result > maxMarginUs) {
        result = mAdjustStepUs >= 1 ? maxMarginUs / mAdjustStepUs * mAdjustStepUs : maxMarginUs;
    }

    mSumLossUs = SatInt(static_cast<int64_t>(mSumLossUs) + lossUs);
    mSumIdleUs = SatInt(static_cast<int64_t>(mSumIdleUs) + idleUs);
    mStatFrames += 1;
    // UpdatePerferedMargin divides by mStatFrames and can read mAdjFrameLenBuf, so both are
    // cleared only after it. The stepped result is dropped in favour of the re-centred margin.
    if (mStatFrames >= mTunable.GetIntParameter(E_IDX_FRAMES_UPDATE_PERFER)) {
        UpdatePerferedMargin();
        result = mMarginUs;
        mStatFrames = 0;
        mAdjFrameLenBuf.Clear();
    }

    GS_LOGD(LOG_MOD_CALIBRATOR, "currMarginUs(%d), minMargin(%d), maxMargin(%d)", result, minMarginUs, maxMarginUs);
    return result;
}

bool Calibrator::OverSupplied(const Step& step) const
{
    const int composeThres = mTunable.GetIntParameter(E_IDX_COMPOSE_TIME_THRES);
    const bool traceOn = platform::TraceGraphicsOn();
    if (traceOn) {
        char name[128];
        snprintf(name, sizeof(name), "%d>%d,%d>%d,%d>%d,%d==2", step.marginUs, mOverSupplyMarginUs, step.idleUs,
                 mOverSupplyIdleUs, step.composeUs, composeThres, step.pendingBufs);
        platform::TraceBeginBody(name);
    }
    // Needs a large margin and long idle time together, plus either more than one pending buffer
    // or a long compose time.
    const bool over = mOverSupplyCheck && step.marginUs >= mOverSupplyMarginUs && step.idleUs >= mOverSupplyIdleUs &&
                      (step.pendingBufs > 1 || step.composeUs >= composeThres);
    if (traceOn) {
        platform::TraceEndBody();
    }
    return over;
}

void Calibrator::GetNumSteps(const Step& step, int index, int& numSteps)
{
    GS_TRACE_SCOPE("GetNumSteps");
    const bool over = OverSupplied(step);
    const bool serious = over && step.idleUs >= mPeriodUs / 2 && step.composeUs >= mPeriodUs / 2;

    const bool traceOn = platform::TraceGraphicsOn();
    if (traceOn) {
        char text[100];
        snprintf(text, sizeof(text),
                 "overSupplyed %d currIndex %d step.avgPeriodLossUs %d mMarginDownThres %d mMarginUpThres %d",
                 over ? 1 : 0, index, step.avgPeriodLossUs, mMarginDownThres, mMarginUpThres);
        platform::TraceBeginBody(text);
    }

    MarginStat& stat = mMarginStats[index];
    char marker[64];
    if (index >= 1 && step.avgPeriodLossUs < mMarginDownThres) {
        // Up shakes remembered at this step hold back requests to go down, so a margin that proved
        // too low is not retried at once: with two of them, two requests are ignored and the third
        // is obeyed.
        if (stat.downShakes < stat.upShakes) {
            stat.downShakes += 1;
            TraceMarker("[MARGIN] down shake");
        } else {
            if (mAdjustStepUs >= 1) {
                // Goes back half the distance to the preferred margin, rounded up to whole steps:
                // from 5000 toward 3000 with a step of 500, half is -1000, and (-1000 - 500 + 1) /
                // 500 gives -2. From 3500 it still gives -1.
                const int64_t half = (static_cast<int64_t>(mPreferedMarginUs) - step.marginUs) / 2;
                numSteps = SatInt((half - mAdjustStepUs + 1) / mAdjustStepUs);
            }
            stat.downShakes = 0;
            if (traceOn) {
                snprintf(marker, sizeof(marker), "[MARGIN] down numSteps %d", numSteps);
                TraceMarker(marker);
            }
        }
    } else if (index <= kMaxIndex - 1 && step.avgPeriodLossUs >= mMarginUpThres) {
        if (step.marginUs < mLastMarginUs) {
            // The margin was lowered and the loss followed: remember the shake at the old step.
            const int lastIndex = MarginToIndex(mLastMarginUs);
            if (lastIndex >= 0 && lastIndex <= kMaxIndex) {
                mMarginStats[lastIndex].upShakes += 1;
            }
            TraceMarker("[MARGIN] up shake");
        }
        // No raise while over-supplied, or when two or more frames since the last adjustment were
        // counted as CPU bound.
        if (!over && mCpuBoundFrames <= 1 && mAdjustStepUs >= 1) {
            // Covers half the loss, rounded up: 1200 us with a step of 500 gives (500 + 600 - 1) /
            // 500 = 2 steps.
            numSteps = SatInt((static_cast<int64_t>(mAdjustStepUs) + step.avgPeriodLossUs / 2 - 1) / mAdjustStepUs);
            if (traceOn) {
                snprintf(marker, sizeof(marker), "[MARGIN] up numSteps %d", numSteps);
                TraceMarker(marker);
            }
        }
    }

    if (over) {
        stat.overSupplies += 1;
        GS_LOGD(LOG_MOD_CALIBRATOR, "Over supply: margin(%d), idle(%d), compose(%d), pendingBufs(%d)", step.marginUs,
                step.idleUs, step.composeUs, step.pendingBufs);
    }
    // Skipped when a move down was already chosen. At index 0 the -1 has no effect, because Adjust
    // clamps the index to 0.
    if (serious && numSteps >= 0) {
        GS_LOGD(LOG_MOD_CALIBRATOR, "Decrease margin on seriously over supply.");
        numSteps -= 1;
    }
    GS_TRACE_INT("numSteps", numSteps);
    GS_TRACE_INT("overSupplyed", over ? 1 : 0);

    if (traceOn) {
        platform::TraceEndBody();
    }
}

void Calibrator::UpdatePerferedMargin()
{
    int minMarginUs = 0;
    int maxMarginUs = 0;
    GetMinMaxMargin(minMarginUs, maxMarginUs);
    GS_LOGD(LOG_MOD_CALIBRATOR, "Begin to update prefered margin");

    int64_t d = 0;
    for (int i = 0; i < MARGIN_STEPS; ++i) {
        const MarginStat& s = mMarginStats[i];
        // A step never visited has no averages to show.
        GS_LOGD(LOG_MOD_CALIBRATOR, "Stat margin[%d]: %d,%d,%d,%d,%d", i, s.count,
                s.count > 0 ? s.sumLossUs / s.count : 0, s.count > 0 ? s.sumIdleUs / s.count : 0, s.upShakes,
                s.overSupplies);
        d += static_cast<int64_t>(i) * (s.count - s.overSupplies);
    }

    const int frames = mStatFrames > 0 ? mStatFrames : 1;
    // Rounds to the nearest index: a sum of 26 over 10 adjustments gives (26 + 5) / 10 = 3.
    // Over-supplied visits were left out of the sum but still count as adjustments, so they pull
    // the average down.
    const int weightedAvg = SatInt((d * 10 / frames + 5) / 10);

    int avgLossUs;
    if (mTunable.GetIntParameter(E_IDX_AB_FRAME_DETECT_ENABLE) != 0) {
        avgLossUs = SatInt(static_cast<int64_t>(FilterAbnormalFrameLens()) - mPeriodUs);
    } else {
        avgLossUs = mSumLossUs / frames;
    }

    // A high average loss lifts the base by the average index in one go; with low loss, or an
    // average index within the tolerance, it falls by a single step.
    if (avgLossUs > mMarginUpThres) {
        mPreferedMarginUs = SatInt(mPreferedMarginUs + static_cast<int64_t>(mAdjustStepUs) * weightedAvg);
    } else if (avgLossUs < mMarginDownThres || weightedAvg <= mTunable.GetIntParameter(E_IDX_MARGIN_TOLERANCE_IDX)) {
        mPreferedMarginUs = SatInt(static_cast<int64_t>(mPreferedMarginUs) - mAdjustStepUs);
    }
    mPreferedMarginUs = std::max(mPreferedMarginUs, minMarginUs);
    GS_TRACE_INT("avgTotalLossUs", avgLossUs);
    GS_TRACE_INT("weightedAvg", weightedAvg);

    // The current margin restarts at index 0 of the new base, and making the last margin equal
    // prevents a false up shake at the next adjustment.
    mMarginUs = mPreferedMarginUs;
    mLastMarginUs = mPreferedMarginUs;
    GS_LOGI(LOG_MOD_CALIBRATOR, "Period: %d, Loss Average: %d, Idle Average: %d", mPeriodUs, avgLossUs,
            mSumIdleUs / frames);
    GS_LOGI(LOG_MOD_CALIBRATOR, "Prefered margin = %d weightedAvg = %d tolerance = %d", mPreferedMarginUs,
            weightedAvg, mTunable.GetIntParameter(E_IDX_MARGIN_TOLERANCE_IDX));

    ClearStats();
}

// Averages the frames close to the mean. With a confidence level of 1, lengths of 16000, 16000,
// 16000 and 24000 have a mean of 18000 and a limit of about 3498; the last deviates by 6000 and is
// dropped, so the result is 16000.
int Calibrator::FilterAbnormalFrameLens() const
{
    const int n = mAdjFrameLenBuf.GetSize();
    if (n == 0) {
        return 0;
    }
    const int64_t mean = mAdjFrameLenBuf.GetMean();
    long double sumSq = 0;
    for (int i = 0; i < n; ++i) {
        // Squared in 64 bits: frame lengths a few tens of milliseconds off would wrap a 32-bit square.
        const int64_t dev = mAdjFrameLenBuf.Get(i) - mean;
        sumSq += static_cast<long double>(dev * dev);
    }
    long double s = 0;
    if (mean != 0) {
        s = std::sqrt(sumSq / n) * 1.01L;
    }
    const long double scaled = s * mTunable.GetIntParameter(E_IDX_LEVEL_CONFIDENCE);
    int64_t limit;
    if (scaled >= static_cast<long double>(INT_MAX)) {
        limit = INT_MAX;
    } else if (scaled <= static_cast<long double>(INT_MIN)) {
        limit = INT_MIN;
    } else {
        limit = static_cast<int64_t>(scaled);
    }

    int64_t sum = 0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t x = mAdjFrameLenBuf.Get(i);
        const int64_t dev = x > mean ? x - mean : mean - x;
        if (dev <= limit) {
            sum += x;
            ++kept;
        }
    }
    return kept > 0 ? SatInt(sum / kept) : 0;
}

void Calibrator::GetMinMaxMargin(int& minMarginUs, int& maxMarginUs) const
{
    // E_IDX_MARGIN_MAX is a distance from the period, not a margin: 10000 at 16666 us gives 6666,
    // so half the period, 8333, wins. The minimum is then capped so that it cannot exceed the
    // maximum.
    maxMarginUs = std::max(SatInt(static_cast<int64_t>(mPeriodUs) - mTunable.GetIntParameter(E_IDX_MARGIN_MAX)),
                           mPeriodUs / 2);
    minMarginUs = std::min(mTunable.GetIntParameter(E_IDX_MARGIN_MIN), maxMarginUs);
}

int Calibrator::FpsLossToPeriodLoss(int periodUs, int fpsLoss) const
{
    if (periodUs <= 1) {
        GS_LOGE(LOG_MOD_CALIBRATOR, "Invalid period %d", periodUs);
        return -1;
    }
    // Works in tenths of a frame per second; the -1 makes 16667 us come out as 600 and not 599. A
    // loss of 10 leaves 590, whose period is 16949 us, so the threshold is 282 us.
    const int64_t f = 10000000 / (static_cast<int64_t>(periodUs) - 1) - fpsLoss;
    if (f < 1) {
        GS_LOGE(LOG_MOD_CALIBRATOR, "Invalid fpsX10 %d (periodUs:%d, fpsLoss:%d", SatInt(f), periodUs, fpsLoss);
        return -1;
    }
    return SatInt(10000000 / f - periodUs);
}

void Calibrator::UpdateTunableConfigs()
{
    const int up = FpsLossToPeriodLoss(mPeriodUs, mTunable.GetIntParameter(E_IDX_FPS_MAX_LOSS));
    // A negative answer selects the default, which also happens for a loss of 0 at 16667 us, where
    // rounding gives 16666 - 16667 = -1.
    mMarginUpThres = up >= 0 ? up : mTunable.GetIntParameter(E_IDX_DEFAULT_UP_THRES_US);
    const int down = FpsLossToPeriodLoss(mPeriodUs, mTunable.GetIntParameter(E_IDX_FPS_MIN_LOSS));
    mMarginDownThres = down >= 0 ? down : mTunable.GetIntParameter(E_IDX_DEFAULT_DOWN_THRES_US);
    mOverSupplyCheck = mTunable.GetIntParameter(E_IDX_OVERSUPPLY_CHECK_EN) != 0;
}
