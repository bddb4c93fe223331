/*
 * Operations that log at debug priority and change nothing: a request returns 0 whatever the
 * level, and the in-effect query is false.
 */
#include "device/tunewise_info.h"

#include "platform/sched_log.h"

TunewiseInfo::~TunewiseInfo()
{
    GS_LOGD(LOG_MOD_CORE, "doesn't support TunewiseInfo.");
}

int TunewiseInfo::Request(int level)
{
    GS_LOGD(LOG_MOD_CORE, "doesn't support TunewiseInfo. %d", level);
    return 0;
}

void TunewiseInfo::Release()
{
    GS_LOGD(LOG_MOD_CORE, "doesn't support TunewiseInfo.");
}

bool TunewiseInfo::IsInEffect()
{
    GS_LOGD(LOG_MOD_CORE, "doesn't support TunewiseInfo.");
    return false;
}
