// Finds the game's key threads from the kernel's related-thread and
// highest-thread snapshots and hands them to the thread manager.
#pragma once

#include "device/ioctl_device.h"

class DeviceController;
class ThreadManager;
class Tunable;

class ThreadDetectorRelatedCheck {
public:
    ThreadDetectorRelatedCheck(int renderTid, Tunable& tunable, DeviceController& device, ThreadManager& threadManager);
    virtual ~ThreadDetectorRelatedCheck();

    ThreadDetectorRelatedCheck(const ThreadDetectorRelatedCheck&) = delete;
    ThreadDetectorRelatedCheck& operator=(const ThreadDetectorRelatedCheck&) = delete;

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

private:
    int mRenderTid;
    Tunable& mTunable;
    DeviceController& mDevice;
    ThreadManager& mThreadManager;
    IoctlDevice::RenderRt mRenderRt{};
    IoctlDevice::RenderHt mRenderHt{};
    IoctlDevice::PipelineTasks mPipelineTasks{};
};
