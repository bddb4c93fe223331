/*
 * Each frame SetProfile fills mFinalFreqs, one entry per CPU domain, from the agent, the load rule
 * or a fusion of both, and may then let a model frequency replace or raise the entry of the
 * tracked thread's domain, the row. The result goes out either as one request per domain or,
 * through ApplyCapMode, as a single cap. An entry of -1 means that nothing was chosen, and only
 * values of 1 or more are requested. Exploration, when switched on, shifts the agent's indices
 * before they become frequencies. The schedule counters record which rule decided each frame and
 * are read back as percentages.
 */
#include "decision/profiler.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/clock.h"
#include "platform/sched_log.h"
#include "platform/trace.h"
#include "threads/thread_manager.h"

// The domain, event, DDR, combination and calculator members are references into platform, so the
// Platform object must outlive this profiler and its tables must stay in place.
Profiler::Profiler(Tunable& tunable, Platform& platform, DeviceController& device, ThreadManager& threadManager)
    : mTunable(tunable),
      mDevice(device),
      mThreadManager(threadManager),
      mCpuDomains(platform.mCpuDomains),
      mPmuEvents(platform.mPmuEvents),
      mDdrInfo(platform.mDdrInfo),
      mThermalCombs(platform.mThermalCombs),
      mBoostCombs(platform.mBoostCombs),
      mRuntimeCalc(platform.mRuntimeCalc),
      mPowerCalc(platform.mPowerCalc),
      mRLScheduler(tunable, device, static_cast<int>(platform.mCpuDomains.size()))
{
    const size_t domains = mCpuDomains.size();
    mFinalFreqs.assign(domains, -1);
    mRLFreqs.assign(domains, -1);
    mRLIndices.assign(domains, -1);
    mUclampTids.reserve(perfctl::kPipelineTaskEntries);
}

Profiler::~Profiler() = default;

bool Profiler::ValidDomain(int domain) const
{
    return domain >= 0 && static_cast<size_t>(domain) < mCpuDomains.size();
}

// Returns 0 for an invalid domain, an empty list or a negative numOfFreqs, so callers need a
// single n < 1 test before they index freqs.
int Profiler::FreqCount(int domain) const
{
    if (!ValidDomain(domain)) {
        return 0;
    }
    const CpuDomainDescript& d = mCpuDomains[static_cast<size_t>(domain)];
    const int listed = static_cast<int>(std::min<size_t>(d.freqs.size(), INT_MAX));
    return std::max(0, std::min(d.numOfFreqs, listed));
}

// With capacity 1024, scale 100 and factor 0.8, half the maximum frequency gives 0.8 * 50 = 40. A
// boost of 20 on top of a tunable of 80 makes the factor 1.0 and the cap 50.
int Profiler::Cap(int domain, int freq)
{
    const double capacity = mDevice.GetCpuCapacity(domain);
    int maxFreq = mDevice.GetCpuMaxFreq(domain);
    if (maxFreq <= 0) {
        // Without a readable maximum the domain's top listed step stands in, as in the load rule.
        const int n = FreqCount(domain);
        if (n < 1) {
            return 0;
        }
        maxFreq = mCpuDomains[static_cast<size_t>(domain)].freqs[static_cast<size_t>(n - 1)];
        if (maxFreq <= 0) {
            return 0;
        }
    }
    // Our tunable may replace the factor; at its default the factor stands.
    const int pct = mTunable.GetIntParameter(E_IDX_OWN_UCLAMP_CAP_PCT) + mCapBoostPct;
    const double factor = pct == 80 ? mUclampFactor : pct / 100.0;
    const double v =
        factor * (static_cast<double>(freq) * capacity / 1024 / static_cast<double>(maxFreq) * mUclampScale);
    // The negated range test also catches a value that is not a number, which then yields 0.
    // Converting such a value or one beyond int would be undefined behaviour.
    if (!(v > INT_MIN && v < INT_MAX)) {
        return v > 0 ? INT_MAX : 0;
    }
    return static_cast<int>(v);
}

// ---- Load rule -------------------------------------------------------------

int Profiler::GetPredictFreqWithUtil(double predLoad, int allowedTimeUs, bool& freqInsufficient, int domain)
{
    GS_TRACE_SCOPE("GetPredictFreqWithUtil");
    const int n = FreqCount(domain);
    if (n < 1) {
        return -1;  // a domain without frequencies is left as it is
    }
    const std::vector<int32_t>& freqs = mCpuDomains[static_cast<size_t>(domain)].freqs;
    const double cap0 = mDevice.GetCpuCapacity(Platform::mDefaultCpuDomain);
    const double cap = mDevice.GetCpuCapacity(domain);
    int top = mDevice.GetCpuMaxFreq(domain);
    if (top == -1) {
        top = freqs[static_cast<size_t>(n - 1)];
    }
    // Rescales the load from the default domain to this one by capacity: 8000 us with cap0 512 and
    // cap 1024 becomes 4000 us at this domain's top frequency, and so 8 ms at half of it.
    const double normalizedLoad = cap0 * predLoad / cap;
    // The integer division drops the part below a millisecond, which tightens the deadline: 8300
    // us allows 8 ms, and anything under 1000 us allows 0.
    const double allowMs = allowedTimeUs / 1000;

    // The first step that fits wins, so the result is the lowest sufficient frequency only while
    // freqs is listed in ascending order.
    for (int i = 0; i < n; ++i) {
        const int f = freqs[static_cast<size_t>(i)];
        const double runtimeMs = normalizedLoad / f * top / 1000;
        GS_LOGD(LOG_MOD_PROFILER, "allowTimeMs=%f, normalizedLoad=%f, runtimeMs=%f, freqs=%d,\n", allowMs,
                normalizedLoad, runtimeMs, f);
        // Written so that a runtime that is not a number never qualifies.
        if (runtimeMs <= allowMs && runtimeMs >= 0) {
            freqInsufficient = false;
            return f;
        }
    }
    // The top listed step is still returned as the best effort, and the flag alone tells the
    // caller that the deadline cannot be met.
    freqInsufficient = true;
    return freqs[static_cast<size_t>(n - 1)];
}

// ---- Agent rule ------------------------------------------------------------

int Profiler::GetPredictFreqWithRL(const std::vector<int>& utils, int fpsGapX10, int periodUs, int frameLenUs,
                                   std::vector<int>& freqs)
{
    GS_TRACE_SCOPE("GetPredictFreqWithRL");
    const size_t domains = mCpuDomains.size();
    freqs.assign(domains, -1);
    mRLIndices.assign(domains, -1);
    if (mRLScheduler.FreqIndexGet(utils, fpsGapX10, periodUs, frameLenUs, mRLIndices) != 0) {
        return -1;
    }
    for (size_t i = 0; i < domains && i < mRLIndices.size(); ++i) {
        const int domain = static_cast<int>(i);
        const int n = FreqCount(domain);
        int index = mRLIndices[i];
        // An index past the table is pulled back to the last step. For a domain without
        // frequencies this gives -1, so the check below skips it and its entry stays -1.
        if (index >= n) {
            index = n - 1;
        }
        if (index < 0) {
            continue;
        }
        if (mRLExplore) {
            index = RLFreqExplore(index, domain, fpsGapX10);
        }
        freqs[i] = mCpuDomains[i].freqs[static_cast<size_t>(index)];
        if (platform::TraceGraphicsOn()) {
            char name[32];
            snprintf(name, sizeof(name), "RL Cluster%d Freq", domain);
            platform::TraceIntBody(name, freqs[i]);
        }
    }
    return 0;
}

int Profiler::Random()
{
    return static_cast<int>(mRng() & 0x7fffffff);
}

// Explores one domain at a time: calls 0 to 1999 vary the default domain, 2000 to 3999 the last
// one, and so on in turn. The count advances only for the explored domain; other domains get their
// index back unchanged.
int Profiler::RLFreqExplore(int index, int domain, int fpsGapX10)
{
    const int block = mExploreCount / EXPLORE_BLOCK_FRAMES;
    const int explored = block % 2 == 0 ? Platform::mDefaultCpuDomain : static_cast<int>(mCpuDomains.size()) - 1;
    if (domain != explored) {
        return index;
    }
    ++mExploreCount;

    int step;
    // The step range moves upward as the gap grows: -2 to 1 below 0, -1 to 1 below 10, -1 to 2
    // below 20, -1 to 3 below 40, and 0 to 4 from there on.
    if (fpsGapX10 < 0) {
        step = Random() % 4 - 2;
    } else if (fpsGapX10 < 10) {
        step = Random() % 3 - 1;
    } else if (fpsGapX10 < 20) {
        step = Random() % 4 - 1;
    } else if (fpsGapX10 < 40) {
        step = Random() % 5 - 1;
    } else {
        step = Random() % 5;
    }
    const int n = FreqCount(domain);
    // The draws 6 to 99, about 94 in 100, take the small step; the other six pick any step of the
    // table. The step has been drawn in either case, so both paths consume it from the generator.
    if (Random() % 100 > 5) {
        index += step;
    } else if (n > 0) {
        index = Random() % n;
        GS_LOGI(LOG_MOD_PROFILER, "RL explore random freq %d", index);
    }
    // Both bounds are needed, as a step can leave the table at either end.
    if (index >= n) {
        index = n - 1;
    }
    if (index <= 0) {
        index = 0;
    }
    return index;
}

void Profiler::SetRLDumpMode(bool on)
{
    // Seeded from the clock, as the phone does; a backend that fixes the clock fixes the exploration.
    mRng.seed(static_cast<std::minstd_rand::result_type>(platform::RealtimeNs() / platform::kNsPerSec));
    // The generator is reseeded on every call, whether on or off, but mExploreCount keeps running,
    // so exploration resumes in the block where it stopped.
    mRLExplore = on;
}

// ---- Frame decision --------------------------------------------------------

void Profiler::CountScheduleType(bool rl)
{
    // Once one counter is at its limit all four stand still, which avoids a signed overflow and
    // keeps their proportions.
    if (mCounterOverflow) {
        return;
    }
    // Slots 0 and 1 count agent and load-rule frames with a non-zero frame flow, slots 2 and 3 the
    // same pair with a flow of 0.
    const size_t slot = (rl ? 0 : 1) + (mFrameFlow != 0 ? 0 : 2);
    ++mScheduleTypeCounts[slot];
}

int Profiler::SetProfile(int tid, const ProfileFrameInfo& info, ProfileConfig& config,
                         const std::vector<double>& paraDelta, int boostLevel)
{
    // Only the frame and the configuration decide; boosts act through RaiseProfile.
    (void)tid;
    (void)paraDelta;
    (void)boostLevel;
    GS_TRACE_SCOPE("SetProfile");
    GS_TRACE_INT("recentFpsLoss", info.recentFpsLoss);

    mRLUsed = false;
    // Evaluated before this frame is counted, because CountScheduleType relies on the flag to stop
    // in time.
    mCounterOverflow = std::any_of(mScheduleTypeCounts.begin(), mScheduleTypeCounts.end(),
                                   [](int c) { return c == COUNTER_LIMIT; });
    const size_t domains = mCpuDomains.size();
    mFinalFreqs.assign(domains, -1);
    const int row = config.cpuDomain;
    const bool rowValid = ValidDomain(row);

    // Entries the core did not supply read as 0 instead of running past the vector.
    auto util = [&info](size_t i) { return i < info.utils.size() ? info.utils[i] : 0; };
    GS_TRACE_INT("utils render ", util(0));
    GS_TRACE_INT("utils main ", util(1));
    GS_TRACE_INT("utils total ", util(2));
    GS_TRACE_INT("utils gold ", util(3));

    if (mTunable.GetBoolParameter(E_IDX_RL_SCHED_ENABLE) &&
        GetPredictFreqWithRL(info.utils, info.fpsGapX10, info.periodUs, info.frameLenUs, mRLFreqs) == 0 &&
        rowValid && mRLFreqs[static_cast<size_t>(row)] >= 1) {
        // An answer without a frequency for the tracked thread's domain counts as none.
        mRLUsed = true;
        for (size_t i = 0; i < domains; ++i) {
            if (mRLFreqs[i] >= 1) {
                mFinalFreqs[i] = mRLFreqs[i];
            }
        }
        CountScheduleType(true);
    }
    if (!mRLUsed) {
        CountScheduleType(false);
    }

    const bool fusion = mTunable.GetBoolParameter(E_IDX_FUSION_FREQ_ENABLE);
    int u = -1;
    // When the agent decides alone the load rule is skipped, and config.freqInsufficient keeps the
    // value it came in with.
    if (!mRLUsed || fusion) {
        u = GetPredictFreqWithUtil(info.predLoad, info.allowedTimeUs, config.freqInsufficient, row);
    }
    if (rowValid) {
        int& chosen = mFinalFreqs[static_cast<size_t>(row)];
        if (!mRLUsed) {
            chosen = u;
        } else if (fusion && u >= 1) {
            const int rl = chosen;
            // With load and recent loss both under their thresholds the lower proposal is enough;
            // otherwise the higher one wins. For 1500000 from the load rule and 1800000 from the
            // agent, that gives 1500000 or 1800000.
            if (util(2) < mTunable.GetIntParameter(E_IDX_FUSION_HIGH_LOAD_THRESHOLD) &&
                info.recentFpsLoss < mTunable.GetIntParameter(E_IDX_FUSION_HIGH_LOSS_THRESHOLD)) {
                chosen = std::min(u, rl);
            } else {
                chosen = std::max(u, rl);
            }
            GS_TRACE_INT("freqFromRL", chosen != u ? 1 : 0);
        }
        if (ModelDecides(row)) {
            // Mode 1 replaces the choice, while any other non-zero mode can only raise it.
            chosen = mModelMode == 1 ? mModelFreq : std::max(chosen, mModelFreq);
        }
        config.cpuFreq = chosen;
    } else {
        config.cpuFreq = -1;
    }

    // Cap mode returns here, so the per-domain requests below are not made as well.
    if (mTunable.GetBoolParameter(E_IDX_CGROUP_UCLAMP_CTL)) {
        return ApplyCapMode(info, config, row);
    }
    int ret = 0;
    for (size_t i = 0; i < domains; ++i) {
        if (mFinalFreqs[i] >= 1) {
            ret += mDevice.SetDomainCpuFreq(static_cast<int>(i), mFinalFreqs[i], 0);
        }
    }
    if (!mRLUsed && mTunable.GetBoolParameter(E_IDX_MULTI_CORE_LINKAGE)) {
        mDevice.BigCpuFreqLimit(config.cpuFreq);
    }
    return ret;
}

// One cap has to serve all domains, so the frame's choice is reduced to a single domain and
// frequency pair.
int Profiler::ApplyCapMode(const ProfileFrameInfo& info, ProfileConfig& config, int row)
{
    if (mRLUsed) {
        int bestDomain = -1;
        int bestFreq = 0;
        int bestCap = 0;
        for (size_t i = 0; i < mFinalFreqs.size(); ++i) {
            if (mFinalFreqs[i] < 1) {
                continue;
            }
            const int c = Cap(static_cast<int>(i), mFinalFreqs[i]);
            // The domain needing the largest cap is taken, since a smaller one would hold it below
            // its chosen frequency. On a tie the lower domain index stays.
            if (bestDomain < 0 || c > bestCap) {
                bestDomain = static_cast<int>(i);
                bestFreq = mFinalFreqs[i];
                bestCap = c;
            }
        }
        return bestDomain < 0 ? 0 : SetDomainCpuFreq(bestDomain, bestFreq, 0);
    }
    const int last = static_cast<int>(mCpuDomains.size()) - 1;
    // The load rule runs again for the last domain, so config.freqInsufficient now describes that
    // domain rather than the row.
    const int t = GetPredictFreqWithUtil(info.predLoad, info.allowedTimeUs, config.freqInsufficient, last);
    // Outside mode 1 the model's row is used only if the last domain has no answer or needs a
    // smaller cap.
    if (ModelDecides(row) && config.cpuFreq >= 1 &&
        (mModelMode == 1 || t < 1 || Cap(row, config.cpuFreq) > Cap(last, t))) {
        return SetDomainCpuFreq(row, config.cpuFreq, 0);
    }
    if (t < 1) {
        return 0;
    }
    const int lowest = mCpuDomains[static_cast<size_t>(last)].freqs[0];
    // At its lowest step the last domain may ask for more than the load needs. If that step needs
    // a cap of 30 and the row's frequency only 20, the row's request is sent.
    if (t == lowest && ValidDomain(row) && config.cpuFreq >= 1 && Cap(row, config.cpuFreq) < Cap(last, t)) {
        return SetDomainCpuFreq(row, config.cpuFreq, 0);
    }
    return SetDomainCpuFreq(last, t, 0);
}

// A model frequency counts only for the domain it was made for, so it is ignored when the tracked
// thread is placed elsewhere.
bool Profiler::ModelDecides(int row) const
{
    return mModelFreq > 0 && row == mModelDomain && ValidDomain(row) && mModelMode != 0;
}

int Profiler::GetFinalFreq(int domain) const
{
    if (!ValidDomain(domain) || static_cast<size_t>(domain) >= mFinalFreqs.size() ||
        mFinalFreqs[static_cast<size_t>(domain)] == -1) {
        GS_LOGE(LOG_MOD_PROFILER, "cpuDomain %d out of range", domain);
        return -1;
    }
    return mFinalFreqs[static_cast<size_t>(domain)];
}

// ---- Statistics ------------------------------------------------------------

std::string Profiler::GetScheduleTypes() const
{
    // Four int counters can add up to more than an int holds, and so can a count times 100 below.
    long long total = 0;
    for (int c : mScheduleTypeCounts) {
        total += c;
    }
    if (total == 0) {
        return mDefaultScheduleTypes;
    }
    std::string out;
    char buf[16];
    for (int c : mScheduleTypeCounts) {
        // Percentages are truncated, so they may not add up to 100: counts 1, 1, 1, 0 give
        // "33%,33%,33%,0%," with the trailing comma.
        snprintf(buf, sizeof(buf), "%d%%,", static_cast<int>(static_cast<long long>(c) * 100 / total));
        out += buf;
    }
    return out;
}

void Profiler::ClearScheduleTypes()
{
    // mCounterOverflow is left alone here; the next SetProfile recomputes it from the zeroed
    // counters, and counting resumes with that frame.
    mScheduleTypeCounts.fill(0);
}
