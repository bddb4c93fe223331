/*
 * Runs three background threads for the scheduler: a CPU frame monitor, a GPU frame monitor and a
 * listener for kernel CPU hotplug messages. Each monitor sleeps to a deadline counted from the
 * frame start; if no new frame has been flagged by then, it boosts the CPU or checks the GPU under
 * mHostMutex and gets its next deadline from that step. The listener turns messages into a mask of
 * offline CPU domains. mCoreMutex guards the frame flags and mStopThreads, which ends all three
 * loops. Where both mutexes are needed, mHostMutex is taken first.
 */
#include <sched.h>
#include <sys/epoll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/game_scheduler_impl.h"
#include "platform/clock.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"
#include "platform/thread_signal.h"
#include "platform/trace.h"

namespace {

constexpr int kMonitorPriority = 2;
constexpr char kCpuDevPathPrefix[] = "DEVPATH=/devices/system/cpu/cpu";
constexpr char kActionPrefix[] = "ACTION=";
// A wake-up signal that arrives just before the thread enters its wait is lost;
// the stopper repeats it at this interval until the thread has left.
constexpr int64_t kUeventWakeRetryNs = 20 * platform::kNsPerMs;

bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// An epoll registration: what to call with the event bits.
struct UeventHandler {
    void (*handle)(uint32_t events, GameSchedulerImpl::UeventData& data);
    GameSchedulerImpl::UeventData* data;
};

}  // namespace

std::thread GameSchedulerImpl::StartThread(void (GameSchedulerImpl::*body)(), GameSchedulerImpl* core)
{
    try {
        return std::thread(body, core);
    } catch (...) {
        GS_LOG_ALWAYS(LOG_PRIO_ERROR, "thread constructor failed");
        abort();
    }
}

// ---- Frame monitor ---------------------------------------------------------

void GameSchedulerImpl::StartMonitorThread()
{
    if (!mMonitorThread.joinable()) {
        mMonitorThread = StartThread(&GameSchedulerImpl::MonitorThread, this);
    }
}

// Call it without holding mHostMutex: the monitor may be waiting for that mutex to handle a
// timeout, and the join would then never return. mStopThreads is shared, so the other two loops
// also end at their next check.
void GameSchedulerImpl::StopMonitorThread()
{
    if (!mMonitorThread.joinable()) {
        return;
    }
    {
        // Set under the mutex so that the change cannot fall between the monitor's test of the
        // flag and its wait, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mCoreMutex);
        mStopThreads = true;
    }
    mHostCond->NotifyOne();
    mMonitorThread.join();
}

// Takes mCoreMutex itself, so the caller must not hold it. That is why both monitors release it
// before they handle a timeout.
bool GameSchedulerImpl::StillProfiling()
{
    std::lock_guard<std::mutex> lock(mCoreMutex);
    return mProfilingActive && !mStopThreads;
}

// With no deadline, or with profiling off, a pass sleeps until notified; otherwise it sleeps up to
// the deadline. Waking early or with mCpuFrameFlag set arms the deadline again from mFrameStart. A
// deadline reached with no new frame goes to HandleFrameTimeOut, whose result becomes the next
// deadline.
void GameSchedulerImpl::MonitorThread()
{
    struct sched_param param {};
    param.sched_priority = kMonitorPriority;
    if (platform::sys::SchedSetScheduler(0, SCHED_FIFO, &param) != 0) {
        GS_LOGE(LOG_MOD_CORE, "MonitorThread FIFO failed");
    }
    GS_LOGI(LOG_MOD_CORE, "MonitorThread begin");

    int64_t deadline = kNoDeadline;
    std::unique_lock<std::mutex> lock(mCoreMutex);
    while (!mStopThreads) {
        if (deadline != kNoDeadline && mProfilingActive) {
            if (deadline > platform::MonotonicNs()) {
                mCpuMonitorWaitNs = deadline;
                mHostCond->WaitUntil(lock, deadline);
            }
            if (platform::MonotonicNs() >= deadline && !mCpuFrameFlag && mProfilingActive && !mStopThreads) {
                lock.unlock();
                const int boostDelayUs = mTunable.GetIntParameter(E_IDX_BOOST_DELAY);
                {
                    std::lock_guard<std::mutex> hostLock(*mHostMutex);
                    // A host call may have stopped profiling while this thread waited for it.
                    deadline = StillProfiling() ? HandleFrameTimeOut(boostDelayUs) : kNoDeadline;
                }
                lock.lock();
                // Skips the re-arming below, which would replace the deadline just returned and
                // clear a frame flag set during the handling.
                continue;
            }
        } else {
            mCpuMonitorWaitNs = kNoDeadline;
            mHostCond->Wait(lock);
        }
        deadline = CpuMonitorDeadline();
        mCpuFrameFlag = false;
    }
    lock.unlock();
    GS_LOGI(LOG_MOD_CORE, "MonitorThread Exit");
}

// Counts from the frame start, not from now. An allowed time of 15000 us, a margin of 1000 and a
// boost delay of 500 make the monitor fire 16500 us, or 16500000 ns, after mFrameStart.
int64_t GameSchedulerImpl::CpuMonitorDeadline() const
{
    const int64_t armUs = static_cast<int64_t>(mMonitorSnapshot.allowedTimeUs) + mMonitorSnapshot.marginUs +
                          mTunable.GetIntParameter(E_IDX_BOOST_DELAY);
    return mFrameStart + armUs * platform::kNsPerUs;
}

// Fires one millisecond early: a period of 16666 us and a boost delay of 1000 make 17666 us, less
// 1 ms, so 16666 us after mFrameStart.
int64_t GameSchedulerImpl::GpuMonitorDeadline() const
{
    const int64_t armUs = static_cast<int64_t>(mTunable.GetIntParameter(E_IDX_BOOST_DELAY)) + mMonitorSnapshot.periodUs;
    return mFrameStart + armUs * platform::kNsPerUs - platform::kNsPerMs;
}

// For a monitor asleep until 50 ms, a frame deadline of 40 ms needs a wake, while 50 or 60 ms does
// not.
bool GameSchedulerImpl::MonitorNeedsWake(int64_t waitNs, int64_t frameDeadlineNs)
{
    // A monitor that will wake earlier anyway re-arms from this frame then.
    return waitNs == kNoDeadline || frameDeadlineNs < waitNs;
}

// Runs on the CPU monitor with mHostMutex held and returns the absolute time of the next check.
int64_t GameSchedulerImpl::HandleFrameTimeOut(int boostDelayUs)
{
    // When the GPU is both boosted and flagged as bound, no CPU step is taken or counted; the
    // check comes round again after one full allowance measured from now.
    if (mGpuProfiler.GetGpuBoostFlag() && mGpuProfiler.GetGpuBoundFlag()) {
        const int64_t waitUs = static_cast<int64_t>(mAllowedTimeUs) + boostDelayUs + mMarginUs;
        return platform::MonotonicNs() + waitUs * platform::kNsPerUs;
    }
    // An equality, not a threshold: the count grows by one per step, so the threads are boosted at
    // one step and not again at each later one.
    if (mBoostedCount == mTunable.GetIntParameter(E_IDX_BOOST_THREAD_START)) {
        mDeviceController.BoostAllThreads();
    }
    GS_TRACE_INT("RaiseProfile_frame", mBoostedCount + 1);
    GS_LOGD(LOG_MOD_CORE, "HandleFrameTimeOut mBoostedCount=%d", mBoostedCount);
    mProfiler.RaiseProfile(mTrackedTid, mBoostConfig, mBoostedCount + 1);
    if (mTunable.GetBoolParameter(E_IDX_CGROUP_UCLAMP_CTL) && mThreadDetector) {
        mThreadDetector->pipelineTaskBoost(mBoostConfig.uclampValue);
    }
    if (mBoostConfig.cpuDomain != mCpuDomain) {
        mCpuDomain = mBoostConfig.cpuDomain;
        mThreadManager.SetRtgPreferCluster(mCpuDomain);
    }
    // Compares the count before the increment, so a limit of 3 would let three steps pass and
    // pause after the fourth.
    if (mBoostedCount++ >= MAX_BOOSTS_BEFORE_PAUSE) {
        PauseLocked();
        GS_LOGI(LOG_MOD_CORE, "Too long to wait for next frame, pause profiling.");
    }
    // This timeout is added unscaled, as nanoseconds, while the delays above are microseconds.
    return platform::MonotonicNs() + static_cast<int64_t>(mTunable.GetParameter(E_IDX_BOOST_TIMEOUT));
}

// ---- GPU frame monitor ----------------------------------------------------------
// Its checks run at their deadlines on the backend's clock, so a replay in
// virtual time decides the same way on every run.

void GameSchedulerImpl::StartGpuMonitorThread()
{
    if (!mGpuMonitorThread.joinable()) {
        mGpuMonitorThread = StartThread(&GameSchedulerImpl::GpuMonitorThread, this);
    }
}

void GameSchedulerImpl::StopGpuMonitorThread()
{
    if (!mGpuMonitorThread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mCoreMutex);
        mStopThreads = true;
    }
    mGpuCond.NotifyOne();
    GS_LOGI(LOG_MOD_CORE, "Gpu monitorThread Exit");
    mGpuMonitorThread.join();
}

// Waits the same way as MonitorThread, but on mGpuCond and mGpuFrameFlag. After a check the next
// deadline is none if there is nothing to control, the boost timeout if the GPU is boosted, and
// one period otherwise.
void GameSchedulerImpl::GpuMonitorThread()
{
    struct sched_param param {};
    param.sched_priority = kMonitorPriority;
    if (platform::sys::SchedSetScheduler(0, SCHED_FIFO, &param) != 0) {
        GS_LOGE(LOG_MOD_CORE, "Gpu monitorThread FIFO failed");
    }
    int64_t deadline = kNoDeadline;
    std::unique_lock<std::mutex> lock(mCoreMutex);
    while (!mStopThreads) {
        if (deadline != kNoDeadline && mProfilingActive) {
            if (deadline > platform::MonotonicNs()) {
                mGpuMonitorWaitNs = deadline;
                mGpuCond.WaitUntil(lock, deadline);
            }
            if (platform::MonotonicNs() >= deadline && !mGpuFrameFlag && mProfilingActive && !mStopThreads) {
                lock.unlock();
                {
                    std::lock_guard<std::mutex> hostLock(*mHostMutex);
                    // GPU control switched off since the frame began: nothing to raise.
                    if (!StillProfiling() || !mGpuProfiler.GpuAiEnable() ||
                        mGpuProfiler.CheckGpuBound(mGpuData, mGpuBoostData, mPeriodUs, mGpuBoostedCount) < 0) {
                        deadline = kNoDeadline;
                    } else if (mGpuProfiler.GetGpuBoostFlag()) {
                        if (mGpuBoostedCount >= MAX_GPU_BOOSTS_BEFORE_PAUSE) {
                            PauseLocked();
                            GS_LOGI(LOG_MOD_CORE, "Too long to wait for next frame, pause gpu profiling.");
                        }
                        deadline = platform::MonotonicNs() +
                                   static_cast<int64_t>(mTunable.GetParameter(E_IDX_GPU_BOOST_TIMEOUT));
                    } else {
                        deadline = platform::MonotonicNs() + static_cast<int64_t>(mPeriodUs) * platform::kNsPerUs;
                    }
                }
                lock.lock();
                continue;
            }
        } else {
            mGpuMonitorWaitNs = kNoDeadline;
            mGpuCond.Wait(lock);
        }
        deadline = GpuMonitorDeadline();
        mGpuFrameFlag = false;
    }
}

// ---- Uevent thread -----------------------------------------------------------

void GameSchedulerImpl::SignalHandler(int sig)
{
    (void)sig;
}

void GameSchedulerImpl::StartUeventThread()
{
    if (mUeventThread.joinable()) {
        return;
    }
    {
        // Cleared before the thread exists. A value left from an earlier run would make
        // StopUeventThread skip its signals and join a thread still blocked in its wait.
        std::lock_guard<std::mutex> lock(mCoreMutex);
        mUeventThreadDone = false;
    }
    mUeventThread = StartThread(&GameSchedulerImpl::UeventThread, this);
}

// The listener blocks in epoll with no time limit, so a notification cannot reach it and a signal
// has to break the wait. Each WaitUntil releases mCoreMutex, which lets the thread test
// mStopThreads and set mUeventThreadDone.
void GameSchedulerImpl::StopUeventThread()
{
    if (!mUeventThread.joinable()) {
        return;
    }
    GS_LOGI(LOG_MOD_CORE, "kill uevent thread");
    std::unique_lock<std::mutex> lock(mCoreMutex);
    mStopThreads = true;
    while (!mUeventThreadDone) {
        platform::SignalThread(mUeventThread.native_handle(), WAKE_SIGNAL);
        mUeventDoneCond.WaitUntil(lock, platform::MonotonicNs() + kUeventWakeRetryNs);
    }
    lock.unlock();
    mUeventThread.join();
    GS_LOGI(LOG_MOD_CORE, "after join");
}

void GameSchedulerImpl::UeventThread()
{
    platform::InstallWakeSignal(WAKE_SIGNAL, &GameSchedulerImpl::SignalHandler);
    const int socketFd = platform::sys::UeventOpenSocket(UEVENT_SOCKET_BUF, true);
    if (socketFd < 0) {
        const int err = errno;
        GS_LOGE(LOG_MOD_CORE, "UeventThread run failed due to socket_fd open fail! errno=%d (%s) \n", err,
                strerror(err));
    } else {
        GS_LOGI(LOG_MOD_CORE, "UeventThread begin!");
        platform::SetCloseOnExecNonBlock(socketFd);
        const int epollFd = platform::sys::EpollCreate(UEVENT_MAX_EVENTS);
        if (epollFd < 0) {
            const int err = errno;
            GS_LOGE(LOG_MOD_CORE, "Cpu hotplug epoll_create failed; errno = %d (%s) \n", err, strerror(err));
            platform::sys::Close(socketFd);
        } else {
            // Both objects live on this stack and epoll keeps the address of handler, so they must
            // stay in scope until UeventThreadImpl returns.
            UeventData data{socketFd, this};
            UeventHandler handler{&GameSchedulerImpl::HandleUevent, &data};
            struct epoll_event ev {};
            ev.events = EPOLLIN;
            ev.data.ptr = &handler;
            if (platform::sys::EpollCtl(epollFd, EPOLL_CTL_ADD, socketFd, &ev) != 0) {
                const int err = errno;
                GS_LOGE(LOG_MOD_CORE, "Cpu hotplug epoll_ctl failed; errno = %d (%s) \n", err, strerror(err));
            } else {
                UeventThreadImpl(epollFd, data);
                GS_LOGI(LOG_MOD_CORE, "UeventThread Exit");
            }
            platform::sys::Close(epollFd);
            platform::sys::Close(socketFd);
        }
    }
    // Reached on failed set-up as well; without it StopUeventThread would go on signalling for
    // ever.
    std::lock_guard<std::mutex> lock(mCoreMutex);
    mUeventThreadDone = true;
    mUeventDoneCond.NotifyAll();
}

void GameSchedulerImpl::UeventThreadImpl(int epollFd, UeventData& data)
{
    (void)data;
    struct epoll_event events[UEVENT_MAX_EVENTS];
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mCoreMutex);
            if (mStopThreads) {
                break;
            }
        }
        // The timeout of -1 waits for an event or a signal. The wake signal shows up as EINTR,
        // which leads back to the test of mStopThreads.
        const int n = platform::sys::EpollWait(epollFd, events, UEVENT_MAX_EVENTS, -1);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            GS_LOGE(LOG_MOD_CORE, "Cpu hotplug epoll_wait failed; errno = %d (%s) \n", err, strerror(err));
            break;
        }
        for (int i = 0; i < n; ++i) {
            const auto* handler = static_cast<const UeventHandler*>(events[i].data.ptr);
            if (handler != nullptr && handler->handle != nullptr) {
                handler->handle(events[i].events, *handler->data);
            }
        }
    }
}

// A message is a run of NUL-terminated strings. ACTION=offline followed by
// DEVPATH=/devices/system/cpu/cpu4 gives action "offline" and CPU 4. The walk ends at the CPU
// path, so an action placed after it would not be seen.
void GameSchedulerImpl::HandleUevent(uint32_t events, UeventData& data)
{
    (void)events;
    // The two spare bytes hold the terminators, so strlen stops inside the buffer even when a
    // message fills all UEVENT_MSG_LEN bytes.
    char msg[UEVENT_MSG_LEN + 2];
    const ssize_t n = platform::sys::UeventKernelMulticastRecv(data.socketFd, msg, UEVENT_MSG_LEN);
    if (n < 1 || n > UEVENT_MSG_LEN) {
        return;
    }
    msg[n] = '\0';
    msg[n + 1] = '\0';
    UeventInfo info;
    const char* end = msg + n;
    for (const char* p = msg; p < end; p += strlen(p) + 1) {
        if (StartsWith(p, kActionPrefix)) {
            info.action = p + strlen(kActionPrefix);
        } else if (StartsWith(p, kCpuDevPathPrefix)) {
            info.cpu = atoi(p + strlen(kCpuDevPathPrefix));
            data.core->SetOfflineState(info);
            return;
        }
    }
    info.cpu = -1;
    data.core->SetOfflineState(info);
}

// Each domain above 0 is represented by its first CPU and owns bit d - 1. With domains 1 and 2
// offline the mask is 3; domain 1 coming back leaves 2 and the state unchanged, and domain 2
// coming back clears the mask and sets CPU_STATE_ONLINE.
void GameSchedulerImpl::SetOfflineState(const UeventInfo& info)
{
    std::lock_guard<std::mutex> lock(*mHostMutex);
    const char* action = info.action.c_str();
    const int domains = static_cast<int>(Platform::mCpuDomains.size());
    const bool offline = StartsWith(action, "offline");
    const bool online = StartsWith(action, "online");
    if (!offline && !(online && mOfflineMask != 0)) {
        return;
    }
    for (int d = 1; d < domains; ++d) {
        const auto& cpus = Platform::mCpuDomains[static_cast<size_t>(d)].cpuIds;
        if (cpus.empty() || cpus[0] != info.cpu) {
            continue;
        }
        if (offline) {
            mCpuState = CPU_STATE_WENT_OFFLINE;
            mOfflineMask |= 1u << (d - 1);
            GS_LOGI(LOG_MOD_CORE, "Cpu (ind[%d],domain[%d]) is %s! cpu offline mask = %d", info.cpu, d, action,
                    static_cast<int>(mOfflineMask));
        } else {
            mOfflineMask &= ~(1u << (d - 1));
            GS_LOGI(LOG_MOD_CORE, "Cpu (ind[%d],domain[%d]) is %s! cpu offline mask = %d", info.cpu, d, action,
                    static_cast<int>(mOfflineMask));
            if (mOfflineMask == 0) {
                mCpuState = CPU_STATE_ONLINE;
                GS_LOGI(LOG_MOD_CORE, "All the cpus are onlined, VEZerav is waking up!");
            }
        }
    }
}

// Asks the device for each domain above 0 instead of waiting for events, using the same bits as
// SetOfflineState. It takes no lock, so the caller should hold mHostMutex, under which
// SetOfflineState writes these fields.
void GameSchedulerImpl::UpdateOfflineInfo()
{
    GS_LOGI(LOG_MOD_CORE, "Update cpu status");
    mCpuState = CPU_STATE_ONLINE;
    const int domains = static_cast<int>(Platform::mCpuDomains.size());
    for (int d = 1; d < domains; ++d) {
        const int r = mDeviceController.GetCpuOnline(d);
        GS_LOGI(LOG_MOD_CORE, "Get cpu online return %d\n", r);
        if (r == 1) {
            mOfflineMask &= ~(1u << (d - 1));
            GS_LOGI(LOG_MOD_CORE, "Domain (%d) is online", d);
        } else if (r == 0) {
            mOfflineMask |= 1u << (d - 1);
            mCpuState = CPU_STATE_OFFLINE_POLLING;
            GS_LOGI(LOG_MOD_CORE, "Domain (%d) is offline, mOfflineMask = %d", d, static_cast<int>(mOfflineMask));
        } else {
            // Any other result ends the scan: this domain and the later ones keep their old bits.
            GS_LOGE(LOG_MOD_CORE, "CPU online file is Abnormal! Suppose cpu online");
            break;
        }
    }
    GS_LOGI(LOG_MOD_CORE, "Now cpu state = %d", mCpuState);
}
