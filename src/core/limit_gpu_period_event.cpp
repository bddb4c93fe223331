/*
 * Carries a period limit into GPU profiling. SetData has to come first, since both the per-frame
 * value and the immediate GPU action use what it stored; until then the limit is 0.
 */
#include "core/limit_gpu_period_event.h"

#include "platform/sched_log.h"

void LimitGpuPeriodEvent::AdjustProfile(const int& in, int& out)
{
    (void)in;
    out = mValue;
}

// A period limit asks nothing of the CPU.
int LimitGpuPeriodEvent::AdjustNow(int tid, Profiler& profiler, Profiler::ProfileConfig& config)
{
    (void)tid;
    (void)profiler;
    (void)config;
    return 0;
}

int LimitGpuPeriodEvent::AdjustNow(GpuProfiler& gpuProfiler, GpuProfiler::ProfileData& work,
                                   GpuProfiler::ProfileData& current)
{
    GS_LOG_TAG(LOG_MOD_CORE, LOG_PRIO_INFO, kTag, "AdjustNow enter, mLimitPeriodUs: %d", mValue);
    // The run time comes from work and only the period is replaced by the limit. A negative result
    // is logged and still returned.
    const int ret = gpuProfiler.SetProfile(work, current, mValue, work.runUs);
    if (ret < 0) {
        GS_LOG_TAG(LOG_MOD_CORE, LOG_PRIO_ERROR, kTag, "SetGpuProfile fail");
    }
    return ret;
}

void LimitGpuPeriodEvent::SetData(GameSchedInterface::TouchEventData& data)
{
    mValue = data.value;
}
