/*
 * Answers any mode with -1 and leaves the profiler as it was.
 */
#include "core/gpu_mode_request.h"

#include "decision/gpu_profiler.h"

int RequestGpuMode(GpuProfiler& profiler, int mode)
{
    (void)profiler;
    (void)mode;
    return -1;
}
