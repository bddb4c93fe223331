// The scheduler core: one per game, created by the facade on the first frame
// and driven by it under the facade mutex.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "core/sched_event.h"
#include "decision/calibrator.h"
#include "decision/gpu_profiler.h"
#include "decision/profiler.h"
#include "device/device_controller.h"
#include "game_sched_interface.h"

enum SchedState : int {
    STATE_INIT = 0,
    STATE_TRAINING = 1,
    STATE_PROFILING = 2,
    STATE_PREPARE = 3,
    STATE_STOPPED = 4,
};

// mCpuState values.
enum CpuState : int {
    CPU_STATE_ONLINE = 0,          // every CPU domain usable
    CPU_STATE_WENT_OFFLINE = 1,    // a domain went offline: pause on the next frame
    CPU_STATE_OFFLINE_POLLING = 2, // paused for an offline domain, re-checking
};

class GameSchedulerImpl {
public:
    struct ConstructParam {
        int pid;
        int renderTid;
        Platform& platform;
        Tunable& tunable;
        int fps;  // 0 or less: none
        std::mutex* hostMutex;
        std::condition_variable* hostCond;
    };

    GameSchedulerImpl(ConstructParam& param, std::vector<std::vector<int>> cpuTable);
    ~GameSchedulerImpl();

    GameSchedulerImpl(const GameSchedulerImpl&) = delete;
    GameSchedulerImpl& operator=(const GameSchedulerImpl&) = delete;

    // Lifecycle.
    int Init();
    void CommonReset();
    int PauseLocked();
    int Pause();

    // Frame loop.
    int Proceed(int targetFps, const GameSchedInterface::FrameInfo& info, bool& notifyCpuMonitor,
                bool& notifyGpuMonitor);
    int CalcFps(int64_t timestampUs);
    int CalcRecentFps(int64_t timestampUs);
    void InitializeTargetFps(int fps);
    int SetTargetFps(int fps);
    int InitProcess(int unused);
    void CheckCpuState();
    void SetSystemParameter(int fps);

    // Training and profiling steps.
    int GetTrainingDataPrepare(int unused);
    int TrainingProcess(int64_t timestampUs, int fps, bool& switchToProfiling);
    int ProfilingProcess(int64_t timestampUs, int fps, const GameSchedInterface::FrameInfo& info);

    // Background threads.
    void UpdateOfflineInfo();
    std::condition_variable& GpuCond() { return mGpuCond; }

    // Host events and thread tracking.
    int HandleEvent(int id, int frames, GameSchedInterface::TouchEventData& data);
    void HandleSchedEvent(std::string event);
    int HandleTunableBatchSetMsg(bool reset, std::map<TlvTypeDef, int>& msg);
    int HandleFpsResetMsg(int fps, bool fromReset, bool reset, std::map<TlvTypeDef, int>& msg);
    int ChangeRenderTid(int tid);
    int ChangeTrackedTidLocked(int tid);
    void UnlimitFrequency(std::vector<int> list);

    // Debug console.
    void Debug(const std::string& cmd);

    // Status reports.
    std::string GetKeyThreadInfo();
    std::string GetScheduleContext();
    void GetSchedInfo(GameSchedInterface::SchedInfo& info);
    std::string GetSchedMsg();

private:
    friend class GameSchedulerImplTestPeer;

    static constexpr int EVENT_SLOT_COUNT = 2;
    static constexpr size_t FPS_WINDOW_LIMIT = 20;         // at most 19 time stamps stay
    static constexpr size_t RECENT_FPS_WINDOW_LIMIT = 3;   // at most 2 time stamps stay
    static constexpr int MIN_TARGET_FPS = 1;
    static constexpr int MAX_TARGET_FPS = 144;
    static constexpr int MIN_USER_FPS = 60;
    static constexpr int OFFLINE_CHECK_FRAMES = 1000;

    struct SchedEventSlot {
        std::unique_ptr<SchedEvent> event;
        int frames = 0;
    };

    // What the frame monitor needs of the last profiled frame.
    struct MonitorSnapshot {
        int periodUs = 16666;
        int allowedTimeUs = 16000;
        int marginUs = 1000;
    };

    static int CalcWindowFps(std::deque<int64_t>& window, int64_t timestampUs, size_t limit);
    // The scheduler clock: real time in dump-only mode, monotonic otherwise.
    int64_t NowNs() const;
    void EndUnlimitPeriodIfDue();

    std::array<SchedEventSlot, EVENT_SLOT_COUNT> mSchedEvents;
    DeviceController mDeviceController;
    Platform& mPlatform;
    Tunable& mTunable;

    // Identity and tracking.
    int mPid = 0;
    int mRenderTid = 0;
    int mTrackedTid = 0;
    int mCpuDomain = 0;

    // Measurements of the last frame.
    int mFrameLenUs = 0;
    int mRunningUs = 0;
    int mWaitingUs = 0;
    int mAllowedTimeUs = 16000;
    int mMarginUs = 1000;
    int mKeyThreadCount = 0;
    int64_t mFrameTimeUs = 0;

    // Unlimit-frequency settings and state; times on the scheduler clock (ns).
    bool mUnlimitEnabled = false;
    long mUnlimitWindowNs = 0;
    long mUnlimitHold = 0;
    int mUnlimitThreshold = 0;
    int mUnlimitCount = 0;
    int mUnlimitCalls = 0;
    int64_t mUnlimitWindowStart = 0;
    int64_t mUnlimitLastCall = 0;
    int64_t mUnlimitStart = 0;
    bool mUnlimitActive = false;
    long mUnlimitTotal = 0;
    int mUnlimitTimes = 0;

    // Frame-rate and state-machine state.
    std::deque<int64_t> mFpsWindow;
    int mState = STATE_INIT;
    int mCpuState = CPU_STATE_ONLINE;
    bool mDumpOnly = false;
    unsigned mOfflineMask = 0;
    int mOfflineCheckCount = 0;
    bool mSupportHotplug = false;
    int mTrainingFrames = 0;

    Profiler mProfiler;
    GpuProfiler mGpuProfiler;
    std::unique_ptr<Calibrator> mCalibrator;

    Profiler::ProfileConfig mProfileConfig;
    Profiler::ProfileConfig mBoostConfig;
    GpuProfiler::ProfileData mGpuData;
    GpuProfiler::ProfileData mGpuBoostData;

    std::mutex* mHostMutex;
    std::condition_variable* mHostCond;
    std::condition_variable mGpuCond;

    int mTargetFps = 0;
    int mFpsX10 = 0;
    int mFpsLoss = 0;
    bool mUserFpsSet = false;
    int mUserFps = 60;
    int mPeriodUs = 16666;
    bool mOnlineLearning = false;

    // Frame-monitor hand-off: written only under mCoreMutex.
    std::mutex mCoreMutex;
    bool mProfilingActive = false;
    bool mStopThreads = false;
    bool mCpuFrameFlag = false;
    bool mGpuFrameFlag = false;
    MonitorSnapshot mMonitorSnapshot;
    std::chrono::steady_clock::time_point mFrameStart{};

    std::deque<int64_t> mRecentFpsWindow;
    int mRecentFpsLoss = 0;
};
