// A GPU period limit from the host: caps the GPU's time per frame. Its value
// is the period limit in microseconds.
#pragma once

#include "core/sched_event.h"

class LimitGpuPeriodEvent : public SchedEvent {
public:
    static constexpr const char* kTag = "LimitGpuPeriod";

    LimitGpuPeriodEvent() = default;

    // out becomes the period limit; in is not used.
    void AdjustProfile(const int& in, int& out) override;
    int AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config) override;
    // Decides the GPU frequency of the coming frame for the limited period at once.
    int AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work,
                  GpuProfiler::ProfileData& current) override;
    void SetData(GameSchedInterface::TouchEventData& data) override;
};
