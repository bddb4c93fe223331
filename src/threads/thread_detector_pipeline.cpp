// Pipeline tasks: up to three related key threads handed to the kernel as a
// pipeline, the prime task on the last CPU domain and the others on the
// default domain. With the automatic pipeline the prime task is chosen every
// few frames from how far apart the render thread and the heaviest other key
// thread are; a frame time-out can raise the pipeline's boost level.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/platform.h"
#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/trace.h"
#include "threads/thread_detector_related_check.h"

namespace {

struct PipelineEntry {
    int tid;
    int32_t count;
    int32_t util;
};

// More snapshots first, then more utilisation; the lower thread id settles
// the rest, so that the order does not depend on the sort.
bool MoreSeenThenBusier(const PipelineEntry& a, const PipelineEntry& b)
{
    if (a.count != b.count) {
        return a.count > b.count;
    }
    if (a.util != b.util) {
        return a.util > b.util;
    }
    return a.tid < b.tid;
}

// Every thread of the held highest-thread snapshots fits: no allocation per frame.
constexpr size_t kMaxAveraged = ThreadDetectorRelatedCheck::HT_HISTORY_LEN * perfctl::kRenderThreadEntries;

// Calls in a row with no pipeline configured before one looks whether the kernel still holds one.
constexpr int kIdleSkipCalls = 10;
// Calls between two choices of the prime task.
constexpr int kPrimeUpdateCalls = 10;
// Averages over fewer snapshots than this take no part in the choice.
constexpr int kPrimeMinCount = 5;
// Bounds of the weight of the current prime task, in percent.
constexpr int kUtilScaleMin = 120;
constexpr int kUtilScaleMax = 180;

int32_t Percent(int32_t value, int32_t percent)
{
    return static_cast<int32_t>(static_cast<int64_t>(value) * percent / 100);
}

int32_t AverageOf(const std::map<int, ThreadDetectorRelatedCheck::HighestThreadInfo>& map, int tid)
{
    auto it = map.find(tid);
    if (it == map.end() || it->second.count == 0) {
        return 0;
    }
    return it->second.util / it->second.count;
}

IoctlDevice::PipelineTasks NoPipeline()
{
    IoctlDevice::PipelineTasks none;
    memset(&none, 0, sizeof(none));
    return none;
}

}  // namespace

void ThreadDetectorRelatedCheck::CheckPipelineTask()
{
    mPipelineTasks.boost = 0;

    bool autoPipeline = mTunable.GetBoolParameter(E_IDX_AUTO_PIPELINE);
    int nr = autoPipeline ? PIPELINE_MAX_TASKS : mTunable.GetIntParameter(E_IDX_PIPELINE_TASK_NR);
    int renderScale = mTunable.GetIntParameter(E_IDX_PIPELINE_RENDER_UTIL_SCALE);

    if (nr == 0) {
        if (mPipelineSkipCount < kIdleSkipCalls) {
            ++mPipelineSkipCount;
            return;
        }
        mPipelineSkipCount = 0;
    }

    std::array<PipelineEntry, kMaxAveraged> list;
    size_t listLen = 0;
    for (const auto& entry : mAvgHighestThreads) {
        if (listLen == list.size()) {
            break;
        }
        int32_t util = entry.first == mRenderTid ? Percent(entry.second.util, renderScale) : entry.second.util;
        list[listLen++] = {entry.first, entry.second.count, util};
    }
    std::sort(list.begin(), list.begin() + listLen, MoreSeenThenBusier);

    mPipelineTasks = NoPipeline();
    int last = static_cast<int>(Platform::mCpuDomains.size()) - 1;
    int slots = 0;

    if (autoPipeline) {
        if (mPrimeTaskCount++ >= kPrimeUpdateCalls - 1) {
            PipelinePrimeTaskUpdate();
        }
        if (mPrimeTaskTid >= 1) {
            mPipelineTasks.tasks[0].tid = mPrimeTaskTid;
            mPipelineTasks.tasks[0].cpuDomain = last;
            slots = 1;
        }
    }

    int heaviest = 0;
    uint32_t heaviestUtil = 0;
    for (size_t i = 0; i < listLen && slots < PIPELINE_MAX_TASKS; ++i) {
        const PipelineEntry& e = list[i];
        if (e.tid < 1 || mKeyThreads.count(e.tid) == 0 || (autoPipeline && e.tid == mPrimeTaskTid)) {
            continue;
        }
        mPipelineTasks.tasks[slots].tid = e.tid;
        mPipelineTasks.tasks[slots].cpuDomain = Platform::mDefaultCpuDomain;
        GS_TRACE_INT("PipelineTasksTid", e.tid % 100);
        if (static_cast<uint32_t>(e.util) > heaviestUtil) {
            heaviestUtil = static_cast<uint32_t>(e.util);
            heaviest = slots;
        }
        ++slots;
    }

    int prime = 0;
    if (autoPipeline) {
        prime = mPrimeTaskTid;
    } else {
        mPipelineTasks.tasks[heaviest].cpuDomain = last;
        prime = mPipelineTasks.tasks[heaviest].tid;
    }
    GS_TRACE_INT("PipelinePrimeTasksTid", prime);

    if (nr > 0) {
        if (slots == 0) {
            return;
        }
        if (!mTunable.GetBoolParameter(E_IDX_DYNAMIC_BINDING_ENABLE)) {
            mDeviceController.SetPipelinePrimeTask(prime, mRenderRt);
        }
        // The kernel is told how many tasks the pipeline has, filled or not.
        mPipelineTasks.taskNum = nr;
        if (mDeviceController.SelectTaskPipelineCpu(mPipelineTasks) != 0) {
            GS_LOGD(LOG_MOD_DETECTOR, "Set pipeline tasks cpu fail");
        } else {
            mPipelineCpusSet = true;
        }
    } else if (mPipelineCpusSet) {
        IoctlDevice::PipelineTasks none = NoPipeline();
        mDeviceController.SelectTaskPipelineCpu(none);
        mPipelineCpusSet = false;
    }
}

void ThreadDetectorRelatedCheck::PipelinePrimeTaskUpdate()
{
    int domain = Platform::mDefaultCpuDomain;
    if (domain < 0 || static_cast<size_t>(domain) >= Platform::mCpuDomains.size()) {
        mPrimeTaskCount = 0;
        return;
    }
    const CpuDomainDescript& desc = Platform::mCpuDomains[static_cast<size_t>(domain)];
    int numFreqs = desc.numOfFreqs;
    int capacity = mDeviceController.GetCpuCapacity(domain);
    int maxFreq = mDeviceController.GetCpuMaxFreq(domain);
    int scalingMax = mDeviceController.GetScalingMaxFreq(domain);
    // Without these figures the thresholds mean nothing: keep the current
    // prime task and try again after the next run of calls.
    if (capacity < 0 || maxFreq < 0 || scalingMax < 0 || maxFreq / 100 == 0 || numFreqs < 1 ||
        desc.freqs.size() < 2) {
        mPrimeTaskCount = 0;
        return;
    }

    for (const auto& entry : mAvgHighestThreads) {
        if (entry.first >= 1 && mKeyThreads.count(entry.first) != 0) {
            mPrimeCandidates[entry.first] = entry.second;
        }
    }

    if (mPrimeTaskTid >= 1 && mPrimeTaskTid != mLastPrimeTask) {
        int32_t now = AverageOf(mPrimeCandidates, mPrimeTaskTid);
        int32_t before = AverageOf(mPrimeHistory, mPrimeTaskTid);
        if (now != 0 && before != 0) {
            int64_t scale = static_cast<int64_t>(before) * 100 / now;
            mUtilScale = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(scale, kUtilScaleMin), kUtilScaleMax));
        } else {
            mUtilScale = kUtilScaleMin;
        }
        GS_TRACE_INT("utilScale", mUtilScale);
    }
    mLastPrimeTask = mPrimeTaskTid;

    auto prime = mPrimeCandidates.find(mPrimeTaskTid);
    if (prime != mPrimeCandidates.end()) {
        prime->second.util = Percent(prime->second.util, mUtilScale);
    }

    int32_t renderAvg = 0;
    int32_t mainAvg = 0;
    int mainTid = 0;
    for (const auto& entry : mPrimeCandidates) {
        if (entry.second.count < kPrimeMinCount) {
            continue;
        }
        int32_t avg = entry.second.util / entry.second.count;
        if (entry.first == mRenderTid) {
            renderAvg = avg;
        } else if (avg > mainAvg) {
            mainAvg = avg;
            mainTid = entry.first;
        }
    }

    int32_t gap = Percent(capacity / numFreqs, mTunable.GetIntParameter(E_IDX_TASK_BOOST_GAP));
    int32_t lowCap = static_cast<int32_t>(static_cast<int64_t>(desc.freqs[1] / 100) * capacity / (maxFreq / 100));
    int32_t downThr = Percent(lowCap, mTunable.GetIntParameter(E_IDX_TASK_BOOST_DOWN_TH));
    int32_t scalCap = static_cast<int32_t>(static_cast<int64_t>(scalingMax / 100) * capacity / (maxFreq / 100));
    int32_t upThr = Percent(scalCap, mTunable.GetIntParameter(E_IDX_TASK_BOOST_UP_TH));

    int32_t hi = std::max(renderAvg, mainAvg);
    int32_t lo = std::max(std::min(renderAvg, mainAvg), downThr);
    int next = 0;
    if (static_cast<int64_t>(hi) - lo > gap || hi > upThr) {
        next = renderAvg > mainAvg ? mRenderTid : mainTid;
    }

    mPrimeTaskTid = next;
    mPrimeHistory.swap(mPrimeCandidates);
    mPrimeCandidates.clear();
    mPrimeTaskCount = 0;
    GS_TRACE_INT("renderAvgUtil", renderAvg);
    GS_TRACE_INT("mainAvgUtil", mainAvg);
}

void ThreadDetectorRelatedCheck::pipelineTaskBoost(int level)
{
    if (level <= mPipelineTasks.boost) {
        return;
    }
    mPipelineTasks.boost = level;
    mDeviceController.PipelineTaskBoost(mPipelineTasks);
    mPipelineBoosted = true;
}

void ThreadDetectorRelatedCheck::pipelineTaskBoostReset()
{
    if (!mPipelineBoosted) {
        return;
    }
    IoctlDevice::PipelineTasks none = NoPipeline();
    mDeviceController.PipelineTaskBoost(none);
    mPipelineBoosted = false;
}
