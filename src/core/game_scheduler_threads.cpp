#include "core/game_scheduler_impl.h"

// CPU domains are not polled yet; the hotplug state stays as it is.
void GameSchedulerImpl::UpdateOfflineInfo() {}
