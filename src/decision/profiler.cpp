#include "decision/profiler.h"

#include <cstdio>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"

Profiler::Profiler(Tunable& tunable, Platform& platform, DeviceController& device)
    : mTunable(tunable), mPlatform(platform), mDevice(device)
{
}

// No per-task clamp or lower limit is placed yet, so there is nothing to undo.
void Profiler::ClearTaskUclampMinMax() {}

void Profiler::ResetLowerLimits() {}

// No boost combination is applied yet.
int Profiler::RaiseProfile(int tid, ProfileConfig& config, int level)
{
    (void)tid;
    (void)config;
    (void)level;
    return 0;
}

std::string Profiler::GetScheduleTypes() const
{
    long long total = 0;
    for (int c : mScheduleTypes) {
        total += c;
    }
    if (total == 0) {
        return mDefaultScheduleTypes;
    }
    std::string out;
    char buf[16];
    for (int c : mScheduleTypes) {
        snprintf(buf, sizeof(buf), "%d%%,", static_cast<int>(static_cast<long long>(c) * 100 / total));
        out += buf;
    }
    return out;
}

void Profiler::ClearScheduleTypes()
{
    for (int& c : mScheduleTypes) {
        c = 0;
    }
}

// No decision is made yet, so every domain answers "none".
int Profiler::GetFinalFreq(int domain) const
{
    if (domain < 0 || static_cast<size_t>(domain) >= mFinalFreqs.size() ||
        mFinalFreqs[static_cast<size_t>(domain)] < 0) {
        GS_LOGE(LOG_MOD_PROFILER, "cpuDomain %d out of range", domain);
        return -1;
    }
    return mFinalFreqs[static_cast<size_t>(domain)];
}
