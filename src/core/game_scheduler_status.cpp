#include "core/game_scheduler_impl.h"

#include <cinttypes>
#include <cstdio>

// The long-frame ring in slot order: r,w,o of the tracked thread, r,w,o of the
// heavy thread, the wall-clock time and the frame length, each record ending in "|".
std::string GameSchedulerImpl::GetKeyThreadInfo()
{
    std::string out;
    for (const LongFrameRecord& rec : mLongFrames) {
        if (rec.wallTimeNs == 0) {
            continue;
        }
        char buf[160];
        snprintf(buf, sizeof(buf), "%d,%d,%d,%d,%d,%d,%" PRId64 ",%d|", rec.stats[0][0], rec.stats[0][1],
                 rec.stats[0][2], rec.stats[1][0], rec.stats[1][1], rec.stats[1][2], rec.wallTimeNs, rec.frameLenUs);
        out += buf;
    }
    return out;
}

// The frame dump is not written yet.
void GameSchedulerImpl::DumpFrame(bool dumpOnly)
{
    (void)dumpOnly;
}

// The status report is not written yet; its statistics start again all the same.
void GameSchedulerImpl::DumpStatInfo()
{
    mStatFrameLenSum = 0;
    for (auto& stats : mFreqStats) {
        stats.clear();
    }
    mDdrFreqStats.clear();
    mBoostCountStats.clear();
    mGpuFreqStats.clear();
    mGpuBoostCountStats.clear();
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
