// The scheduler core: one per game, created by the facade on the first frame
// and driven by it under the facade mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collect/cpu_pmu_collector.h"
#include "collect/ddr_bandwidth_collector.h"
#include "collect/sched_stat_collector.h"
#include "collect/thermal_collector.h"
#include "collect/utils_collector.h"
#include "config/platform.h"
#include "config/tunable.h"
#include "core/frame_window.h"
#include "core/sched_event.h"
#include "decision/calibrator.h"
#include "decision/ddr_ceiling.h"
#include "decision/gpu_profiler.h"
#include "decision/mean_value_predictor.h"
#include "decision/predictor.h"
#include "decision/profiler.h"
#include "decision/utils_predictor.h"
#include "device/device_controller.h"
#include "game_sched_interface.h"
#include "platform/timed_cond.h"
#include "threads/thread_detector_related_check.h"
#include "threads/thread_manager.h"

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
        platform::TimedCond* hostCond;
    };

    GameSchedulerImpl(ConstructParam& param, std::vector<std::vector<int>> cpuTable);
    ~GameSchedulerImpl();

    GameSchedulerImpl(const GameSchedulerImpl&) = delete;
    GameSchedulerImpl& operator=(const GameSchedulerImpl&) = delete;

    // Lifecycle.
    int Init();
    void BuildCollectors();
    void CommonReset();
    int PauseLocked();
    int Pause();
    void UnlimitReset();
    void FocusSwitch();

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
    void ApplyDdrCeiling(const Profiler::ProfileConfig& config);
    bool LastFrameLate() const;
    void UpdateCapBoost();
    void UpdateCapUtilFloor();
    // Parts of the profiling step.
    void SetTaskSchedPolicy();
    int SetCpuProfile(const GameSchedInterface::FrameInfo& info, const std::vector<int64_t>& predicted,
                      Profiler::ProfileConfig& config, int64_t predBandwidth, int gpuRunUs);
    void AdjustMargin(const GameSchedInterface::FrameInfo& info, int& boostLevel, int gpuRunUs);
    int Profile(Profiler::ProfileConfig& config, int boostLevel, const std::vector<int64_t>& predicted,
                int64_t predBandwidth, double predLoad, const std::vector<int>& utils);
    void AdjustRtFormulaByIncrementalLearning();
    void UpdateFormulaDelta();
    void PostData(const std::vector<int64_t>& predicted, int64_t predBandwidth, const Profiler::ProfileConfig& config,
                  const GpuProfiler::ProfileData& gpuWork, int fps);
    void ProcessStatInfo(int fps);
    // A -2 of the profiler (its domain went offline) becomes a pause with hot-plug support.
    int CheckProfileState(int result, const Profiler::ProfileConfig& config);
    int GetCompensateLen(const GameSchedInterface::FrameInfo& info) const;
    // Running average: average = (count x average + value) / (count + 1), then count + 1.
    static void CalAvg(int& average, int& count, int value);

    // Per-frame data collection, shared by training and profiling.
    int GetTrainingData(int64_t timestampUs, std::vector<int64_t>& actual, std::vector<int64_t>& predicted);
    int UpdateCollectors();
    int GetPmuValues(std::vector<int64_t>& actual, std::vector<int64_t>& predicted);
    int64_t GetPmuCountersFromAllCpus(int eventIndex, int domain);
    int CalcRLFps(int frameLenUs);
    void DumpRLData();
    void DumpFrame(bool dumpOnly);

    // Background threads.
    struct UeventInfo {
        std::string action;
        int cpu = -1;
    };
    struct UeventData {
        int socketFd = -1;
        GameSchedulerImpl* core = nullptr;
    };

    void StartMonitorThread();
    void StopMonitorThread();
    void StartUeventThread();
    void StopUeventThread();
    void StartGpuMonitorThread();
    void StopGpuMonitorThread();
    void MonitorThread();
    // Under the host mutex: whether profiling is still on (the monitors recheck it).
    bool StillProfiling();
    void GpuMonitorThread();
    // Called with the facade mutex held; the result is the next deadline.
    // Deadlines are CLOCK_MONOTONIC nanoseconds; 0 is none.
    int64_t HandleFrameTimeOut(int boostDelayUs);
    // Where each monitor arms for the last profiled frame; under mCoreMutex.
    int64_t CpuMonitorDeadline() const;
    int64_t GpuMonitorDeadline() const;
    static bool MonitorNeedsWake(int64_t waitNs, int64_t frameDeadlineNs);
    void UeventThread();
    void UeventThreadImpl(int epollFd, UeventData& data);
    static void HandleUevent(uint32_t events, UeventData& data);
    void SetOfflineState(const UeventInfo& info);
    void UpdateOfflineInfo();
    static void SignalHandler(int sig);
    platform::TimedCond& GpuCond() { return mGpuCond; }

    // Host events and thread tracking.
    int HandleEvent(int id, int frames, GameSchedInterface::TouchEventData& data);
    void HandleSchedEvent(std::string event);
    int HandleTunableBatchSetMsg(bool reset, std::map<TlvTypeDef, int>& msg);
    int HandleFpsResetMsg(int fps, bool fromReset, bool reset, std::map<TlvTypeDef, int>& msg);
    int ChangeRenderTid(int tid);
    int ChangeTrackedTidLocked(int tid);
    void UnlimitFrequency(std::vector<int> list);
    // A new event object for the id; empty for an id without one.
    static std::unique_ptr<SchedEvent> CreateSchedEvent(GameSchedInterface::EventId id);
    // Per profiled frame: pending host events and applied string events.
    void AdjustBySchedEvent(int& marginUs, int& boostLevel);
    void AdjustByGpuSchedEvent(int& periodUs);
    void ApplySchedEvents();
    void SchedEventReset(int flags);
    void ProcessRelatedThread();
    // Formula corrections kept per tracked thread.
    void PreserveParaDelta(int tid);
    void UpdatePareDelta(int tid);

    // Debug console.
    void Debug(const std::string& cmd);
    // Appends the ':'-separated tokens of cmd; empty tokens vanish.
    static void ParseInputStr(const std::string& cmd, std::vector<std::string>& tokens);

    // Frame dumps (DumpFrame is declared with the data collection).
    void BeginDump(bool dumpOnly);
    void WriteTableHead(bool dumpOnly);
    void StopDump();
    void GetIpaStatData();

    // Status reports.
    static void StatDataByMap(int value, std::map<int, int>& stats);
    static void GetStrDataFromDataMap(const std::map<int, int>& stats, char* buffer, size_t size);
    std::string GetKeyThreadInfo();
    std::string GetScheduleContext();
    void GetSchedInfo(GameSchedInterface::SchedInfo& info);
    std::string GetSchedMsg();
    // The periodic status report of the profiled frames.
    void DumpStatInfo();

private:
    friend class GameSchedulerImplTestPeer;
    friend class GameSchedulerImplLifecyclePeer;
    friend class GameSchedulerImplTrainingPeer;
    friend class GameSchedulerImplProfilingPeer;
    friend class GameSchedulerImplEventsPeer;
    friend class GameSchedulerImplConsolePeer;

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

    static constexpr int MAX_BOOSTS_BEFORE_PAUSE = 499;
    static constexpr int MAX_GPU_BOOSTS_BEFORE_PAUSE = 200;
    static constexpr int UEVENT_MSG_LEN = 1024;
    static constexpr int UEVENT_SOCKET_BUF = 64 * 1024;
    static constexpr int UEVENT_MAX_EVENTS = 64;
    static constexpr int WAKE_SIGNAL = 23;  // SIGURG: ignored by default, so a stray one is harmless
    static constexpr int THERMAL_STAT_COUNT = 6;

    // Runs body on a new thread; a thread that cannot be created ends the process.
    static std::thread StartThread(void (GameSchedulerImpl::*body)(), GameSchedulerImpl* core);
    // Domain d (1 or more) is offline when bit d-1 of mOfflineMask is set.
    bool DomainOffline(int domain) const;
    void UndoSchedEvents();
    static int CalcWindowFps(FrameWindow& window, int64_t timestampUs, size_t limit);
    // The scheduler clock: real time in dump-only mode, monotonic otherwise.
    int64_t NowNs() const;
    void EndUnlimitPeriodIfDue();

    // 1. Scheduling events.
    std::array<SchedEventSlot, EVENT_SLOT_COUNT> mSchedEvents;

    // 2. Device and thread placement.
    DeviceController mDeviceController;
    Platform& mPlatform;
    Tunable& mTunable;
    ThreadManager mThreadManager;

    // 3. Identity and tracking.
    int mPid = 0;
    int mRenderTid = 0;
    int mTrackedTid = 0;
    int mCpuDomain = 0;

    // 4. Measurements of the last frame.
    int mFrameLenUs = 0;
    int mRunningUs = 0;
    int mWaitingUs = 0;
    int64_t mDqDurationNs = 0;
    int mGpuCompensationUs = 0;
    std::vector<int64_t> mPmuCounts;          // one per platform PMU event
    std::vector<int64_t> mPmuPrevPredictions; // one per platform PMU event
    int64_t mDdrBandwidth = 0;
    int64_t mPredBandwidth = 0;
    std::array<int, THERMAL_STAT_COUNT> mThermalStats{};
    int mAllowedTimeUs = 16000;
    int mMarginUs = 1000;
    int mKeyThreadCount = 0;
    int64_t mFrameTimeUs = 0;

    // 5. Unlimit-frequency settings and state; times on the scheduler clock (ns).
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

    // 6. Frame-rate and state-machine state.
    FrameWindow mFpsWindow;
    FrameWindow mRlFrameWindow;
    int mState = STATE_INIT;
    int mCpuState = CPU_STATE_ONLINE;
    bool mDumpOnly = false;
    unsigned mOfflineMask = 0;
    int mOfflineCheckCount = 0;
    bool mSupportHotplug = false;
    int mTrainingFrames = 0;
    static constexpr int64_t kNoDeadline = 0;

    // 7. Collectors.
    std::vector<std::unique_ptr<CpuPmuCollector>> mCpuPmuCollectors;  // one per CPU domain
    std::unique_ptr<DdrBandwidthCollector> mDdrCollector;
    std::vector<std::unique_ptr<SchedStatCollector>> mSchedStatCollectors;  // [0] tracked, [1] render heavy thread
    std::unique_ptr<ThermalCollector> mThermalCollector;
    std::unique_ptr<UtilsCollector> mUtilsCollector;

    // 8. Predictors.
    std::vector<std::vector<std::unique_ptr<Predictor>>> mPmuPredictors;  // [domain][event], empty: none
    std::unique_ptr<MeanValuePredictor> mMeanValuePredictor;
    std::unique_ptr<UtilsPredictor> mFrameUtilsPredictor;
    std::array<std::unique_ptr<UtilsPredictor>, 3> mThreadLoadPredictors;  // render, main, heavy thread
    std::vector<std::unique_ptr<UtilsPredictor>> mDomainUtilPredictors;     // one per CPU domain
    std::vector<std::unique_ptr<UtilsPredictor>> mDomainMaxUtilPredictors;  // one per CPU domain

    // 9. Decision components.
    Profiler mProfiler;
    int mFrameFlow = 0;
    GpuProfiler mGpuProfiler;
    std::unique_ptr<Calibrator> mCalibrator;
    DdrCeiling mDdrCeiling{Platform::mDdrInfo.ddrFreq};
    static constexpr int kMaxCapBoostPct = 100;
    int mCapBoostPct = 0;  // our late-frame boost of the cap's share
    int mCapUtilFloor = 0;  // our floor under the cap, 0 to 1024
    std::unique_ptr<ThreadDetectorRelatedCheck> mThreadDetector;

    // 10. Configurations of the coming frame and of the boost path.
    Profiler::ProfileConfig mProfileConfig;
    Profiler::ProfileConfig mBoostConfig;
    GpuProfiler::ProfileData mGpuData;
    GpuProfiler::ProfileData mGpuBoostData;

    // 11. The facade's lock and the background threads.
    std::mutex* mHostMutex;
    platform::TimedCond* mHostCond;
    std::thread mMonitorThread;
    platform::TimedCond mGpuCond;
    std::thread mGpuMonitorThread;
    std::thread mUeventThread;

    // 12. Boost counts and statistics for the status report.
    int mBoostedCount = 0;
    int mGpuBoostedCount = 0;
    std::vector<std::map<int, int>> mFreqStats;  // per CPU domain: frequency -> frames

    // 13. Readings, frame rates and learning switches.
    int mDdrRealFreq = 0;
    int mMemLatency = 0;
    int mTargetFps = 0;
    int mFpsX10 = 0;
    int mFpsLoss = 0;
    bool mUserFpsSet = false;
    int mUserFps = 60;
    int mPeriodUs = 16666;
    int mFormulaUpdateGate = 8;
    bool mOnlineLearning = false;
    double mPredError = 0.0;
    int mAdaptiveStep = 1;

    // 14. Frame-monitor hand-off: written only under mCoreMutex.
    std::mutex mCoreMutex;
    bool mProfilingActive = false;
    bool mStopThreads = false;
    bool mCpuFrameFlag = false;
    bool mGpuFrameFlag = false;
    MonitorSnapshot mMonitorSnapshot;
    // The deadline each monitor waits for (kNoDeadline: it waits for a frame);
    // a frame whose own deadline is not earlier need not wake it.
    int64_t mCpuMonitorWaitNs = kNoDeadline;
    int64_t mGpuMonitorWaitNs = kNoDeadline;
    int64_t mFrameStart = 0;  // CLOCK_MONOTONIC ns of the last profiled frame's start
    bool mUeventThreadDone = false;  // the uevent thread has left its wait for good
    platform::TimedCond mUeventDoneCond;

    FrameWindow mRecentFpsWindow;
    int mRecentFpsLoss = 0;

    // 15. Scheduling events applied to the system.
    int mAppliedEvents = 0;  // bit 0: VIP threads, bit 1: jerk frequency switch
    bool mJerkFreqswitch = false;
    std::vector<int> mEventVipTids;

    // 16. Online learning of the formula corrections.
    std::vector<double> mParaDelta;
    std::map<int, std::vector<double>> mParaDeltaByTid;
    std::vector<std::vector<std::vector<double>>> mGradients;      // [domain][combination][event + 1]
    std::vector<std::vector<std::vector<double>>> mGradientSquares;

    // 17. Dump files.
    FILE* mDumpFile = nullptr;
    FILE* mRLDumpFile = nullptr;

    // 18. Per-frame data collection and training.
    static constexpr int TRAINING_FRAME_COUNT = 300;
    static constexpr int LONG_FRAME_COUNT = 5;
    static constexpr int LONG_FRAME_PERIODS = 4;   // a frame over this many periods is recorded
    static constexpr size_t RL_FRAME_WINDOW_LIMIT = 20;
    static_assert(FPS_WINDOW_LIMIT <= FrameWindow::CAPACITY && RL_FRAME_WINDOW_LIMIT < FrameWindow::CAPACITY,
                  "a frame window holds one value past its limit before it drops the oldest");
    static constexpr int ZERO_INSTR_FRAME_LIMIT = 28;  // the 30th zero-instruction frame trips

    struct LongFrameRecord {
        int stats[2][3];     // running, waiting, third (us) of the tracked and the heavy thread
        int frameLenUs;
        int64_t wallTimeNs;  // CLOCK_REALTIME; 0 marks an empty slot
    };

    IoctlDevice::FrameMsg mFrameMsg{};
    std::vector<int64_t> mDomainUtilSum;  // per CPU domain, over its CPUs' frame-message utilisations
    std::vector<int64_t> mDomainUtilMax;
    int64_t mUtils = 0;
    int64_t mRtUtil = 0;
    int64_t mMainUtil = 0;
    int64_t mHtUtil = 0;
    int mThirdUs = 0;             // the tracked thread's third scheduler figure
    int mDdrBandwidthReading = 0;
    int mRLFrameSum = 0;
    int mRLFpsX10 = 0;
    int mFpsGapX10 = 0;
    int mCompensateUs = 0;
    int mZeroInstrFrames = 0;
    int mPmuCount = 0;  // events of the last readout that have a predictor
    std::vector<int64_t> mTrainingActual;     // reused by every training frame
    std::vector<int64_t> mTrainingPredicted;
    std::array<LongFrameRecord, LONG_FRAME_COUNT> mLongFrames{};
    int mLongFrameIdx = 0;
    // The last length CalcRLFps saw, shared by every scheduler of the process.
    static std::atomic<int> sRLLastFrameLenUs;

    // 19. Profiling step.
    static constexpr int LONG_BOOST_FRAMES = 20;        // more boosts than this: the margin rests
    static constexpr int LEARN_MIN_ERROR_US = 400;      // smaller prediction errors teach nothing
    static constexpr int UTIL_COUNT = 7;                // entries of the profiler's utilisation vector
    static constexpr int THREAD_LOAD_COUNT = 3;         // render, main and heavy thread

    struct LoadAvg {
        int average = 0;
        int count = 0;
    };

    int mMultiWindowFlag = 0;
    int mScenarioId = 0;            // thread-binding scenario, 1 to 4 (0: none)
    int mScenarioCandidate = 0;     // seen on the last frame, not yet taken
    int mScenarioCount = 0;
    std::array<LoadAvg, THREAD_LOAD_COUNT> mThreadLoadAvg{};  // of the predicted render, main, heavy loads
    int mStatFrames = 0;            // profiled frames since the last status report
    int mStatFrameLenSum = 0;
    std::map<int, int> mDdrFreqStats;       // histograms of the status report: value -> frames
    std::map<int, int> mBoostCountStats;
    std::map<int, int> mGpuFreqStats;
    std::map<int, int> mGpuBoostCountStats;
    // Reused from frame to frame so that profiling does not allocate.
    std::vector<int64_t> mProfileActual;
    std::vector<int64_t> mProfilePredicted;
    std::vector<int> mProfileUtils;
    Profiler::ProfileFrameInfo mProfileFrameInfo;

    // 20. Debug console handlers: each takes the whole token list, the word first.
    using DebugHandler = void (GameSchedulerImpl::*)(const std::vector<std::string>& tokens);
    struct DebugCommand {
        const char* word;
        size_t args;  // required arguments after the word
        DebugHandler handler;
    };
    static const DebugCommand kDebugCommands[];
    void SetPara(const std::vector<std::string>& tokens);
    void GetPara(const std::vector<std::string>& tokens);
    void ResetPara(const std::vector<std::string>& tokens);
    void SetGpuMode(const std::vector<std::string>& tokens);
    void SetDumpMode(const std::vector<std::string>& tokens);
    void DebugReset(const std::vector<std::string>& tokens);
    void SetLogInf(const std::vector<std::string>& tokens);
    void CmdChangeRenderTid(const std::vector<std::string>& tokens);
    void SetDdrLockMethod(const std::vector<std::string>& tokens);
    void DebugEvent(const std::vector<std::string>& tokens);
    void DebugFpsInfo(const std::vector<std::string>& tokens);
    void SetRLDumpMode(const std::vector<std::string>& tokens);
    // A new file for a frame or RL dump, named after the clocks; null (logged) on failure.
    FILE* CreateDumpFile();

    // 21. Status report text.
    static constexpr size_t STAT_TEXT_SIZE = 512;
};
