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

void GpuProfiler::ResetGpuFlag()
{
    mGpuBoostFlag = false;
    mGpuBoundFlag = false;
}

// No GPU frequency is chosen yet: the frame keeps the one it has. Only the
// period is checked.
int GpuProfiler::SetProfile(ProfileData& data, const ProfileData& current, int periodUs, int runUs)
{
    (void)data;
    (void)current;
    (void)runUs;
    if (periodUs < 1 || periodUs > 1000000) {
        return -1;
    }
    return 0;
}
