// Host events, string-coded scheduling events, the TLV routing targets, the
// render and tracked thread, and the host's frequency-unlimit requests.
#include <algorithm>
#include <limits>
#include <utility>

#include "core/game_scheduler_impl.h"
#include "core/limit_gpu_period_event.h"
#include "core/touch_event.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

constexpr int kJerkFreqEvent = 4610;
constexpr int kEventVipBit = 1 << 0;
constexpr int kEventJerkBit = 1 << 1;
// The bits an event string can apply. Others have no meaning; keeping them
// out also keeps the set non-negative, which the common reset relies on.
constexpr int kKnownEventBits = kEventVipBit | kEventJerkBit;
constexpr int kJerkFpsGap = 5;
constexpr const char* kUnlimitSchedBoost = "0x40C00000,1";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One field of an event string: an optionally signed decimal integer in int
// range, blanks around it allowed, nothing else.
bool ParseDecimalField(const std::string& text, size_t begin, size_t end, int& value)
{
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    size_t pos = begin;
    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == end) {
        return false;
    }
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int>::min())
                                   : static_cast<int64_t>(std::numeric_limits<int>::max());
    int64_t magnitude = 0;
    for (; pos < end; ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// Splits at commas; false when any field is not a decimal integer. An empty
// text has no fields.
bool ParseEventFields(const std::string& text, std::vector<int>& fields)
{
    fields.clear();
    if (text.empty()) {
        return true;
    }
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        int value = 0;
        if (!ParseDecimalField(text, pos, end, value)) {
            return false;
        }
        fields.push_back(value);
        if (comma == std::string::npos) {
            return true;
        }
        pos = comma + 1;
    }
}

}  // namespace

std::unique_ptr<SchedEvent> GameSchedulerImpl::CreateSchedEvent(GameSchedInterface::EventId id)
{
    switch (id) {
        case GameSchedInterface::EVENT_ID_TOUCH:
            return std::make_unique<TouchEvent>();
        case GameSchedInterface::EVENT_ID_LIMIT_GPU_PERIOD:
            return std::make_unique<LimitGpuPeriodEvent>();
        default:
            return nullptr;
    }
}

int GameSchedulerImpl::HandleEvent(int id, int frames, GameSchedInterface::TouchEventData& data)
{
    GS_LOGI(LOG_MOD_CORE, "GameSchedulerImpl::handleEvent - id: %d, frames: %d", id, frames);
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(EVENT_SLOT_COUNT)) {
        GS_LOGE(LOG_MOD_CORE, "Bad event: %d", id);
        return -1;
    }
    SchedEventSlot& slot = mSchedEvents[static_cast<size_t>(id)];
    if (!slot.event) {
        GS_LOGE(LOG_MOD_CORE, "No event handler for event %d", id);
        return -1;
    }
    slot.event->SetData(data);
    slot.frames = frames;
    if (mState == STATE_PROFILING) {
        // The results do not matter here: the coming frames apply the event again.
        if (id == GameSchedInterface::EVENT_ID_TOUCH) {
            slot.event->AdjustNow(mTrackedTid, mProfiler, mBoostConfig);
        } else {
            slot.event->AdjustNow(mGpuProfiler, mGpuBoostData, mGpuData);
        }
    }
    return 0;
}

void GameSchedulerImpl::AdjustBySchedEvent(int& marginUs, int& boostLevel)
{
    SchedEventSlot& slot = mSchedEvents[GameSchedInterface::EVENT_ID_TOUCH];
    if (!slot.event || slot.frames < 1) {
        return;
    }
    GS_TRACE_INT("event 0", slot.frames);
    int margin = marginUs;
    int level = boostLevel;
    slot.event->AdjustProfile(margin, level);
    --slot.frames;
    marginUs = std::max(marginUs, margin);
    boostLevel = std::max(boostLevel, level);
}

void GameSchedulerImpl::AdjustByGpuSchedEvent(int& periodUs)
{
    SchedEventSlot& slot = mSchedEvents[GameSchedInterface::EVENT_ID_LIMIT_GPU_PERIOD];
    if (!slot.event || slot.frames < 1) {
        return;
    }
    GS_TRACE_INT("event 1", slot.frames);
    int period = periodUs;
    slot.event->AdjustProfile(0, period);
    --slot.frames;
    periodUs = std::min(periodUs, period);
}

void GameSchedulerImpl::HandleSchedEvent(std::string event)
{
    std::vector<int> fields;
    if (!ParseEventFields(event, fields)) {
        GS_LOGE(LOG_MOD_CORE, "Bad sched event, ignored: %s", event.c_str());
        return;
    }
    if (fields.size() < 2) {
        mAppliedEvents = 0;
        return;
    }
    const int bits = fields[0] & kKnownEventBits;
    if (fields[1] != 0) {
        mAppliedEvents |= bits;
        if ((bits & kEventVipBit) != 0) {
            // Field 1 is both the switch and the first thread id.
            mEventVipTids = std::move(fields);
        }
        return;
    }
    mAppliedEvents &= ~bits;
    SchedEventReset(bits);
}

void GameSchedulerImpl::ApplySchedEvents()
{
    if (mAppliedEvents == 0) {
        return;
    }
    if ((mAppliedEvents & kEventVipBit) != 0) {
        for (size_t i = 1; i < mEventVipTids.size(); ++i) {
            mThreadManager.AddVipThread(mEventVipTids[i], DeviceController::VIP_PRIO_RENDER);
        }
    }
    if ((mAppliedEvents & kEventJerkBit) != 0) {
        const int fps = mFpsX10 / 10;
        const int threshold = mTargetFps - kJerkFpsGap;
        if (!mJerkFreqswitch && fps <= threshold) {
            mJerkFreqswitch = true;
            mDeviceController.FluxaSetEvent(kJerkFreqEvent);
            GS_LOG_ALWAYS(LOG_PRIO_DEBUG, "mJerkFreqswitch %d", 1);
        } else if (mJerkFreqswitch && fps > threshold) {
            mJerkFreqswitch = false;
            GS_LOG_ALWAYS(LOG_PRIO_DEBUG, "mJerkFreqswitch %d", 0);
            mDeviceController.FluxaResetEvent(kJerkFreqEvent);
        }
    }
}

void GameSchedulerImpl::SchedEventReset(int flags)
{
    if ((flags & kEventVipBit) != 0) {
        // The first entry is the event's bit set, not a thread.
        for (size_t i = 1; i < mEventVipTids.size(); ++i) {
            mThreadManager.DelVipThread(mEventVipTids[i]);
        }
    }
    if ((flags & kEventJerkBit) != 0 && mJerkFreqswitch) {
        GS_LOG_ALWAYS(LOG_PRIO_DEBUG, "mJerkFreqswitch off");
        mDeviceController.FluxaResetEvent(kJerkFreqEvent);
        mJerkFreqswitch = false;
    }
}

int GameSchedulerImpl::HandleTunableBatchSetMsg(bool reset, std::map<TlvTypeDef, int>& msg)
{
    if (reset) {
        mTunable.ResetAllParameters();
    }
    mTunable.SetParameterByTlvMsg(msg);
    return 0;
}

int GameSchedulerImpl::HandleFpsResetMsg(int fps, bool fromReset, bool reset, std::map<TlvTypeDef, int>& msg)
{
    (void)fromReset;
    if (fps <= 0) {
        GS_LOGE(LOG_MOD_CORE, "No Fps in msg");
        return -1;
    }
    if (reset) {
        mTunable.ResetAllParameters();
    }
    mUserFpsSet = true;
    SetTargetFps(fps);
    mTunable.SetParameterByTlvMsg(msg);
    return 0;
}

int GameSchedulerImpl::ChangeRenderTid(int tid)
{
    GS_TRACE_SCOPE("ChangeRenderTid");
    GS_LOGI(LOG_MOD_CORE, "GameSchedulerImpl::ChangeRenderTid - from %d to %d", mRenderTid, tid);
    if (tid < 1 || !mDeviceController.IsGameThread(tid)) {
        return -1;
    }
    mDeviceController.SetVEZeravCtrlFreq(1);
    mDeviceController.SetUclampFreqCtl(1);
    if (tid == mRenderTid) {
        return 0;
    }
    mGpuProfiler.ResetGpuQBufSeqNo();
    // Before the first frame the game's render process is not set up yet.
    if (mTargetFps != 0) {
        mDeviceController.InitRenderPid(tid);
    }
    mThreadManager.DelVipThread(mRenderTid);
    mThreadManager.AddVipThread(tid, DeviceController::VIP_PRIO_RENDER);
    mRenderTid = tid;
    if (mThreadDetector) {
        mThreadDetector->PreReset();
        mThreadDetector->SetRenderTid(tid);
    }
    ChangeTrackedTidLocked(tid);
    return 0;
}

void GameSchedulerImpl::PreserveParaDelta(int tid)
{
    mParaDeltaByTid[tid] = mParaDelta;
}

void GameSchedulerImpl::UpdatePareDelta(int tid)
{
    const auto it = mParaDeltaByTid.find(tid);
    if (it != mParaDeltaByTid.end()) {
        mParaDelta = it->second;
    } else {
        mParaDelta.assign(Platform::mPmuEvents.size() + 1, 1.0);
    }
}

int GameSchedulerImpl::ChangeTrackedTidLocked(int tid)
{
    if (tid == mTrackedTid) {
        return 0;
    }
    GS_LOGI(LOG_MOD_CORE, "Tracked thread change from %d to %d", mTrackedTid, tid);
    mDeviceController.ResetTaskFreqWithTid(mTrackedTid);
    if (mOnlineLearning) {
        PreserveParaDelta(mTrackedTid);
        UpdatePareDelta(tid);
    }
    mTrackedTid = tid;

    for (size_t d = 0; d < mCpuPmuCollectors.size(); ++d) {
        mCpuPmuCollectors[d] = std::make_unique<CpuPmuCollector>(tid, static_cast<int>(d));
    }
    mProfiler.SetCpuDomain(tid, mCpuDomain);
    // Before the collectors are built there is no entry to follow the thread.
    if (!mSchedStatCollectors.empty()) {
        mSchedStatCollectors[0] = std::make_unique<SchedStatCollector>(tid, mDeviceController);
    }

    for (auto& row : mPmuPredictors) {
        for (auto& predictor : row) {
            if (predictor) {
                predictor->Reset();
            }
        }
    }
    if (mCalibrator) {
        mCalibrator->Reset();
    }
    for (auto* table : {&mGradients, &mGradientSquares}) {
        for (auto& perDomain : *table) {
            for (auto& perCombination : perDomain) {
                std::fill(perCombination.begin(), perCombination.end(), 0.0);
            }
        }
    }
    mPredError = 0.0;
    return 0;
}

void GameSchedulerImpl::ProcessRelatedThread()
{
    GS_TRACE_SCOPE("ProcessRelatedThread");
    mThreadManager.SetRtgPreferCluster(mCpuDomain);
    if (!mThreadDetector) {
        return;
    }
    mThreadDetector->NotifyCpuDomain(mCpuDomain);
    int candidate = 0;
    const bool found = mThreadDetector->Observe(mFrameLenUs, mCpuDomain, candidate);
    if (found) {
        ChangeTrackedTidLocked(candidate != 0 ? candidate : mRenderTid);
    } else if (mTunable.GetBoolParameter(E_IDX_TRACK_RENDER)) {
        ChangeTrackedTidLocked(mRenderTid);
    }
    mKeyThreadCount = mThreadDetector->GetKeyThreadNum();
    GS_TRACE_INT("TrackedTid", mTrackedTid);
}

// Time base of the unlimit state: the scheduler clock (NowNs) in nanoseconds
// for the call times, the period start, the detection window and the hold
// time, which the frame loop compares on the same clock when it ends a period.
// The host's frame time stamps take no part: requests arrive between frames
// and carry none. The accumulated total is kept in milliseconds.
void GameSchedulerImpl::UnlimitFrequency(std::vector<int> list)
{
    if (!mUnlimitEnabled || list.size() < 2 || list[1] < mUnlimitThreshold) {
        return;
    }
    const int64_t now = NowNs();
    mUnlimitLastCall = now;
    if (mUnlimitActive) {
        return;
    }
    const int calls = mUnlimitCalls;
    const bool windowClosed = now - mUnlimitWindowStart > mUnlimitWindowNs;
    if (calls == 0) {
        mUnlimitCalls = 1;
        mUnlimitWindowStart = now;
    } else if (calls < mUnlimitCount) {
        mUnlimitCalls = windowClosed ? 0 : calls + 1;
    } else if (mUnlimitCount >= 1) {
        // A count lowered by a new configuration below the calls already
        // counted decides at once instead of never again.
        if (windowClosed) {
            GS_LOGI(LOG_MOD_CORE, "UnlimitFrequency failed");
        } else {
            mUnlimitStart = now;
            GS_LOGI(LOG_MOD_CORE, "UnlimitFrequency success");
            mDeviceController.FluxaFreqReset();
            mDeviceController.SetSchedBoost(kUnlimitSchedBoost, true);
            mUnlimitActive = true;
        }
        mUnlimitCalls = 0;
    }
}
