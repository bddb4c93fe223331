// Placement of individual threads: render-thread registration, the
// related-thread group and its cgroups, clamps, VIP, scheduling class,
// affinity and the scheduling penalty.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"
#include "platform/trace.h"

namespace {

// Changes scheduling settings of single threads through system calls, ioctls and cgroup nodes.
// SetGamePid fixes which process counts as the game, and most methods that place a thread first
// ask IsGameThread, which checks the tid against it. InitRenderPid sets mRenderTid, which the
// related-thread queries require and DestroyRelatedThread clears again. Moves between cgroups are
// noted in mCgroupMoves before the write, so that RtgBindingCpusReset can take them back. Node
// values changed with WriteKeepingFirst are put back with RestoreFirst.
constexpr unsigned kRtgEdGroup = 4;
// As a bit mask -1 would select every CPU, so code that reads the tunable must compare with this
// value before it looks at single bits.
constexpr int kRtgBindingOff = -1;
constexpr int kMaxAffinityCpus = 1024;
// The two keep flags make sched_setattr leave the thread's policy and priority alone, so callers
// may pass a struct in which those fields are zero. The bits add up as 0x08 + 0x10 + 0x20 + 0x40 =
// 0x78.
constexpr uint64_t kUclampFlags = platform::kSchedFlagKeepPolicy | platform::kSchedFlagKeepParams |
                                  platform::kSchedFlagUtilClampMin | platform::kSchedFlagUtilClampMax;
static_assert(kUclampFlags == 0x78, "keep policy and parameters, set both clamps");
static_assert(sizeof(cpu_set_t) == 128, "the kernel's CPU set is 128 bytes");

}  // namespace

// ---- Render thread and related threads ----

void DeviceController::SetGamePid(int pid)
{
    // The pid and both caches change under one lock; otherwise an answer found for the previous
    // game could be given for the new one.
    std::lock_guard<std::mutex> lock(mGameThreadsMutex);
    mGamePid = pid;
    mGameThreads.clear();
    mStrangerThreads.clear();
}

// Decides whether a tid may be placed. Tid 0 is refused because the scheduler calls take it to
// mean the caller itself. While no game is set, every positive tid passes. Only positive answers
// are cached: a stranger is checked again on each call, and mStrangerThreads just limits the log
// to one line per tid.
bool DeviceController::IsGameThread(int tid) const
{
    if (tid < 1) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mGameThreadsMutex);
    if (mGamePid < 1 || mGameThreads.count(tid) != 0) {
        return true;
    }
    if (!platform::sys::IsThreadOf(mGamePid, tid)) {
        if (mStrangerThreads.insert(tid).second) {
            GS_LOGE(LOG_MOD_DEVICE, "Tid %d is not a thread of the game %d, never placed", tid, mGamePid);
        }
        // Refused threads look like vanished ones to callers that read errno. It is set after the
        // log call, which could overwrite it.
        errno = ESRCH;
        return false;
    }
    mGameThreads.insert(tid);
    return true;
}

int DeviceController::InitRenderPid(int tid)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    // Registering the same thread again must not tear down its group, so this test comes before
    // the destroy.
    if (tid == mRenderTid) {
        return 0;
    }
    // The old group goes first. If the ioctl below then fails, mRenderTid stays 0 and the
    // related-thread queries return -1 until a later registration succeeds.
    DestroyRelatedThread();
    IoctlDevice::RenderInitParas paras{};
    paras.renderTid = tid;
    paras.force = 0;
    if (mIoctlDevice.InitRenderPid(paras) != 0) {
        return -1;
    }
    mRenderTid = tid;
    {
        // The lock covers only the resolvers, as ChangePolicyRenderTidLocked demands, and is not
        // held during the ioctls above.
        std::lock_guard<std::mutex> lock(mMutex);
        ChangePolicyRenderTidLocked(tid);
    }
    GS_LOGI(LOG_MOD_DEVICE, "InitRenderPid[%d] SUCC!!!!!", tid);
    return 0;
}

// Clears mRenderTid whether or not the kernel call worked. ESRCH means that the thread is gone, so
// nothing is left to retry; after any other error the tid is remembered once for
// RetryFailedDestroys.
void DeviceController::DestroyRelatedThread()
{
    if (mRenderTid > 0 && mIoctlDevice.DestroyRelatedThread(mRenderTid) != 0 && errno != ESRCH) {
        // The kernel still tracks it; the next reset tries again.
        if (std::find(mFailedDestroys.begin(), mFailedDestroys.end(), mRenderTid) == mFailedDestroys.end()) {
            mFailedDestroys.push_back(mRenderTid);
        }
    }
    mRenderTid = 0;
}

void DeviceController::RetryFailedDestroys()
{
    for (auto it = mFailedDestroys.begin(); it != mFailedDestroys.end();) {
        // The order of the tests matters. A tid that has become the render thread again is taken
        // off the list before the ioctl is reached, which would otherwise destroy the group in
        // use.
        if (*it == mRenderTid || mIoctlDevice.DestroyRelatedThread(*it) == 0 || errno == ESRCH) {
            it = mFailedDestroys.erase(it);
        } else {
            ++it;
        }
    }
}

// Needs a render thread set by InitRenderPid; without one it returns -1 and leaves rt untouched.
int DeviceController::GetRelatedThread(IoctlDevice::RenderRt& rt) const
{
    if (mRenderTid < 1) {
        return -1;
    }
    GS_TRACE_SCOPE("GetRelatedThread");
    return mIoctlDevice.GetRelatedThread(rt);
}

int DeviceController::GetHighestRelatedThread(IoctlDevice::RenderHt& ht) const
{
    if (mRenderTid < 1) {
        return -1;
    }
    GS_TRACE_SCOPE("GetHighestRelatedThread");
    return mIoctlDevice.GetHighestRelatedThread(ht);
}

void DeviceController::SetSuperTid(int tid)
{
    mSuperTid = tid;
}

// ---- Related-thread group and per-task frequency ----

int DeviceController::SetRtgTaskGroup(int tid, int group)
{
    // A thread is moved first to the cpu control group and then to the cpuset, and a failure in
    // the first step skips the second. The group number appears only in the log.
    if (!IsGameThread(tid)) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // When a policy already chooses this thread's CPUs, the move is skipped and reported as
        // success. The lock is released before the nodes are written.
        if (PolicyOwnsPlacementLocked(tid)) {
            return 0;
        }
    }
    GS_TRACE_INT("SetUclampTaskGroup", tid);
    GS_LOGD(LOG_MOD_DEVICE, "SetUclampTaskGroup tid %d group %d", tid, group);
    if (mFdDevice.IsConfigured(FdDevice::DEV_CPU_CTL_TASKS)) {
        // The move is noted before the write, because afterwards the thread would already be in
        // the new group and its origin could no longer be read. If noting fails, the thread is not
        // moved.
        if (!mCgroupMoves.Note(mGamePid, tid, false, CgroupMoves::Hierarchy::CpuCtl) ||
            mFdDevice.Write(FdDevice::DEV_CPU_CTL_TASKS, std::to_string(tid)) != 0) {
            return -1;
        }
    }
    GS_LOGI(LOG_MOD_DEVICE, "SetCpuSetTaskGroup tid %d", tid);
    // Turning the binding off skips only the cpuset; the cpu control move above has already been
    // made.
    if (mTunable.GetIntParameter(E_IDX_CPU_RTG_BINDING) == kRtgBindingOff ||
        !mFdDevice.IsConfigured(FdDevice::DEV_CPU_SET_TASKS)) {
        return 0;
    }
    if (!mCgroupMoves.Note(mGamePid, tid, false, CgroupMoves::Hierarchy::Cpuset) ||
        mFdDevice.Write(FdDevice::DEV_CPU_SET_TASKS, std::to_string(tid)) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "FAIL SetCpuSetTaskGroup tid %d group %d", tid, group);
        return -1;
    }
    return 0;
}

int DeviceController::ResetRtgTaskGroup(int tid) const
{
    if (mRtgSupported) {
        GS_LOGI(LOG_MOD_DEVICE, "ResetRtgTaskGroup nothing to do tid %d", tid);
    }
    return 0;
}

int DeviceController::SetRtgCpuDomain(int domain, unsigned group)
{
    if (!mRtgSupported) {
        return 0;
    }
    if (domain == -1) {
        GS_LOGI(LOG_MOD_DEVICE, "SetRtgCpuDomain domain out of rtgRelatedGroup, grpupId = %d->%d", -1,
                static_cast<int>(group));
    }
    GS_TRACE_INT("SetPreferCluster", domain);
    GS_LOGI(LOG_MOD_DEVICE, "SetRtgCpuDomain nothing to do domain %d group %u", domain, group);
    return 0;
}

int DeviceController::SetRtgEdParams(bool enable)
{
    // A request for the state already recorded ends here without an ioctl.
    if (!mRtgSupported || enable == mRtgEdEnabled) {
        return 0;
    }
    mRtgEdEnabled = enable;
    GS_LOGI(LOG_MOD_DEVICE, "SetRtgEdParams, enable = %d", enable ? 1 : 0);
    // The configured time is read only for enabling; disabling sends 0.
    unsigned timeNs = enable ? static_cast<unsigned>(mTunable.GetIntParameter(E_IDX_RTG_ED_TIME)) : 0u;
    return mIoctlDevice.SetRtgEdParams(kRtgEdGroup, enable, timeNs);
}

int DeviceController::ResetTaskFreqWithTid(int tid)
{
    if (!mRtgSupported) {
        return 0;
    }
    GS_LOGI(LOG_MOD_DEVICE, "ResetTaskFreqWithTid, tid = %d", tid);
    return mIoctlDevice.ResetTaskFreqWithTid(tid);
}

int DeviceController::ResetCpuFreqWithRTG(int tid)
{
    if (!mRtgSupported) {
        return 0;
    }
    GS_LOGI(LOG_MOD_DEVICE, "ResetCpuFreqWithRTG, tid = %d", tid);
    return mIoctlDevice.ResetCpuFreqWithRTG(tid);
}

int DeviceController::SetCpuFreqWithRTG(int tid, int freq)
{
    // The thread check comes before the support check, so a foreign tid gives -1 even on devices
    // where the call would do nothing.
    if (!IsGameThread(tid)) {
        return -1;
    }
    if (!mRtgSupported) {
        return 0;
    }
    GS_TRACE_INT("SetCpuFreqWithRTG", freq);
    return mIoctlDevice.SetCpuFreqWithRTG(tid, freq);
}

// A mask without any of CPUs 0 to 7 would give an empty list, which a cpuset
// refuses; nothing is written then and the group keeps its CPUs.
void DeviceController::RtgBindingCpus(int pid)
{
    (void)pid;
    const int mask = mTunable.GetIntParameter(E_IDX_CPU_RTG_BINDING);
    if (mask == kRtgBindingOff) {
        return;
    }
    std::string cpus;
    // Builds the list in the cpuset's text form: mask 0x70 has bits 4, 5 and 6 set and gives
    // "4,5,6". The comma goes before every entry but the first.
    for (int cpu = 0; cpu < 8; ++cpu) {
        if ((mask & (1 << cpu)) != 0) {
            if (!cpus.empty()) {
                cpus += ",";
            }
            cpus += std::to_string(cpu);
        }
    }
    if (cpus.empty()) {
        GS_LOGD(LOG_MOD_DEVICE, "RtgBindingCpus no cpu in mask %d", mask);
        return;
    }
    if (mFdDevice.IsConfigured(FdDevice::DEV_CPU_SET_CPUS) &&
        mFdDevice.WriteKeepingFirst(FdDevice::DEV_CPU_SET_CPUS, cpus) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "SetRtgBindingCpu %s", cpus.c_str());
    }
}

int DeviceController::SetRtgBindingCpus(const std::string& cpus)
{
    if (mFdDevice.IsConfigured(FdDevice::DEV_CPU_SET_CPUS) &&
        mFdDevice.WriteKeepingFirst(FdDevice::DEV_CPU_SET_CPUS, cpus) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "SetRtgBindingCpu %s", cpus.c_str());
        return -1;
    }
    return 0;
}

int DeviceController::ResetRtgBindingCpus()
{
    // The list the group had before the first change, rather than a fixed one.
    if (mFdDevice.IsConfigured(FdDevice::DEV_CPU_SET_CPUS) && mFdDevice.RestoreFirst(FdDevice::DEV_CPU_SET_CPUS) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "ResetRtgBindingCpus failed");
        return -1;
    }
    return 0;
}

// Undoes the CPU list and then the moves noted by SetRtgTaskGroup and ProcessAffinitySet. The
// result of the first step is ignored, so the moves are restored even if the list could not be.
void DeviceController::RtgBindingCpusReset()
{
    ResetRtgBindingCpus();
    mCgroupMoves.Restore();
}

// ---- Process groups and clamps ----

void DeviceController::ProcessAffinitySet(int pid)
{
    // Stored before the tunable is checked, because SetVipNode and ResetProcessVip need the pid
    // even when the process is not moved.
    mProcessPid = pid;
    if (!mTunable.GetBoolParameter(E_IDX_PROCESS_AFFINITY)) {
        return;
    }
    const std::string text = std::to_string(pid);
    if (mTunable.GetIntParameter(E_IDX_CPU_RTG_BINDING) != kRtgBindingOff &&
        mFdDevice.IsConfigured(FdDevice::DEV_CPU_SET_CGROUP_PROCS)) {
        // Where the kernel does not tell, the configured reset group is where the game goes back.
        std::string fallback;
        const FdInfo* reset = mFdDevice.GetDevice(FdDevice::DEV_CPU_RESET_CGROUP_PROCS);
        if (reset != nullptr && reset->path.rfind('/') != std::string::npos) {
            // Cutting at the last slash leaves the group's directory: "/a/b/procs" gives "/a/b".
            fallback = reset->path.substr(0, reset->path.rfind('/'));
        }
        // Without a note of the origin the process is not moved, and only a failed write is logged
        // here.
        if (mCgroupMoves.Note(pid, pid, true, CgroupMoves::Hierarchy::Cpuset, fallback) &&
            mFdDevice.Write(FdDevice::DEV_CPU_SET_CGROUP_PROCS, text) != 0) {
            GS_LOGE(LOG_MOD_DEVICE, "Set CpuSetCgroupProcs failed\n");
        }
    }
    // This move does not depend on the binding tunable and passes no fallback group.
    if (mFdDevice.IsConfigured(FdDevice::DEV_CPU_CTL_CGROUP_PROCS)) {
        if (mCgroupMoves.Note(pid, pid, true, CgroupMoves::Hierarchy::CpuCtl) &&
            mFdDevice.Write(FdDevice::DEV_CPU_CTL_CGROUP_PROCS, text) != 0) {
            GS_LOGE(LOG_MOD_DEVICE, "Set CpuCtlCgroupProcs failed\n");
        }
    }
}

// A negative limit leaves that clamp as it is. The minimum is written first; if it fails, the
// maximum is not tried, and if the maximum fails, the new minimum stays in force.
int DeviceController::SetCpuCtlUclamp(int min, int max)
{
    if (min >= 0 && mFdDevice.IsConfigured(FdDevice::DEV_CPU_CTL_UCLAMP_MIN) &&
        WriteKeepingFound(FdDevice::DEV_CPU_CTL_UCLAMP_MIN, std::to_string(min), mFoundUclampMin) != 0) {
        GS_LOG_REPEATED(mUclampFailures.Next(kUclampMinFail), LOG_MOD_DEVICE, LOG_PRIO_ERROR,
                        "SetCpuCtlUclamp min %d fail", min);
        return -1;
    }
    if (max >= 0 && mFdDevice.IsConfigured(FdDevice::DEV_CPU_CTL_UCLAMP_MAX) &&
        WriteKeepingFound(FdDevice::DEV_CPU_CTL_UCLAMP_MAX, std::to_string(max), mFoundUclampMax) != 0) {
        GS_LOG_REPEATED(mUclampFailures.Next(kUclampMaxFail), LOG_MOD_DEVICE, LOG_PRIO_ERROR,
                        "SetCpuCtlUclamp max %d fail", max);
        return -1;
    }
    // A full success clears the failure counts that the two log calls above draw on.
    mUclampFailures.Clear();
    GS_TRACE_INT("SetCpuCtlUclampMin", min);
    GS_TRACE_INT("SetCpuCtlUclampMax", max);
    GS_LOGD(LOG_MOD_DEVICE, "SetCpuCtlUclamp min %d max %d", min, max);
    return 0;
}

int DeviceController::SetTaskUClampMinMax(int tid, int min, int max)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    // With neither limit given there is nothing to change, so the system calls are skipped.
    if (min < 0 && max < 0) {
        return 0;
    }
    platform::SchedAttr attr{};
    // Both clamp flags are set below, so both values are sent each time. Reading the current ones
    // first lets a limit that was not given go back unchanged: min 200 with max -1 sends 200 and
    // the maximum just read.
    if (platform::sys::SchedGetAttr(tid, &attr, sizeof(attr), 0) != 0) {
        int err = errno;
        GS_LOG_ALWAYS(LOG_PRIO_ERROR, "sched_getattr errno = %d (%s) \n", err, std::strerror(err));
        return -1;
    }
    attr.size = sizeof(attr);
    attr.sched_flags = kUclampFlags;
    if (min >= 0) {
        attr.sched_util_min = static_cast<uint32_t>(min);
    }
    // A maximum of 0 counts as not given, while a minimum of 0 is applied.
    if (max >= 1) {
        attr.sched_util_max = static_cast<uint32_t>(max);
    }
    if (platform::sys::SchedSetAttr(tid, &attr, 0) != 0) {
        int err = errno;
        GS_LOG_ALWAYS(LOG_PRIO_ERROR, "sched_setattr errno = %d (%s) \n", err, std::strerror(err));
        return -1;
    }
    return 0;
}

int DeviceController::SetYieldThreadUtil(int tid, unsigned util)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    // On these two platforms the clamp goes through the ioctl device; elsewhere it is set with
    // sched_setattr.
    if (mPlatformName == "lahaina" || mPlatformName == "yupik") {
        return mIoctlDevice.SetYieldThreadUtil(tid, util);
    }
    return SetYieldThreadUtilSysCall(tid, util);
}

int DeviceController::SetYieldThreadUtilSysCall(int tid, unsigned util)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    platform::SchedAttr attr{};
    attr.size = sizeof(attr);
    attr.sched_flags = kUclampFlags;
    // Unlike SetTaskUClampMinMax this does not read the old values: the minimum always becomes 0
    // and util is the upper limit.
    attr.sched_util_min = 0;
    attr.sched_util_max = util;
    if (platform::sys::SchedSetAttr(tid, &attr, 0) != 0) {
        int err = errno;
        GS_LOGI(LOG_MOD_DEVICE, "sched_setattr(tid: %d, util: %d) errno = %d (%s) \n", tid, static_cast<int>(util),
                err, std::strerror(err));
        return -1;
    }
    return 0;
}

// ---- Priority, scheduling class, affinity ----

void DeviceController::ResetProcessVip()
{
    // SetVipNode keeps the game's main thread VIP through thread resets; a full
    // reset must not leave it behind once the game is paused or gone.
    if (mProcessPid > 0 && mIoctlDevice.SetVipNode(mProcessPid, VIP_PRIO_NONE) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "ResetProcessVip pid %d failed", mProcessPid);
    }
}

int DeviceController::SetVipNode(int tid, unsigned prio)
{
    // Thread resets pass priority 0 and would otherwise strip the main thread too. ResetProcessVip
    // gets past this rule by calling the ioctl device directly.
    if (prio == 0 && tid == mProcessPid) {
        return 0;  // the game's main thread keeps its VIP state
    }
    // Only granting VIP needs the ownership check, so the state can still be taken from a thread
    // that no longer passes it.
    if (prio != 0 && !IsGameThread(tid)) {
        return -1;
    }
    GS_TRACE_INT("SetVipNode", tid);
    int ret = mIoctlDevice.SetVipNode(tid, prio);
    if (ret != 0) {
        return ret;
    }
    GS_LOGD(LOG_MOD_DEVICE, "SetVipNode tid %d, prio %d", tid, static_cast<int>(prio));
    return 0;
}

int DeviceController::ChangeThreadScheduler(int tid, int policy, int prio) const
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    struct sched_param param {};
    // On Linux the priority must suit the class: 1 to 99 for SCHED_FIFO and SCHED_RR, 0 for
    // SCHED_OTHER. Other pairs are refused and end in the error below.
    param.sched_priority = prio;
    if (platform::sys::SchedSetScheduler(tid, policy, &param) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "Couldn't set tid = %d prio = %d to %d, %s", tid, prio, policy, std::strerror(err));
        return -1;
    }
    return 0;
}

int DeviceController::ChangeThreadToRealTime(int tid, int prio, int& oldNice) const
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    // Read before the switch and handed to the caller, who needs it later for
    // ChangeThreadToNormal. It is written even if the switch then fails.
    oldNice = platform::sys::GetPriority(PRIO_PROCESS, static_cast<id_t>(tid));
    struct sched_param param {};
    param.sched_priority = prio;
    if (platform::sys::SchedSetScheduler(tid, SCHED_FIFO, &param) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "Couldn't set tid = %d prio = %d to %d, %s", tid, prio, SCHED_FIFO,
                std::strerror(err));
        return -1;
    }
    GS_LOGI(LOG_MOD_DEVICE, "Set tid = %d to rt", tid);
    return 0;
}

// Takes a thread back from ChangeThreadToRealTime. There is no IsGameThread check here, so a
// thread can still be returned to normal after the game pid has changed.
int DeviceController::ChangeThreadToNormal(int tid, int nice) const
{
    struct sched_param param {};
    param.sched_priority = 0;
    if (platform::sys::SchedSetScheduler(tid, SCHED_OTHER, &param) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "Couldn't set tid = %d prio = %d to %d, %s", tid, 0, SCHED_OTHER,
                std::strerror(err));
        return -1;
    }
    // Nice values count only under the normal class, so this follows the switch. Its result is
    // ignored, and the method returns 0 even if the value was refused.
    platform::sys::SetPriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    GS_LOGI(LOG_MOD_DEVICE, "Restore set tid = %d, prio is %d", tid, nice);
    return 0;
}

int DeviceController::SetFavorLittleCore(int tid, bool enable)
{
    (void)tid;
    (void)enable;
    GS_LOGD(LOG_MOD_DEVICE, "SetLatencyGpu doesn't support Tunewise.");
    return -1;
}

int DeviceController::SetFavorCore(int tid, cpu_set_t cpus)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    if (platform::sys::SchedSetAffinity(tid, sizeof(cpus), &cpus) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "sched_setaffinity tid %d failed, errno = %d (%s)", tid, err, std::strerror(err));
        return -1;
    }
    return 0;
}

// Widens a thread to all configured CPUs instead of restoring an earlier set. With eight CPUs and
// a current set of 4 to 7, CPUs 0 to 3 are missing and the union written back is 0 to 7.
int DeviceController::ResetCpuAffinity(int tid) const
{
    cpu_set_t current;
    CPU_ZERO(&current);
    if (platform::sys::SchedGetAffinity(tid, sizeof(current), &current) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "sched_getaffinity tid %d failed, errno = %d (%s)", tid, err, std::strerror(err));
        return -1;
    }
    long nprocs = platform::sys::NprocsConf();
    int limit = nprocs < 0 ? 0 : (nprocs > kMaxAffinityCpus ? kMaxAffinityCpus : static_cast<int>(nprocs));
    // Keeps every index in the loop inside the fixed-size cpu_set_t.
    if (limit > CPU_SETSIZE) {
        limit = CPU_SETSIZE;
    }
    cpu_set_t missing;
    CPU_ZERO(&missing);
    bool anyMissing = false;
    for (int n = 0; n < limit; ++n) {
        if (!CPU_ISSET(n, &current)) {
            CPU_SET(n, &missing);
            anyMissing = true;
            GS_LOGD(LOG_MOD_DEVICE, "sched_setaffinity tid %d CPU_SET %d", tid, n);
        }
    }
    // A thread that may already run everywhere needs no system call.
    if (!anyMissing) {
        return 0;
    }
    cpu_set_t all;
    CPU_OR(&all, &current, &missing);
    if (platform::sys::SchedSetAffinity(tid, sizeof(all), &all) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "sched_setaffinity tid %d failed, errno = %d (%s)", tid, err, std::strerror(err));
        return -1;
    }
    return 0;
}

// ---- Scheduling penalty ----

void DeviceController::SetSagtEnable(int pid, int fps)
{
    const int scale = mTunable.GetIntParameter(E_IDX_SAGT_SCALE_MIN);
    // A scale of 0 means off. It runs the full reset rather than just returning, so that values
    // from an earlier enable are taken back.
    if (scale == 0) {
        ResetSagt();
        return;
    }
    GS_LOG_ALWAYS(LOG_PRIO_INFO, "setSagtEnable task util min %d", scale);
    // The feature is switched on before its parameters are written, and ResetSagt switches it off
    // before restoring them. None of these results is checked, so one failed write does not stop
    // the others.
    mFdDevice.Write(FdDevice::DEV_SAGT_ON, std::string("1"));
    mFdDevice.Close(FdDevice::DEV_SAGT_ON);
    mFdDevice.WriteKeepingFirst(FdDevice::DEV_SAGT_FPS, std::to_string(fps));
    mFdDevice.WriteKeepingFirst(FdDevice::DEV_SAGT_SCALE_MIN, std::to_string(scale));
    mFdDevice.WriteKeepingFirst(FdDevice::DEV_SAGT_TRAGET_PID, std::to_string(pid));
    mFdDevice.Close(FdDevice::DEV_SAGT_TRAGET_PID);
}

void DeviceController::ResetSagt()
{
    GS_LOG_ALWAYS(LOG_PRIO_INFO, "resetSagt");
    mFdDevice.Write(FdDevice::DEV_SAGT_ON, std::string("0"));
    mFdDevice.Close(FdDevice::DEV_SAGT_ON);
    RestoreSagtParameters();
}

void DeviceController::RestoreSagtParameters()
{
    // These are the ids that SetSagtEnable writes with WriteKeepingFirst. A parameter added there
    // must be added here too, or it keeps its changed value after a reset.
    for (FdDevice::DeviceId id : {FdDevice::DEV_SAGT_FPS, FdDevice::DEV_SAGT_SCALE_MIN, FdDevice::DEV_SAGT_TRAGET_PID}) {
        mFdDevice.RestoreFirst(id);
    }
    mFdDevice.Close(FdDevice::DEV_SAGT_TRAGET_PID);
}
