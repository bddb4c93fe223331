#include "core/game_scheduler.h"

#include <utility>

#include "config/platform.h"
#include "config/tlv_msg_parser.h"
#include "core/game_scheduler_impl.h"
#include "platform/sched_log.h"

#ifndef GS_BUILD_VERSION
#define GS_BUILD_VERSION "1.0.0"
#endif
#ifndef GS_BUILD_ID
#define GS_BUILD_ID "local"
#endif

// The caller owns the returned object. C linkage keeps the exported name unmangled, so it can be
// looked up by that plain name.
extern "C" GAME_SCHED_EXPORT GameSchedInterface* CreateGameScheduler(int pid, int renderTid)
{
    return new GameScheduler(pid, renderTid);
}

GameScheduler::GameScheduler(int pid, int renderTid) : mPid(pid), mRenderTid(renderTid)
{
    Platform& platform = Platform::Instance();
    InitTunableValues(platform);
    GS_LOGI(LOG_MOD_CORE, "version[%s@%s], date:[%s %s]\n", GS_BUILD_VERSION, GS_BUILD_ID, __DATE__, __TIME__);
}

GameScheduler::~GameScheduler()
{
    // The core stops its threads, which may still take mMutex, before the mutex goes.
    std::unique_ptr<GameSchedulerImpl> impl = std::move(mImpl);
    // mMutex is not held here: a core thread still waiting for it could not finish, and stopping
    // the threads would hang.
    impl.reset();
}

void GameScheduler::InitTunableValues(Platform& platform)
{
    (void)platform;  // all of its data is static
    mTunable.SetDefaultParameter(E_IDX_SUPPORT_VIP_THREAD, Platform::mSupportVipThread);
    mTunable.SetDefaultParameter(E_IDX_GPU_AI_ENABLE, Platform::mGpuAIEnable ? 1 : 0);
    mTunable.SetDefaultParameter(E_IDX_GPU_TARGET_LOAD, Platform::mGpuTargetLoad);
    mTunable.SetDefaultParameter(E_IDX_SUPPORT_CPU_BOUND_DETECT, Platform::mSupportCpuBoundDetect);
    mTunable.SetDefaultParameter(E_IDX_AB_FRAME_DETECT_ENABLE, Platform::mSupportAbnFrameDetect);
    mTunable.SetDefaultParameter(E_IDX_SUPPORT_REALTIME, Platform::mSupportRealTime);
    mTunable.SetDefaultParameter(E_IDX_MAX_BINDCORE_NUM, Platform::mDefultMaxBindcoreNum);
    mTunable.SetDefaultParameter(E_IDX_USE_RTG, Platform::mUseRtg);
    mTunable.SetDefaultParameter(E_IDX_FAVOR_LITTLE_ENABLE, Platform::mFavorLittleEnable);
    mTunable.SetDefaultParameter(E_IDX_SUPPORT_YIELD_THREAD_DETECT, Platform::mSupportYieldThreadDetect ? 1 : 0);
    mTunable.SetDefaultParameter(E_IDX_OWN_UCLAMP_CAP_PCT, Platform::mOwnUclampCapPct);
    mTunable.SetDefaultParameter(E_IDX_OWN_DDR_CEILING_ENABLE, Platform::mOwnDdrCeilingEnable);
    mTunable.SetDefaultParameter(E_IDX_OWN_DDR_CEILING_DOWN_FRAMES, Platform::mOwnDdrCeilingDownFrames);
    mTunable.SetDefaultParameter(E_IDX_OWN_DDR_CEILING_MIN_IDX, Platform::mOwnDdrCeilingMinIdx);
    mTunable.SetDefaultParameter(E_IDX_OWN_DDR_CEILING_CPU_PCT, Platform::mOwnDdrCeilingCpuPct);
    mTunable.SetDefaultParameter(E_IDX_OWN_CAP_LATE_BOOST_PCT, Platform::mOwnCapLateBoostPct);
    mTunable.SetDefaultParameter(E_IDX_OWN_CAP_UTIL_FLOOR_PCT, Platform::mOwnCapUtilFloorPct);
    for (const auto& [index, value] : Platform::mOwnTunableDefaults) {
        mTunable.SetDefaultParameter(index, value);
    }
    mTunable.Reset();
}

int GameScheduler::Proceed(int targetFps, const FrameInfo& frameInfo, std::vector<std::vector<int>> cpuTable)
{
    bool notifyCpuMonitor = false;
    bool notifyGpuMonitor = false;
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mImpl) {
        GameSchedulerImpl::ConstructParam param{mPid,      mRenderTid, Platform::Instance(), mTunable,
                                                mPendingFps, &mMutex,  &mCond};
        mImpl = std::make_unique<GameSchedulerImpl>(param, std::move(cpuTable));
        mImpl->Init();
        mImpl->ChangeRenderTid(mRenderTid);
    }
    const int ret = mImpl->Proceed(targetFps, frameInfo, notifyCpuMonitor, notifyGpuMonitor);
    // The core outlives this call: only the destructor removes it, and never concurrently.
    GameSchedulerImpl* impl = mImpl.get();
    lock.unlock();
    if (ret != 0) {
        return ret;
    }
    if (notifyCpuMonitor) {
        mCond.NotifyOne();
    }
    if (notifyGpuMonitor) {
        impl->GpuCond().NotifyOne();
    }
    return 0;
}

// Takes the reset flag, target fps and tunable index out of msg, because what stays in the map is
// later handed to SetParameterByTlvMsg. An absent entry leaves the default in value.
void GameScheduler::ParseNonTunableTlv(std::map<TlvTypeDef, int>& msg, NonTunableValue& value)
{
    auto it = msg.find(TLV_RESET_PARAMS);
    if (it != msg.end()) {
        value.resetParams = it->second == 1;
        msg.erase(it);
    }
    it = msg.find(TLV_TARGET_FPS);
    if (it != msg.end()) {
        value.rawFps = it->second;
        value.fps = mTunable.StandarizeFps(it->second);
        msg.erase(it);
    }
    it = msg.find(TLV_TUNABLE_IDX);
    if (it != msg.end()) {
        value.tunableIdx = it->second;
        msg.erase(it);
    }
}

int GameScheduler::HandleTlvMsg(unsigned int type, const TlvMsg& msg)
{
    std::map<TlvTypeDef, int> tlvMap;
    if (TlvMsgParser::BuildTlvMsgMap(msg, tlvMap) != 0) {
        GS_LOGE(LOG_MOD_CORE, "Fail to parse tlv");
        return -1;
    }
    TlvMsgParser::DumpTlvMsg(tlvMap);
    NonTunableValue value;
    ParseNonTunableTlv(tlvMap, value);

    std::lock_guard<std::mutex> lock(mMutex);
    if (value.tunableIdx >= 0) {
        Tunable::SetTunableIdx(value.tunableIdx);
        Tunable::SetTunableFps(value.rawFps);
    }
    // Without a core the type and the reset flag play no part. A usable fps scales mTunable first
    // and the message's own parameters go in after it; with no fps in the message, value.fps is 0
    // and mPendingFps keeps its earlier value.
    if (!mImpl) {
        if (value.fps >= 1) {
            mTunable.FpsScale(value.fps);
            mPendingFps = value.fps;
        }
        mTunable.SetParameterByTlvMsg(tlvMap);
        return 0;
    }
    switch (type) {
        case TLV_ROUTE_TUNABLE_BATCH:
            return mImpl->HandleTunableBatchSetMsg(value.resetParams, tlvMap);
        case TLV_ROUTE_FPS_SET:
            GS_LOGI(LOG_MOD_CORE, "Set target fps by %d", 1);
            // The core ignores the flag that tells the two fps routes apart, and returns -1 for an
            // fps of 0 or less before changing anything.
            return mImpl->HandleFpsResetMsg(value.fps, false, value.resetParams, tlvMap);
        case TLV_ROUTE_FPS_RESET:
            return mImpl->HandleFpsResetMsg(value.fps, true, value.resetParams, tlvMap);
        default:
            GS_LOGE(LOG_MOD_CORE, "Not support tlv type: %d", static_cast<int>(type));
            return -1;
    }
}

int GameScheduler::HandleEvent(int id, int frames, TouchEventData& data)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mImpl ? mImpl->HandleEvent(id, frames, data) : 0;
}

int GameScheduler::Pause()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mImpl ? mImpl->Pause() : 0;
}

int GameScheduler::ChangeRenderTid(int tid)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Stored even without a core, so that the first Proceed builds it with the latest tid.
    mRenderTid = tid;
    return mImpl ? mImpl->ChangeRenderTid(tid) : 0;
}

void GameScheduler::UnlimitFrequency(std::vector<int> list)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        mImpl->UnlimitFrequency(std::move(list));
    }
}

// Without a core, out keeps what the caller put in it; the other getters behave the same.
void GameScheduler::GetKeyThreadInfo(std::string& out)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        out = mImpl->GetKeyThreadInfo();
    }
}

void GameScheduler::GetScheduleContext(std::string& out)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        out = mImpl->GetScheduleContext();
    }
}

void GameScheduler::GetSchedInfo(SchedInfo& info)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        mImpl->GetSchedInfo(info);
    }
}

void GameScheduler::Debug(const std::string& cmd)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        mImpl->Debug(cmd);
    }
}

void GameScheduler::SetSystemParameter(int targetFps)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        mImpl->SetSystemParameter(targetFps);
    }
}

void GameScheduler::SetSchedEvent(std::string event)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        mImpl->HandleSchedEvent(std::move(event));
    }
}

void GameScheduler::GetSchedMsg(std::string& out)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mImpl) {
        out = mImpl->GetSchedMsg();
    }
}
