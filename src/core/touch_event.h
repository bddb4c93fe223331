// A touch on the screen: boosts the CPU of the coming frames.
#pragma once

#include "core/sched_event.h"

class TouchEvent : public SchedEvent {
public:
    TouchEvent() = default;

    void AdjustProfile(const int& in, int& out) override;
    int AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config) override;
    int AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work,
                  GpuProfiler::ProfileData& current) override;
    void SetData(GameSchedInterface::TouchEventData& data) override;
};
