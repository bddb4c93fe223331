#include "threads/thread_detector_related_check.h"

// No snapshot is requested yet: no key thread is ever found and the buffers stay zero.

ThreadDetectorRelatedCheck::ThreadDetectorRelatedCheck(int renderTid, Tunable& tunable, DeviceController& device,
                                                       ThreadManager& threadManager)
    : mRenderTid(renderTid), mTunable(tunable), mDevice(device), mThreadManager(threadManager)
{
}

ThreadDetectorRelatedCheck::~ThreadDetectorRelatedCheck() = default;

bool ThreadDetectorRelatedCheck::Observe(int frameLenUs, int cpuDomain, int& trackTid)
{
    (void)frameLenUs;
    (void)cpuDomain;
    (void)trackTid;
    return false;
}

bool ThreadDetectorRelatedCheck::UpdateRelatedThread()
{
    return false;
}

bool ThreadDetectorRelatedCheck::UpdateHighestRelatedThread(int boostedCount)
{
    (void)boostedCount;
    return false;
}

int ThreadDetectorRelatedCheck::GetMostRelatedThread()
{
    return 0;
}

void ThreadDetectorRelatedCheck::pipelineTaskBoost(int level)
{
    (void)level;
}

void ThreadDetectorRelatedCheck::pipelineTaskBoostReset() {}

void ThreadDetectorRelatedCheck::SetRenderTid(int tid)
{
    mRenderTid = tid;
}

void ThreadDetectorRelatedCheck::PreReset() {}

int ThreadDetectorRelatedCheck::GetRelatedKeyThreadNum()
{
    return 0;
}

int ThreadDetectorRelatedCheck::GetKeyThreadNum()
{
    return 0;
}

void ThreadDetectorRelatedCheck::Reset() {}

void ThreadDetectorRelatedCheck::NotifyBoostDomain(int domain)
{
    (void)domain;
}

void ThreadDetectorRelatedCheck::NotifyCpuDomain(int domain)
{
    (void)domain;
}

void ThreadDetectorRelatedCheck::ResetSuper() {}

int ThreadDetectorRelatedCheck::GetYieldInfo(int tid)
{
    (void)tid;
    return 0;
}

IoctlDevice::RenderHt& ThreadDetectorRelatedCheck::GetRenderHt()
{
    return mRenderHt;
}

IoctlDevice::RenderRt& ThreadDetectorRelatedCheck::GetRenderRt()
{
    return mRenderRt;
}

IoctlDevice::PipelineTasks& ThreadDetectorRelatedCheck::GetPipelineTasks()
{
    return mPipelineTasks;
}
