// Chooses the GPU frequency of the coming frame when GPU control is enabled:
// the GPU cycles of a frame are estimated from the GPU's busy share and its
// frequency, smoothed over the last four frames, and fitted into the GPU's
// share of the period less a calibrated margin. While a frame is late on the
// GPU, CheckGpuBound raises the frequency step by step.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "decision/stat_buffer.h"
#include "device/ioctl_device.h"

class DeviceController;
class GpuCounterCollector;
class Tunable;

class GpuProfiler {
public:
    struct ProfileData {
        int topFreq = 0;            // chosen GPU frequency (unit of the platform's GPU table)
        int runUs = 0;              // GPU run time of the frame (us)
        int gpuChoose = 0;          // reported by the dumps only
        int64_t topCycles = 0;      // GPU cycles of the frame; in the boost record, the counter reading
        int64_t signaledSeqNo = 0;  // fence sequence number seen at the last check
    };

    static constexpr int MAX_PERIOD_US = 1000000;
    static constexpr int CYCLE_HISTORY = 4;
    static constexpr int RUN_BUF_SIZE = 3;
    static constexpr int FRAMES_PER_ADJUST = 3;
    static constexpr int ADJUSTS_PER_RECENTRE = 30;
    static constexpr int MARGIN_STEPS = 31;  // step indices 0..30

    GpuProfiler(Tunable& tunable, DeviceController& device, int pid);
    ~GpuProfiler();
    GpuProfiler(const GpuProfiler&) = delete;
    GpuProfiler& operator=(const GpuProfiler&) = delete;

    // Creates the GPU counter collector, replacing an existing one.
    int Initialize();

    bool GpuAiEnable() const { return mAiEnable; }
    // The GPU side is boosting / the last checked frame was GPU-bound.
    bool GetGpuBoostFlag() const { return mGpuBoostFlag; }
    bool GetGpuBoundFlag() const { return mGpuBoundFlag; }
    void ResetGpuFlag();
    void ResetGpuQBufSeqNo();

    // Decides the GPU frequency for a frame of periodUs; data is updated,
    // current and runUs are not used. -1 only for a period outside 1..1000000.
    int SetProfile(ProfileData& data, const ProfileData& current, int periodUs, int runUs);
    // Called while a frame is late: finds whether the GPU is still on it and
    // raises the boost record one more level when it is. -1 when the GPU
    // counters cannot be read.
    int CheckGpuBound(const ProfileData& current, ProfileData& boost, int periodUs, int& boostCount);
    // Moves boost.topFreq level steps up the GPU table and requests it.
    void RaiseGpuProfile(ProfileData& boost, int level);

    // Takes the switch anew; when on, forgets the learnt state and starts the counters.
    int Reset();
    // Below 1: GPU control off and counters stopped; otherwise as Reset.
    int SetGpuMode(int mode);
    // Flags and sequence number cleared, counters stopped.
    void CommonReset();

    int GetGpuMargin() const { return mGpuMargin; }
    int GetGpuPreMargin() const { return mGpuPreMargin; }
    int GetGpuAllowTimeUs() const { return mGpuAllowTimeUs; }
    int GetPeriodUs() const { return mPeriodUs; }

private:
    friend class GpuProfilerTestPeer;

    int PredictGpuTopFreq(int64_t cycles, int periodUs, int& freq);
    int SetGpuProfile(int64_t cycles, int periodUs, ProfileData& out);
    // Adds a positive sample to the history; the smoothed estimate, at least 0.
    int64_t GetFrameCycles(int64_t cycles);
    void AdjustGpuMargin(int periodUs, int runMeanUs);
    // Initialises the counter collector if needed, then samples it.
    int UpdateCounters();
    void StopCounters();

    IoctlDevice::GpuData mGpuSample{};
    Tunable& mTunable;
    DeviceController& mDeviceController;
    std::unique_ptr<GpuCounterCollector> mGpuCounterCollector;
    int mGpuAllowTimeUs = 0;
    int mPeriodUs = 0;
    bool mAiEnable;
    int mPid;
    bool mGpuBoostFlag = false;
    bool mGpuBoundFlag = false;
    int64_t mQueueSeqNo = 0;
    std::array<int64_t, CYCLE_HISTORY> mCycleHistory{};  // oldest first
    StatBuffer<int> mRunBuf{RUN_BUF_SIZE};
    int mGpuMargin = 0;
    int mGpuPreMargin = 0;
    int mAdjustCount = 0;
    int mTotalSlackUs = 0;
    std::array<int, MARGIN_STEPS> mMarginHist{};
    int mGpuStepUs = 500;
    int mGpuMinMargin = 0;
    int mGpuMarginReserveUs = 1000;
};

namespace gpu_profiler::testing {
// The frame count that paces the margin adjustments is shared by every
// profiler of the process; tests start it from 0.
void ResetSharedFrameCount();
}  // namespace gpu_profiler::testing
