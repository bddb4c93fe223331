/*
 * Keeps one boost level from SetData and hands it out per frame or passes it to the CPU profiler
 * at once. Before SetData the level is 0.
 */
#include "core/touch_event.h"

void TouchEvent::AdjustProfile(const int& in, int& out)
{
    (void)in;
    out = mValue;
}

int TouchEvent::AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config)
{
    return profiler.RaiseProfile(tid, config, mValue);
}

// A touch asks nothing of the GPU.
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
