// The object behind GameSchedInterface: serialises every host call, collects
// configuration until the first frame and then forwards to the core.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/tunable.h"
#include "game_sched_interface.h"
#include "platform/timed_cond.h"

// An incomplete type here, so the constructor and destructor are defined in the source file, where
// unique_ptr can see how to delete the core.
class GameSchedulerImpl;
class Platform;

class GameScheduler : public GameSchedInterface {
public:
    GameScheduler(int pid, int renderTid);
    ~GameScheduler() override;

    GameScheduler(const GameScheduler&) = delete;
    GameScheduler& operator=(const GameScheduler&) = delete;

    int Proceed(int targetFps, const FrameInfo& frameInfo, std::vector<std::vector<int>> cpuTable) override;
    int HandleTlvMsg(unsigned int type, const TlvMsg& msg) override;
    int HandleEvent(int id, int frames, TouchEventData& data) override;
    int Pause() override;
    int ChangeRenderTid(int tid) override;
    void UnlimitFrequency(std::vector<int> list) override;
    void GetKeyThreadInfo(std::string& out) override;
    void GetScheduleContext(std::string& out) override;
    void GetSchedInfo(SchedInfo& info) override;
    void Debug(const std::string& cmd) override;
    void SetSystemParameter(int targetFps) override;
    void SetSchedEvent(std::string event) override;
    void GetSchedMsg(std::string& out) override;

    // TLV message routing types.
    static constexpr unsigned TLV_ROUTE_TUNABLE_BATCH = 0;
    static constexpr unsigned TLV_ROUTE_FPS_SET = 1;
    static constexpr unsigned TLV_ROUTE_FPS_RESET = 2;

private:
    friend class GameSchedulerTestPeer;

    // What ParseNonTunableTlv takes out of a message. The defaults stand for an absent entry: an
    // fps of 0 is not applied, and a tunableIdx of -1 leaves the static index and fps alone.
    struct NonTunableValue {
        bool resetParams = false;
        int fps = 0;
        int rawFps = 0;
        int tunableIdx = -1;
    };

    void InitTunableValues(Platform& platform);
    void ParseNonTunableTlv(std::map<TlvTypeDef, int>& msg, NonTunableValue& value);

    std::mutex mMutex;
    platform::TimedCond mCond;
    // Stays 0 until a TLV message before the first frame brings a standardised fps of at least 1.
    int mPendingFps = 0;
    int mPid;
    int mRenderTid;
    Tunable mTunable;
    // Null until the first Proceed; each forwarding method checks it.
    std::unique_ptr<GameSchedulerImpl> mImpl;
};
