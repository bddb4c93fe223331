// The single place that changes how individual game threads are scheduled:
// VIP state, the related-thread group and its preferred cluster, the
// favor-little flag and real-time policy. Every change is remembered so that
// it can be undone; the device controller does the actual work.
#pragma once

#include <map>
#include <vector>

#include "device/device_controller.h"

class Platform;
class Tunable;

class ThreadManager {
public:
    // Groups of the kernel's related-thread-group scheduler.
    static constexpr int RTG_GROUP_ALTERNATIVE = 3;
    static constexpr int RTG_GROUP_RELATED = 4;

    ThreadManager(Platform& platform, Tunable& tunable, DeviceController& deviceController);
    virtual ~ThreadManager();

    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // VIP state: a VIP node with VIP support, otherwise the strongest nice value.
    int AddVipThread(int tid, DeviceController::ThreadPrioDef prio);
    int DelVipThread(int tid);
    int DelVipThreadImpl(int tid);
    void ResetVipThread();

    // Related-thread group.
    int AddRelateThread(int tid, int group);
    int DelRelateThread(int tid);
    void ResetRelateThread();
    int SetAllRelatedTaskGroup();
    int SetRtgPreferCluster(int domain);
    int SetCpuDomain(int tid, int domain);
    int ResetCpuDomain(int tid);

    // Favor little cores.
    int SetTidFavorLittleCore(int tid);
    int ResetTidFavorLittleCore(int tid);
    void ResetFavorLittleCore();

    // Real-time policy with the previous priority saved.
    int BackUpThreadScheduler(int tid, int prio);
    int RestoreThreadScheduler(int tid);
    void ResetThreadPriority();

    void CommonReset();

    // List helpers: 1 when the list changed, else 0.
    static int AddThread(int tid, std::vector<int>& list);
    static int DelThread(int tid, std::vector<int>& list);
    static int AddThread(int tid, std::map<int, int>& map);
    static int DelThread(int tid, std::map<int, int>& map, int& value);

    // What is held, for status reports and tests.
    const std::vector<int>& GetVipThreads() const { return mVipThreads; }
    const std::vector<int>& GetRelatedThreads() const { return mRelatedThreads; }
    const std::vector<int>& GetFavorLittleThreads() const { return mFavorLittleThreads; }
    const std::map<int, int>& GetSchedBackup() const { return mSchedBackup; }
    int GetPreferCluster() const { return mPreferCluster; }
    bool SupportVip() const { return mSupportVip; }

private:
    // Nice value of a thread; logs the failure whatever the log level.
    static int SetNice(int tid, int nice);
    // Back to no VIP state by the mechanism of this instance; a failure is
    // kept and tried again at the next reset.
    void UndoVip(int tid);
    void RetryFailedVipUndos();

    Tunable& mTunable;
    Platform& mPlatform;
    DeviceController& mDeviceController;
    bool mSupportVip;
    int mPreferCluster = -1;
    std::map<int, int> mSchedBackup;
    std::vector<int> mRelatedThreads;
    std::vector<int> mVipThreads;
    std::vector<int> mFavorLittleThreads;
    std::vector<int> mFailedVipUndos;
};
