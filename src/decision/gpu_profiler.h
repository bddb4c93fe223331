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

private:
    Tunable& mTunable;
    DeviceController& mDevice;
    int mPid;
    bool mAiEnable;
    int64_t mQueueSeqNo = 0;
};
