// Threads placed by name: the favour-core configuration (thread name to CPU
// mask, resolved through the kernel's name-to-tid file), the task-scheduling
// policies of named threads with their shared name resolvers, the pipeline
// (prime) tasks and the fixed priority list of one engine.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/text_maps.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"
#include "platform/trace.h"

namespace {

// Finds threads by name and changes where and how they run. GetFavorCoreInfo splits a configured
// text into queries, sends each through the name-to-tid node and pins the ids that come back,
// noting them in mFavorTids so that ResetThreadFavorCore can release them. GetTaskSchedAttr
// compares a configuration with the running policies and rebuilds mTaskSchedPolicies, which
// SetSpecificTaskSchedPolicy later applies. mMutex guards that list and the resolvers in
// mTidGetHelpers, and the methods ending in Locked expect the caller to hold it. Key-thread
// priorities keep their own backup of nice values for the reset.
constexpr size_t kName2TidBufSize = 128;

// The non-empty pieces of text between separators.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    // A start equal to the size is still allowed; the empty rest is then skipped and start moves
    // past the end, which stops the loop. "a||b" gives "a" and "b": the empty piece at index 2 has
    // end equal to start and is dropped.
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// The low 8 bits of a hexadecimal mask, with or without "0x"; 0 when nothing parses.
int HexMask(const std::string& text)
{
    errno = 0;
    // Parsing stops at the first character that is not hexadecimal, and bits above CPU 7 are cut
    // off: "f0" gives 0xf0, and so does "1f0".
    unsigned long v = std::strtoul(text.c_str(), nullptr, 16);
    return static_cast<int>(v & 0xffUL);
}

// A decimal thread id in the manner of atoi, but 0 for a number that does not fit an int.
int ParseTid(const std::string& text)
{
    // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // make a good id look too large.
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
        return 0;
    }
    return static_cast<int>(v);
}

// Bit n stands for CPU n, so 0x30 gives CPUs 4 and 5. A mask of 0 gives an empty set, which
// sched_setaffinity refuses.
cpu_set_t CpusOf(int mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 8; ++cpu) {
        if ((mask & (1 << cpu)) != 0) {
            CPU_SET(cpu, &set);
        }
    }
    return set;
}

}  // namespace

// ---- Favour cores ----

int DeviceController::GetFavorCoreInfo(int pid)
{
    // Threads pinned by the previous configuration are released first, even if no new one is
    // found. This has to come before SetEachThread, which sets the count to 0 and would lose their
    // ids.
    ResetThreadFavorCore();
    int key = mTunable.GetIntParameter(E_IDX_THREAD_FAVOR_CORE);
    if (key == 0) {
        GS_LOGI(LOG_MOD_DEVICE, "GetFavorCoreInfo: no threadNameIndex\n");
        return -1;
    }
    std::string config = TextMaps::Lookup(threadName, key);
    if (config.empty()) {
        GS_LOGE(LOG_MOD_DEVICE, "GetFavorCoreInfo: no threadName\n");
        return -1;
    }
    return SetEachThread(config, pid) == -1 ? -1 : 0;
}

// Each entry has the form name:mask, and entries are separated by '|'. The first entry that fails
// ends the walk, but threads placed by earlier entries stay pinned and stay in mFavorTids, so the
// next reset still releases them.
int DeviceController::SetEachThread(const std::string& config, int pid)
{
    mFavorTidCount = 0;
    for (const std::string& entry : Split(config, '|')) {
        size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            GS_LOGE(LOG_MOD_DEVICE, "SetEachThread: index error\n");
            return -1;
        }
        cpu_set_t cpus = CpusOf(HexMask(entry.substr(colon + 1)));
        // For pid 1234 the entry "Worker:f0" becomes the query "1234:Worker", and the threads
        // found may run on CPUs 4 to 7.
        std::string query = std::to_string(pid) + ":" + entry.substr(0, colon);
        if (SetThreadFavorCore(cpus, query) == -1) {
            GS_LOGE(LOG_MOD_DEVICE, "SetEachThread: SetThreadFavorCore fail\n");
            return -1;
        }
    }
    return 0;
}

int DeviceController::SetThreadFavorCore(cpu_set_t cpus, const std::string& query)
{
    // The query and the answer pass through the same node, so the write must come directly before
    // the read and use the same domain, here 0.
    if (SetName2Tid(query, 0) != 0) {
        return -1;
    }
    return GetName2Tid(0, cpus);
}

int DeviceController::SetName2Tid(const std::string& query, int domain)
{
    if (mFdDevice.Write(FdDevice::CPUDEV_GOV_VEZERAV_NAME2TID, query, static_cast<unsigned>(domain)) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "SetName2Tid: write fail\n");
        return -1;
    }
    return 0;
}

int DeviceController::GetName2Tid(int domain, cpu_set_t cpus)
{
    char buf[kName2TidBufSize] = {};
    int n = mFdDevice.Read(FdDevice::CPUDEV_GOV_VEZERAV_NAME2TID, buf, sizeof(buf) - 1,
                           static_cast<unsigned>(domain));
    if (n <= 0) {
        GS_LOGE(LOG_MOD_DEVICE, "GetName2Tid: read fail\n");
        return -1;
    }
    // The reply may hold NUL bytes; the ids end at the first one.
    std::string text(buf, strnlen(buf, static_cast<size_t>(n)));
    // The last character is dropped whatever it is, so "101:102" followed by a newline becomes
    // "101:102".
    if (!text.empty()) {
        text.pop_back();
    }
    return SetEachTid(text, cpus) == -1 ? -1 : 0;
}

int DeviceController::SetEachTid(const std::string& tids, cpu_set_t cpus)
{
    for (const std::string& piece : Split(tids, ':')) {
        // A full table ends the whole configuration, because the -1 travels up to
        // GetFavorCoreInfo. An id that cannot be parsed or placed is only skipped.
        if (mFavorTidCount >= kMaxFavorTids) {
            GS_LOGE(LOG_MOD_DEVICE, "SetEachThread: buf full\n");
            return -1;
        }
        int tid = ParseTid(piece);
        if (tid == 0) {
            GS_LOGE(LOG_MOD_DEVICE, "SetEachThread: convert fail\n");
            continue;
        }
        if (SetFavorCore(tid, cpus) != 0) {
            GS_LOGE(LOG_MOD_DEVICE, "SetEachThread: SetFavorCore fail\n");
            continue;
        }
        // Only ids that were really pinned are noted, so the reset leaves other threads alone.
        mFavorTids[mFavorTidCount++] = tid;
    }
    return 0;
}

void DeviceController::ResetThreadFavorCore()
{
    // Released threads get CPUs 0 to 7, not the set they had before, which is not saved anywhere.
    cpu_set_t all = CpusOf(0xff);
    for (int i = mFavorTidCount - 1; i >= 0; --i) {
        SetFavorCore(mFavorTids[i], all);  // a failure is logged; the id is dropped anyway
    }
    mFavorTidCount = 0;
}

// ---- Task-scheduling policies ----

int DeviceController::GetTaskSchedAttr(int pid)
{
    int key = mTunable.GetIntParameter(E_IDX_TASK_SCHED_ATTR_CONFIG);
    // The pipeline policy is reset on every call, whether or not a configuration is found below.
    mPipelinePolicy.ResetSchedPolicy(mTunable);
    std::string config = TextMaps::Lookup(taskSchedAttr, key);
    if (config.empty()) {
        GS_LOGI(LOG_MOD_DEVICE, "GetTaskSchedAttr: no config\n");
        std::lock_guard<std::mutex> lock(mMutex);
        // Each policy undoes its settings before the list is cleared, since nothing would be left
        // afterwards to do it.
        for (auto& policy : mTaskSchedPolicies) {
            policy->ResetSchedPolicy(mTunable);
        }
        mTaskSchedPolicies.clear();
        return -1;
    }

    // The new policies are built before the lock is taken, which keeps the parsing out of the
    // locked section. The flag marks those that a running policy already covers.
    std::vector<std::pair<std::unique_ptr<TaskSchedPolicy>, bool>> fresh;  // policy, matched
    for (const std::string& piece : Split(config, '|')) {
        GS_LOGE(LOG_MOD_DEVICE, "GetTaskSchedAttr: token=%s\n", piece.c_str());
        fresh.emplace_back(std::make_unique<TaskSchedPolicy>(pid, piece), false);
    }

    std::lock_guard<std::mutex> lock(mMutex);
    // A current policy survives, with its state, when the new configuration still holds it.
    std::vector<std::unique_ptr<TaskSchedPolicy>> kept;
    // With A and B running and a new configuration of B and C, A is reset and dropped, B is kept
    // and C is added below. The inner loop does not stop at a match, so one running policy absorbs
    // all equal entries of the new text.
    for (auto& current : mTaskSchedPolicies) {
        bool matched = false;
        for (auto& candidate : fresh) {
            if (!candidate.second && current->Equal(candidate.first.get())) {
                candidate.second = true;
                matched = true;
            }
        }
        if (matched) {
            kept.push_back(std::move(current));
        } else {
            // The reset has to happen here, because the assignment after the loop destroys the
            // policies that were not moved to kept.
            current->ResetSchedPolicy(mTunable);
        }
    }
    mTaskSchedPolicies = std::move(kept);

    for (auto& candidate : fresh) {
        if (candidate.second) {
            continue;
        }
        TaskSchedPolicy& policy = *candidate.first;
        // Resolvers are shared by thread name, so two policies with the same name use one
        // resolver.
        auto it = mTidGetHelpers.find(policy.GetName());
        if (it == mTidGetHelpers.end()) {
            GS_LOGE(LOG_MOD_DEVICE, "GetTaskSchedAttr: no found tsp object,add it: %s", policy.GetName().c_str());
            // The resolver starts with the render tid known at this moment; later changes reach it
            // through ChangePolicyRenderTidLocked.
            it = mTidGetHelpers
                     .try_emplace(policy.GetName(), policy.GetPid(), mRenderTid, policy.IsAppTask(),
                                  policy.GetName(), &mIoctlDevice)
                     .first;
        } else {
            GS_LOGE(LOG_MOD_DEVICE, "GetTaskSchedAttr: exist tsp object,: %s", policy.GetName().c_str());
        }
        policy.installTidGetHelper(&it->second);
        mTaskSchedPolicies.push_back(std::move(candidate.first));
    }
    return 0;
}

void DeviceController::SetSpecificTaskSchedPolicy(int mode, int bindWide, const IoctlDevice::RenderRt& snapshot)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& policy : mTaskSchedPolicies) {
        // Set before the apply, so that the same round already works with the new width.
        policy->SetBindWide(bindWide != 0);
        policy->ApplySchedPolicy(mode, snapshot, mTunable);
    }
}

void DeviceController::ResetSpecificTaskSchedPolicy()
{
    std::lock_guard<std::mutex> lock(mMutex);
    ResetTaskSchedPoliciesLocked();
}

// Returns the policy bits of the first policy configured for this tid. -1 covers both an invalid
// tid and a thread without a policy.
int DeviceController::checkSpecificTask(int tid)
{
    if (tid <= 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& policy : mTaskSchedPolicies) {
        if (policy->GetConfiguredTid() == tid) {
            return policy->GetmSchedPolicy();
        }
    }
    return -1;
}

// Lets SetRtgTaskGroup leave a thread alone when a policy already chooses its CPUs. The caller
// holds mMutex, so this must not call checkSpecificTask, which would lock the same mutex again.
bool DeviceController::PolicyOwnsPlacementLocked(int tid) const
{
    if (tid <= 0) {
        return false;
    }
    for (const auto& policy : mTaskSchedPolicies) {
        if (policy->GetConfiguredTid() == tid) {
            int bits = policy->GetmSchedPolicy();
            // The test for a positive value matters: -1 has every bit set and would otherwise pass
            // the mask check.
            return bits > 0 && (bits & TaskSchedPolicy::POLICY_CPU_BITS) != 0;
        }
    }
    return false;
}

void DeviceController::ChangePolicyRenderTidLocked(int tid)
{
    // Every resolver, also one whose policies were dropped: a later
    // configuration may install it again.
    for (auto& entry : mTidGetHelpers) {
        entry.second.ChangeRenderTid(tid);
    }
}

void DeviceController::ResetTaskSchedPoliciesLocked()
{
    for (auto& policy : mTaskSchedPolicies) {
        policy->ResetSchedPolicy(mTunable);
    }
    mTidGetHelpers.clear();
}

// ---- Pipeline tasks ----

int DeviceController::SetPipelinePrimeTask(int tid, const IoctlDevice::RenderRt& snapshot)
{
    if (!IsGameThread(tid)) {
        return -1;
    }
    mPipelinePolicy.SetPipelinePrimeTask(tid);
    return mPipelinePolicy.ApplySchedPolicy(0, snapshot, mTunable);
}

int DeviceController::SelectTaskPipelineCpu(IoctlDevice::PipelineTasks& tasks) const
{
    // Needs a render thread registered through InitRenderPid, unlike PipelineTaskBoost, which has
    // no such condition.
    if (mRenderTid < 1) {
        return -1;
    }
    GS_TRACE_SCOPE("SelectTaskPipelineCpu");
    return mIoctlDevice.SelectTaskPipelineCpu(tasks);
}

int DeviceController::PipelineTaskBoost(IoctlDevice::PipelineTasks& tasks) const
{
    GS_TRACE_SCOPE("PipelineTaskBoost");
    return mIoctlDevice.PipelineTaskBoost(tasks);
}

void DeviceController::ResetPipelineTask()
{
    IoctlDevice::PipelineTasks none;
    memset(&none, 0, sizeof(none));
    PipelineTaskBoost(none);
    if (mRenderTid >= 1) {
        // The first call took the struct by non-const reference and may have filled it, so it is
        // zeroed again before the second request.
        memset(&none, 0, sizeof(none));
        SelectTaskPipelineCpu(none);
    }
    // The prime task's placement goes with the pipeline.
    mPipelinePolicy.ResetSchedPolicy(mTunable);
}

// ---- Key-thread priority ----

void DeviceController::SetKeyThreadPriorityForZarvok(int pid) const
{
    static const char* const kNames[] = {"CoreThread", "zarvok.main.app", "Worker",
                                         "UnityMain",  "NativeThread",    "Binder:"};
    constexpr int kRaisedNice = -20;
    for (const char* name : kNames) {
        TaskInfo info;
        // Zeroing pads the name with NUL bytes, since the copy below takes only the characters and
        // no terminator.
        memset(&info, 0, sizeof(info));
        info.pid = pid;
        memcpy(info.name, name, std::min(strlen(name), sizeof(info.name)));
        if (mIoctlDevice.GetTidByName(&info) == -1) {
            continue;
        }
        // The count comes back from the ioctl and is used to index info.tasks, so it is forced
        // into the range 0 to kTaskInfoEntries.
        int count = info.count < 0 ? 0 : (info.count > kTaskInfoEntries ? kTaskInfoEntries : info.count);
        // For these two names only the first match is raised; for the others every match within
        // the table is.
        bool firstOnly = strcmp(name, "UnityMain") == 0 || strcmp(name, "zarvok.main.app") == 0;
        if (firstOnly && count > 1) {
            count = 1;
        }
        for (int i = 0; i < count; ++i) {
            int tid = info.tasks[i].tid;
            if (tid <= 0 || !IsGameThread(tid)) {
                continue;  // 0 would be the calling process
            }
            // The nice value is saved only once per thread. A second run would read the raised -20
            // and overwrite the value to go back to.
            if (mKeyThreadNiceBackup.count(tid) == 0) {
                // -1 is a valid nice value, so errno, cleared beforehand, is the only way to tell
                // a failure from a result.
                errno = 0;
                int old = platform::sys::GetPriority(PRIO_PROCESS, static_cast<id_t>(tid));
                if (errno == 0) {
                    mKeyThreadNiceBackup[tid] = old;
                }
            }
            if (platform::sys::SetPriority(PRIO_PROCESS, static_cast<id_t>(tid), kRaisedNice) != 0) {
                int err = errno;
                GS_LOG_ALWAYS(LOG_PRIO_ERROR, "TSP:SetPriority name=%s tid=%d errno=%d (%s) \n", name, tid, err,
                              strerror(err));
            }
        }
    }
}

// Writes the saved nice values back and then empties the backup, so that the next raise records
// fresh values. An entry is dropped even if its write failed.
void DeviceController::ResetKeyThreadPriority()
{
    for (const auto& entry : mKeyThreadNiceBackup) {
        // A thread that has exited since is no failure worth a line.
        if (platform::sys::SetPriority(PRIO_PROCESS, static_cast<id_t>(entry.first), entry.second) != 0 &&
            errno != ESRCH) {
            int err = errno;
            GS_LOGE(LOG_MOD_DEVICE, "ResetKeyThreadPriority tid=%d errno=%d (%s)", entry.first, err, strerror(err));
        }
    }
    mKeyThreadNiceBackup.clear();
}
