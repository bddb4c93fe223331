// A GPU period limit from the host: caps the GPU's time per frame.
#pragma once

#include "core/sched_event.h"

class LimitGpuPeriodEvent : public SchedEvent {
public:
    LimitGpuPeriodEvent() = default;

    void AdjustProfile(const int& in, int& out) override;
    int AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config) override;
    int AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work,
                  GpuProfiler::ProfileData& current) override;
    void SetData(GameSchedInterface::TouchEventData& data) override;
};
