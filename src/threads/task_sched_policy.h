// How one named thread is to be scheduled: its allowed CPUs, utilisation
// clamps, nice priority and VIP priority, written as a descriptor
//     <free text>"<MARKER:>name" cpuBits priority uclampMin uclampMax vip
//                               wakeUpIdle lowLatency boost boostPeriod groupId
// The policy finds its thread through a TidGetHelper, applies itself once per
// application and undoes everything on its last thread when the target moves
// and when it is reset.
#pragma once

#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/ioctl_device.h"

class Tunable;
class TidGetHelper;

class TaskSchedPolicy {
public:
    static constexpr int kSettingCount = 10;

    // Bits of GetmSchedPolicy(): the settings given with a positive value.
    enum PolicyBit : int {
        POLICY_CPU_BITS = 1 << 0,
        POLICY_PRIORITY = 1 << 1,
        POLICY_UCLAMP_MIN = 1 << 2,
        POLICY_UCLAMP_MAX = 1 << 3,
        POLICY_VIP = 1 << 4,
        POLICY_WAKE_UP_IDLE = 1 << 5,
        POLICY_LOW_LATENCY = 1 << 6,
        POLICY_BOOST = 1 << 7,
        POLICY_BOOST_PERIOD = 1 << 8,
        POLICY_GROUP_ID = 1 << 9,
    };

    TaskSchedPolicy(int pid, const std::string& descriptor);
    // The pipeline prime-task policy: no descriptor, the target set from outside.
    TaskSchedPolicy();
    ~TaskSchedPolicy();
    TaskSchedPolicy(const TaskSchedPolicy&) = delete;
    TaskSchedPolicy& operator=(const TaskSchedPolicy&) = delete;

    // Recomputes the domain CPU masks from the platform description.
    void Init();

    void installTidGetHelper(TidGetHelper* helper) { mTidGetHelper = helper; }
    TidGetHelper* getTidGetHelper() const { return mTidGetHelper; }
    void SetPipelinePrimeTask(int tid) { mTid = tid; }
    void SetBindWide(bool bindWide) { mBindWide = bindWide; }
    int GetConfiguredTid() const { return mConfiguredTid; }

    const std::string& GetName() const { return mName; }
    bool IsAppTask() const { return mAppTask; }
    bool IsKeyTask() const { return mKeyTask; }
    int GetPid() const { return mPid; }

    const cpu_set_t& GetmCpuMask() const { return mCpuMask; }
    int GetmSchedPolicy() const { return mSchedPolicy; }
    int GetmCpuBits() const { return mCpuBits; }
    int GetmPriority() const { return mPriority; }
    int GetmUclampMin() const { return mUclampMin; }
    int GetmUclampMax() const { return mUclampMax; }
    int GetmVip() const { return mVip; }
    int GetmWakeUpIdle() const { return mWakeUpIdle; }
    int GetmLowLatency() const { return mLowLatency; }
    int GetmBoost() const { return mBoost; }
    int GetmBoostPeriod() const { return mBoostPeriod; }
    int GetmGroupId() const { return mGroupId; }
    int GetmLittleCpus() const { return mLittleCpus; }
    int GetmDefaultCpus() const { return mDefaultCpus; }
    int GetmBigCpus() const { return mBigCpus; }
    int GetmDefaultBigCpus() const { return mDefaultBigCpus; }

    // OR of bit id over the CPU ids (ids outside 0..31 are ignored).
    static int GetMaskForCpus(const std::vector<int32_t>& cpuIds);

    bool Equal(const TaskSchedPolicy* other) const;

    // Resolves the target, undoes the previous thread when the target moved,
    // and applies the policy in the given placement mode. 0 or -1.
    int ApplySchedPolicy(int mode, const IoctlDevice::RenderRt& snapshot, Tunable& tunable);
    int Apply(int mode);
    // Undoes the configured thread's settings: 1 when a restore failed, else 0.
    int Restore(Tunable& tunable);
    // Restore, then forget the resolver, the configured thread and the fight count.
    void ResetSchedPolicy(Tunable& tunable);

    int SetAffinity(int mode);
    int SetUClampMinMax();
    int SetPriority();
    void SetVip();
    int RestoreUClampMinMax();
    int RestoreAffinity(Tunable& tunable);
    void RestoreVip();
    int RestorePriority();
    int RevertTidToRootGroup();
    int SetValueToNode(const char* path, int value);

private:
    void ParseDescriptor(const std::string& descriptor);
    void ComputeSchedPolicy();
    // Whether the configured thread carries an affinity set by this policy.
    bool OwnsAffinity() const;
    // Lets go of the configured thread's kept nice value without putting it back.
    void DropNiceHold();

    int mPid = 0;
    bool mAppTask = true;
    bool mKeyTask = true;
    bool mBindWide = false;
    bool mFixedTid = false;
    std::string mName;
    TidGetHelper* mTidGetHelper = nullptr;
    int mTid = -1;
    int mConfiguredTid = -1;
    int mAffinityFightCount = 0;
    int mTunableIdx = -1;
    int mAffinityFightLimit = 100;
    cpu_set_t mCpuMask;
    int mCpuBits = -1;
    int mLittleCpus = 7;
    int mDefaultCpus = 120;
    int mBigCpus = 128;
    int mDefaultBigCpus = 248;
    int mRenderCpus = 152;
    int mOtherCpus = 224;
    int mPriority = -1;
    int mUclampMin = -1;
    int mUclampMax = -1;
    int mVip = -1;
    int mWakeUpIdle = -1;
    int mLowLatency = -1;
    int mBoost = -1;
    int mBoostPeriod = -1;
    int mGroupId = -1;
    int mSchedPolicy = 0;
    // An affinity this policy set on the configured thread, beyond mCpuMask.
    bool mAffinityApplied = false;
    // This policy holds the configured thread's nice value from before any
    // policy changed it (kept once per thread for all policies).
    bool mNiceSaved = false;
};

static_assert(sizeof(cpu_set_t) == 128, "the kernel's affinity mask is 1024 bits");
