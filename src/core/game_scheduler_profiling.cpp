#include "core/game_scheduler_impl.h"

// The profiling step makes no decision yet; every frame succeeds.
int GameSchedulerImpl::ProfilingProcess(int64_t timestampUs, int fps, const GameSchedInterface::FrameInfo& info)
{
    (void)timestampUs;
    (void)fps;
    (void)info;
    return 0;
}
