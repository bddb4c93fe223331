/*
 * Gives one thread its CPU affinity, utilisation clamps, nice value and VIP priority, and undoes
 * them when the target moves or the policy is reset. A setting of -1 means not given, and its
 * setter then does nothing. ApplySchedPolicy resolves mTid, undoes mConfiguredTid if the two
 * differ, runs the setters on mTid and only then records it as configured. Setters compare the two
 * ids to tell a first application from a repeat; restorers work on mConfiguredTid, so they must
 * run before it is overwritten. Original nice values live in one locked table shared by all
 * policies; the policy's own fields have no lock.
 */
#include "threads/task_sched_policy.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "config/platform.h"
#include "config/tunable.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"
#include "threads/tid_get_helper.h"

namespace {

const char kTopAppCpuCtlTasks[] = "/dev/cpuctl/top-app/tasks";
const char kGameCpuCtlTasks[] = "/dev/cpuctl/game/tasks";
const char kGameCpuSetTasks[] = "/dev/cpuset/game/tasks";
const char kRootCpuSetTasks[] = "/dev/cpuset/tasks";

constexpr int kNiceBase = 120;          // static priority of nice 0
constexpr uint32_t kUclampFull = 1024;
// The two keep flags make sched_setattr leave the scheduling class and its parameters alone, so
// only the clamps change.
constexpr uint64_t kUclampFlags = platform::kSchedFlagKeepPolicy | platform::kSchedFlagKeepParams |
                                  platform::kSchedFlagUtilClampMin | platform::kSchedFlagUtilClampMax;
static_assert(kUclampFlags == 120, "keep policy and parameters, set both clamps");

// Exactly the CPUs 0 to 7 of an 8-bit mask.
cpu_set_t CpusOf(int mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Bits above 7 are dropped. Mask 152 (128 + 16 + 8) gives CPUs 3, 4 and 7.
    for (int cpu = 0; cpu < 8; ++cpu) {
        if ((mask & (1 << cpu)) != 0) {
            CPU_SET(cpu, &set);
        }
    }
    return set;
}

// One decimal number at p, in the manner of a stream extraction: leading
// white space, an optional sign, digits. False (and p unchanged) when there
// is no number or it does not fit an int.
bool ParseInt(const char*& p, int& out)
{
    const char* s = p;
    while (*s != '\0' && isspace(static_cast<unsigned char>(*s))) {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    if (!isdigit(static_cast<unsigned char>(*s))) {
        return false;
    }
    long long v = 0;
    while (isdigit(static_cast<unsigned char>(*s))) {
        v = v * 10 + (*s - '0');
        // Checked after each digit, so v cannot overflow a long long. The extra one lets
        // 2147483648 through as the magnitude of INT_MIN; without a minus sign the range check
        // below refuses it.
        if (v > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
        ++s;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN) {
        return false;
    }
    out = static_cast<int>(v);
    p = s;
    return true;
}

// Writes the decimal value into the file: 0, or the error number (EIO for a
// short write that set none). opened tells an open failure from a write failure.
int WriteNumber(const char* path, int value, bool& opened)
{
    int fd = platform::sys::Open(path, O_WRONLY | O_CLOEXEC);
    opened = fd >= 0;
    if (!opened) {
        return errno != 0 ? errno : EIO;
    }
    std::string text = std::to_string(value);
    // Cleared so that a short write, which sets no errno, does not report a stale one. The error
    // is then copied before Close, which may change it.
    errno = 0;
    ssize_t n = platform::sys::Write(fd, text.data(), text.size());
    int err = errno != 0 ? errno : EIO;
    platform::sys::Close(fd);
    return n >= 0 && static_cast<size_t>(n) == text.size() ? 0 : err;
}

// The nice value each thread had before the first policy changed it, kept
// while any policy still holds the thread. Policies that share a thread would
// otherwise each keep what the one before had set, and the last restore would
// leave that behind.
struct NiceHold {
    int nice;
    // Number of policies holding the thread; the entry is erased when it reaches zero.
    int count;
};

struct NiceHolds {
    std::mutex mutex;
    std::map<int, NiceHold> byTid;
};

NiceHolds& Holds()
{
    static NiceHolds holds;
    return holds;
}

// Holds the thread; false when its nice value cannot be read.
bool TakeNiceHold(int tid)
{
    NiceHolds& h = Holds();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.byTid.find(tid);
    // A later policy only adds to the count and never reads the nice value, which by now may be
    // the first one's. If a thread at nice 0 is held by two policies that set -20 and -10, the
    // last release still returns 0.
    if (it != h.byTid.end()) {
        ++it->second.count;
        return true;
    }
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from a
    // real -1.
    errno = 0;
    int nice = platform::sys::GetPriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) {
        return false;
    }
    h.byTid[tid] = NiceHold{nice, 1};
    return true;
}

// Drops one hold; true, with the value to put back, when it was the last.
bool GiveNiceHold(int tid, int& nice)
{
    NiceHolds& h = Holds();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.byTid.find(tid);
    // A thread without an entry is tested first, so the count is decremented only where a hold
    // exists.
    if (it == h.byTid.end() || --it->second.count > 0) {
        return false;
    }
    nice = it->second.nice;
    h.byTid.erase(it);
    return true;
}

// Tells a list that simply ends from one with a bad entry: after trailing white space the
// remaining settings keep -1 instead of going through a failed parse.
bool AtEnd(const char* p)
{
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return *p == '\0';
}

}  // namespace

TaskSchedPolicy::TaskSchedPolicy(int pid, const std::string& descriptor) : mPid(pid)
{
    GS_LOG_ALWAYS(LOG_PRIO_ERROR, "TaskSchedPolicy: get descript: %s \n", descriptor.c_str());
    CPU_ZERO(&mCpuMask);
    ParseDescriptor(descriptor);
    ComputeSchedPolicy();
    // Only a descriptor that names CPUs fills mCpuMask and recomputes the domain masks; otherwise
    // the mask stays empty and the domain masks keep their initial values.
    if (mCpuBits >= 1) {
        for (int cpu = 0; cpu < 8; ++cpu) {
            if ((mCpuBits & (1 << cpu)) != 0) {
                CPU_SET(cpu, &mCpuMask);
            }
        }
        Init();
    }
}

// With mFixedTid set, ApplySchedPolicy does not ask a resolver and uses the id from
// SetPipelinePrimeTask. Init must run before the loop, which copies mDefaultBigCpus into the mask;
// without CPU domains the mask stays empty and SetAffinity leaves the thread alone unless a
// placement mode supplies CPUs.
TaskSchedPolicy::TaskSchedPolicy() : mFixedTid(true)
{
    CPU_ZERO(&mCpuMask);
    Init();
    for (int cpu = 0; cpu < 8; ++cpu) {
        if ((mDefaultBigCpus & (1 << cpu)) != 0) {
            CPU_SET(cpu, &mCpuMask);
        }
    }
    GS_LOG_ALWAYS(LOG_PRIO_INFO, "Special TaskSchedPolicy created");
}

// Reads the quoted name, then up to ten numbers. For x"UNKEY:Worker" 240 100 -1 512 the task is
// not a key task, the name is Worker, the CPU bits are 240, the priority 100, the minimum clamp
// -1, the maximum clamp 512, and the rest stay -1. Without an opening quote nothing is set;
// without a closing one the name is taken but no numbers are.
void TaskSchedPolicy::ParseDescriptor(const std::string& descriptor)
{
    size_t open = descriptor.find('"');
    if (open == std::string::npos) {
        return;
    }
    size_t close = descriptor.find('"', open + 1);
    std::string quoted =
        descriptor.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    if (quoted.find("SYSTEM:") != std::string::npos) {
        mAppTask = false;
    } else if (quoted.find("UNKEY:") != std::string::npos) {
        mKeyTask = false;
    }
    // Whatever precedes the first colon is cut off, whether or not it is a known marker.
    size_t colon = quoted.find(':');
    mName = colon == std::string::npos ? quoted : quoted.substr(colon + 1);
    if (close == std::string::npos) {
        return;
    }
    // This order is the descriptor's. ComputeSchedPolicy lists the settings in the same order, and
    // the PolicyBit values follow it, so all three must change together.
    int* settings[kSettingCount] = {&mCpuBits,   &mPriority,   &mUclampMin, &mUclampMax,   &mVip,
                                    &mWakeUpIdle, &mLowLatency, &mBoost,     &mBoostPeriod, &mGroupId};
    // c_str(): the numbers end at the first NUL byte, whatever follows it.
    const char* p = descriptor.c_str() + close + 1;
    for (int* setting : settings) {
        if (AtEnd(p)) {
            break;
        }
        // A word that is no number, or one too large for an int, ends the list. That setting
        // becomes 0, which the setters' "< 0" tests treat as given, while those after it keep -1.
        if (!ParseInt(p, *setting)) {
            *setting = 0;
            break;
        }
    }
}

void TaskSchedPolicy::ComputeSchedPolicy()
{
    const int settings[kSettingCount] = {mCpuBits,    mPriority,   mUclampMin, mUclampMax,   mVip,
                                         mWakeUpIdle, mLowLatency, mBoost,     mBoostPeriod, mGroupId};
    mSchedPolicy = 0;
    // Settings of 0 and -1 leave their bit clear. CPU bits 240, priority 100 and maximum clamp 512
    // alone give 1 + 2 + 8 = 11.
    for (int i = 0; i < kSettingCount; ++i) {
        if (settings[i] > 0) {
            mSchedPolicy |= 1 << i;
        }
    }
}

// The first domain counts as little and the last as big, so the platform's list must run in that
// order. Domains {0-2}, {3-6} and {7} with default index 1 give 7, 120, 128 and 248. An empty list
// or a default index out of range gives 0 for the masks concerned.
void TaskSchedPolicy::Init()
{
    Platform::Instance();
    const std::vector<CpuDomainDescript>& domains = Platform::mCpuDomains;
    int defaultDomain = Platform::mDefaultCpuDomain;
    bool haveDefault = defaultDomain >= 0 && static_cast<size_t>(defaultDomain) < domains.size();
    mLittleCpus = domains.empty() ? 0 : GetMaskForCpus(domains.front().cpuIds);
    mDefaultCpus = haveDefault ? GetMaskForCpus(domains[defaultDomain].cpuIds) : 0;
    mBigCpus = domains.empty() ? 0 : GetMaskForCpus(domains.back().cpuIds);
    mDefaultBigCpus = mDefaultCpus | mBigCpus;
}

int TaskSchedPolicy::GetMaskForCpus(const std::vector<int32_t>& cpuIds)
{
    uint32_t mask = 0;
    for (int32_t id : cpuIds) {
        if (id >= 0 && id < 32) {
            // The shift is unsigned because bit 31 does not fit a signed int; a mask with CPU 31
            // comes back negative.
            mask |= 1u << id;
        }
    }
    return static_cast<int>(mask);
}

// Compares name and settings, but not the pid, the app and key flags or the configured thread. A
// policy without a resolver equals nothing, not even itself.
bool TaskSchedPolicy::Equal(const TaskSchedPolicy* other) const
{
    return other != nullptr && mTidGetHelper != nullptr && mName == other->mName &&
           CPU_EQUAL(&mCpuMask, &other->mCpuMask) && mSchedPolicy == other->mSchedPolicy &&
           mCpuBits == other->mCpuBits && mPriority == other->mPriority && mUclampMin == other->mUclampMin &&
           mUclampMax == other->mUclampMax && mVip == other->mVip && mWakeUpIdle == other->mWakeUpIdle &&
           mLowLatency == other->mLowLatency && mBoost == other->mBoost && mBoostPeriod == other->mBoostPeriod &&
           mGroupId == other->mGroupId;
}

// A return of -1 means the new target was refused: the earlier thread stays configured and keeps
// its settings. A target that cannot be resolved becomes -1, for which Apply does nothing.
int TaskSchedPolicy::ApplySchedPolicy(int mode, const IoctlDevice::RenderRt& snapshot, Tunable& tunable)
{
    if (!mFixedTid) {
        mTid = mTidGetHelper != nullptr ? mTidGetHelper->GetTid() : -1;
    }
    // Thread id 0 would mean the calling thread to the kernel.
    if (mTid <= 0) {
        mTid = -1;
    }
    if (mTid != mConfiguredTid && mConfiguredTid != -1) {
        // A key thread of the game only moves to a thread related to the render thread.
        if (mAppTask && mKeyTask && !mFixedTid && mTidGetHelper != nullptr &&
            mTidGetHelper->CheckThreadRelative(mTid, snapshot) == -1) {
            GS_LOG_ALWAYS(LOG_PRIO_DEBUG, "check thread relative fail, last %d, now %d", mConfiguredTid, mTid);
            return -1;
        }
        // Results are ignored, so a failure on the old thread does not stop the move to the new
        // one. All four read mConfiguredTid, which is why it is cleared last.
        RestoreUClampMinMax();
        RestoreAffinity(tunable);
        RestorePriority();
        RestoreVip();
        mConfiguredTid = -1;
    }
    mTunableIdx = Tunable::GetTunableIdx();
    // With the limit at 100, application stops once 101 changes were counted. The count belongs to
    // the policy, not the thread, so it survives a move of the target and is cleared only by
    // ResetSchedPolicy.
    if (mTunableIdx == 0 && mAffinityFightCount > mAffinityFightLimit) {
        return 0;  // something else keeps moving the thread: give up until reset
    }
    Apply(mode);
    // Recorded after Apply, because SetAffinity and SetPriority need the old value to recognise a
    // first application. It is recorded even if a setter failed, so that whatever did take effect
    // is undone later.
    mConfiguredTid = mTid;
    return 0;
}

// Each setter runs whatever the one before returned; failures reach the log, not the caller.
int TaskSchedPolicy::Apply(int mode)
{
    if (mTid <= 0) {
        return 0;
    }
    SetAffinity(mode);
    SetUClampMinMax();
    SetPriority();
    SetVip();
    return 0;
}

// Chooses the CPU set, then pins the thread if needed. Mode 0 and tasks that are not key tasks use
// the descriptor's mask; other modes place the render thread and the rest separately. With the
// initial masks, mode 1 gives the render thread CPUs 3, 4 and 7 and the others 5 to 7; mode 3
// gives it CPU 7 and the others 3 to 6, and mode 4 swaps those two.
int TaskSchedPolicy::SetAffinity(int mode)
{
    cpu_set_t set = mCpuMask;
    if (mode != 0 && mKeyTask) {
        int renderTid = mTidGetHelper != nullptr ? mTidGetHelper->GetRenderTid() : -1;
        bool isRender = mTid == renderTid;
        int mask = 0;
        switch (mode) {
            case 1:
                mask = isRender ? mRenderCpus : mOtherCpus;
                break;
            case 2:
                if (mCpuBits >= 1) {
                    mask = mCpuBits & 0xff;
                } else {
                    mask = isRender ? mDefaultCpus : mBigCpus;
                }
                break;
            case 3:
                mask = isRender ? mBigCpus : mDefaultCpus;
                break;
            case 4:
                mask = isRender ? mDefaultCpus : mBigCpus;
                break;
            default:
                return -1;
        }
        set = CpusOf(mask);
    }
    // Wide binding overrides both the descriptor's mask and the mode's choice for app tasks.
    if (mBindWide && mAppTask) {
        set = CpusOf(mDefaultBigCpus);
    }
    // An empty set means no placement is wanted; the kernel would refuse it as a mask.
    if (CPU_COUNT(&set) == 0) {
        return 0;
    }
    if (mTid <= 0) {
        return -1;
    }
    // A repeat application reads the mask first and writes nothing when it already matches. If the
    // read fails, the mask is simply set again.
    if (mTid == mConfiguredTid) {
        cpu_set_t current;
        CPU_ZERO(&current);
        if (platform::sys::SchedGetAffinity(mTid, sizeof(current), &current) != 0) {
            int err = errno;
            GS_LOGE(LOG_MOD_DEVICE, "sched_getaffinity tid %d failed, errno = %d (%s)", mTid, err, strerror(err));
        } else if (CPU_EQUAL(&current, &set)) {
            mAffinityApplied = true;
            return 0;
        } else if (mTunableIdx == 0) {
            ++mAffinityFightCount;  // changed by someone else since the last application
        }
    }
    // The cpuset move must come before the affinity call: the kernel limits a thread's mask to its
    // cpuset, and moving it between cpusets resets the mask.
    if (mAppTask) {
        RevertTidToRootGroup();
    }
    if (platform::sys::SchedSetAffinity(mTid, sizeof(set), &set) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "TaskSchedPolicy::sched_setaffinity tid %d failed", mTid);
        return -1;
    }
    mAffinityApplied = true;
    return 0;
}

int TaskSchedPolicy::SetUClampMinMax()
{
    if (mUclampMin < 0 && mUclampMax < 0) {
        return 0;
    }
    if (mTid <= 0) {
        return -1;
    }
    platform::SchedAttr attr;
    memset(&attr, 0, sizeof(attr));
    // Both clamp flags are always sent, so the current values are read first and a clamp that is
    // not given, or is 0, goes back unchanged. With minimum -1 and maximum 512 only the maximum
    // changes.
    if (platform::sys::SchedGetAttr(mTid, &attr, sizeof(attr), 0) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "sched_getattr errno = %d (%s) \n", err, strerror(err));
        return -1;
    }
    attr.size = sizeof(attr);
    attr.sched_flags = kUclampFlags;
    if (mUclampMin > 0) {
        attr.sched_util_min = static_cast<uint32_t>(mUclampMin);
    }
    if (mUclampMax > 0) {
        attr.sched_util_max = static_cast<uint32_t>(mUclampMax);
    }
    if (platform::sys::SchedSetAttr(mTid, &attr, 0) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "sched_setattr errno = %d (%s) \n", err, strerror(err));
        return -1;
    }
    if (mAppTask) {
        SetValueToNode(kTopAppCpuCtlTasks, mTid);
    }
    return 0;
}

int TaskSchedPolicy::SetPriority()
{
    if (mPriority < 0) {
        return 0;
    }
    if (mTid <= 0) {
        return -1;
    }
    // The hold must be taken before the nice value changes. If it cannot be taken, the priority is
    // still set but RestorePriority later leaves it as it is.
    if (mTid != mConfiguredTid) {
        // First change on this thread: its nice value from before any policy is kept for the restore.
        mNiceSaved = TakeNiceHold(mTid);
    }
    // Priority 100 becomes nice -20, 120 becomes 0 and 139 becomes 19; the kernel clamps results
    // outside that range.
    if (platform::sys::SetPriority(PRIO_PROCESS, static_cast<id_t>(mTid), mPriority - kNiceBase) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "SetPriority errno = %d (%s) \n", err, strerror(err));
        return -1;
    }
    return 0;
}

void TaskSchedPolicy::SetVip()
{
    if (mVip < 0 || mTidGetHelper == nullptr || mTid <= 0) {
        return;
    }
    if (mTidGetHelper->SetVipNode(mTid, static_cast<unsigned>(mVip)) < 0) {
        GS_LOGE(LOG_MOD_DEVICE, "SetVipNode fail tid %d, prio %d", mTid, mVip);
    }
}

int TaskSchedPolicy::RestoreUClampMinMax()
{
    if ((mUclampMin < 0 && mUclampMax < 0) || mConfiguredTid <= 0) {
        return 0;
    }
    platform::SchedAttr attr;
    memset(&attr, 0, sizeof(attr));
    if (platform::sys::SchedGetAttr(mConfiguredTid, &attr, sizeof(attr), 0) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "sched_getattr errno = %d (%s) \n", err, strerror(err));
        return -1;
    }
    attr.size = sizeof(attr);
    attr.sched_flags = kUclampFlags;
    // Each given clamp returns to its unrestricted end, 0 or 1024, not to the value the thread had
    // before. A clamp that was not given keeps what was just read.
    if (mUclampMin >= 0) {
        attr.sched_util_min = 0;
    }
    if (mUclampMax >= 0) {
        attr.sched_util_max = kUclampFull;
    }
    if (mAppTask) {
        SetValueToNode(kGameCpuCtlTasks, mConfiguredTid);
    }
    if (platform::sys::SchedSetAttr(mConfiguredTid, &attr, 0) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "sched_setattr errno = %d (%s) \n", err, strerror(err));
        return -1;
    }
    return 0;
}

bool TaskSchedPolicy::OwnsAffinity() const
{
    // A mode or wide binding can pin a thread although the descriptor names no CPUs, so an empty
    // mCpuMask alone does not prove there is nothing to undo.
    return CPU_COUNT(&mCpuMask) != 0 || mAffinityApplied;
}

int TaskSchedPolicy::RestoreAffinity(Tunable& tunable)
{
    if (!OwnsAffinity() || mConfiguredTid <= 0) {
        return 0;
    }
    // The thread is opened to all of CPUs 0 to 7; its earlier mask is not kept anywhere.
    cpu_set_t all = CpusOf(0xff);
    if (platform::sys::SchedSetAffinity(mConfiguredTid, sizeof(all), &all) != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "TaskSchedPolicy::RestoreAffinity tid %d failed", mConfiguredTid);
        return -1;
    }
    mAffinityApplied = false;
    if (mAppTask && tunable.GetIntParameter(E_IDX_CPU_RTG_BINDING) > 0) {
        SetValueToNode(kGameCpuSetTasks, mConfiguredTid);
    }
    GS_LOG_ALWAYS(LOG_PRIO_DEBUG, "TaskSchedPolicy::RestoreAffinity tid %d success", mConfiguredTid);
    return 0;
}

int TaskSchedPolicy::RestorePriority()
{
    if (mPriority < 0 || !mNiceSaved || mConfiguredTid <= 0) {
        return 0;
    }
    // Cleared before the hold is given back, so that a later DropNiceHold cannot release it a
    // second time and take away another policy's hold.
    mNiceSaved = false;
    int nice = 0;
    if (!GiveNiceHold(mConfiguredTid, nice)) {
        return 0;  // another policy still holds the thread and puts it back last
    }
    if (platform::sys::SetPriority(PRIO_PROCESS, static_cast<id_t>(mConfiguredTid), nice) != 0) {
        int err = errno;
        GS_LOGE(LOG_MOD_DEVICE, "RestorePriority tid %d errno = %d (%s)", mConfiguredTid, err, strerror(err));
        return -1;
    }
    return 0;
}

void TaskSchedPolicy::RestoreVip()
{
    if (mVip < 0 || mConfiguredTid <= 0) {
        return;
    }
    int ret = mTidGetHelper != nullptr ? mTidGetHelper->SetVipNode(mConfiguredTid, 0) : 0;
    GS_LOGE(LOG_MOD_DEVICE, "RestoreVipNode tid %d, prio %d ret %d", mConfiguredTid, 0, ret);
}

// Only the clamp and affinity results reach the return value. mConfiguredTid is left set;
// ResetSchedPolicy clears it.
int TaskSchedPolicy::Restore(Tunable& tunable)
{
    if (mConfiguredTid == -1) {
        return 0;
    }
    int clamps = RestoreUClampMinMax();
    int affinity = RestoreAffinity(tunable);
    RestorePriority();
    RestoreVip();
    return (clamps != 0 || affinity != 0) ? 1 : 0;
}

// Does not restore the thread, so ResetSchedPolicy must come first if its settings are to be
// undone. Dropping the hold keeps the shared count right; a leftover one would stop other policies
// from ever putting the nice value back.
TaskSchedPolicy::~TaskSchedPolicy()
{
    DropNiceHold();
}

void TaskSchedPolicy::DropNiceHold()
{
    if (mNiceSaved && mConfiguredTid > 0) {
        int unused = 0;
        GiveNiceHold(mConfiguredTid, unused);
    }
    mNiceSaved = false;
}

void TaskSchedPolicy::ResetSchedPolicy(Tunable& tunable)
{
    // Runs while the resolver is still set, since RestoreVip writes through it, and while
    // mConfiguredTid still names the thread to undo.
    Restore(tunable);
    mTidGetHelper = nullptr;
    mAffinityFightCount = 0;
    // Everything on that thread is undone; a later application starts afresh.
    DropNiceHold();  // a restore that did not run must not keep the thread held
    mConfiguredTid = -1;
    mAffinityApplied = false;
}

int TaskSchedPolicy::RevertTidToRootGroup()
{
    bool opened = false;
    int err = WriteNumber(kRootCpuSetTasks, mTid, opened);
    if (err != 0 && !opened) {
        GS_LOGE(LOG_MOD_DEVICE, "open root cpuset fail, err: %d(%s)", err, strerror(err));
    } else if (err != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "place tid:%d to root cpuset failed, err: %d(%s)", mTid, err, strerror(err));
    }
    return err;
}

// Returns 0 or an error number; the opened flag only selects which failure is logged.
int TaskSchedPolicy::SetValueToNode(const char* path, int value)
{
    bool opened = false;
    int err = WriteNumber(path, value, opened);
    if (err != 0 && !opened) {
        GS_LOGE(LOG_MOD_DEVICE, "open node %s fail, err: %d(%s)", path, err, strerror(err));
    } else if (err != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "set value: %d to %s failed, err: %d(%s)", value, path, err, strerror(err));
    }
    return err;
}
