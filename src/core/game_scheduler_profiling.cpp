/*
 * Makes the per-frame decision of the scheduler: it turns the frame just measured into a
 * thread-binding scenario, a CPU profile, a GPU profile and a DDR ceiling for the next one.
 * ProfilingProcess drives the rest in a fixed order, with training data first, then load
 * prediction, margin and profile choice, then online learning, and the roll-over of state last.
 * The steps communicate mostly through members, so their order matters: learning and margin
 * adjustment read the previous decision and boost count, which PostData then overwrites.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/game_scheduler_impl.h"
#include "platform/saturating.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

constexpr int kFormulaGateLearning = 8;  // the tracked thread runs mostly in its own domain
constexpr double kMaxLearnPeriods = 1.8;
constexpr int kScaleCoef = 8;            // coefficient 8 + i scales PMU event i
constexpr double kMomentumKeep = 0.9;
// The take factors are what 1 minus the keep factor gives in double arithmetic, so they are not
// exactly 0.1 and 0.001.
constexpr double kMomentumTake = 0.09999999999999998;
constexpr double kSquareKeep = 0.999;
constexpr double kSquareTake = 0.0010000000000000009;
constexpr double kLearningRate = 4e-06;
constexpr double kSquareEpsilon = 1e-08;
constexpr double kScenarioFavour = 1.2;  // the current scenario is kept unless clearly beaten
constexpr int kStatReportSeconds = 10;

// Truncation towards zero that gives 0 for a value that is not a number and
// saturates instead of overflowing.
int ToInt(double v)
{
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) {
        return 0;
    }
    // Casting a double outside the int range is undefined behaviour, so both ends are clamped
    // first.
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

// A missing predictor counts as no load, so callers need no null check of their own.
double PredictedLoad(const std::unique_ptr<UtilsPredictor>& p)
{
    return p ? p->GetPredictLoad() : 0.0;
}

}  // namespace

// Returns -1 when the training data or the GPU profile fails, otherwise what CheckProfileState
// makes of the CPU result. Both early returns skip PostData, so the boost count, the previous
// predictions and the stored configuration are not rolled forward for that frame.
int GameSchedulerImpl::ProfilingProcess(int64_t timestampUs, int fps, const GameSchedInterface::FrameInfo& info)
{
    GS_TRACE_SCOPE("ProfilingProcess");
    mDeviceController.ReleaseBoostThreads();
    if (mTunable.GetBoolParameter(E_IDX_GPU_ALWAYS_ON)) {
        mDeviceController.SetLatencyGpu();
    } else {
        mDeviceController.ResetLatencyGpu();
    }

    const bool vip = mTunable.GetBoolParameter(E_IDX_SUPPORT_VIP_THREAD);
    mThreadManager.AddVipThread(mRenderTid, DeviceController::VIP_PRIO_RENDER);
    if (mThreadDetector) {
        mThreadDetector->UpdateRelatedThread();
        const int tid = mThreadDetector->GetMostRelatedThread();
        // A tid of 0 means no related thread was found. The tunable gates only this thread; the
        // render thread above is added either way.
        if (tid != 0 && vip) {
            mThreadManager.AddVipThread(tid, DeviceController::VIP_PRIO_RENDER);
        }
        mThreadDetector->UpdateHighestRelatedThread(mBoostedCount);
    }
    if (!vip) {
        mDeviceController.SetKeyThreadPriorityForZarvok(mPid);
    }

    const size_t events = Platform::mPmuEvents.size();
    // Both vectors are sized to the configured PMU events, one slot per event. With no events they
    // are empty, which PostData and the learning step check for.
    mProfileActual.assign(events, 0);
    mProfilePredicted.assign(events, 0);
    mCompensateUs = GetCompensateLen(info);
    mFrameFlow = static_cast<int>(info.frameFlow);
    mProfiler.SetFrameFlow(mFrameFlow);

    if (GetTrainingData(timestampUs, mProfileActual, mProfilePredicted) != 0) {
        GS_LOGE(LOG_MOD_CORE, "Get data return invalid, return");
        return -1;
    }

    // Must come before SetCpuProfile: this call feeds the per-thread load predictors whose results
    // SetCpuProfile reads again.
    SetTaskSchedPolicy();
    ApplySchedEvents();

    const int64_t predBandwidth = mMeanValuePredictor ? mMeanValuePredictor->Predict(static_cast<long>(mDdrBandwidth)) : 0;
    // An fps of 0 keeps the last period instead of dividing by zero. 60 fps gives 16666 us.
    if (fps != 0) {
        mPeriodUs = 1000000 / fps;
    }

    GpuProfiler::ProfileData gpuWork = mGpuBoostData;
    int gpuRunUs = 0;
    if (mGpuProfiler.GpuAiEnable()) {
        // The GPU decision works on a local copy of the period, so an adjustment made to it does
        // not reach mPeriodUs, which the CPU margin and the lateness test use.
        int periodUs = mPeriodUs;
        AdjustByGpuSchedEvent(periodUs);
        // mGpuData still holds the previous frame's GPU result here. gpuRunUs goes on to the CPU
        // margin adjustment and stays 0 when this branch is not taken.
        if (mGpuProfiler.SetProfile(gpuWork, mGpuData, periodUs, gpuRunUs) < 0) {
            GS_LOGE(LOG_MOD_CORE, "SetGpuProfile fail, return");
            return -1;
        }
        GS_TRACE_INT("GPUCompensation", mCompensateUs);
    } else {
        IoctlDevice::GpuData gpu{};
        mDeviceController.GetGpuData(gpu);
        GS_TRACE_INT("GpuSetUserFreq", gpu.freq);
    }

    if (info.multiWindowFlag != mMultiWindowFlag) {
        GS_LOGI(LOG_MOD_CORE, "MultiWindow Reset");
        mMultiWindowFlag = info.multiWindowFlag;
    }
    GS_TRACE_INT("MultiWindowFlag", mMultiWindowFlag);

    if (mThreadDetector) {
        mThreadDetector->pipelineTaskBoostReset();
    }

    // Both updates set values in mProfiler, so they must run before SetCpuProfile asks it for a
    // profile.
    UpdateCapBoost();
    UpdateCapUtilFloor();
    // The decision starts from a copy of the stored configuration and edits that copy; the member
    // changes only in PostData.
    Profiler::ProfileConfig config = mBoostConfig;
    int result = SetCpuProfile(info, mProfilePredicted, config, predBandwidth, gpuRunUs);
    // Needs the finished decision, because it compares the chosen CPU frequency with the domain's
    // maximum.
    ApplyDdrCeiling(config);

    // Nothing in the decision writes the predicted running time, so this is the
    // negated running time until a runtime model fills it in.
    mPredError = (mProfileConfig.predRunUs - mRunningUs) / 1000.0;

    DumpFrame(false);
    // Learning has to run before PostData, which replaces mProfileConfig and clears mBoostedCount.
    // Until then they describe the earlier decision and the frame that ran under it.
    if (events > 0 && mOnlineLearning) {
        AdjustRtFormulaByIncrementalLearning();
    }
    PostData(mProfilePredicted, predBandwidth, config, gpuWork, fps);
    DumpRLData();
    return CheckProfileState(result, config);
}

// Example: a period of 16666 us allows 520 us extra, so a frame counts as late from 17187 us on.
bool GameSchedulerImpl::LastFrameLate() const
{
    // Past the period and a thirty-second of it: presents land on the period
    // within the clock's rounding.
    return mFrameLenUs > mPeriodUs + mPeriodUs / 32;
}

// Raises the boost quickly and lets it decay slowly. With a step of 5, one late frame adds 5
// points and it takes five frames on time to lose them again. The value stays between 0 and
// kMaxCapBoostPct.
void GameSchedulerImpl::UpdateCapBoost()
{
    const int step = mTunable.GetIntParameter(E_IDX_OWN_CAP_LATE_BOOST_PCT);
    if (step <= 0) {
        // When the tunable is switched off, the profiler is told once to drop the boost; later
        // frames return without a call.
        if (mCapBoostPct != 0) {
            mCapBoostPct = 0;
            mProfiler.SetCapBoostPct(0);
        }
        return;
    }
    mCapBoostPct = LastFrameLate() ? std::min(mCapBoostPct + step, kMaxCapBoostPct) : std::max(mCapBoostPct - 1, 0);
    mProfiler.SetCapBoostPct(mCapBoostPct);
    GS_TRACE_INT("CapBoostPct", mCapBoostPct);
}

void GameSchedulerImpl::UpdateCapUtilFloor()
{
    const int64_t pct = mTunable.GetIntParameter(E_IDX_OWN_CAP_UTIL_FLOOR_PCT);
    int64_t busiest = 0;
    // With a percentage of 0 or less, busiest stays 0 and so does the floor, which clears a floor
    // set while the tunable was on. Otherwise a busiest utilisation of 600 at 80 percent gives
    // 480.
    if (pct > 0) {
        for (int64_t util : mDomainUtilMax) {
            busiest = std::max(busiest, util);
        }
    }
    // The frame message's utilisations are on the biggest CPU's 0 to 1024 scale.
    const int floor = static_cast<int>(std::min<int64_t>(platform::SaturatingMul(busiest, pct) / 100, 1024));
    if (floor != mCapUtilFloor) {
        mCapUtilFloor = floor;
        mProfiler.SetCapUtilFloor(floor);
    }
    if (pct > 0) {
        GS_TRACE_INT("CapUtilFloor", mCapUtilFloor);
    }
}

// Feeds one verdict per frame into mDdrCeiling and applies the frequency it returns. Besides a
// late frame, a CPU choice near its maximum counts as late too, so the ceiling reacts before the
// deadline is missed.
void GameSchedulerImpl::ApplyDdrCeiling(const Profiler::ProfileConfig& config)
{
    if (!mTunable.GetBoolParameter(E_IDX_OWN_DDR_CEILING_ENABLE)) {
        return;
    }
    bool late = LastFrameLate();
    const int cpuPct = mTunable.GetIntParameter(E_IDX_OWN_DDR_CEILING_CPU_PCT);
    if (cpuPct > 0 && config.cpuFreq > 0) {
        const int top = mDeviceController.GetCpuMaxFreq(config.cpuDomain);
        // With a maximum of 2000000 and 90 percent, a frequency above 1800000 counts as late. The
        // products are 64-bit so that they cannot overflow, and an unknown maximum of 0 or less
        // skips the test.
        late = late || (top > 0 && static_cast<int64_t>(config.cpuFreq) * 100 > static_cast<int64_t>(top) * cpuPct);
    }
    const int32_t freq = mDdrCeiling.OnFrame(late, mTunable.GetIntParameter(E_IDX_OWN_DDR_CEILING_DOWN_FRAMES),
                                             mTunable.GetIntParameter(E_IDX_OWN_DDR_CEILING_MIN_IDX));
    // Only a positive frequency is sent to the device. A failure is logged and does not affect the
    // frame's result.
    if (freq > 0 && mDeviceController.SetDdrCeiling(freq) != 0) {
        GS_LOGD(LOG_MOD_CORE, "SetDdrCeiling %d failed", freq);
    }
}

int GameSchedulerImpl::GetCompensateLen(const GameSchedInterface::FrameInfo& info) const
{
    if (!mTunable.GetBoolParameter(E_IDX_GPU_AI_ENABLE)) {
        return 0;
    }
    // The sum is formed in 64 bits and clamped to int, so two values of 2000000000 give 2147483647
    // instead of wrapping negative.
    return static_cast<int>(
        std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(info.compensateUs1) + info.compensateUs2,
                                            std::numeric_limits<int>::max()),
                          std::numeric_limits<int>::min()));
}

int GameSchedulerImpl::CheckProfileState(int result, const Profiler::ProfileConfig& config)
{
    // Only -2 is translated; other results pass through unchanged. With hotplug support, -2 is
    // recorded as a domain that went offline and reported as success, without it as -1.
    if (result != -2) {
        return result;
    }
    if (!mSupportHotplug) {
        return -1;
    }
    mCpuState = CPU_STATE_WENT_OFFLINE;
    // Domain 0 cannot go offline and has no bit of its own.
    if (config.cpuDomain >= 1 && config.cpuDomain <= 32) {
        // Domain 1 sets bit 0 and domain 3 sets bit 2, value 4. The upper limit of 32 keeps the
        // shift inside the 32-bit mask. Bits add up over calls; nothing is cleared here.
        mOfflineMask |= 1u << (config.cpuDomain - 1);
    }
    GS_LOGI(LOG_MOD_CORE, "Set mCpuState = %d, mOfflineMask = %d", mCpuState, static_cast<int>(mOfflineMask));
    return 0;
}

// ---- Thread-binding scenario ----------------------------------------------------

void GameSchedulerImpl::SetTaskSchedPolicy()
{
    // Scenario 0 is what the device gets when there is no target fps or dynamic binding is off;
    // the selection below yields 1 to 4.
    int scenario = 0;
    if (mTargetFps != 0) {
        const long frameLen = mFrameLenUs;
        // The order render, main, ht fixes the index of each predictor, and SetCpuProfile relies
        // on the same order.
        const int64_t utils[THREAD_LOAD_COUNT] = {mRtUtil, mMainUtil, mHtUtil};
        double loads[THREAD_LOAD_COUNT] = {0.0, 0.0, 0.0};
        for (int k = 0; k < THREAD_LOAD_COUNT; ++k) {
            if (mThreadLoadPredictors[static_cast<size_t>(k)]) {
                // The predictors work on utilisation times frame length, so long and short frames
                // weigh in proportion. The product saturates instead of overflowing.
                mThreadLoadPredictors[static_cast<size_t>(k)]->Predict(platform::SaturatingMul(frameLen, utils[k]));
            }
            loads[k] = PredictedLoad(mThreadLoadPredictors[static_cast<size_t>(k)]);
        }
        if (mTunable.GetBoolParameter(E_IDX_DYNAMIC_BINDING_ENABLE)) {
            // Whole milliseconds: 60 fps gives 16. SetCpuProfile rounds the same way, so both see
            // the same load per period.
            const int periodMs = 1000 / mTargetFps;
            double rt = loads[0] / periodMs;
            double main = loads[1] / periodMs;
            const double ht = loads[2] / periodMs;
            int found;
            // With thresholds low 100, high 300 and single 500: an ht of 50 gives 1, or 2 once
            // main or rt reaches 500; an ht of 200 gives 2; an ht of 400 goes on to compare main
            // with rt for 3 or 4.
            if (ht < mTunable.GetIntParameter(E_IDX_BINDING_LOW_LOAD_THRESHOLD)) {
                const int single = mTunable.GetIntParameter(E_IDX_BINDING_SINGLE_HIGH_THRESHOLD);
                found = main >= single || rt >= single ? 2 : 1;
            } else if (ht <= mTunable.GetIntParameter(E_IDX_BINDING_HIGH_LOAD_THRESHOLD)) {
                found = 2;
            } else {
                // Hysteresis between 3 and 4. In scenario 3, rt 450 counts as 540 and still beats
                // main 500, so 3 stays.
                if (mScenarioId == 3) {
                    rt *= kScenarioFavour;
                }
                // Scenarios 0, 2 and 4 favour main; from scenario 1 the two loads are compared as
                // they are.
                if (mScenarioId != 1 && mScenarioId != 3) {
                    main *= kScenarioFavour;
                }
                found = main >= rt ? 4 : 3;
            }
            // A scenario is taken only when two frames in a row agree on it.
            if (found == mScenarioCandidate) {
                // The first frame with a new result sets the count to 1 and the second adopts it.
                // A sequence of 3, 4, 3 restarts the count each time and changes nothing.
                if (mScenarioCount++ >= 1) {
                    mScenarioId = found;
                    // The selection never yields 0, so clearing the candidate forces the next
                    // frame to start a new count.
                    mScenarioCandidate = 0;
                    mScenarioCount = 0;
                }
            } else {
                mScenarioCandidate = found;
                mScenarioCount = 1;
            }
            GS_TRACE_INT("scenarioId", found);
            GS_TRACE_INT("mScenarioId", mScenarioId);
            scenario = mScenarioId;
        }
    }
    IoctlDevice::RenderRt rt{};
    if (mThreadDetector) {
        rt = mThreadDetector->GetRenderRt();
    }
    mDeviceController.SetSpecificTaskSchedPolicy(scenario, mMultiWindowFlag, rt);
}

// ---- CPU decision ---------------------------------------------------------------

void GameSchedulerImpl::CalAvg(int& average, int& count, int value)
{
    // Running mean without stored samples: average 10 over 3 values plus a new 20 gives 50 / 4,
    // truncated to 12. 64-bit arithmetic holds the product of two ints.
    const int64_t sum = static_cast<int64_t>(count) * average + value;
    average = static_cast<int>(sum / (static_cast<int64_t>(count) + 1));
    // The count stops at the int maximum instead of overflowing.
    if (count < std::numeric_limits<int>::max()) {
        ++count;
    }
}

// Updates mMarginUs in one of three ways: a separate calibration after a long boost, the normal
// one when the frame lasted at least as long as its running time, and none when the two
// measurements contradict each other.
void GameSchedulerImpl::AdjustMargin(const GameSchedInterface::FrameInfo& info, int& boostLevel, int gpuRunUs)
{
    if (mBoostedCount > LONG_BOOST_FRAMES) {
        if (mCalibrator) {
            mCalibrator->AfterLongBoost(mMarginUs);
        }
        GS_LOGD(LOG_MOD_CORE, "AfterLongBoost mMarginUs=%d", mMarginUs);
    } else if (mFrameLenUs >= mRunningUs) {
        Calibrator::MarginFrameInfo frame;
        // The compensation is the host's figure: any int.
        frame.frameLenUs = platform::SaturatingToInt(static_cast<int64_t>(mFrameLenUs) - mCompensateUs);
        frame.runningUs = mRunningUs;
        frame.waitingUs = mWaitingUs;
        frame.composeUs = info.composeUs;
        frame.pendingBufs = info.pendingBufs;
        frame.dqDurationNs = mDqDurationNs;
        if (mCalibrator) {
            // The insufficient-frequency flag comes from the previous decision, the one the
            // measured frame ran under.
            mCalibrator->AdjustMargin(mPeriodUs, frame, gpuRunUs, mProfileConfig.freqInsufficient, mMarginUs);
        }
        GS_LOGD(LOG_MOD_CORE, "AdjustMargin mPeriodUs=%d frameGpuPerfRunUs=%d mMarginUs=%d", mPeriodUs, gpuRunUs,
                mMarginUs);
    }
    // Applied last and in all three cases, on top of whatever the calibrator left in the margin.
    AdjustBySchedEvent(mMarginUs, boostLevel);
}

int GameSchedulerImpl::SetCpuProfile(const GameSchedInterface::FrameInfo& info, const std::vector<int64_t>& predicted,
                                     Profiler::ProfileConfig& config, int64_t predBandwidth, int gpuRunUs)
{
    int boostLevel = 0;
    AdjustMargin(info, boostLevel, gpuRunUs);

    int yieldUs = mThreadDetector ? mThreadDetector->GetYieldInfo(mTrackedTid) : 0;
    // A yield longer than a whole period is dropped rather than granted as extra time.
    if (yieldUs > mPeriodUs) {
        yieldUs = 0;
    }
    // Example: a period of 16666 us, a margin of 1500 and a yield of 500 allow 15666 us.
    mAllowedTimeUs = mPeriodUs - mMarginUs + yieldUs;
    GS_LOGD(LOG_MOD_CORE, "SetCpuProfile mPeriodUs=%d, mMarginUs=%d, yieldTimeUs=%d boostLevel=%d mAllowedTimeUs=%d",
            mPeriodUs, mMarginUs, yieldUs, boostLevel, mAllowedTimeUs);

    const long frameLen = mFrameLenUs;
    double predLoad = 0.0;
    if (mFrameUtilsPredictor) {
        mFrameUtilsPredictor->Predict(platform::SaturatingMul(mUtils, frameLen));
        // Dividing by the frame length turns the prediction back into a plain utilisation for the
        // trace; a zero length has none to show.
        if (frameLen != 0) {
            GS_TRACE_INT("predicted utils", ToInt(mFrameUtilsPredictor->GetPredictUtil() / frameLen));
        }
        predLoad = mFrameUtilsPredictor->GetPredictLoad();
    }

    // The division is done in int before the cast, so 60 fps gives 16.0. A result of 0, from no
    // target or one above 1000, makes perPeriod return 0 instead of dividing by it.
    const double periodMs = mTargetFps > 0 ? static_cast<double>(1000 / mTargetFps) : 0.0;
    auto perPeriod = [periodMs](double load) { return periodMs > 0 ? ToInt(load / periodMs) : 0; };
    // Slots 0 to 2 hold the thread loads. Slots 3 and 4 hold the summed utilisation of the current
    // and the last domain, 5 and 6 the maximum for the same two.
    mProfileUtils.assign(UTIL_COUNT, 0);
    for (int k = 0; k < THREAD_LOAD_COUNT; ++k) {
        const int v = perPeriod(PredictedLoad(mThreadLoadPredictors[static_cast<size_t>(k)]));
        mProfileUtils[static_cast<size_t>(k)] = v;
        // Frames without a predicted load are left out, so they do not pull the average down.
        if (v > 0) {
            LoadAvg& avg = mThreadLoadAvg[static_cast<size_t>(k)];
            CalAvg(avg.average, avg.count, v);
        }
    }

    const int domains = static_cast<int>(Platform::mCpuDomains.size());
    const int last = domains - 1;
    // Predictors of all domains are fed each frame although only two domains are read below,
    // because the chosen domain can differ from frame to frame. A missing measurement counts as 0.
    for (int d = 0; d < domains; ++d) {
        const size_t i = static_cast<size_t>(d);
        const long sum = i < mDomainUtilSum.size() ? static_cast<long>(mDomainUtilSum[i]) : 0;
        const long max = i < mDomainUtilMax.size() ? static_cast<long>(mDomainUtilMax[i]) : 0;
        if (i < mDomainUtilPredictors.size() && mDomainUtilPredictors[i]) {
            mDomainUtilPredictors[i]->Predict(platform::SaturatingMul(frameLen, sum));
        }
        if (i < mDomainMaxUtilPredictors.size() && mDomainMaxUtilPredictors[i]) {
            mDomainMaxUtilPredictors[i]->Predict(platform::SaturatingMul(frameLen, max));
        }
    }
    auto domainLoad = [&perPeriod](const std::vector<std::unique_ptr<UtilsPredictor>>& list, int d) {
        // The range check also covers a last index of -1, which occurs when there are no domains.
        return d >= 0 && static_cast<size_t>(d) < list.size() ? perPeriod(PredictedLoad(list[static_cast<size_t>(d)]))
                                                              : 0;
    };
    // config still names the previously chosen domain here; the profiler picks the new one in
    // Profile.
    mProfileUtils[3] = domainLoad(mDomainUtilPredictors, config.cpuDomain);
    mProfileUtils[4] = domainLoad(mDomainUtilPredictors, last);
    mProfileUtils[5] = domainLoad(mDomainMaxUtilPredictors, config.cpuDomain);
    mProfileUtils[6] = domainLoad(mDomainMaxUtilPredictors, last);

    return Profile(config, boostLevel, predicted, predBandwidth, predLoad, mProfileUtils);
}

int GameSchedulerImpl::Profile(Profiler::ProfileConfig& config, int boostLevel, const std::vector<int64_t>& predicted,
                               int64_t predBandwidth, double predLoad, const std::vector<int>& utils)
{
    GS_TRACE_SCOPE("Profile");
    Profiler::ProfileFrameInfo& frame = mProfileFrameInfo;
    frame.pmuCount = mPmuCount;
    frame.pmuValues.assign(predicted.begin(), predicted.end());
    frame.utils.assign(utils.begin(), utils.end());
    frame.predBandwidth = static_cast<long>(predBandwidth);
    frame.predLoad = predLoad;
    frame.allowedTimeUs = mAllowedTimeUs;
    frame.periodUs = mPeriodUs;
    frame.fpsGapX10 = mFpsGapX10;
    frame.recentFpsLoss = mRecentFpsLoss;
    frame.frameLenUs = mFrameLenUs;

    // config is both the starting point and the result. mParaDelta brings in the corrections
    // learned on earlier frames.
    const int result = mProfiler.SetProfile(mTrackedTid, frame, config, mParaDelta, boostLevel);
    // Taken over whatever the result code is.
    mCpuDomain = config.cpuDomain;
    GS_LOGD(LOG_MOD_CORE, "period:%d(us) marginUs:%d(us) profile: domain[%d] profileIndex[%d] ret[%d]", mPeriodUs,
            mMarginUs, config.cpuDomain, config.profileIndex, result);
    GS_TRACE_INT("Margin(us)", mMarginUs);
    GS_TRACE_INT("Profile Index", config.profileIndex);
    GS_TRACE_INT("Boost Count", mBoostedCount);

    ProcessRelatedThread();
    if (mTunable.GetIntParameter(E_IDX_DYNAMIC_UCLAMPMIN) >= 1 && mThreadDetector) {
        mProfiler.SetTaskUclampMinMax(mThreadDetector->GetPipelineTasks());
    }
    return result;
}

// ---- Online learning of the runtime formula -------------------------------------------

void GameSchedulerImpl::AdjustRtFormulaByIncrementalLearning()
{
    GS_TRACE_SCOPE("AdjustRtFormulaByIncrementalLearning");
    const int errorUs = std::abs(mRunningUs - mProfileConfig.predRunUs);
    // Learning skips small errors, boosted frames and outliers. With a period of 16666 us, a
    // running time above 29998 us is left out. The gate must also have the exact learning value.
    if (errorUs < LEARN_MIN_ERROR_US || mBoostedCount != 0 || mRunningUs > kMaxLearnPeriods * mPeriodUs ||
        mFormulaUpdateGate != kFormulaGateLearning) {
        return;
    }
    UpdateFormulaDelta();
}

// One gradient step with momentum on the corrections of the runtime formula, using the
// coefficients of the domain and profile that the measured frame ran with. The statistics are kept
// per domain and profile, while mParaDelta is shared by all of them.
void GameSchedulerImpl::UpdateFormulaDelta()
{
    const int dom = mProfileConfig.cpuDomain;
    const int comb = mProfileConfig.profileIndex;
    if (dom < 0 || static_cast<size_t>(dom) >= Platform::mRuntimeCalc.size() ||
        static_cast<size_t>(dom) >= mGradients.size() || static_cast<size_t>(dom) >= mGradientSquares.size()) {
        return;
    }
    const std::vector<Calculator>& calcs = Platform::mRuntimeCalc[static_cast<size_t>(dom)].calcs;
    if (comb < 0 || static_cast<size_t>(comb) >= calcs.size() ||
        static_cast<size_t>(comb) >= mGradients[static_cast<size_t>(dom)].size() ||
        static_cast<size_t>(comb) >= mGradientSquares[static_cast<size_t>(dom)].size()) {
        return;
    }
    const Calculator& calc = calcs[static_cast<size_t>(comb)];
    std::vector<double>& momentum = mGradients[static_cast<size_t>(dom)][static_cast<size_t>(comb)];
    std::vector<double>& square = mGradientSquares[static_cast<size_t>(dom)][static_cast<size_t>(comb)];
    const size_t n = Platform::mPmuEvents.size();
    const double e = mPredError;

    // Runs one past the events: the last term is the constant, whose gradient is the error itself.
    // A return inside the loop keeps the updates already made to earlier terms.
    for (size_t i = 0; i <= n; ++i) {
        // Every term needs its coefficient, its correction, its statistics and, for an event, its count.
        if (i >= static_cast<size_t>(Calculator::COEF_NUM) || i >= mParaDelta.size() || i >= momentum.size() ||
            i >= square.size()) {
            return;
        }
        double g = e;
        if (i < n) {
            const int norm = Platform::mPmuEvents[i].normalizeCoef;
            if (kScaleCoef + i >= static_cast<size_t>(Calculator::COEF_NUM) || i >= mPmuCounts.size() || norm == 0) {
                return;
            }
            // Example: error 2, scale coefficient 0.5, count 3000000 and norm 1000000 give 2 * 1.5
            // = 3.
            g = e * (calc.coef[kScaleCoef + i] * static_cast<double>(mPmuCounts[i]) / norm);
        }
        // The effective coefficient, that is the formula's own value times its learned correction.
        const double w = calc.coef[i] * mParaDelta[i];
        double& m = momentum[i];
        m = kMomentumKeep * m + kMomentumTake * g;
        double step;
        if (mAdaptiveStep != 0) {
            double& v = square[i];
            v = kSquareKeep * v + kSquareTake * g * g;
            // Dividing by the root of the averaged square evens out step sizes between terms of
            // different magnitude. The epsilon keeps the divisor above zero when the average is
            // still 0.
            step = m * kLearningRate / std::sqrt(v + kSquareEpsilon);
        } else {
            step = m * kLearningRate;
        }
        // A zero coefficient cannot be divided by, and an event's coefficient must not become
        // negative; only the constant may. The momentum of this term has already been updated at
        // this point.
        if (w == 0 || (i != n && w - step < 0)) {
            return;
        }
        // Scales the correction so that the effective coefficient becomes w - step. With
        // coefficient 2, correction 1.5 and step 0.3, w is 3, the correction becomes 1.35 and the
        // product 2.7.
        mParaDelta[i] *= 1 - step / w;
    }
}

// ---- Rolling the frame forward ----------------------------------------------------

void GameSchedulerImpl::PostData(const std::vector<int64_t>& predicted, int64_t predBandwidth,
                                 const Profiler::ProfileConfig& config, const GpuProfiler::ProfileData& gpuWork, int fps)
{
    // A first value of 0 is taken as no prediction, and the last usable set is kept.
    if (!predicted.empty() && predicted[0] != 0) {
        mPmuPrevPredictions.assign(predicted.begin(), predicted.end());
    }
    mPredBandwidth = predBandwidth;
    mProfileConfig = config;
    mBoostConfig = config;
    mGpuData = gpuWork;
    // Only the top frequency carries over into the next GPU decision; run time, cycles and
    // sequence number start afresh.
    mGpuBoostData.topFreq = gpuWork.topFreq;
    mGpuBoostData.runUs = 0;
    mGpuBoostData.topCycles = 0;
    mGpuBoostData.signaledSeqNo = -1;
    // Must follow the assignments above, whose new values it counts, and precede the resets below,
    // which would make each boost count read 0.
    ProcessStatInfo(fps);
    mBoostedCount = 0;
    mGpuBoostedCount = 0;
    mGpuProfiler.ResetGpuFlag();
}

void GameSchedulerImpl::ProcessStatInfo(int fps)
{
    const int domain = mProfileConfig.cpuDomain;
    if (domain >= 0 && static_cast<size_t>(domain) < mFreqStats.size()) {
        ++mFreqStats[static_cast<size_t>(domain)][mProfileConfig.cpuFreq];
    }
    ++mDdrFreqStats[mProfileConfig.ddrFreq];
    ++mBoostCountStats[mBoostedCount];
    if (mGpuProfiler.GpuAiEnable()) {
        ++mGpuFreqStats[mGpuData.topFreq];
        ++mGpuBoostCountStats[mGpuBoostedCount];
    }
    // Summed in 64 bits and clamped, so a long run saturates instead of overflowing.
    mStatFrameLenSum = static_cast<int>(std::min<int64_t>(
        std::max<int64_t>(static_cast<int64_t>(mStatFrameLenSum) + mFrameLenUs, std::numeric_limits<int>::min()),
        std::numeric_limits<int>::max()));
    // At a steady 60 fps the report comes with the 600th frame. A frame whose fps differs from the
    // target reports at once and restarts the count.
    if (fps == mTargetFps) {
        if (++mStatFrames < kStatReportSeconds * fps) {
            return;
        }
    }
    DumpStatInfo();
    mStatFrames = 0;
}
