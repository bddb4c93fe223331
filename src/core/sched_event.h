// A host event that modifies the coming profiled frames (a touch boost, a GPU
// period limit). The concrete events live beside this base.
#pragma once

#include "decision/gpu_profiler.h"
#include "decision/profiler.h"
#include "game_sched_interface.h"

class SchedEvent {
public:
    virtual ~SchedEvent() = default;

    // Per-frame adjustment of a value while the event lasts.
    virtual void AdjustProfile(const int& in, int& out) = 0;
    // Immediate CPU action when the event arrives during profiling.
    virtual int AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config) = 0;
    // Immediate GPU action when the event arrives during profiling.
    virtual int AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work,
                          GpuProfiler::ProfileData& current) = 0;
    virtual void SetData(GameSchedInterface::TouchEventData& data) = 0;

protected:
    int mValue = 0;
};
