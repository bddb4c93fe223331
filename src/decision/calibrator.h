// Owns the safety margin that the core takes off the tracked thread's frame
// time. Every third frame the averaged loss, idle time and over-supply signs
// move the margin in fixed steps around a preferred margin; every
// E_IDX_FRAMES_UPDATE_PERFER adjustments the preferred margin is re-centred
// from the statistics gathered per step.
#pragma once

#include <cstdint>

#include "decision/stat_buffer.h"

class Tunable;

class Calibrator {
public:
    struct MarginFrameInfo {
        int frameLenUs = 0;  // frame length minus the GPU compensation time
        int runningUs = 0;
        int waitingUs = 0;
        int composeUs = 0;
        int pendingBufs = 0;
        int64_t dqDurationNs = 0;
    };

    // One adjustment's inputs.
    struct Step {
        int avgPeriodLossUs = 0;
        int idleUs = 0;
        int marginUs = 0;
        int composeUs = 0;
        int pendingBufs = 0;
    };

    // Per step index of the margin table.
    struct MarginStat {
        int count = 0;
        int sumLossUs = 0;
        int sumIdleUs = 0;
        int upShakes = 0;
        int downShakes = 0;
        int overSupplies = 0;
    };

    static constexpr int MARGIN_STEPS = 21;  // step indices 0 to 20

    explicit Calibrator(const Tunable& tunable);
    virtual ~Calibrator() = default;

    Calibrator(const Calibrator&) = delete;
    Calibrator& operator=(const Calibrator&) = delete;

    // Per-frame entry; writes the margin the core must use into marginUs.
    void AdjustMargin(int periodUs, const MarginFrameInfo& info, int gpuRunUs, bool freqInsufficient, int& marginUs);
    // Used instead of AdjustMargin while a frame stays boosted for long.
    void AfterLongBoost(int& marginUs);
    // Back to the initial margin of the current period, statistics forgotten.
    void Reset();

    int GetPeriodUs() const { return mPeriodUs; }
    int GetMarginUs() const { return mMarginUs; }
    int GetLastMarginUs() const { return mLastMarginUs; }
    int GetPreferedMarginUs() const { return mPreferedMarginUs; }
    int GetMarginUpThres() const { return mMarginUpThres; }
    int GetMarginDownThres() const { return mMarginDownThres; }
    int GetAdjustStepUs() const { return mAdjustStepUs; }
    int GetStatFrames() const { return mStatFrames; }
    // The statistics of one step index; an index outside the table gives zeros.
    MarginStat GetMarginStat(int index) const;

private:
    int Adjust(int lossUs, int idleUs, int composeUs, int pendingBufs, int currMarginUs);
    void GetNumSteps(const Step& step, int index, int& numSteps);
    bool OverSupplied(const Step& step) const;
    void UpdatePerferedMargin();
    void UpdateTunableConfigs();
    int FilterAbnormalFrameLens() const;
    void GetMinMaxMargin(int& minMarginUs, int& maxMarginUs) const;
    // Negative when the period or the loss gives no usable threshold.
    int FpsLossToPeriodLoss(int periodUs, int fpsLoss) const;
    void ClearFrameWindows();
    void ClearStats();
    // Index of a margin in the step table, relative to the preferred margin.
    int MarginToIndex(int marginUs) const;

    const Tunable& mTunable;

    int mPeriodUs = 0;
    int mMarginUs;
    int mLastMarginUs;
    int mPreferedMarginUs;

    StatBuffer<int> mFrameLenBuf;
    StatBuffer<int> mIdleBuf;
    StatBuffer<int> mComposeBuf;
    StatBuffer<int> mPendingBufsBuf;
    StatBuffer<int> mGpuRunBuf;
    StatBuffer<int> mAdjFrameLenBuf;

    MarginStat mMarginStats[MARGIN_STEPS];
    int mStatFrames = 0;
    int mSumLossUs = 0;
    int mSumIdleUs = 0;

    int mMarginUpThres;
    int mMarginDownThres;
    int mAdjustStepUs;
    bool mOverSupplyCheck = true;
    int mOverSupplyMarginUs = 0;
    int mOverSupplyIdleUs = 0;
    int mCpuBoundFrames = 0;
};
