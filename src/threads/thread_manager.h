// Applies and undoes the per-thread settings of the game's key threads: VIP
// priority, the related-thread scheduling group and its preferred cluster.
#pragma once

class DeviceController;
class Platform;
class Tunable;

class ThreadManager {
public:
    ThreadManager(Platform& platform, Tunable& tunable, DeviceController& device);
    virtual ~ThreadManager();

    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    void CommonReset();
    int SetAllRelatedTaskGroup();
    int SetRtgPreferCluster(int domain);
    int SetCpuDomain(int tid, int domain);
    int ResetCpuDomain(int tid);

private:
    Platform& mPlatform;
    Tunable& mTunable;
    DeviceController& mDevice;
};
