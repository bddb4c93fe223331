#include "core/game_scheduler_impl.h"

// Preparation and training do not collect data yet: every frame succeeds and
// training never asks to switch to profiling.

int GameSchedulerImpl::GetTrainingDataPrepare(int unused)
{
    (void)unused;
    mTrainingFrames = 0;
    return 0;
}

int GameSchedulerImpl::TrainingProcess(int64_t timestampUs, int fps, bool& switchToProfiling)
{
    (void)timestampUs;
    (void)fps;
    switchToProfiling = false;
    return 0;
}
