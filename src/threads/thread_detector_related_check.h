// Finds the game's threads that matter for frame time from the kernel's
// per-frame snapshots of the render thread's related threads and of the
// busiest threads, and hands them to the thread manager for VIP priority and
// the related-thread group. Kinds found: related (RT) key threads, highest
// (HT) key threads, the super thread (tracked instead of the render thread),
// the yield thread, favor-little-core tasks and pipeline tasks.
//
// Sources: thread_detector_related_check.cpp (the class, the per-frame
// sequence, RT key threads, resets), thread_detector_highest_super.cpp (HT key
// threads, averages, wake-up relations, the super thread),
// thread_detector_yield.cpp, thread_detector_favor_little.cpp and
// thread_detector_pipeline.cpp (the yield thread, favor-little-core tasks and
// pipeline tasks).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "collect/sched_stat_collector.h"
#include "decision/stat_buffer.h"
#include "device/device_controller.h"
#include "device/ioctl_device.h"

class Tunable;
class ThreadManager;

class ThreadDetectorRelatedCheck {
public:
    struct RelatedThreadInfo {
        int32_t count = 0;       // snapshots in which the thread appeared
        int32_t util = 0;        // summed utilisation
        int32_t upWindows = 0;
        int32_t downWindows = 0;
    };
    struct KeyThreadInfo {
        int32_t count = 0;
        int32_t util = 0;
        int32_t strikes = 0;     // consecutive quiet update periods
        int32_t ttl = 0;         // frames left before an unseen key thread is dropped
    };
    struct HighestThreadInfo {
        int32_t count = 0;
        int32_t util = 0;
    };
    struct HighestKeyThreadInfo {
        int32_t count = 0;
        int32_t util = 0;
    };
    struct TopThreadInfoInGame {
        int32_t utilSum = 0;          // over the super-thread window
        int32_t overRenderCount = 0;  // frames busier than the render thread
        int32_t renderUtilBase = 0;   // window render sum before the thread was first seen
        int32_t firstFrame = 0;       // window frames before that frame
    };
    struct FavorLittleCoreThreadInfo {
        int32_t count = 0;
        int32_t util = 0;
        int32_t wakeCnt = 0;
        int32_t ttl = 0;
    };

    // Frames an unseen key thread survives.
    static constexpr int KEY_THREAD_TTL = 300;
    // Snapshots per related-thread window and windows per key-thread update.
    static constexpr int RT_WINDOW_FRAMES = 10;
    static constexpr int RT_UPDATE_WINDOWS = 5;
    // Qualifying boosted frames per HT window; held highest-thread snapshots.
    static constexpr int HT_WINDOW_FRAMES = 10;
    static constexpr size_t HT_HISTORY_LEN = 10;
    // Frames per wake-up relation period; appearances that carry a relation over.
    static constexpr int WAKE_UP_PERIOD = 500;
    static constexpr int WAKE_UP_KEEP_COUNT = 9;
    // Entries of the highest-thread snapshot added to the related group per frame.
    static constexpr int TOP_GROUP_LIMIT = 3;
    // A fully busy CPU in the kernel's utilisation unit.
    static constexpr int FULL_UTIL = 1024;
    // Frame lengths held for the yield thread's performance check.
    static constexpr int FRAME_STATS_LEN = 100;
    // Frames a favor-little task survives without looking light.
    static constexpr int FAVOR_LITTLE_TTL = 1200;
    // Snapshots per favor-little window.
    static constexpr int FAVOR_LITTLE_WINDOW_FRAMES = 30;
    // Most pipeline tasks chosen per frame.
    static constexpr int PIPELINE_MAX_TASKS = 3;

    ThreadDetectorRelatedCheck(int renderTid, const Tunable& tunable, DeviceController& deviceController,
                               ThreadManager& threadManager);
    virtual ~ThreadDetectorRelatedCheck();

    ThreadDetectorRelatedCheck(const ThreadDetectorRelatedCheck&) = delete;
    ThreadDetectorRelatedCheck& operator=(const ThreadDetectorRelatedCheck&) = delete;

    // The core's interface, in this order.
    virtual bool Observe(int frameLenUs, int cpuDomain, int& trackTid);
    virtual bool UpdateRelatedThread();
    virtual bool UpdateHighestRelatedThread(int boostedCount);
    virtual int GetMostRelatedThread();
    virtual void pipelineTaskBoost(int level);
    virtual void pipelineTaskBoostReset();
    virtual void SetRenderTid(int tid);
    virtual void PreReset();
    virtual int GetRelatedKeyThreadNum();
    virtual int GetKeyThreadNum();
    virtual void Reset();
    virtual void NotifyBoostDomain(int domain);
    virtual void NotifyCpuDomain(int domain);
    virtual void ResetSuper();
    virtual int GetYieldInfo(int tid);
    virtual IoctlDevice::RenderHt& GetRenderHt();
    virtual IoctlDevice::RenderRt& GetRenderRt();
    virtual IoctlDevice::PipelineTasks& GetPipelineTasks();

    bool IsThreadInRT(int tid, const IoctlDevice::RenderRt& rt) const;
    int BindKeyThread(int tid, bool isRt, bool log) const;
    void UnBindKeyThread(int tid) const;
    void ResetKeyThread();

    // What is held, for status reports and tests.
    int GetRenderTid() const { return mRenderTid; }
    int GetSuperTid() const { return mSuperTid; }
    const std::map<int, KeyThreadInfo>& GetKeyThreads() const { return mKeyThreads; }
    const std::map<int, HighestKeyThreadInfo>& GetHtKeyThreads() const { return mHtKeyThreads; }
    const std::map<int, HighestThreadInfo>& GetAvgHighestThreads() const { return mAvgHighestThreads; }
    const std::map<int, int32_t>& GetWakeUpRelations() const { return mWakeUpRelations; }
    const std::map<int, TopThreadInfoInGame>& GetTopThreads() const { return mTopThreads; }
    int GetSuperFrameCount() const { return mSuperFrameCount; }
    int GetYieldTid() const { return mYieldTid; }
    int GetYieldDropCount() const { return mYieldDropCount; }
    bool IsYieldPerfChecked() const { return mYieldPerfChecked; }
    const std::map<int, FavorLittleCoreThreadInfo>& GetFavorLittleTasks() const { return mFavorLittleTasks; }
    int GetPrimeTaskTid() const { return mPrimeTaskTid; }
    int GetUtilScale() const { return mUtilScale; }
    bool IsPipelineBoosted() const { return mPipelineBoosted; }

private:
    // Related (RT) key threads.
    void CheckRelatedThread(const IoctlDevice::RenderRt& rt);
    void UpdateRelatedThreadWindowInfo();
    RelatedThreadInfo& UpdateKeyThreadCandidate(int tid, const RelatedThreadInfo& info);
    void UpdateRelatedKeyThread();
    void AddOrUpdateKeyThread(int tid, const KeyThreadInfo& info, bool isNew);
    void DeleteLightestKeyThread();
    void UpdateKeyThread();

    // Highest (HT) key threads, averages and wake-up relations.
    void CheckHighestThread(const IoctlDevice::RenderHt& ht, const IoctlDevice::RenderRt& rt);
    void SortMap();
    void AddHtKeyThread(int tid, int32_t count, int32_t util);
    void CheckAvgHighestThread(const IoctlDevice::RenderHt& ht);
    void UpdateHighestKeyFavorLittleThread();
    void UpdateWakeUpRelations();

    // The super thread.
    bool CheckSuperInGame(int& trackTid);
    void AddTopThreadToGroup();
    void UpdateTopThreadInfoInGame();
    bool TopThreadSuperDetect(int& trackTid, int window);
    void CloseSuperWindow();

    // Yield thread, favor-little-core tasks and pipeline tasks.
    void CheckYieldThread();
    void UpdateYieldThread();
    void RecordFrameLength(int frameLenUs);
    void YieldPerfDetect();
    void StopYieldThread();
    void ClearYieldState();
    int ReadYieldTime(int tid);
    void ReleaseYieldThread();
    void CheckFavorLittleCoreTask(const IoctlDevice::RenderRt& rt);
    void RemoveFavorLittleCoreTask();
    void AddFavorLittleCoreTask();
    void UpdateFavorLittleCoreTask();
    void CheckPipelineTask();
    void PipelinePrimeTaskUpdate();

    bool IsRenderOrSuper(int tid) const { return tid == mRenderTid || tid == mSuperTid; }
    // Removes the VIP state of a thread other than the render thread.
    void DropVip(int tid) const;

    const Tunable& mTunable;
    DeviceController& mDeviceController;
    ThreadManager& mThreadManager;

    int mRenderTid;
    int mSuperTid = 0;
    bool mRtgEdActive = false;
    bool mYieldDetectOn = false;

    int32_t mRtFrameCount = 0;
    int32_t mRtWindowCount = 0;
    int32_t mSuperFrameCount = 0;
    int32_t mSuperRenderUtil = 0;
    int32_t mWakeUpFrameCount = 0;
    int32_t mPrimeTaskCount = 0;
    int32_t mHtFrameCount = 0;
    int32_t mFavorLittleFrameCount = 0;

    IoctlDevice::RenderRt mRenderRt;
    IoctlDevice::RenderHt mRenderHt;
    IoctlDevice::PipelineTasks mPipelineTasks;
    bool mPipelineBoosted = false;

    // RT key threads.
    std::map<int, RelatedThreadInfo> mRelatedThreads;  // current window
    std::map<int, RelatedThreadInfo> mKeyCandidates;   // current update period
    std::map<int, KeyThreadInfo> mKeyThreads;

    // HT key threads and the super thread.
    std::map<int, HighestThreadInfo> mHighestThreads;  // current HT window
    std::map<int, HighestKeyThreadInfo> mHtKeyThreads;
    std::map<int, HighestThreadInfo> mAvgHighestThreads;
    // The last highest-thread snapshots: a ring, the oldest at mHtHistoryHead once full.
    std::array<IoctlDevice::RenderHt, HT_HISTORY_LEN> mHtHistory{};
    size_t mHtHistoryHead = 0;
    size_t mHtHistoryCount = 0;
    std::map<int, TopThreadInfoInGame> mTopThreads;
    std::map<int, int32_t> mWakeUpRelations;
    // Busiest threads capped to E_IDX_MAX_UTIL; lifted by Reset.
    std::set<int> mCappedThreads;

    // Favor-little-core tasks and pipeline tasks.
    std::map<int, FavorLittleCoreThreadInfo> mFavorLittleAddCandidates;
    std::map<int, FavorLittleCoreThreadInfo> mFavorLittleRemoveCandidates;
    std::map<int, FavorLittleCoreThreadInfo> mFavorLittleTasks;
    int mPrimeTaskTid = 0;
    int32_t mUtilScale = 120;
    std::map<int, HighestThreadInfo> mPrimeCandidates;
    std::map<int, HighestThreadInfo> mPrimeHistory;
    // Kept by each detector rather than by the process, so that schedulers of
    // several games neither race on them nor clear each other's pipeline.
    int32_t mPipelineSkipCount = 0;
    bool mPipelineCpusSet = false;
    int mLastPrimeTask = 0;

    // Yield thread.
    int mYieldTid = 0;
    int32_t mYieldTimeUs = 0;
    int32_t mHeavyYieldFrames = 0;
    int32_t mYieldCheckFrames = 0;
    int32_t mLastYieldTime = 0;
    int32_t mPerfCheckFrames = 0;
    int32_t mPerfBaselineUs = 0;
    bool mYieldPerfChecked = false;
    int32_t mYieldDropCount = 0;
    std::unique_ptr<SchedStatCollector> mYieldStat;
    StatBuffer<int> mFrameStats{FRAME_STATS_LEN};
};
