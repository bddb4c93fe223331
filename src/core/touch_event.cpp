#include "core/touch_event.h"

// The event only keeps its data yet; it adjusts nothing.

void TouchEvent::AdjustProfile(const int& in, int& out)
{
    out = in;
}

int TouchEvent::AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config)
{
    (void)tid;
    (void)profiler;
    (void)config;
    return 0;
}

int TouchEvent::AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work, GpuProfiler::ProfileData& current)
{
    (void)gpuProfiler;
    (void)work;
    (void)current;
    return 0;
}

void TouchEvent::SetData(GameSchedInterface::TouchEventData& data)
{
    mValue = data.value;
}
