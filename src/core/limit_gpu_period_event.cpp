#include "core/limit_gpu_period_event.h"

// The event only keeps its data yet; it adjusts nothing.

void LimitGpuPeriodEvent::AdjustProfile(const int& in, int& out)
{
    out = in;
}

int LimitGpuPeriodEvent::AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config)
{
    (void)tid;
    (void)profiler;
    (void)config;
    return 0;
}

int LimitGpuPeriodEvent::AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work, GpuProfiler::ProfileData& current)
{
    (void)gpuProfiler;
    (void)work;
    (void)current;
    return 0;
}

void LimitGpuPeriodEvent::SetData(GameSchedInterface::TouchEventData& data)
{
    mValue = data.value;
}
