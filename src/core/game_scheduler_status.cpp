#include "core/game_scheduler_impl.h"

// No long frame is recorded yet, so the answer is the empty text.
std::string GameSchedulerImpl::GetKeyThreadInfo()
{
    return std::string();
}

std::string GameSchedulerImpl::GetScheduleContext()
{
    return mProfiler.GetScheduleTypes();
}

void GameSchedulerImpl::GetSchedInfo(GameSchedInterface::SchedInfo& info)
{
    info.frameLenUs = mFrameLenUs;
    info.runningUs = mRunningUs;
    info.waitingUs = mWaitingUs;
    info.marginUs = mMarginUs;
    info.keyThreadCount = mKeyThreadCount;
}

// No thread load is predicted yet, so there is no feedback to give.
std::string GameSchedulerImpl::GetSchedMsg()
{
    return std::string();
}
