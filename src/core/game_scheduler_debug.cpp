#include "core/game_scheduler_impl.h"

// No debug command is understood yet.
void GameSchedulerImpl::Debug(const std::string& cmd)
{
    (void)cmd;
}
