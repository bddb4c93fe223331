// A touch on the screen: boosts the CPU of the coming frames. Its value is the
// boost level.
#pragma once

#include "core/sched_event.h"

class TouchEvent : public SchedEvent {
public:
    TouchEvent() = default;

    // out becomes the boost level; in is not used.
    void AdjustProfile(const int& in, int& out) override;
    // Raises the boost configuration by the boost level at once.
    int AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config) override;
    int AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work,
                  GpuProfiler::ProfileData& current) override;
    void SetData(GameSchedInterface::TouchEventData& data) override;
};
