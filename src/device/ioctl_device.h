// The device layer's ioctl channel to the kernel perf-control device and, for
// GPU hardware counters, to the GPU driver's device. Both are opened once by
// Init and never reopened; a command on a device that failed to open fails.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>
#include <string>

#include "device/fd_device.h"
#include "device/ioctl_records.h"

// Command methods are const because they leave the two FdInfo members alone, though many of them
// change kernel state. Until Init has opened a device its descriptor is -1, and an ioctl on that
// fails with EBADF. The class has no lock, so Init must finish before other threads send commands.
class IoctlDevice {
public:
    using SchedStat = perfctl::SchedStat;
    using IpaStat = perfctl::IpaStat;
    using DdrBandwidth = perfctl::DdrBandwidth;
    using RelatedTidInfo = perfctl::RelatedTidInfo;
    using ThermalCdvPower = perfctl::ThermalCdvPower;
    using ThreadUtil = perfctl::ThreadUtil;
    using RenderRt = perfctl::RenderRt;
    using RenderHt = perfctl::RenderHt;
    using RenderInitParas = perfctl::RenderInitParas;
    using PipelineTask = perfctl::PipelineTask;
    using PipelineTasks = perfctl::PipelineTasks;
    using GpuData = perfctl::GpuData;
    using GpuFence = perfctl::GpuFence;
    using FrameMsg = perfctl::FrameMsg;
    using GpuCounterSetup = perfctl::GpuCounterSetup;

    // Fills bits 8 to 15 of each perf-control command number, so changing it breaks the static
    // asserts below.
    static constexpr unsigned kPerfCtlType = 0x78;  // 'x'
    static constexpr unsigned kGpuType = 0x80;

    // Capability bit of GetSchedCapCmd that enables the RTG frequency operations.
    static constexpr unsigned long kCapRtg = 1UL << 1;

    // Reads the platform description, then copies the two device paths.
    IoctlDevice();
    // A copy would carry the same two descriptor numbers as its source, so copying and assignment
    // are disabled.
    IoctlDevice(const IoctlDevice&) = delete;
    IoctlDevice& operator=(const IoctlDevice&) = delete;

    // Returns 0 even if a device did not open, and -1 only if the GPU driver refuses the version
    // or the flags. Whether a device works shows in the results of its commands.
    int Init();
    // Changes just the record passed in, which lets it be const. The members themselves can be
    // handed to it only from a non-const method such as Init.
    int BasicOpen(FdInfo& info) const;

    // Perf-control device.
    int GetSchedStat(int tid, SchedStat& stat) const;
    int GetIpaStat(IpaStat& stat) const;
    int GetDdrBandwidth(DdrBandwidth& bw) const;
    int GetRelatedTid(int tid, RelatedTidInfo& info) const;
    int GetDevPower(unsigned dev, ThermalCdvPower& power) const;
    // Passes on the raw ioctl result, so test for nonzero, as with the frequency and
    // yield-utilisation setters.
    int SetRtgTaskGroup(int tid, int groupId) const;
    int ResetRtgTaskGroup(int tid) const;
    int SetRtgCpuDomain(int domain, unsigned group) const;
    int GetGpuFenceData(GpuFence& fence) const;
    // paras is changed when the first attempt meets EBUSY: force stays 1 afterwards. Set it to 0
    // again before reusing the record, or the next call forces the takeover at once.
    int InitRenderPid(RenderInitParas& paras) const;
    int GetRelatedThread(RenderRt& rt) const;
    int GetHighestRelatedThread(RenderHt& ht) const;
    int DestroyRelatedThread(int tid) const;
    int SetRtgEdParams(unsigned groupId, bool enable, unsigned timeNs) const;
    // caps is written only on success. Check the result, or preset caps to 0, before testing
    // kCapRtg, or the test reads an old value.
    int GetSchedCapCmd(unsigned long& caps) const;
    int SetVipNode(int tid, unsigned prio) const;
    int SetFavorLittleCore(int tid, bool enable) const;
    // freq is in kHz; the method does the scaling by 1000 itself.
    int SetCpuFreqWithRTG(int tid, int freq) const;
    int ResetCpuFreqWithRTG(int tid) const;
    int ResetTaskFreqWithTid(int tid) const;
    int GetGpuBufferSize(int& blocks) const;
    int SetYieldThreadUtil(int tid, unsigned util) const;
    // The one getter here that returns its reading instead of a status: -1 is failure, and 0 or
    // more is the kernel's value divided by 1000.
    int GetThreadYieldTime(int tid) const;
    int GetDdrOtherVote(int& vote) const;
    int SetClusterMinFreq(int cluster, int freq, int tid) const;
    // info carries the request and the reply: pid and name must be set beforehand, and count then
    // tells how many of the 32 entries are valid.
    int GetTidByName(TaskInfo* info) const;
    int GetFrameMsg(FrameMsg& msg) const;
    // The record is passed by non-const reference because the command transfers it in both
    // directions; do not rely on it being unchanged afterwards.
    int SelectTaskPipelineCpu(PipelineTasks& tasks) const;
    int PipelineTaskBoost(PipelineTasks& tasks) const;
    int GetGpuData(GpuData& data) const;

    // GPU device.
    int CheckGpuVersion() const;
    int SetGpuFlags() const;
    int GpuCounterInit(GpuCounterSetup& setup) const;
    // Needs an earlier successful GpuCounterInit with a nonzero dumpBuffer. That buffer has to
    // stay valid for as long as dumps are requested.
    int GetGpuCounterData() const;

    // The shared failure step: 0 when ret is 0, else -1 after a debug line.
    int IoctlPostProc(const FdInfo& dev, int ret, int err, const std::string& func) const;

private:
    // The bare ioctl step, with no logging: err receives errno on failure and 0 on success, so
    // methods can decide by its value.
    int Issue(const FdInfo& dev, unsigned long cmd, void* arg, int& err) const;
    // Issue followed by IoctlPostProc. func is the method name shown in the log line.
    int Plain(const FdInfo& dev, unsigned long cmd, void* arg, const char* func) const;

    FdInfo mPerfCtlDev;
    FdInfo mGpuDev;
};

// Command numbers, checked against the kernel's values.
namespace perfctl {

// Serves both joining and resetting a group. The reserved word is sent as 0 and still counts
// towards the 12 bytes encoded in the command number.
struct RtgGroupArg {
    int32_t tid;
    int32_t groupId;
    int32_t reserved;
};
static_assert(sizeof(RtgGroupArg) == 12, "RtgGroupArg size");

struct RtgCpuDomainArg {
    uint32_t group;
    int32_t domain;
};
static_assert(sizeof(RtgCpuDomainArg) == 8, "RtgCpuDomainArg size");

// Two words and three slots make 8 + 3 * 4 = 20 bytes, the 0x14 in 0x40147817.
struct RtgEdArg {
    uint32_t groupId;
    uint32_t enable;
    uint32_t timeNs[3];
};
static_assert(sizeof(RtgEdArg) == 20, "RtgEdArg size");
static_assert(offsetof(RtgEdArg, timeNs) == 8, "RtgEdArg layout");

// {tid, value}: VIP priority, favour-little switch, frequency, utilisation or yield time.
struct TidValueArg {
    int32_t tid;
    uint32_t value;
};
// Six commands share this record, so a change of size would alter six command numbers at once.
static_assert(sizeof(TidValueArg) == 8, "TidValueArg size");
static_assert(offsetof(TidValueArg, value) == 4, "TidValueArg layout");

// The frequencies are stored already multiplied by 1000 and unsigned, as KhzToKernel returns them.
struct ClusterFreqArg {
    int32_t tid;
    int32_t cluster;
    uint32_t minFreq;
    uint32_t maxFreq;
};
static_assert(sizeof(ClusterFreqArg) == 16, "ClusterFreqArg size");

// The order of the halves matters: 11 and 16 lie in little-endian memory as the word 0x0010000b.
struct GpuVersionArg {
    uint16_t major;
    uint16_t minor;
};
static_assert(sizeof(GpuVersionArg) == 4, "GpuVersionArg size");

// The macros pack direction, record size, type and number into one value. Here reading gives
// 0x80000000, the 48 bytes of SchedStat give 0x00300000, the type gives 0x7800 and the number 1,
// together 0x80307801. Direction is seen from user space: _IOR means the kernel writes the record,
// _IOW that it reads it, _IOWR both.
constexpr unsigned long CMD_GET_SCHED_STAT = _IOR(IoctlDevice::kPerfCtlType, 1, SchedStat);
constexpr unsigned long CMD_GET_IPA_STAT = _IOR(IoctlDevice::kPerfCtlType, 3, IpaStat);
constexpr unsigned long CMD_GET_DDR_BANDWIDTH = _IOR(IoctlDevice::kPerfCtlType, 4, DdrBandwidth);
constexpr unsigned long CMD_GET_RELATED_TID = _IOWR(IoctlDevice::kPerfCtlType, 5, RelatedTidInfo);
constexpr unsigned long CMD_GET_DEV_POWER = _IOWR(IoctlDevice::kPerfCtlType, 7, ThermalCdvPower);
constexpr unsigned long CMD_SET_RTG_TASK_GROUP = _IOWR(IoctlDevice::kPerfCtlType, 11, RtgGroupArg);
constexpr unsigned long CMD_SET_RTG_CPU_DOMAIN = _IOWR(IoctlDevice::kPerfCtlType, 12, RtgCpuDomainArg);
constexpr unsigned long CMD_GET_GPU_FENCE = _IOWR(IoctlDevice::kPerfCtlType, 16, GpuFence);
// Declared as input only: the changed force field comes from InitRenderPid, not from a reply.
constexpr unsigned long CMD_INIT_RENDER_PID = _IOW(IoctlDevice::kPerfCtlType, 17, RenderInitParas);
constexpr unsigned long CMD_GET_RELATED_THREAD = _IOWR(IoctlDevice::kPerfCtlType, 18, RenderRt);
// RenderHt and RenderRt are both 512 bytes, so the asserts cannot tell if the two types are
// swapped here; only the numbers 18 and 20 differ.
constexpr unsigned long CMD_GET_HIGHEST_RELATED_THREAD = _IOWR(IoctlDevice::kPerfCtlType, 20, RenderHt);
constexpr unsigned long CMD_DESTROY_RELATED_THREAD = _IOW(IoctlDevice::kPerfCtlType, 21, int32_t);
constexpr unsigned long CMD_SET_RTG_ED_PARAMS = _IOW(IoctlDevice::kPerfCtlType, 23, RtgEdArg);
constexpr unsigned long CMD_GET_SCHED_CAP = _IOR(IoctlDevice::kPerfCtlType, 24, uint64_t);
constexpr unsigned long CMD_SET_VIP_NODE = _IOW(IoctlDevice::kPerfCtlType, 25, TidValueArg);
constexpr unsigned long CMD_SET_FAVOR_LITTLE = _IOW(IoctlDevice::kPerfCtlType, 26, TidValueArg);
constexpr unsigned long CMD_SET_CPU_FREQ_WITH_RTG = _IOW(IoctlDevice::kPerfCtlType, 27, TidValueArg);
constexpr unsigned long CMD_RESET_TASK_FREQ = _IOW(IoctlDevice::kPerfCtlType, 28, TidValueArg);
constexpr unsigned long CMD_GET_GPU_BUFFER_SIZE = _IOR(IoctlDevice::kPerfCtlType, 29, int32_t);
constexpr unsigned long CMD_SET_YIELD_THREAD_UTIL = _IOW(IoctlDevice::kPerfCtlType, 35, TidValueArg);
// Two-way, unlike the setter above: the thread id goes in and the time comes back in the value
// field of the same record.
constexpr unsigned long CMD_GET_THREAD_YIELD_TIME = _IOWR(IoctlDevice::kPerfCtlType, 36, TidValueArg);
constexpr unsigned long CMD_GET_DDR_OTHER_VOTE = _IOR(IoctlDevice::kPerfCtlType, 37, int32_t);
constexpr unsigned long CMD_SET_CLUSTER_MIN_FREQ = _IOW(IoctlDevice::kPerfCtlType, 38, ClusterFreqArg);
constexpr unsigned long CMD_GET_TID_BY_NAME = _IOR(IoctlDevice::kPerfCtlType, 39, TaskInfo);
constexpr unsigned long CMD_GET_FRAME_MSG = _IOR(IoctlDevice::kPerfCtlType, 40, FrameMsg);
constexpr unsigned long CMD_SELECT_TASK_PIPELINE_CPU = _IOWR(IoctlDevice::kPerfCtlType, 41, PipelineTasks);
constexpr unsigned long CMD_PIPELINE_TASK_BOOST = _IOWR(IoctlDevice::kPerfCtlType, 42, PipelineTasks);
constexpr unsigned long CMD_GET_GPU_DATA = _IOWR(IoctlDevice::kPerfCtlType, 43, GpuData);

constexpr unsigned long CMD_GPU_CHECK_VERSION = _IOWR(IoctlDevice::kGpuType, 0, GpuVersionArg);
constexpr unsigned long CMD_GPU_SET_FLAGS = _IOW(IoctlDevice::kGpuType, 1, uint32_t);
constexpr unsigned long CMD_GPU_COUNTER_SETUP = _IOW(IoctlDevice::kGpuType, 9, GpuCounterSetup);
// _IO encodes neither direction nor size, which matches the null argument in GetGpuCounterData.
constexpr unsigned long CMD_GPU_COUNTER_DUMP = _IO(IoctlDevice::kGpuType, 10);

// These asserts stop the build when a record changes size or a number or direction is mistyped;
// otherwise the kernel would receive a command it does not know. They do not see fields moved
// within a record of equal size, which the offset asserts cover where present.
static_assert(CMD_GET_SCHED_STAT == 0x80307801UL, "command number");
static_assert(CMD_GET_IPA_STAT == 0x80187803UL, "command number");
static_assert(CMD_GET_DDR_BANDWIDTH == 0x80107804UL, "command number");
// The size field takes 14 bits, so large records reach into the top byte: 2056 is 0x808, and
// 0xc0000000 + 0x08080000 gives the leading 0xc808.
static_assert(CMD_GET_RELATED_TID == 0xc8087805UL, "command number");
static_assert(CMD_GET_DEV_POWER == 0xc0147807UL, "command number");
static_assert(CMD_SET_RTG_TASK_GROUP == 0xc00c780bUL, "command number");
static_assert(CMD_SET_RTG_CPU_DOMAIN == 0xc008780cUL, "command number");
static_assert(CMD_GET_GPU_FENCE == 0xc0107810UL, "command number");
static_assert(CMD_INIT_RENDER_PID == 0x40087811UL, "command number");
static_assert(CMD_GET_RELATED_THREAD == 0xc2007812UL, "command number");
static_assert(CMD_GET_HIGHEST_RELATED_THREAD == 0xc2007814UL, "command number");
static_assert(CMD_DESTROY_RELATED_THREAD == 0x40047815UL, "command number");
static_assert(CMD_SET_RTG_ED_PARAMS == 0x40147817UL, "command number");
static_assert(CMD_GET_SCHED_CAP == 0x80087818UL, "command number");
static_assert(CMD_SET_VIP_NODE == 0x40087819UL, "command number");
static_assert(CMD_SET_FAVOR_LITTLE == 0x4008781aUL, "command number");
static_assert(CMD_SET_CPU_FREQ_WITH_RTG == 0x4008781bUL, "command number");
static_assert(CMD_RESET_TASK_FREQ == 0x4008781cUL, "command number");
static_assert(CMD_GET_GPU_BUFFER_SIZE == 0x8004781dUL, "command number");
static_assert(CMD_SET_YIELD_THREAD_UTIL == 0x40087823UL, "command number");
static_assert(CMD_GET_THREAD_YIELD_TIME == 0xc0087824UL, "command number");
static_assert(CMD_GET_DDR_OTHER_VOTE == 0x80047825UL, "command number");
static_assert(CMD_SET_CLUSTER_MIN_FREQ == 0x40107826UL, "command number");
// TaskInfo is 848 bytes, 0x350, which turns the leading 0x80 of a read command into 0x83.
static_assert(CMD_GET_TID_BY_NAME == 0x83507827UL, "command number");
static_assert(CMD_GET_FRAME_MSG == 0x80487828UL, "command number");
static_assert(CMD_SELECT_TASK_PIPELINE_CPU == 0xc0487829UL, "command number");
// Same 72-byte record as the command before, 0x48; just the number moves from 0x29 to 0x2a.
static_assert(CMD_PIPELINE_TASK_BOOST == 0xc048782aUL, "command number");
static_assert(CMD_GET_GPU_DATA == 0xc018782bUL, "command number");
static_assert(CMD_GPU_CHECK_VERSION == 0xc0048000UL, "command number");
static_assert(CMD_GPU_SET_FLAGS == 0x40048001UL, "command number");
static_assert(CMD_GPU_COUNTER_SETUP == 0x40188009UL, "command number");
static_assert(CMD_GPU_COUNTER_DUMP == 0x0000800aUL, "command number");

}  // namespace perfctl
