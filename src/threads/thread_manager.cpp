#include "threads/thread_manager.h"

// No thread is placed yet, so there is nothing to apply or undo.

ThreadManager::ThreadManager(Platform& platform, Tunable& tunable, DeviceController& device)
    : mPlatform(platform), mTunable(tunable), mDevice(device)
{
}

ThreadManager::~ThreadManager()
{
    CommonReset();
}

void ThreadManager::CommonReset() {}

int ThreadManager::SetAllRelatedTaskGroup()
{
    return 0;
}

int ThreadManager::SetRtgPreferCluster(int domain)
{
    (void)domain;
    return 0;
}

int ThreadManager::SetCpuDomain(int tid, int domain)
{
    (void)tid;
    (void)domain;
    return 0;
}

int ThreadManager::ResetCpuDomain(int tid)
{
    (void)tid;
    return 0;
}
