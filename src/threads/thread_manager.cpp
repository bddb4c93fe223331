/*
 * Applies scheduling changes to single game threads through the device controller, or through a
 * nice value where VIP nodes are unsupported, and records each tid so the change can be undone.
 * The add methods list a tid first and return early if it was already there, so repeated requests
 * cost no device call, apart from the render VIP priority. The delete methods act only on listed
 * tids. VIP threads also join the related-thread group, which shares one cached preferred cluster.
 * CommonReset, also run by the destructor, undoes everything listed. There is no locking here, so
 * callers must serialize their calls.
 */
#include "threads/thread_manager.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/platform.h"
#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"

namespace {

// Lower nice values are stronger on Linux, and -20 is the lowest.
constexpr int kVipNice = -20;
// Undoing VIP sets this fixed value; the nice value a thread had before is not saved.
constexpr int kNormalNice = 0;

// Thread id 0 would make the scheduling calls act on the caller (the host
// service) instead of a game thread, so it never reaches the device.
bool ValidTid(int tid)
{
    return tid > 0;
}

}  // namespace

// VIP support is read once, so a thread is undone by the same mechanism that raised it even if the
// tunable changes later.
ThreadManager::ThreadManager(Platform& platform, Tunable& tunable, DeviceController& deviceController)
    : mTunable(tunable),
      mPlatform(platform),
      mDeviceController(deviceController),
      mSupportVip(tunable.GetBoolParameter(E_IDX_SUPPORT_VIP_THREAD))
{
    (void)mPlatform;
}

ThreadManager::~ThreadManager()
{
    // The undo calls go through the device controller held by reference, so it must outlive this
    // object.
    CommonReset();
}

int ThreadManager::SetNice(int tid, int nice)
{
    // Linux applies PRIO_PROCESS to the single thread whose id is given, not to its whole process.
    if (platform::sys::SetPriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) {
        return 0;
    }
    // Logging may overwrite errno, so it is saved and put back; UndoVip reads it afterwards to
    // recognise ESRCH.
    int err = errno;
    GS_LOG_ALWAYS(LOG_PRIO_ERROR, "SetPriority errno = %d (%s) \n", err, strerror(err));
    errno = err;
    return -1;
}

int ThreadManager::AddVipThread(int tid, DeviceController::ThreadPrioDef prio)
{
    if (!ValidTid(tid)) {
        return -1;
    }
    // The render priority is applied again every time; the others once.
    if (AddThread(tid, mVipThreads) == 0 && prio != DeviceController::VIP_PRIO_RENDER) {
        return 0;
    }
    GS_LOGD(LOG_MOD_DEVICE, "AddVipThread tid: %d supportVip: %d prio: %d", tid, mSupportVip ? 1 : 0,
            static_cast<int>(prio));
    if (!mSupportVip) {
        if (SetNice(tid, kVipNice) != 0) {
            return -1;
        }
        return AddRelateThread(tid, RTG_GROUP_RELATED);
    }
    if (mDeviceController.SetVipNode(tid, prio) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "AddTidToVip tid: %d failed", tid);
        // Unlisting the tid lets the next request try the device again instead of ending at the
        // early return above.
        DelThread(tid, mVipThreads);
        return -1;
    }
    return AddRelateThread(tid, RTG_GROUP_RELATED);
}

int ThreadManager::DelVipThread(int tid)
{
    if (DelThread(tid, mVipThreads) == 0) {
        return 0;
    }
    return DelVipThreadImpl(tid);
}

// Does not check or change mVipThreads; DelVipThread takes the tid off that list first. The result
// is that of leaving the group, since a failed VIP undo is queued by UndoVip instead.
int ThreadManager::DelVipThreadImpl(int tid)
{
    if (!ValidTid(tid)) {
        return -1;
    }
    GS_LOGI(LOG_MOD_DEVICE, "DelVipThread tid: %d", tid);
    UndoVip(tid);
    return DelRelateThread(tid);
}

void ThreadManager::UndoVip(int tid)
{
    const int ret = mSupportVip ? mDeviceController.SetVipNode(tid, DeviceController::VIP_PRIO_NONE)
                                : SetNice(tid, kNormalNice);
    // A thread that has exited keeps nothing; any other failure is tried again.
    if (ret != 0 && errno != ESRCH) {
        AddThread(tid, mFailedVipUndos);
    }
}

void ThreadManager::RetryFailedVipUndos()
{
    // UndoVip appends to mFailedVipUndos when it fails again. Swapping the list out first keeps
    // that from invalidating the loop and leaves each new failure for the next reset.
    std::vector<int> failed;
    failed.swap(mFailedVipUndos);
    for (int tid : failed) {
        UndoVip(tid);
    }
}

// Only forgets the tids; CommonReset calls UndoVip on each of them beforehand.
void ThreadManager::ResetVipThread()
{
    mVipThreads.clear();
}

// For a tid already listed, group is ignored and the thread stays where it is.
int ThreadManager::AddRelateThread(int tid, int group)
{
    if (!ValidTid(tid)) {
        return -1;
    }
    if (AddThread(tid, mRelatedThreads) == 0) {
        return 0;
    }
    if (mTunable.GetBoolParameter(E_IDX_CPU_AFFINITY_RESET)) {
        mDeviceController.ResetCpuAffinity(tid);
    }
    // The whole process sits in the game's groups already.
    if (mTunable.GetBoolParameter(E_IDX_PROCESS_AFFINITY)) {
        // The tid stays listed, so a later delete or reset still sends a group reset for it.
        return 0;
    }
    return mDeviceController.SetRtgTaskGroup(tid, group);
}

int ThreadManager::DelRelateThread(int tid)
{
    if (DelThread(tid, mRelatedThreads) == 0) {
        return 0;
    }
    int ret = mDeviceController.ResetRtgTaskGroup(tid);
    if (ret != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "ResetRtgTaskGroup for tid fail: %d", tid);
    } else {
        GS_LOGI(LOG_MOD_DEVICE, "ResetRtgTaskGroup tid = %d", tid);
    }
    if (mRelatedThreads.empty()) {
        // With the cached cluster forgotten, the next request reaches the device even if it names
        // the same domain.
        mPreferCluster = -1;
    }
    return ret;
}

void ThreadManager::ResetRelateThread()
{
    for (int tid : mRelatedThreads) {
        mDeviceController.ResetRtgTaskGroup(tid);
    }
    mRelatedThreads.clear();
}

// One failure does not stop the loop: the remaining threads are still set, and -1 is returned at
// the end. An empty list gives 0.
int ThreadManager::SetAllRelatedTaskGroup()
{
    int ret = 0;
    for (int tid : mRelatedThreads) {
        if (mDeviceController.SetRtgTaskGroup(tid, RTG_GROUP_RELATED) != 0) {
            ret = -1;
        }
    }
    return ret;
}

int ThreadManager::SetRtgPreferCluster(int domain)
{
    if (domain == mPreferCluster) {
        return 0;
    }
    int ret = mDeviceController.SetRtgCpuDomain(domain, RTG_GROUP_RELATED);
    // The cache follows successful calls only, so a failed request is sent again next time.
    if (ret == 0) {
        mPreferCluster = domain;
    }
    return ret;
}

// The domain applies to the whole related group, not just tid. With cluster 1 cached, (500, 2)
// adds thread 500 and moves the group to 2; (501, 2) then only adds 501.
int ThreadManager::SetCpuDomain(int tid, int domain)
{
    if (AddRelateThread(tid, RTG_GROUP_RELATED) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "RTG add thread fail for tid:%d domain:%d", tid, domain);
        return -1;
    }
    if (domain == mPreferCluster) {
        return 0;
    }
    if (mDeviceController.SetRtgCpuDomain(domain, RTG_GROUP_RELATED) == 0) {
        mPreferCluster = domain;
        return 0;
    }
    GS_LOGE(LOG_MOD_DEVICE, "Set prefer cluster for tid:%d domain:%d", tid, domain);
    return -1;
}

int ThreadManager::ResetCpuDomain(int tid)
{
    return DelRelateThread(tid);
}

int ThreadManager::SetTidFavorLittleCore(int tid)
{
    if (!ValidTid(tid)) {
        return -1;
    }
    if (AddThread(tid, mFavorLittleThreads) == 0) {
        return 0;
    }
    GS_LOGD(LOG_MOD_DEVICE, "SetTidFavorLittleCore tid: %d", tid);
    if (mDeviceController.SetFavorLittleCore(tid, true) == 0) {
        return 0;
    }
    // Stays listed so that a later reset still clears it.
    GS_LOGD(LOG_MOD_DEVICE, "SetTidFavorLittleCore tid: %d Failed", tid);
    return -1;
}

int ThreadManager::ResetTidFavorLittleCore(int tid)
{
    if (!ValidTid(tid)) {
        return -1;
    }
    if (DelThread(tid, mFavorLittleThreads) == 0) {
        return 0;
    }
    mDeviceController.SetFavorLittleCore(tid, false);
    GS_LOGD(LOG_MOD_DEVICE, "ResetTidFavorLittleCore tid: %d", tid);
    return 0;
}

void ThreadManager::ResetFavorLittleCore()
{
    for (int tid : mFavorLittleThreads) {
        mDeviceController.SetFavorLittleCore(tid, false);
    }
    mFavorLittleThreads.clear();
    GS_LOGD(LOG_MOD_DEVICE, "ResetFavorLittleCore");
}

int ThreadManager::BackUpThreadScheduler(int tid, int prio)
{
    if (!ValidTid(tid)) {
        return -1;
    }
    // This stores a placeholder 0 until the old priority is known. A second call for the tid ends
    // here, so the first saved priority is not replaced by the real-time one.
    if (AddThread(tid, mSchedBackup) == 0) {
        return 0;
    }
    int oldPrio = 0;
    if (mDeviceController.ChangeThreadToRealTime(tid, prio, oldPrio) != 0) {
        mSchedBackup.erase(tid);
        return -1;
    }
    mSchedBackup[tid] = oldPrio;
    GS_LOGI(LOG_MOD_DEVICE, "BackUp pid[%d] prio is %d", tid, oldPrio);
    return 0;
}

int ThreadManager::RestoreThreadScheduler(int tid)
{
    int savedPrio = 0;
    if (DelThread(tid, mSchedBackup, savedPrio) == 0) {
        return 0;
    }
    return mDeviceController.ChangeThreadToNormal(tid, savedPrio) != 0 ? -1 : 0;
}

void ThreadManager::ResetThreadPriority()
{
    for (auto it = mSchedBackup.begin(); it != mSchedBackup.end();) {
        if (mDeviceController.ChangeThreadToNormal(it->first, it->second) != 0) {
            int err = errno;
            GS_LOGE(LOG_MOD_DEVICE, "ResetThreadPriority tid %d failed %s", it->first, strerror(err));
        } else {
            GS_LOGI(LOG_MOD_DEVICE, "ResetThreadPriority tid %d", it->first);
        }
        // Erasing invalidates the iterator, so the loop continues from the one erase returns.
        it = mSchedBackup.erase(it);
    }
    if (mSchedBackup.empty() && mTunable.GetBoolParameter(E_IDX_SUPPORT_REALTIME)) {
        GS_LOGI(LOG_MOD_DEVICE, "ResetThreadPriority succ");
    }
}

void ThreadManager::CommonReset()
{
    // A pause or the end of the game leaves no thread raised; the group
    // membership of the listed threads is undone with the related threads.
    RetryFailedVipUndos();
    // Runs after the retry, so an undo that fails here waits for the next reset instead of being
    // repeated at once.
    for (int tid : mVipThreads) {
        UndoVip(tid);
    }
    ResetVipThread();
    ResetFavorLittleCore();
    ResetRelateThread();
    ResetThreadPriority();
    mPreferCluster = -1;
    if (mDeviceController.SetRtgCpuDomain(-1, RTG_GROUP_RELATED) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Reset RTG Failed for group Related Thread Group");
    }
    if (mDeviceController.SetRtgCpuDomain(-1, RTG_GROUP_ALTERNATIVE) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "Reset RTG Failed for group Alternative Thread Group");
    }
}

int ThreadManager::AddThread(int tid, std::vector<int>& list)
{
    if (std::find(list.begin(), list.end(), tid) != list.end()) {
        return 0;
    }
    list.push_back(tid);
    return 1;
}

int ThreadManager::DelThread(int tid, std::vector<int>& list)
{
    auto it = std::find(list.begin(), list.end(), tid);
    if (it == list.end()) {
        return 0;
    }
    list.erase(it);
    return 1;
}

// emplace leaves an existing entry and its value untouched.
int ThreadManager::AddThread(int tid, std::map<int, int>& map)
{
    return map.emplace(tid, 0).second ? 1 : 0;
}

// value is written only when the tid is found.
int ThreadManager::DelThread(int tid, std::map<int, int>& map, int& value)
{
    auto it = map.find(tid);
    if (it == map.end()) {
        return 0;
    }
    value = it->second;
    map.erase(it);
    return 1;
}
