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
