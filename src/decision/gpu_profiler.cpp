#include "decision/gpu_profiler.h"

#include "config/tunable.h"
#include "device/device_controller.h"

GpuProfiler::GpuProfiler(Tunable& tunable, DeviceController& device, int pid)
    : mTunable(tunable), mDevice(device), mPid(pid), mAiEnable(tunable.GetBoolParameter(E_IDX_GPU_AI_ENABLE))
{
}

int GpuProfiler::Initialize()
{
    return 0;
}

void GpuProfiler::Reset()
{
    mAiEnable = mTunable.GetBoolParameter(E_IDX_GPU_AI_ENABLE);
}

void GpuProfiler::CommonReset()
{
    mQueueSeqNo = 0;
}

void GpuProfiler::ResetGpuQBufSeqNo()
{
    mQueueSeqNo = 0;
}

// The GPU side does not boost yet: a late frame is never found GPU-bound.
int GpuProfiler::CheckGpuBound(ProfileData& boostData, ProfileData& data, int periodUs, int boostedCount)
{
    (void)boostData;
    (void)data;
    (void)periodUs;
    (void)boostedCount;
    return -1;
}
