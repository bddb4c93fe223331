/*
 * Requests a GPU frequency for each frame from the measured busy time. SetProfile turns a sample
 * into cycles, smooths them over a short history and has SetGpuProfile request the table frequency
 * that fits the time budget. AdjustGpuMargin, run once per batch of frames, tunes the margin taken
 * off that budget. CheckGpuBound works beside this path and raises the frequency step by step
 * while the GPU fence stands still. Initialize must have built the collector before the counters
 * can be sampled.
 */
#include "decision/gpu_profiler.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "collect/gpu_counter_collector.h"
#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

// Frames with a positive GPU run time, counted for every profiler of the process.
std::atomic<int> gCountedFrames{0};

int ClampToInt(int64_t v)
{
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX));
}

}  // namespace

void gpu_profiler::testing::ResetSharedFrameCount()
{
    gCountedFrames = 0;
}

GpuProfiler::GpuProfiler(Tunable& tunable, DeviceController& device, int pid)
    : mTunable(tunable),
      mDeviceController(device),
      mAiEnable(tunable.GetBoolParameter(E_IDX_GPU_AI_ENABLE)),
      mPid(pid)
{
}

GpuProfiler::~GpuProfiler() = default;

int GpuProfiler::Initialize()
{
    if (mGpuCounterCollector && mGpuCounterCollector->HasDumpBuffer()) {
        // The driver dumps into the old collector's buffer until the counters are off.
        StopCounters();
        // StopCounters clears the collector only when the switch-off succeeded. If the buffer is
        // still there, the old collector is kept, because replacing it would destroy it under the
        // driver.
        if (mGpuCounterCollector->HasDumpBuffer()) {
            return 0;
        }
    }
    mGpuCounterCollector = std::make_unique<GpuCounterCollector>(mDeviceController);
    return 0;
}

void GpuProfiler::ResetGpuFlag()
{
    mGpuBoostFlag = false;
    mGpuBoundFlag = false;
}

void GpuProfiler::ResetGpuQBufSeqNo()
{
    mQueueSeqNo = 0;
}

// Only a period out of range gives -1. A failed prediction or request still returns 0 and leaves
// data unchanged.
int GpuProfiler::SetProfile(ProfileData& data, const ProfileData& current, int periodUs, int runUs)
{
    (void)current;
    (void)runUs;
    GS_TRACE_SCOPE("SetProfile");
    if (periodUs < 1 || periodUs > MAX_PERIOD_US) {
        return -1;
    }
    mPeriodUs = periodUs;
    if (mDeviceController.GetGpuData(mGpuSample) != 0) {
        // A failed query measured nothing; an old sample must not count as this frame's.
        mGpuSample = IoctlDevice::GpuData{};
    }

    int64_t est = 0;
    int64_t run = 0;
    int64_t cycles = 0;
    const uint64_t total = mGpuSample.windowTime;
    if (total != 0) {
        // The product is taken in 128 bits: busy counters of a long window overflow 64.
        const unsigned __int128 share =
            static_cast<unsigned __int128>(mGpuSample.busyTime) * static_cast<uint64_t>(periodUs) / total;
        // The busy share of the window is scaled to the period: 4000 busy out of 10000 over 16666
        // us gives 6666 us, added to the run time data already carries.
        run = static_cast<int64_t>(data.runUs) + static_cast<int64_t>(std::min<unsigned __int128>(share, INT_MAX));
        cycles = data.topCycles + static_cast<int64_t>(mGpuSample.freq) * run;
        est = GetFrameCycles(cycles);
        if (est < 1) {
            return 0;
        }
        if (run >= 1) {
            mRunBuf.Push(ClampToInt(run));
            // The counter belongs to the process: the profiler whose frame completes the batch
            // adjusts its own margin from its own run times, and counting restarts for all of
            // them.
            if (gCountedFrames.fetch_add(1) + 1 >= FRAMES_PER_ADJUST) {
                gCountedFrames = 0;
                AdjustGpuMargin(periodUs, mRunBuf.GetMean());
            }
        }
    } else {
        // Zero cycles are not entered in the history, so this frame is predicted from the earlier
        // ones alone.
        est = GetFrameCycles(0);
        if (est < 1) {
            return 0;
        }
    }

    ProfileData out;
    if (SetGpuProfile(est, periodUs, out) >= 0) {
        data.topFreq = out.topFreq;
        data.runUs = ClampToInt(run);
        data.topCycles = cycles;
        GS_TRACE_INT("GpuPredFrameCycles", est);
    }
    return 0;
}

// Averages the history without its largest value if that exceeds 1.5 times the mean, and without
// its smallest if that is below half of it. For 10, 10, 10 and 50 the mean is 20, so 50 is dropped
// and the result is 10. A single non-zero entry among zeros is dropped too, so the first frame
// after Reset predicts 0 and SetProfile requests nothing.
int64_t GpuProfiler::GetFrameCycles(int64_t cycles)
{
    if (cycles > 0) {
        std::rotate(mCycleHistory.begin(), mCycleHistory.begin() + 1, mCycleHistory.end());
        mCycleHistory.back() = cycles;
    }
    int64_t sum = 0;
    int64_t largest = mCycleHistory[0];
    int64_t smallest = mCycleHistory[0];
    for (int64_t v : mCycleHistory) {
        sum += v;
        largest = std::max(largest, v);
        smallest = std::min(smallest, v);
    }
    const int64_t mean = sum / CYCLE_HISTORY;
    const double high = static_cast<double>(mean) * 1.5;
    const double low = static_cast<double>(mean) * 0.5;
    int64_t dropped = 0;
    int kept = CYCLE_HISTORY;
    if (static_cast<double>(largest) > high) {
        dropped += largest;
        --kept;
    }
    if (static_cast<double>(smallest) < low) {
        dropped += smallest;
        --kept;
    }
    return std::max<int64_t>((sum - dropped) / kept, 0);
}

int GpuProfiler::SetGpuProfile(int64_t cycles, int periodUs, ProfileData& out)
{
    if (PredictGpuTopFreq(cycles, periodUs, out.topFreq) != 0) {
        GS_LOGE(LOG_MOD_PROFILER, "Predict Gpu top freq failed");
        return -1;
    }
    GS_TRACE_INT("GpuSetUserFreq", out.topFreq);
    const int ret = mDeviceController.SetGpuUserFreq(out.topFreq);
    if (ret < 0) {
        GS_LOGE(LOG_MOD_PROFILER, "Set Gpu top freq failed");
    }
    return ret;
}

int GpuProfiler::PredictGpuTopFreq(int64_t cycles, int periodUs, int& freq)
{
    const int64_t product = static_cast<int64_t>(mTunable.GetIntParameter(E_IDX_GPU_TARGET_LOAD)) * periodUs;
    mGpuAllowTimeUs = ClampToInt(product / 100);
    if (product >= -99 && product <= 99) {
        GS_LOGE(LOG_MOD_PROFILER, "allowTimeUs is equal to 0");
        return -1;
    }
    // A target load of 80 over 16666 us allows 13332 us; a margin of 1332 leaves 12000 us, and
    // 6000000 cycles then need a frequency of 500. A larger margin therefore means a higher
    // frequency.
    const int64_t budgetUs = static_cast<int64_t>(mGpuAllowTimeUs) - mGpuMargin;
    GS_TRACE_INT("GpuAllowTimeUs", budgetUs);
    // A margin left over from a longer period can use up the whole share.
    if (budgetUs <= 0) {
        return -1;
    }
    const int64_t f = cycles / budgetUs;
    if (f < 0) {
        return -1;
    }
    // The first entry that reaches f is the lowest sufficient one only while the table is in
    // ascending order.
    for (int32_t entry : Platform::mGpuFreqs) {
        if (entry >= f) {
            freq = entry;
            return 0;
        }
    }
    freq = Platform::mGpuMaxFreq;
    return 0;
}

void GpuProfiler::AdjustGpuMargin(int periodUs, int runMeanUs)
{
    const int allowed = ClampToInt(static_cast<int64_t>(mTunable.GetIntParameter(E_IDX_GPU_TARGET_LOAD)) * periodUs / 100);
    const int minSlack = allowed * mTunable.GetIntParameter(E_IDX_GPU_MIN_LOSS) / 100;
    const int maxSlack = allowed * mTunable.GetIntParameter(E_IDX_GPU_MAX_LOSS) / 100;
    const int upper = allowed - mGpuMarginReserveUs;

    int index = (mGpuMargin - mGpuPreMargin) / mGpuStepUs;
    // Counts the step that was in force while these frames ran, before it is changed below.
    if (index >= 0 && index < MARGIN_STEPS) {
        mMarginHist[static_cast<size_t>(index)] += 1;
    }
    const int slack = allowed - runMeanUs;
    mTotalSlackUs += slack;
    if (slack > maxSlack) {
        // Too much slack halves the distance to the preferred margin, rounded in favour of the
        // larger move: with steps of 100 and a margin 400 above it, the index goes from 4 to 2.
        index += ((mGpuPreMargin - mGpuMargin) / 2 - mGpuStepUs + 1) / mGpuStepUs;
    } else if (slack < minSlack) {
        // Too little slack raises the margin by half the shortfall, rounded up to whole steps: 300
        // us short with steps of 100 gives two steps.
        index += (mGpuStepUs + (minSlack - slack) / 2 - 1) / mGpuStepUs;
    }
    const int k = std::min(std::max(index, 0), MARGIN_STEPS - 1);
    int v = mGpuPreMargin + mGpuStepUs * k;
    if (v > upper) {
        v = upper / mGpuStepUs * mGpuStepUs;
    }
    // The minimum is applied last, so it wins even over the upper limit.
    mGpuMargin = std::max(v, mGpuMinMargin);

    if (++mAdjustCount >= ADJUSTS_PER_RECENTRE) {
        const int avg = mTotalSlackUs / ADJUSTS_PER_RECENTRE;
        if (avg < minSlack) {
            int weighted = 0;
            for (int i = 0; i < MARGIN_STEPS; ++i) {
                weighted += i * mMarginHist[static_cast<size_t>(i)];
            }
            // Moves the centre up by the average step index, rounded to the nearest: an average of
            // 2.6 becomes 26, then 31, then 3 steps.
            mGpuPreMargin += mGpuStepUs * ((10 * weighted / ADJUSTS_PER_RECENTRE + 5) / 10);
        } else if (avg > maxSlack) {
            mGpuPreMargin -= mGpuStepUs;
        }
        mGpuPreMargin = std::min(mGpuPreMargin, upper);
        mGpuPreMargin = std::max(mGpuPreMargin, mGpuMinMargin);
        mGpuPreMargin = mGpuPreMargin / mGpuStepUs * mGpuStepUs;
        // The histogram and the slack sum describe the old centre, so they start over together
        // with the margin.
        mGpuMargin = mGpuPreMargin;
        mAdjustCount = 0;
        mTotalSlackUs = 0;
        mMarginHist.fill(0);
        GS_TRACE_INT("GpuPreMargin", mGpuPreMargin);
        GS_TRACE_INT("GpuAvgTotalLoss", avg);
    }
    GS_TRACE_INT("GpuRunMean", runMeanUs);
    GS_TRACE_INT("GpuMargin", mGpuMargin);
}

int GpuProfiler::CheckGpuBound(const ProfileData& current, ProfileData& boost, int periodUs, int& boostCount)
{
    IoctlDevice::GpuFence fence{};
    fence.pid = mPid;
    const int64_t seqNo =
        mDeviceController.GetGpuFenceData(fence) < 0 ? 0 : static_cast<int64_t>(fence.signaledSeqNo);

    // Zero cycles mark a boost not measured yet. With mAiEnable off nothing here fills them in, so
    // this block runs again while the caller leaves them at 0.
    if (boost.topCycles == 0) {
        if (mAiEnable) {
            if (UpdateCounters() != 0) {
                // Leaves before the flags, boostCount and the fence number in boost are touched.
                return -1;
            }
            boost.topCycles = mGpuCounterCollector->GetData(0);
        }
        if (current.topFreq >= 1) {
            boost.runUs = ClampToInt(boost.topCycles / current.topFreq);
        }
        if (current.signaledSeqNo == seqNo) {
            mGpuBoostFlag = true;
            // A full-load figure of 0 from the configuration leaves no threshold to reach.
            if (Platform::mGpuFullLoad != 0 &&
                boost.runUs >= static_cast<int64_t>(periodUs) * Platform::mGpuRunLoadRate / Platform::mGpuFullLoad) {
                // With a period of 16000 us, a rate of 80 and a full load of 100, a run of 12800
                // us or more counts as GPU bound.
                mGpuBoundFlag = true;
            }
        }
    }
    boost.signaledSeqNo = seqNo;

    if (!mGpuBoostFlag) {
        return 0;
    }
    // An unchanged fence number means no further GPU work was signalled, so each such call raises
    // the level by one.
    if (current.signaledSeqNo == seqNo) {
        boostCount += 1;
        RaiseGpuProfile(boost, boostCount);
    } else {
        // Only the boost ends here; mGpuBoundFlag is left for ResetGpuFlag to clear.
        mGpuBoostFlag = false;
    }
    return 0;
}

void GpuProfiler::RaiseGpuProfile(ProfileData& boost, int level)
{
    GS_TRACE_SCOPE("RaiseGpuProfile");
    const auto& freqs = Platform::mGpuFreqs;
    if (level < 1 || freqs.empty() || boost.topFreq >= Platform::mGpuMaxFreq) {
        return;
    }
    const int64_t wanted = static_cast<int64_t>(boost.topFreq) + Platform::mBoostGpuFreqMargin;
    size_t pos = 0;
    while (pos < freqs.size() && freqs[pos] < wanted) {
        ++pos;
    }
    // The level counts from the first entry at or above wanted. With 300, 400, 500 and 600, a
    // current 300 and a frequency margin of 50, level 1 lands on 500; level 2 from there passes
    // the end and takes 600.
    const size_t target = pos + static_cast<size_t>(level);
    const int freq = target < freqs.size() ? freqs[target] : freqs.back();
    GS_TRACE_INT("GpuSetUserFreq", freq);
    if (mDeviceController.SetGpuUserFreq(freq) < 0) {
        GS_LOGE(LOG_MOD_PROFILER, "Set Gpu boost freq failed");
    }
    boost.topFreq = freq;
}

int GpuProfiler::UpdateCounters()
{
    if (!mGpuCounterCollector) {
        return -1;
    }
    return mGpuCounterCollector->Sample();
}

void GpuProfiler::StopCounters()
{
    IoctlDevice::GpuCounterSetup off{};
    const int ret = mDeviceController.GpuCounterInit(off);
    // Counters that never came on leave a request that only we can withdraw.
    mDeviceController.ResetGpuUserFreq();
    if (!mGpuCounterCollector) {
        return;
    }
    // While the driver may still hold the dump buffer, it must stay allocated.
    if (ret == 0) {
        mGpuCounterCollector->Clear();
    }
    mGpuCounterCollector->mInitialized = false;
}

// Re-reads the tunable and, when it is off, returns 0 with the statistics untouched. Otherwise the
// result is that of the first counter sample, -1 without a collector.
int GpuProfiler::Reset()
{
    mAiEnable = mTunable.GetBoolParameter(E_IDX_GPU_AI_ENABLE);
    if (!mAiEnable) {
        return 0;
    }
    mRunBuf.Clear();
    mGpuMargin = 0;
    mGpuPreMargin = 0;
    mAdjustCount = 0;
    mTotalSlackUs = 0;
    mMarginHist.fill(0);
    mCycleHistory.fill(0);
    return UpdateCounters();
}

int GpuProfiler::SetGpuMode(int mode)
{
    if (mode < 1) {
        mAiEnable = false;
        ResetGpuFlag();
        mQueueSeqNo = 0;
        StopCounters();
        return 0;
    }
    // The tunable has the last word: with E_IDX_GPU_AI_ENABLE off, this returns 0 and mAiEnable
    // stays false.
    return Reset();
}

// Unlike stopping through SetGpuMode, this keeps mAiEnable, so a later CheckGpuBound may sample
// the counters again. The margin and the cycle history also survive.
void GpuProfiler::CommonReset()
{
    ResetGpuFlag();
    mQueueSeqNo = 0;
    StopCounters();
}
