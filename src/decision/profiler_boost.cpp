/*
 * Boosts a tracked thread and keeps the utilisation clamps and lower limits that go with it. A
 * boost picks an entry further up mBoostCombs, moves the thread if that entry names another CPU
 * domain, and requests the frequency either as one clamp value through Profiler::SetDomainCpuFreq
 * or directly from the device controller. The clamp path lifts a request to the configured floor
 * and skips the device call when mLastUclamp already equals the result. Per-thread minimum clamps
 * are remembered in mUclampTids so that a later call can withdraw them.
 */
#include <algorithm>
#include <climits>
#include <cstdio>

#include "config/tunable.h"
#include "decision/profiler.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/trace.h"
#include "threads/thread_manager.h"

// ---- Boost -----------------------------------------------------------------

int Profiler::RaiseProfile(int tid, ProfileConfig& config, int level)
{
    GS_TRACE_SCOPE("RaiseProfile");
    // In cap mode a single clamp value serves the whole request, so the agent's wish and the
    // table's choice must be merged. Otherwise each goes to the device on its own.
    const bool capMode = mTunable.GetBoolParameter(E_IDX_CGROUP_UCLAMP_CTL);
    const int d = config.cpuDomain;
    const int f = config.cpuFreq;
    const int m = config.ddrFreq;

    // The agent's own boost: its last indices raised by a step.
    int agentDomain = -1;
    int agentFreq = 0;
    if (mTunable.GetBoolParameter(E_IDX_RL_SCHED_ENABLE) && mRLUsed) {
        mRLScheduler.GetBoostFreqs(mRLIndices);
        for (size_t i = 0; i < mRLIndices.size() && i < mCpuDomains.size(); ++i) {
            const int domain = static_cast<int>(i);
            // An index past the last step is pulled back to it. A result below 1 is dropped: -1 is
            // no answer or a domain without steps, and 0 is just the first step.
            const int index = std::min(mRLIndices[i], FreqCount(domain) - 1);
            if (index < 1) {
                continue;
            }
            const int freq = mCpuDomains[i].freqs[static_cast<size_t>(index)];
            if (capMode) {
                if (freq > agentFreq) {
                    agentDomain = domain;
                    agentFreq = freq;
                }
            } else {
                mDevice.SetDomainCpuFreq(domain, freq, 0);
            }
        }
    }

    const int n = static_cast<int>(mBoostCombs.size());
    // A negative or too large level means the whole list. With an empty list n is 0, so the
    // function returns below before back() is reached.
    if (level < 0 || level >= n) {
        level = n;
    }
    if (level < 1) {
        return 0;
    }
    const BoostComb& top = mBoostCombs.back();
    if (top.domainId == d && top.cpuFreq <= f && top.dramFreq <= m) {
        return 0;  // already at the top
    }

    // p becomes the entry after the first one of this domain at or above f, or else the first
    // entry of a higher domain. The search relies on the list being ordered by domain, then by
    // frequency.
    int p = n;
    for (int i = 0; i < n; ++i) {
        const BoostComb& b = mBoostCombs[static_cast<size_t>(i)];
        if (b.domainId == d && b.cpuFreq >= f) {
            p = i + 1;
            break;
        }
        if (b.domainId > d) {
            p = i;
            break;
        }
    }
    p = std::min(p, n - 1);
    // Uses up the current domain before changing to the next. With domain 0 at 1000 and 1500 and
    // domain 1 from 800, f = 1200 stops at index 1 and gives p = 2; 1500 is still above 1200, so p
    // goes back to 1. At f = 1500 it stays 2.
    if (p >= 1 && mBoostCombs[static_cast<size_t>(p)].domainId > d &&
        mBoostCombs[static_cast<size_t>(p - 1)].cpuFreq > f) {
        --p;
    }
    // Level 1 takes entry p itself and each further level one more, up to the last entry.
    const int t = std::max(0, std::min(p + level - 1, n - 1));
    const BoostComb& target = mBoostCombs[static_cast<size_t>(t)];
    // A boost does not lower the DDR frequency. The value is only logged and stored in config; no
    // DDR request is sent here.
    const int newDdr = std::max(m, target.dramFreq);
    const bool moves = target.domainId != d;

    // The new domain is locked before the thread moves there, and the old one is unlocked only
    // after the frequency request.
    if (moves) {
        {
            GS_TRACE_SCOPE("LockCpuDomain");
            mDevice.LockCpuDomain(target.domainId);
        }
        GS_TRACE_SCOPE("SetCpuDomain");
        mThreadManager.SetCpuDomain(tid, target.domainId);
    }
    GS_LOGD(LOG_MOD_PROFILER, "Raise Profile: domain[%d->%d], CPU[%d->%d], DDR[%d->%d]", d, target.domainId, f,
            target.cpuFreq, m, newDdr);

    int ret;
    if (capMode) {
        int domain = target.domainId;
        int freq = target.cpuFreq;
        // A nonzero topDomainFreq redirects the clamp to the last domain, while config still
        // records the entry's own domain and frequency.
        if (target.topDomainFreq != 0) {
            domain = static_cast<int>(mCpuDomains.size()) - 1;
            freq = target.topDomainFreq;
        }
        if (freq > agentFreq) {
            ret = SetDomainCpuFreq(domain, freq, 0);
        } else {
            ret = SetDomainCpuFreq(agentDomain, agentFreq, 0);
        }
        config.uclampValue = mLastUclamp;
    } else {
        if (mTunable.GetBoolParameter(E_IDX_MULTI_CORE_LINKAGE) && !mRLUsed) {
            mDevice.BigCpuFreqLimit(target.cpuFreq);
        }
        ret = mDevice.SetDomainCpuFreq(target.domainId, target.cpuFreq, tid);
    }
    GS_LOGD(LOG_MOD_PROFILER, "skip SetDdrFreq domain[%d] freq[%d]", target.domainId, newDdr);

    if (moves) {
        GS_TRACE_SCOPE("UnlockCpuDomain");
        mDevice.UnlockCpuDomain(d);
    }
    config.cpuDomain = target.domainId;
    config.cpuFreq = target.cpuFreq;
    config.ddrFreq = newDdr;

    // config already holds the new setting here, so this -1 does not mean that nothing changed.
    if (target.domainId < 0 || static_cast<size_t>(target.domainId) >= mRuntimeCalc.size()) {
        GS_LOGD(LOG_MOD_PROFILER, "mRunningTimeCalcs index out of range: size=%d",
                static_cast<int>(mRuntimeCalc.size()));
        return -1;
    }
    const std::vector<Calculator>& calcs = mRuntimeCalc[static_cast<size_t>(target.domainId)].calcs;
    const int count = FreqCount(target.domainId);
    const std::vector<int32_t>& freqs = mCpuDomains[static_cast<size_t>(target.domainId)].freqs;
    const std::vector<int32_t>& ddrFreqs = mDdrInfo.ddrFreq;
    for (size_t i = 0; i < calcs.size(); ++i) {
        const Calculator& c = calcs[i];
        // Looks for the runtime row of the new CPU and DDR pair; without a match profileIndex
        // keeps its old value.
        if (c.cpuFreqIdx >= 0 && c.cpuFreqIdx < count && freqs[static_cast<size_t>(c.cpuFreqIdx)] == target.cpuFreq &&
            c.ddrFreqIdx >= 0 && static_cast<size_t>(c.ddrFreqIdx) < ddrFreqs.size() &&
            ddrFreqs[static_cast<size_t>(c.ddrFreqIdx)] == newDdr) {
            config.profileIndex = static_cast<int>(i);
            break;
        }
    }
    if (ret == 0) {
        return 0;
    }
    return ret == -2 ? -2 : -1;
}

// ---- Cap-mode request ------------------------------------------------------

int Profiler::LowerLimitFloor(int domain) const
{
    const bool little = domain == 0;
    const int freqParam = mTunable.GetIntParameter(little ? E_IDX_LP_CPU_LOWER_LIMIT_FREQ : E_IDX_PF_CPU_LOWER_LIMIT_FREQ);
    // A nonzero frequency parameter overrides the level parameter and is rounded up to a real
    // step: with steps 600, 1000 and 1400, 900 gives 1000 and 2000 gives 1400. A result of 0 sets
    // no floor, since the caller takes the maximum.
    if (freqParam != 0) {
        const int n = FreqCount(domain);
        if (n < 1) {
            return 0;
        }
        const std::vector<int32_t>& freqs = mCpuDomains[static_cast<size_t>(domain)].freqs;
        for (int i = 0; i < n; ++i) {
            if (freqs[static_cast<size_t>(i)] >= freqParam) {
                return freqs[static_cast<size_t>(i)];
            }
        }
        return freqs[static_cast<size_t>(n - 1)];
    }
    const int levelParam = mTunable.GetIntParameter(little ? E_IDX_LP_CPU_LOWER_LIMIT : E_IDX_PF_CPU_LOWER_LIMIT);
    const std::vector<int32_t>& levels = little ? Platform::mLowLimitFreqs.lpCpuFreq : Platform::mLowLimitFreqs.pfCpuFreq;
    if (levelParam < 0 || static_cast<size_t>(levelParam) >= levels.size()) {
        return 0;
    }
    return levels[static_cast<size_t>(levelParam)];
}

int Profiler::SetDomainCpuFreq(int domain, int freq, int unused)
{
    (void)unused;
    GS_TRACE_SCOPE("SetDomainCpuFreq");
    if (!ValidDomain(domain)) {
        return -1;
    }
    const int f = std::max(freq, LowerLimitFloor(domain));
    int v = Cap(domain, f);
    if (mCapUtilFloor > 0) {
        // Rounded up: a thread held at the cap uses just the cap, and must be let past it.
        const long long floor = (static_cast<long long>(mCapUtilFloor) * mUclampScale + 1023) / 1024;
        v = static_cast<int>(std::max<long long>(v, std::min<long long>(floor, mUclampScale)));
    }
    if (v == mLastUclamp) {
        return 0;
    }
    mLastUclamp = v;
    GS_TRACE_INT("SetUclampCpuFreq", f);
    return mDevice.SetCpuCtlUclamp(-1, v);
}

// ---- Placement and per-thread clamps ----------------------------------------

int Profiler::SetCpuDomain(int tid, int domain)
{
    GS_TRACE_SCOPE("SetCpuDomain");
    return mThreadManager.SetCpuDomain(tid, domain);
}

void Profiler::SetTaskUclampMinMax(const IoctlDevice::PipelineTasks& tasks)
{
    GS_TRACE_SCOPE("SetTaskUclampMinMax");
    const int count = std::max(0, std::min(tasks.taskNum, perfctl::kPipelineTaskEntries));
    // Threads clamped by the previous call but absent from this list get their minimum set back to
    // 0.
    for (int tid : mUclampTids) {
        bool listed = false;
        for (int i = 0; i < count && !listed; ++i) {
            listed = tasks.tasks[i].tid == tid;
        }
        if (!listed) {
            mDevice.SetTaskUClampMinMax(tid, 0, -1);
        }
    }
    mUclampTids.clear();

    for (int i = 0; i < count; ++i) {
        const int tid = tasks.tasks[i].tid;
        const int cluster = tasks.tasks[i].cpuDomain;
        if (tid < 1 || !ValidDomain(cluster) || static_cast<size_t>(cluster) >= mFinalFreqs.size() ||
            mFinalFreqs[static_cast<size_t>(cluster)] < 1) {
            continue;
        }
        // Converts the other way, from mUclampScale to 1024: a cap of 50 at a scale of 100 becomes
        // 512.
        const long long scaled =
            static_cast<long long>(Cap(cluster, mFinalFreqs[static_cast<size_t>(cluster)])) * 1024 / mUclampScale;
        const int v = static_cast<int>(std::min<long long>(scaled, INT_MAX));
        if (platform::TraceGraphicsOn()) {
            char name[32];
            snprintf(name, sizeof(name), "Cluster%d UclampMinValue", cluster);
            platform::TraceIntBody(name, v);
            snprintf(name, sizeof(name), "Cluster%d UclampMinTid", cluster);
            platform::TraceIntBody(name, tid % 100);
        }
        mDevice.SetTaskUClampMinMax(tid, v, -1);
        mUclampTids.push_back(tid);
    }
}

void Profiler::ClearTaskUclampMinMax()
{
    for (int tid : mUclampTids) {
        mDevice.SetTaskUClampMinMax(tid, 0, -1);
    }
    mUclampTids.clear();
}

void Profiler::ResetLowerLimits()
{
    // A nonzero floor marks a limit still to be reset; clearing it makes a repeated call do
    // nothing.
    if (mCpuMinFloor != 0) {
        mDevice.ResetCpuMinFreq(0);
        mCpuMinFloor = 0;
    }
    if (mGpuMinFloor != 0) {
        mDevice.ResetGpuMinFreq();
        mGpuMinFloor = 0;
    }
}
