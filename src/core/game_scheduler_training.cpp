/*
 * Gathers the measurements of each frame and counts the training frames that come before
 * profiling. TrainingProcess calls GetTrainingData, which samples the collectors first and then
 * reads PMU counts, thread times, CPU load and DDR figures into members. Preparation has to run
 * before it, since it places the tracked thread and resets the frame count. Sampling or reading
 * counters can move tracking back to the render thread in the middle of a frame. A smoothed frame
 * rate is kept as well, and can be written to a dump file with predicted loads and frequencies.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/game_scheduler_impl.h"
#include "platform/clock.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

// Shared by all instances of the class; CalcRLFps reads the old value and stores the new one in a
// single exchange.
std::atomic<int> GameSchedulerImpl::sRLLastFrameLenUs{0};

namespace {

constexpr long kDdrFluxScale = 16;  // the collector's flux unit
constexpr int kFirstScaleCoef = 8;  // runtime-formula coefficient that scales PMU event 0
constexpr int kLoggedScaling = 64;  // the figure the readout log has always shown as "scaling"
constexpr int64_t kRatioFull = 100;
constexpr int64_t kRatioLocal = 80;  // above: the tracked thread ran mostly in its own domain
// Values GetPmuCountersFromAllCpus stores in mFormulaUpdateGate. The three from 9 up mean that the
// thread ran largely outside its domain; their order matters, because the reset to 8 tests for 9
// or more.
constexpr int kGateDefault = 8;
constexpr int kGateLastDomain = 9;
constexpr int kGateOtherDomain = 10;
constexpr int kGateTwoDomains = 11;

// Float to integer the way truncation would go, without the undefined result
// of a value outside the target's range.
template <typename T>
T Truncate(double v)
{
    // Tested first because every comparison below is false for NaN, which would then reach the
    // cast.
    if (std::isnan(v)) {
        return 0;
    }
    // The int64_t maximum, 2^63 - 1, becomes 2^63 as a double, so the test needs >= to keep that
    // value out of the cast.
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    return static_cast<T>(v);
}

int64_t WallClockNs()
{
    return platform::RealtimeNs();
}

}  // namespace

// ---- Preparation and training ---------------------------------------------------

int GameSchedulerImpl::GetTrainingDataPrepare(int unused)
{
    (void)unused;
    // Empty tables are only logged and preparation goes on: the loop over domains then does
    // nothing, and with no events GetPmuValues returns 0, which callers do not treat as a failure.
    if (Platform::mCpuDomains.empty() || Platform::mMaxProfileCombinations == 0 || Platform::mPmuEvents.empty()) {
        GS_LOGI(LOG_MOD_CORE, "mCpuDomains or mPmuEvents or mMaxProfileCombinations size is 0, Use utils");
    }
    mDeviceController.LockCpuDomain(mCpuDomain);
    mThreadManager.SetCpuDomain(mTrackedTid, mCpuDomain);
    GS_LOGI(LOG_MOD_CORE, "### Prepare: lock tid -> domain: %d -> %d", mTrackedTid, mCpuDomain);
    for (size_t d = 1; d < Platform::mCpuDomains.size(); ++d) {
        mDeviceController.DisableMemLatency(static_cast<int>(d));
    }
    GS_LOGI(LOG_MOD_CORE, "Init GameSched DisableMemLat for all domains");
    mTrainingFrames = 0;
    mDeviceController.InitRenderPid(mRenderTid);
    if (UpdateCollectors() != 0) {
        GS_LOGE(LOG_MOD_CORE, "Update Collectors failed!");
        return -1;
    }
    return 0;
}

// Handles one training frame and returns -1 if its data could not be read; such a frame is not
// counted. switchToProfiling is purely an output, cleared here and set once enough frames have
// been seen.
int GameSchedulerImpl::TrainingProcess(int64_t timestampUs, int fps, bool& switchToProfiling)
{
    GS_TRACE_SCOPE("TrainingProcess");
    GS_LOGD(LOG_MOD_CORE, "TrainingProcess targetFps=%d, switchToProfiling=%d, mTrackedTid=%d, mDumpOnly=%d", fps,
            switchToProfiling ? 1 : 0, mTrackedTid, mDumpOnly ? 1 : 0);
    switchToProfiling = false;

    // Reused from frame to frame so that training does not allocate.
    mTrainingActual.assign(Platform::mPmuEvents.size(), 0);
    mTrainingPredicted.assign(Platform::mPmuEvents.size(), 0);
    if (GetTrainingData(timestampUs, mTrainingActual, mTrainingPredicted) != 0) {
        GS_LOGE(LOG_MOD_CORE, "Get data return invalid, return. currDomain = %d, currTid = %d",
                mProfileConfig.cpuDomain, mTrackedTid);
        return -1;
    }
    // 60 fps gives 16666 us, and 0 keeps the earlier period. GetTrainingData has already run, so
    // its long-frame test for this frame used the earlier period.
    if (fps != 0) {
        mPeriodUs = 1000000 / fps;
    }
    // Returns before the count below, so frames in dump-only mode never bring training to an end.
    if (mDumpOnly) {
        DumpFrame(true);
        return 0;
    }
    // The count is compared before it grows: if TRAINING_FRAME_COUNT were 5, the calls would see 0
    // to 4 and the fifth would switch.
    if (mTrainingFrames++ >= TRAINING_FRAME_COUNT - 1) {
        mDeviceController.SetVipNode(mPid, DeviceController::VIP_PRIO_RENDER);
        SetSystemParameter(fps);
        switchToProfiling = true;
    }
    return 0;
}

// ---- Per-frame data collection ----------------------------------------------------

int GameSchedulerImpl::GetTrainingData(int64_t timestampUs, std::vector<int64_t>& actual,
                                       std::vector<int64_t>& predicted)
{
    GS_TRACE_SCOPE("GetTrainingData");
    // The distance is taken on the low 32 bits, so a wrapped clock still gives the step.
    mFrameLenUs = static_cast<int>(static_cast<uint32_t>(timestampUs) - static_cast<uint32_t>(mFrameTimeUs));
    // Stored before anything can fail, so that after a failed frame the next length still covers a
    // single frame.
    mFrameTimeUs = timestampUs;

    if (UpdateCollectors() != 0) {
        GS_LOGE(LOG_MOD_CORE, "UpdateCollectors failed");
        return -1;
    }

    const int n = GetPmuValues(actual, predicted);
    if (n < 0) {
        return -1;
    }
    mPmuCount = n;
    if (n > 0) {
        static const char* const kActualNames[] = {"Instructions", "FE Issued", "BE Issued"};
        static const char* const kPredictedNames[] = {"Predicted Instructions", "Predicted FE Issued",
                                                      "Predicted BE Issued"};
        const size_t shown = std::min<size_t>({3, actual.size(), predicted.size()});
        for (size_t k = 0; k < shown; ++k) {
            GS_TRACE_INT(kActualNames[k], actual[k]);
            GS_TRACE_INT(kPredictedNames[k], predicted[k]);
        }
    }

    // Nothing else refreshes the DDR collector; a failed sample keeps the last one.
    if (mDdrCollector) {
        mDdrCollector->Sample();
        mDdrBandwidth = mDdrCollector->GetData(DdrBandwidthCollector::TOTAL_FLUX) / kDdrFluxScale;
    }

    // Long frames go into a ring that overwrites the oldest record when full. Slot 0 of stats is
    // the tracked thread and slot 1 the heavy one, in microseconds; a missing collector is stored
    // as zeros.
    if (mFrameLenUs > LONG_FRAME_PERIODS * mPeriodUs) {
        LongFrameRecord& rec = mLongFrames[static_cast<size_t>(mLongFrameIdx)];
        for (size_t c = 0; c < 2; ++c) {
            const SchedStatCollector* stat = c < mSchedStatCollectors.size() ? mSchedStatCollectors[c].get() : nullptr;
            for (int k = 0; k < 3; ++k) {
                rec.stats[c][k] = stat != nullptr ? static_cast<int>(stat->GetData(k) / 1000) : 0;
            }
        }
        rec.frameLenUs = mFrameLenUs;
        // Also marks the slot as filled: GetKeyThreadInfo skips records whose time is 0.
        rec.wallTimeNs = WallClockNs();
        mLongFrameIdx = (mLongFrameIdx + 1) % LONG_FRAME_COUNT;
    }

    const SchedStatCollector* tracked = mSchedStatCollectors.empty() ? nullptr : mSchedStatCollectors[0].get();
    if (tracked != nullptr && tracked->StatFlag() == 0) {
        FocusSwitch();
    }
    if (tracked != nullptr) {
        mRunningUs = static_cast<int>(tracked->GetData(SchedStatCollector::RUNNING_NS) / 1000);
        mWaitingUs = static_cast<int>(tracked->GetData(SchedStatCollector::WAITING_NS) / 1000);
        mThirdUs = static_cast<int>(tracked->GetData(SchedStatCollector::THIRD_NS) / 1000);
    }

    mDeviceController.GetFrameMsg(mFrameMsg);
    mDqDurationNs = static_cast<int64_t>(mFrameMsg.dqDuration);

    const size_t domains = Platform::mCpuDomains.size();
    mDomainUtilSum.assign(domains, 0);
    mDomainUtilMax.assign(domains, 0);
    for (size_t d = 0; d < domains; ++d) {
        for (int32_t cpu : Platform::mCpuDomains[d].cpuIds) {
            // The message carries a fixed number of CPUs; a CPU beyond them has no figure.
            if (cpu < 0 || cpu >= perfctl::kFrameMsgCpus) {
                continue;
            }
            const int64_t util = static_cast<int64_t>(mFrameMsg.cpuUtil[cpu]);
            mDomainUtilSum[d] += util;
            mDomainUtilMax[d] = std::max(mDomainUtilMax[d], util);
        }
    }

    if (mUtilsCollector) {
        mUtils = mUtilsCollector->GetData(UtilsCollector::TRACKED_UTIL);
        mRtUtil = mUtilsCollector->GetData(UtilsCollector::TRACKED_UTIL);
        mMainUtil = mUtilsCollector->GetData(UtilsCollector::HEAVIEST_OTHER_UTIL);
        mHtUtil = mUtilsCollector->GetData(UtilsCollector::TOTAL_UTIL);
    }

    // Rates are in tenths of a frame per second: a target of 60 and a measured 590 leave a gap of
    // 10, or 1.0 fps. A frame rate above the target makes the gap negative.
    mRLFpsX10 = CalcRLFps(mFrameLenUs);
    mFpsGapX10 = mTargetFps * 10 - mRLFpsX10;

    GS_TRACE_INT("last utils", mUtils);
    GS_LOGD(LOG_MOD_CORE,
            "Render Info: frame len(us) - %d, running(us) - %d, waiting(us) - %d, TrackedTid - %d, mUtils - %ld",
            mFrameLenUs, mRunningUs, mWaitingUs, mTrackedTid, static_cast<long>(mUtils));

    mDdrRealFreq = 0;
    mDeviceController.GetDdrCurBandWidth(mDdrBandwidthReading);
    GS_TRACE_INT("Real DDR Freq", mDdrRealFreq);
    GS_LOGD(LOG_MOD_CORE, "GetDdrCurFreq - %ld, GetDdrCurBandWidth - %d", 0L, mDdrBandwidthReading);

    GS_TRACE_INT("Frame Length(us)", mFrameLenUs);
    GS_TRACE_INT("Render Running Time", mRunningUs);
    GS_TRACE_INT("Render Waiting Time", mWaitingUs);
    return 0;
}

int GameSchedulerImpl::UpdateCollectors()
{
    // Read before the utils collector is sampled at the end of this method, so a change that
    // sample makes counts from the next call.
    const int ht = mUtilsCollector ? mUtilsCollector->Tids()[UtilsCollector::HEAVIEST_OTHER_UTIL] : 0;
    if (ht != 0) {
        // Slot 1 belongs to the heavy thread and is rebuilt when its tid changes. With no
        // collector in slot 0 none is added, so the heavy thread cannot land in the tracked
        // thread's place.
        if (mSchedStatCollectors.size() >= 2) {
            if (!mSchedStatCollectors[1] || mSchedStatCollectors[1]->Tid() != ht) {
                mSchedStatCollectors[1] = std::make_unique<SchedStatCollector>(ht, mDeviceController);
            }
        } else if (mSchedStatCollectors.size() == 1) {
            mSchedStatCollectors.push_back(std::make_unique<SchedStatCollector>(ht, mDeviceController));
        }
    }

    // A collector that cannot sample a helper thread sends tracking back to the
    // render thread; the frame goes on with the next collector either way.
    auto refresh = [this](Collector* collector) {
        if (collector == nullptr) {
            return false;
        }
        if (collector->Sample() != 0 && mTrackedTid != mRenderTid) {
            if (mThreadDetector) {
                mThreadDetector->ResetSuper();
            }
            GS_LOGI(LOG_MOD_CORE, "UpdateCollectors Change back tracked thread[%d] to render thread", mTrackedTid);
            // This may destroy the collector just sampled, so the pointer must not be used after
            // the call.
            ChangeTrackedTidLocked(mRenderTid);
        }
        return true;
    };
    // By index: a change of tracked thread may replace the collectors in their slots.
    for (size_t i = 0; i < mCpuPmuCollectors.size(); ++i) {
        if (!refresh(mCpuPmuCollectors[i].get())) {
            return -1;
        }
    }
    for (size_t i = 0; i < mSchedStatCollectors.size(); ++i) {
        if (!refresh(mSchedStatCollectors[i].get())) {
            return -1;
        }
    }
    if (!refresh(mUtilsCollector.get())) {
        return -1;
    }
    return 0;
}

// Stores the count of each event by event number in mPmuCounts, but packs actual and predicted: if
// only events 0 and 2 have predictors, they land at positions 0 and 1 and the result is 2. A
// domain without predictors gives 0; -1 means the render thread itself has stopped counting
// instructions.
int GameSchedulerImpl::GetPmuValues(std::vector<int64_t>& actual, std::vector<int64_t>& predicted)
{
    const int d = mProfileConfig.cpuDomain;
    const size_t events = Platform::mPmuEvents.size();
    const std::vector<std::unique_ptr<Predictor>>* row =
        d >= 0 && static_cast<size_t>(d) < mPmuPredictors.size() ? &mPmuPredictors[static_cast<size_t>(d)] : nullptr;
    size_t i = 0;
    for (size_t j = 0; j < events; ++j) {
        const BaseEventDescrpit& event = Platform::mPmuEvents[j];
        const int64_t v = GetPmuCountersFromAllCpus(static_cast<int>(j), d);
        if (j < mPmuCounts.size()) {
            mPmuCounts[j] = v;
        }
        Predictor* predictor = row != nullptr && j < row->size() ? (*row)[j].get() : nullptr;
        if (predictor != nullptr && i < actual.size() && i < predicted.size()) {
            actual[i] = v;
            predicted[i] = predictor->Predict(static_cast<long>(v));
            GS_LOGD(LOG_MOD_CORE, "PMU dump[%s]: last actual - %ld, current predict - %ld", event.name.c_str(),
                    static_cast<long>(v), static_cast<long>(predicted[i]));
            ++i;
        }
        if (v == 0) {
            GS_LOGD(LOG_MOD_CORE, "PMU %s get 0, cpu domian %d", event.name.c_str(), d);
        }
    }

    // Instructions that read 0 frame after frame mean the counters lost the thread.
    if (events == 0 || mPmuCounts.empty() || mPmuCounts[0] != 0) {
        mZeroInstrFrames = 0;
    } else if (mZeroInstrFrames++ > ZERO_INSTR_FRAME_LIMIT) {
        // The test uses the count before the increment, so with a limit of 10 the twelfth zero
        // frame in a row gets here. Starting again from 0 gives the next thread the same
        // allowance.
        mZeroInstrFrames = 0;
        if (mTrackedTid == mRenderTid) {
            GS_LOGE(LOG_MOD_CORE, "Instruction get 0 on thread[%d], cpu domain[%d]", mTrackedTid, d);
            return -1;
        }
        GS_LOGI(LOG_MOD_CORE, "Change back tracked thread[%d] to render thread", mTrackedTid);
        if (mThreadDetector) {
            mThreadDetector->ResetSuper();
        }
        ChangeTrackedTidLocked(mRenderTid);
    }
    return static_cast<int>(i);
}

// Sums one event over the collectors and divides by a formula coefficient: a total of 1000 with a
// coefficient of 1.25 gives 800. For event 0 it also works out what percentage was counted in the
// given domain and sets the formula gate from it. With no scaling, 900 of 1000 in that domain
// gives 90, which counts as local.
int64_t GameSchedulerImpl::GetPmuCountersFromAllCpus(int eventIndex, int domain)
{
    int64_t total = 0;
    for (const auto& c : mCpuPmuCollectors) {
        if (c) {
            total += static_cast<int>(c->GetData(eventIndex));
        }
    }
    const bool validDomain = domain >= 0 && static_cast<size_t>(domain) < mCpuPmuCollectors.size() &&
                             mCpuPmuCollectors[static_cast<size_t>(domain)] != nullptr;
    const int64_t own =
        eventIndex == 0 && validDomain
            ? kRatioFull * static_cast<int>(mCpuPmuCollectors[static_cast<size_t>(domain)]->GetData(eventIndex))
            : 0;

    const CalculatorGroup* group = domain >= 0 && static_cast<size_t>(domain) < Platform::mRuntimeCalc.size()
                                       ? &Platform::mRuntimeCalc[static_cast<size_t>(domain)]
                                       : nullptr;
    GS_LOGD(LOG_MOD_CORE,
            "GetPmuCountersFromAllCpus val=%ld mRuntimeCalc=%d lastCpuDomain=%d calcs=%d lastProfileIndex=%d "
            "scaling=%d eventIndex=%d",
            static_cast<long>(total), static_cast<int>(Platform::mRuntimeCalc.size()), domain,
            group != nullptr ? static_cast<int>(group->calcs.size()) : 0, mProfileConfig.profileIndex, kLoggedScaling,
            eventIndex);

    // A formula row or coefficient that does not exist, or a zero one, leaves the count unscaled.
    const int coef = kFirstScaleCoef + eventIndex;
    const int row = mProfileConfig.profileIndex;
    double scale = 0.0;
    if (group != nullptr && row >= 0 && static_cast<size_t>(row) < group->calcs.size() && coef >= 0 &&
        coef < Calculator::COEF_NUM) {
        scale = group->calcs[static_cast<size_t>(row)].coef[static_cast<size_t>(coef)];
    }
    const int64_t value = scale != 0.0 ? Truncate<int64_t>(static_cast<double>(total) / scale) : total;
    GS_LOGD(LOG_MOD_CORE, "val2=%ld", static_cast<long>(value));
    if (eventIndex != 0) {
        return value;
    }

    // A count below 1 is taken as fully local, which also avoids a division by zero.
    const int64_t ratio = value >= 1 ? own / value : kRatioFull;
    GS_LOGD(LOG_MOD_CORE, "eventIndex=0, ratio=%ld", static_cast<long>(ratio));
    GS_TRACE_INT("ratio", ratio);
    if (ratio > kRatioLocal && mFormulaUpdateGate >= kGateLastDomain) {
        mFormulaUpdateGate = kGateDefault;
    }
    // With four domains, domain 3 sets 9 and domain 1 sets 10; with two or fewer the gate is 11
    // whichever domain it is.
    if (ratio <= kRatioLocal) {
        const int last = static_cast<int>(Platform::mCpuDomains.size()) - 1;
        if (Platform::mCpuDomains.size() <= 2) {
            mFormulaUpdateGate = kGateTwoDomains;
        } else {
            mFormulaUpdateGate = domain == last ? kGateLastDomain : kGateOtherDomain;
        }
    }
    return value;
}

// ---- RL frame rate and dump ---------------------------------------------------------

int GameSchedulerImpl::CalcRLFps(int frameLenUs)
{
    // Checked before the division below. A target of 60 gives a period of 16666, a half of 8333
    // and a high of 24999, the range every frame length is held to.
    if (mTargetFps <= 0) {
        return 0;
    }
    const int period = 1000000 / mTargetFps;
    const int half = period / 2;
    const int high = 3 * half;
    const int prev = sRLLastFrameLenUs.exchange(frameLenUs);

    // Wide arithmetic: host compensation and odd frame lengths must not overflow before the clamp.
    int64_t v = static_cast<int64_t>(frameLenUs) - mCompensateUs;
    // At 60 fps, 30000 us followed by 5000 us turns the second into 5000 + 30000 - 24999 = 10001,
    // before any compensation.
    if (prev > high && frameLenUs < half) {
        v += static_cast<int64_t>(prev) - high;  // a long frame followed by a short one is evened out
    }
    const int clamped = static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, half), high));

    const bool wasEmpty = mRlFrameWindow.empty();
    mRlFrameWindow.push_back(clamped);
    // The first frame only fills the window and reports 0. From here on the sum must change with
    // every push and pop, or the average drifts.
    if (wasEmpty) {
        mRLFrameSum = clamped;
        return 0;
    }
    mRLFrameSum += clamped;
    if (mRlFrameWindow.size() > RL_FRAME_WINDOW_LIMIT) {
        mRLFrameSum -= static_cast<int>(mRlFrameWindow.front());
        mRlFrameWindow.pop_front();
    }
    const uint64_t avg = static_cast<uint64_t>(static_cast<int64_t>(mRLFrameSum)) / mRlFrameWindow.size();
    // 10000000 divided by microseconds gives tenths of a frame per second: an average of 16666
    // gives 600.
    return avg == 0 ? 0 : static_cast<int>(10000000ULL / avg);
}

void GameSchedulerImpl::DumpRLData()
{
    if (mRLDumpFile == nullptr || mTargetFps <= 0) {
        return;
    }
    // The division is done in integers, so 60 fps gives 16.0 and a predicted load of 8000 is
    // written as 500.
    const double periodMs = static_cast<double>(1000 / mTargetFps);
    const int gold = Platform::mDefaultCpuDomain;
    const int prime = static_cast<int>(Platform::mCpuDomains.size()) - 1;
    auto load = [periodMs](const UtilsPredictor* p) {
        return p != nullptr ? Truncate<int>(p->GetPredictLoad() / periodMs) : 0;
    };
    // An index outside the list gives null, which load writes as 0; with no domains prime is -1
    // and ends up here.
    auto at = [](const std::vector<std::unique_ptr<UtilsPredictor>>& list, int d) {
        return d >= 0 && static_cast<size_t>(d) < list.size() ? list[static_cast<size_t>(d)].get() : nullptr;
    };
    // Rows carry no header, so the order of these 14 columns is the format: frame rates and
    // length, thread loads, domain loads, then final and maximum frequencies, with gold before
    // prime in each pair.
    fprintf(mRLDumpFile, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", mTargetFps, mRLFpsX10, mFrameLenUs,
            load(mThreadLoadPredictors[0].get()), load(mThreadLoadPredictors[1].get()),
            load(mThreadLoadPredictors[2].get()), load(at(mDomainUtilPredictors, gold)),
            load(at(mDomainUtilPredictors, prime)), load(at(mDomainMaxUtilPredictors, gold)),
            load(at(mDomainMaxUtilPredictors, prime)), mProfiler.GetFinalFreq(gold), mProfiler.GetFinalFreq(prime),
            mDeviceController.GetScalingMaxFreq(gold), mDeviceController.GetScalingMaxFreq(prime));
}
