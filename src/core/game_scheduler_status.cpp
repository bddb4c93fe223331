// Status answers to the host and the periodic status report in the log.
#include <cinttypes>
#include <cstdio>

#include "core/game_scheduler_impl.h"
#include "platform/sched_log.h"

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

// The average predicted render-thread and main-thread loads since the last
// call; every average starts again afterwards.
std::string GameSchedulerImpl::GetSchedMsg()
{
    char text[32];
    snprintf(text, sizeof(text), "%d,%d", mThreadLoadAvg[0].average, mThreadLoadAvg[1].average);
    for (LoadAvg& a : mThreadLoadAvg) {
        a = LoadAvg{};
    }
    GS_LOG_ALWAYS(LOG_PRIO_DEBUG, "AIFeedBackMsg=#%s#", text);
    return text;
}

void GameSchedulerImpl::StatDataByMap(int value, std::map<int, int>& stats)
{
    ++stats[value];
}

// "value-count;" per entry in ascending value order, cut to what the buffer holds.
void GameSchedulerImpl::GetStrDataFromDataMap(const std::map<int, int>& stats, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return;
    }
    buffer[0] = '\0';
    size_t used = 0;
    for (const auto& entry : stats) {
        const int n = snprintf(buffer + used, size - used, "%d-%d;", entry.first, entry.second);
        if (n < 0) {
            break;
        }
        if (static_cast<size_t>(n) >= size - used) {
            used = size - 1;
            break;
        }
        used += static_cast<size_t>(n);
    }
    buffer[used] = '\0';
}

void GameSchedulerImpl::DumpStatInfo()
{
    double fps = 0.0;
    if (mStatFrames > 0) {
        const int64_t avgLenUs = static_cast<int64_t>(mStatFrameLenSum) / mStatFrames;
        if (avgLenUs > 0) {
            fps = 1e6 / static_cast<double>(avgLenUs);
        }
    }
    GS_LOGI(LOG_MOD_CORE, "##Render[%d] Thrack[%d]. FPS stat: target-%d; actual-%.2lf", mRenderTid, mTrackedTid,
            mTargetFps, fps);
    mStatFrameLenSum = 0;

    char text[STAT_TEXT_SIZE];
    for (size_t d = 0; d < mFreqStats.size(); ++d) {
        if (mFreqStats[d].empty()) {
            continue;
        }
        GetStrDataFromDataMap(mFreqStats[d], text, sizeof(text));
        GS_LOGI(LOG_MOD_CORE, "Cluster %d cpu freq stat: %s", static_cast<int>(d), text);
        mFreqStats[d].clear();
    }
    GetStrDataFromDataMap(mDdrFreqStats, text, sizeof(text));
    GS_LOGI(LOG_MOD_CORE, "Ddr freq stat: %s", text);
    GetStrDataFromDataMap(mBoostCountStats, text, sizeof(text));
    GS_LOGI(LOG_MOD_CORE, "Boost count stat: %s", text);
    mDdrFreqStats.clear();
    mBoostCountStats.clear();
    if (mGpuProfiler.GpuAiEnable()) {
        GetStrDataFromDataMap(mGpuFreqStats, text, sizeof(text));
        GS_LOGI(LOG_MOD_CORE, "Gpu freq stat: %s", text);
        GetStrDataFromDataMap(mGpuBoostCountStats, text, sizeof(text));
        GS_LOGI(LOG_MOD_CORE, "Gpu boost count stat: %s", text);
        mGpuFreqStats.clear();
        mGpuBoostCountStats.clear();
    }
}
