// The one way the scheduler acts on the device: CPU domains and frequencies,
// DDR, GPU, thread placement and the vendor performance services. Owns the
// kernel file table, the ioctl channel and the vendor service clients.
//
// The operations are split over several sources by what they control:
// device_controller.cpp (lifecycle, CPU queries, parsing),
// device_controller_cpu.cpp (CPU domains and frequencies),
// device_controller_ddr_gpu.cpp (DDR, GPU, kernel features),
// device_controller_placement.cpp (thread placement),
// device_controller_vendor.cpp (perf locks, performance events, limits),
// device_controller_named.cpp (threads placed by name).
#pragma once

#include <sched.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/cgroup_moves.h"
#include "device/fd_device.h"
#include "device/fluxa_client.h"
#include "device/ioctl_device.h"
#include "device/perf_lock.h"
#include "threads/task_sched_policy.h"
#include "threads/tid_get_helper.h"

class Platform;
class Tunable;
struct CpuDomainDescript;

class DeviceController {
public:
    // VIP priorities passed unchanged to SetVipNode; 0 removes the VIP state.
    enum ThreadPrioDef : unsigned {
        VIP_PRIO_NONE = 0,
        VIP_PRIO_KEY = 2,      // real-time and heavy key threads
        VIP_PRIO_SUPER = 5,    // the super thread
        VIP_PRIO_RENDER = 8,   // the render thread and the most related thread
    };

    // Perf-lock slots.
    enum PerfLockSlot : int {
        PERF_LOCK_SLOT_GAME = 0,       // per-game perf-lock resource
        PERF_LOCK_SLOT_BOOST = 1,      // scheduler boost
        PERF_LOCK_SLOT_MEMORY = 2,     // memory parameter
        PERF_LOCK_SLOT_UCLAMP = 3,     // uclamp frequency control
        PERF_LOCK_SLOT_COUNT = 4,
    };

    static constexpr int kMaxIntArray = 64;
    static constexpr int kMaxFavorTids = 16;

    // cpuOverrides: one row per CPU domain, {maximum frequency kHz, capacity};
    // 0 (or a missing value) = read from the kernel.
    DeviceController(Platform& platform, Tunable& tunable, std::vector<std::vector<int>> cpuOverrides);
    virtual ~DeviceController();

    DeviceController(const DeviceController&) = delete;
    DeviceController& operator=(const DeviceController&) = delete;

    // ---- Lifecycle ----
    int Init();
    // Returns the device to its neutral state; also run on destruction.
    void CommonReset();
    // Recovers a domain an earlier run left locked; -1 when its governor cannot be read.
    int Reset(int domain);
    int GetSchedCapCmd();

    // ---- Kernel commands forwarded unchanged ----
    int GetSchedStat(int tid, IoctlDevice::SchedStat& stat) const;
    int GetIpaStat(IoctlDevice::IpaStat& stat) const;
    int GetDdrBandwidth(IoctlDevice::DdrBandwidth& bw) const;
    int GetRelatedTid(int tid, IoctlDevice::RelatedTidInfo& info) const;
    int GetDevPower(unsigned dev, IoctlDevice::ThermalCdvPower& power) const;
    int GetGpuFenceData(IoctlDevice::GpuFence& fence) const;
    int GetGpuBufferSize(int& blocks) const;
    int GetFrameMsg(IoctlDevice::FrameMsg& msg) const;
    int GetDdrOtherVote(int& vote) const;
    int GetThreadYieldTime(int tid) const;

    // ---- CPU domain control ----
    int LockCpuDomain(int domain);
    int UnlockCpuDomain(int domain);
    int AllowCpuIsolation(bool allow, int domain);
    int SuspendGovernor(bool suspend, int domain);
    int SetCpuMinFreq(int domain, int freq);
    void ResetCpuMinFreq(int domain);
    int StrictSetCpuDomain(int tid, int domain);
    int StrictResetCpuDomain(int tid);
    int SetCpuHighDomain(int tid);
    void ModifyGovernorParms(int domain);

    // ---- CPU frequency ----
    // Requests freq (kHz) for domain on behalf of tid by the platform's method; always 0.
    int SetDomainCpuFreq(int domain, int freq, int tid);
    // Withdraws every cluster minimum that SetDomainCpuFreq left in force.
    void ResetClusterMinFreqs();
    int SetDomainCpuFreqWithRTG(int domain, int freq, int tid);
    int SetDomainCpuFreqWithCluster(int domain, int freq, int tid);
    int SetDomainCpuFreqWithClusterWalt(int domain, int freq, int tid);
    // Couples the biggest domain's frequency limit to a chosen frequency.
    void BigCpuFreqLimit(int freq);

    // ---- CPU queries (the domain's first CPU) ----
    int GetScalingMaxFreq(int domain);
    int GetCpuMaxFreq(int domain);
    int GetCpuCapacity(int domain);
    int GetCpuCurFreq(int domain);
    int GetCpuOnline(int domain);

    // ---- Parsing ----
    // A comma-separated list of decimal or hexadecimal ("0x") integers into
    // out: the number stored, or -1 when the text holds more than maxCount.
    static int ConvertToIntArray(const std::string& text, int* out, int maxCount);
    // enabled, window, hold time, threshold, count.
    void UnlimitFrequencyConfigure(bool& enabled, long& window, long& hold, int& threshold, int& count);

    // ---- DDR ----
    int GetDdrCurFreq(long& freq);
    int GetDdrCurBandWidth(int& bandwidth);
    int GetDdrFlux(IoctlDevice::DdrBandwidth& flux);
    int DoConfigBandWidth(int freq);
    int SetDdrFreq(int freq);
    int ResetDdrFreq();
    void SetDdrLockMethod(bool method);
    int EnableMemLatency(int domain);
    int DisableMemLatency(int domain);

    // ---- GPU ----
    int SetGpuUserFreq(int freq);
    // Writes back the request found before the first one of ours, unless the
    // driver has already dropped ours by switching its counters off.
    void ResetGpuUserFreq();
    // Our DDR ceiling: the memory's highest frequency, kHz; the value found
    // before the first change is put back by ResetDdrCeiling.
    int SetDdrCeiling(int freqKhz);
    void ResetDdrCeiling();
    int GpuCounterInit(IoctlDevice::GpuCounterSetup& setup);
    int GetGpuCounterData() const;
    int GetGpuData(IoctlDevice::GpuData& data) const;
    int SetGpuMinFreq(int freq);
    void ResetGpuMinFreq();
    void SetLatencyGpu();
    void ResetLatencyGpu();

    // ---- Kernel features ----
    int EnableL3Exclusive();
    int DisableL3Exclusive();
    int SetVEZeravCtrlFreq(int freq);
    int SetVEZeravSyncFreqForTcore(int freq);
    int SetPredlEnable(bool enable);
    int SetPredlWindowSize(int size);

    // ---- Render thread and related threads ----
    int InitRenderPid(int tid);
    // The game whose threads alone may be placed; until it is set every
    // thread id is taken as the game's.
    void SetGamePid(int pid);
    // Whether the kernel lists tid among the game's threads (remembered until
    // the next reset); any other thread is never placed.
    bool IsGameThread(int tid) const;
    void DestroyRelatedThread();
    // Render threads whose destruction the kernel refused, tried again at reset.
    void RetryFailedDestroys();
    int GetRelatedThread(IoctlDevice::RenderRt& rt) const;
    int GetHighestRelatedThread(IoctlDevice::RenderHt& ht) const;
    void SetSuperTid(int tid);

    // ---- Related-thread group and per-task frequency ----
    int SetRtgTaskGroup(int tid, int group);
    int ResetRtgTaskGroup(int tid) const;
    int SetRtgCpuDomain(int domain, unsigned group);
    int SetRtgEdParams(bool enable);
    // Whether the kernel has related-thread groups (read at Init).
    bool GetRtgSupported() const { return mRtgSupported; }
    int ResetTaskFreqWithTid(int tid);
    int ResetCpuFreqWithRTG(int tid);
    int SetCpuFreqWithRTG(int tid, int freq);
    void RtgBindingCpus(int pid);
    int SetRtgBindingCpus(const std::string& cpus);
    int ResetRtgBindingCpus();
    void RtgBindingCpusReset();

    // ---- Process groups and clamps ----
    void ProcessAffinitySet(int pid);
    int SetCpuCtlUclamp(int min, int max);
    int SetTaskUClampMinMax(int tid, int min, int max);
    int SetYieldThreadUtil(int tid, unsigned util);
    int SetYieldThreadUtilSysCall(int tid, unsigned util);

    // ---- Priority, scheduling class, affinity ----
    int SetVipNode(int tid, unsigned prio);
    // Lifts the VIP state of the game's main thread, which SetVipNode keeps.
    void ResetProcessVip();
    int ChangeThreadScheduler(int tid, int policy, int prio) const;
    int ChangeThreadToRealTime(int tid, int prio, int& oldNice) const;
    int ChangeThreadToNormal(int tid, int nice) const;
    int SetFavorLittleCore(int tid, bool enable);
    int SetFavorCore(int tid, cpu_set_t cpus);
    int ResetCpuAffinity(int tid) const;

    // ---- Scheduling penalty ----
    void SetSagtEnable(int pid, int fps);
    void ResetSagt();
    // The scheduling-penalty parameters as they were before the first change.
    void RestoreSagtParameters();

    // ---- Vendor perf locks ----
    void SetPerfLock(int* list, int count, bool enable, int slot);
    void SetSchedBoost(std::string list, bool enable);
    void SetQtiParameter();
    void SetMemParameter();
    void SetUclampFreqCtl(int enable);
    void QtiConfigureReset();
    void BoostAllThreads();
    void ReleaseBoostThreads();

    // ---- Performance events and frequency limits ----
    void FluxaSetEvent(int id);
    void FluxaResetEvent(int id);
    void FluxaResetAllEvents();
    void FluxaFreqLimit();
    void FluxaFreqReset();
    void SetFreqLimit(bool on, int domains);

    // ---- Threads placed by name ----
    int GetFavorCoreInfo(int pid);
    int SetEachThread(const std::string& config, int pid);
    int SetThreadFavorCore(cpu_set_t cpus, const std::string& query);
    int SetName2Tid(const std::string& query, int domain);
    int GetName2Tid(int domain, cpu_set_t cpus);
    int SetEachTid(const std::string& tids, cpu_set_t cpus);
    void ResetThreadFavorCore();
    int GetTaskSchedAttr(int pid);
    void SetSpecificTaskSchedPolicy(int mode, int bindWide, const IoctlDevice::RenderRt& snapshot);
    void ResetSpecificTaskSchedPolicy();
    int checkSpecificTask(int tid);
    int SetPipelinePrimeTask(int tid, const IoctlDevice::RenderRt& snapshot);
    int SelectTaskPipelineCpu(IoctlDevice::PipelineTasks& tasks) const;
    int PipelineTaskBoost(IoctlDevice::PipelineTasks& tasks) const;
    void ResetPipelineTask();
    void SetKeyThreadPriorityForZarvok(int pid) const;
    // Puts back the nice values that SetKeyThreadPriorityForZarvok raised.
    void ResetKeyThreadPriority();

private:
    int ReadCpuValue(FdDevice::CpuDeviceId id, int domain, int& value);
    int CpuOverride(int domain, size_t column) const;
    bool ValidDomain(int domain) const;
    void ReleaseSlot(int slot);
    // Converts a perf-lock list and holds it in slot; failMsg when the text is bad.
    void AcquireSlotFromText(int slot, const std::string& text, const char* failMsg);
    int SendFreqLimits(int domains, const int* limits);
    // The big domain's limit alone (0: none), through the performance-event service.
    void SendBigFreqLimit(int limit);
    // Task-scheduling policies of named threads: what they decide about a
    // thread and what they must learn of a new render thread.
    bool PolicyOwnsPlacementLocked(int tid) const;
    void ChangePolicyRenderTidLocked(int tid);
    void ResetTaskSchedPoliciesLocked();
    // A file the reset puts back as the library found it: its text before
    // the library's first write since the last reset.
    struct FoundText {
        bool kept = false;
        std::string text;   // empty: it could not be read
    };
    // Writes value, first keeping the text in force if this is the first
    // write since the last reset; a failed write keeps nothing.
    int WriteKeepingFound(FdDevice::DeviceId id, const std::string& value, FoundText& found);
    // Writes the found text back (fallback when it could not be read), if
    // the library wrote the file since the last reset; kept until that write succeeds.
    void RestoreFound(FdDevice::DeviceId id, FoundText& found, const char* fallback);

    std::string mSocModel;
    int32_t mPerfLockHandles[PERF_LOCK_SLOT_COUNT] = {0, 0, 0, 0};
    Tunable& mTunable;
    FdDevice mFdDevice;
    IoctlDevice mIoctlDevice;
    PerfLock mPerfLock;
    FluxaClient mFluxaClient;
    bool mRtgSupported = false;
    bool mRtgEdEnabled = false;
    uint64_t mSchedCap = 0;
    int32_t mGpuCounterMode = 0;
    CgroupMoves mCgroupMoves;
    const std::vector<CpuDomainDescript>& mCpuDomains;
    const std::vector<int32_t>& mDdrFreq;
    const std::vector<int32_t>& mDdrBws;
    std::string mPlatformName;
    std::map<std::string, TidGetHelper> mTidGetHelpers;
    std::vector<std::unique_ptr<TaskSchedPolicy>> mTaskSchedPolicies;
    TaskSchedPolicy mPipelinePolicy;
    bool mDdrLockMethod = true;
    uint32_t mHighDomainMask = 0;
    int32_t mRenderTid = 0;
    std::vector<int> mFailedDestroys;
    int32_t mSuperTid = 0;
    int32_t mFavorTids[kMaxFavorTids] = {};
    int32_t mFavorTidCount = 0;
    // Nice value of each engine thread before its first raise, for the reset.
    mutable std::map<int32_t, int> mKeyThreadNiceBackup;
    int32_t mLastBigLimitKey = 0;
    // Cluster minimum requests in force, as (domain, tid): the kernel keeps
    // them after the game, so the reset sends 0 for each.
    std::set<std::pair<int32_t, int32_t>> mClusterMinRequests;
    // BigCpuFreqLimit sent a limit that no per-domain reset has removed since.
    bool mBigLimitInForce = false;
    int32_t mFreqLimits[kMaxIntArray] = {};
    int32_t mProcessPid = 0;
    int32_t mGamePid = 0;
    mutable std::mutex mGameThreadsMutex;
    mutable std::set<int> mGameThreads;
    mutable std::set<int> mStrangerThreads;  // refused once, logged once
    std::vector<int32_t> mMaxFreqCache;
    std::vector<int32_t> mCapacityCache;
    std::vector<std::vector<int>> mCpuOverrides;
    std::vector<int32_t> mFluxaEvents;
    mutable std::mutex mMutex;
    std::mutex mFoundMutex;
    FoundText mFoundUclampMin;
    FoundText mFoundUclampMax;
    FoundText mFoundSyncFreq;
};
