// Chooses the GPU frequency of the coming frame when GPU control is enabled.
#pragma once

#include <cstdint>

class DeviceController;
class Tunable;

class GpuProfiler {
public:
    struct ProfileData {
        int topFreq = 0;            // chosen GPU frequency
        int runUs = 0;              // GPU run time of the frame (us)
        int gpuChoose = 0;          // reported by the dumps only
        int64_t topCycles = 0;      // GPU cycles of the frame
        int64_t signaledSeqNo = 0;  // fence sequence number seen at the last check
    };

    GpuProfiler(Tunable& tunable, DeviceController& device, int pid);

    int Initialize();
    void Reset();
    void CommonReset();
    void ResetGpuQBufSeqNo();

    bool GpuAiEnable() const { return mAiEnable; }
    // The GPU side is boosting / the last checked frame was GPU-bound.
    bool GetGpuBoostFlag() const { return mGpuBoostFlag; }
    bool GetGpuBoundFlag() const { return mGpuBoundFlag; }
    void ResetGpuFlag();
    // Decides the GPU frequency of the coming frame for periodUs; -1 when the
    // period is outside 1..1000000.
    int SetProfile(ProfileData& data, const ProfileData& current, int periodUs, int runUs);
    // Checks a late frame on the GPU side; negative: nothing more to watch.
    int CheckGpuBound(ProfileData& boostData, ProfileData& data, int periodUs, int boostedCount);

private:
    Tunable& mTunable;
    DeviceController& mDevice;
    int mPid;
    bool mAiEnable;
    int64_t mQueueSeqNo = 0;
    bool mGpuBoostFlag = false;
    bool mGpuBoundFlag = false;
};
