// Records exchanged with the kernel's perf-control device and the GPU driver.
// They are wire formats fixed by the kernel side (little-endian, AArch64), so
// every size and offset is pinned. Reserved bytes are zero on input and not
// read on output. Reached as IoctlDevice::SchedStat and so on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace perfctl {

// Per-thread scheduler statistics.
struct SchedStat {
    int32_t tid;            // in
    uint32_t reserved0;
    uint64_t runningNs;     // out: cumulative running time
    uint64_t waitingNs;     // out: cumulative waiting time
    uint64_t unusedNs;      // out: not read
    uint64_t thirdNs;       // out: a third cumulative time
    uint8_t flag;           // in (1) and out: 0 asks for the placement to be re-applied
    uint8_t reserved1[7];
};
static_assert(sizeof(SchedStat) == 48, "SchedStat size");
static_assert(offsetof(SchedStat, tid) == 0, "SchedStat layout");
static_assert(offsetof(SchedStat, runningNs) == 8, "SchedStat layout");
static_assert(offsetof(SchedStat, waitingNs) == 16, "SchedStat layout");
static_assert(offsetof(SchedStat, unusedNs) == 24, "SchedStat layout");
static_assert(offsetof(SchedStat, thirdNs) == 32, "SchedStat layout");
static_assert(offsetof(SchedStat, flag) == 40, "SchedStat layout");

// Opaque to this system.
struct IpaStat {
    uint32_t words[6];
};
static_assert(sizeof(IpaStat) == 24, "IpaStat size");

struct DdrBandwidth {
    int64_t cpuFlux;
    int64_t gpuFlux;
};
static_assert(sizeof(DdrBandwidth) == 16, "DdrBandwidth size");
static_assert(offsetof(DdrBandwidth, gpuFlux) == 8, "DdrBandwidth layout");

// Opaque apart from the thread id sent in.
struct RelatedTidInfo {
    int32_t tid;
    uint8_t data[2052];
};
static_assert(sizeof(RelatedTidInfo) == 2056, "RelatedTidInfo size");

// Opaque apart from the device number sent in.
struct ThermalCdvPower {
    uint32_t device;
    uint8_t data[16];
};
static_assert(sizeof(ThermalCdvPower) == 20, "ThermalCdvPower size");

// One thread of a related or heavy thread snapshot.
struct ThreadUtil {
    int32_t tid;            // 0 for an empty entry
    uint32_t reserved0;
    uint64_t util;
    uint32_t wakeCnt;
    uint32_t reserved1;
};
static_assert(sizeof(ThreadUtil) == 24, "ThreadUtil size");
static_assert(offsetof(ThreadUtil, util) == 8, "ThreadUtil layout");
static_assert(offsetof(ThreadUtil, wakeCnt) == 16, "ThreadUtil layout");

constexpr int kRenderThreadEntries = 21;

// The render thread's related threads.
struct RenderRt {
    int32_t renderPid;      // in
    int32_t threadNum;      // out: entries filled; 0 means an empty snapshot
    ThreadUtil utils[kRenderThreadEntries];
};
static_assert(sizeof(RenderRt) == 512, "RenderRt size");
static_assert(offsetof(RenderRt, threadNum) == 4, "RenderRt layout");
static_assert(offsetof(RenderRt, utils) == 8, "RenderRt layout");

// The render thread's heaviest related threads; the same layout as RenderRt.
struct RenderHt {
    int32_t renderPid;      // in; 0 on return means an empty snapshot
    int32_t threadNum;      // out
    ThreadUtil utils[kRenderThreadEntries];
};
static_assert(sizeof(RenderHt) == 512, "RenderHt size");
static_assert(offsetof(RenderHt, threadNum) == 4, "RenderHt layout");
static_assert(offsetof(RenderHt, utils) == 8, "RenderHt layout");

struct RenderInitParas {
    int32_t renderTid;
    uint8_t force;          // 0 first, 1 on the retry after EBUSY
    uint8_t reserved[3];
};
static_assert(sizeof(RenderInitParas) == 8, "RenderInitParas size");
static_assert(offsetof(RenderInitParas, force) == 4, "RenderInitParas layout");

struct PipelineTask {
    int32_t tid;
    int32_t cpuDomain;      // index into the platform's CPU domains
};
static_assert(sizeof(PipelineTask) == 8, "PipelineTask size");

constexpr int kPipelineTaskEntries = 8;

// The pipeline (prime) tasks and their CPU domains.
struct PipelineTasks {
    int32_t taskNum;        // valid entries; all zero resets
    int32_t boost;          // boost level of PipelineTaskBoost, 0 none
    PipelineTask tasks[kPipelineTaskEntries];
};
static_assert(sizeof(PipelineTasks) == 72, "PipelineTasks size");
static_assert(offsetof(PipelineTasks, boost) == 4, "PipelineTasks layout");
static_assert(offsetof(PipelineTasks, tasks) == 8, "PipelineTasks layout");

struct GpuData {
    int32_t freq;           // GPU frequency currently requested
    uint32_t reserved0;
    uint64_t windowTime;
    uint64_t busyTime;
};
static_assert(sizeof(GpuData) == 24, "GpuData size");
static_assert(offsetof(GpuData, windowTime) == 8, "GpuData layout");
static_assert(offsetof(GpuData, busyTime) == 16, "GpuData layout");

struct GpuFence {
    int32_t pid;            // in: the game's process
    uint32_t reserved0;
    uint64_t signaledSeqNo; // out: last signalled fence sequence number
};
static_assert(sizeof(GpuFence) == 16, "GpuFence size");
static_assert(offsetof(GpuFence, signaledSeqNo) == 8, "GpuFence layout");

constexpr int kFrameMsgCpus = 8;

struct FrameMsg {
    uint64_t dqDuration;              // buffer dequeue duration, ns
    uint64_t cpuUtil[kFrameMsgCpus];  // by CPU number
};
static_assert(sizeof(FrameMsg) == 72, "FrameMsg size");
static_assert(offsetof(FrameMsg, cpuUtil) == 8, "FrameMsg layout");

// Mali hardware-counter set-up argument.
struct GpuCounterSetup {
    uint64_t dumpBuffer;    // address the driver dumps into; 0 switches counters off
    uint32_t feMask;
    uint32_t shaderMask;
    uint32_t tilerMask;
    uint32_t mmuL2Mask;
};
static_assert(sizeof(GpuCounterSetup) == 24, "GpuCounterSetup size");
static_assert(offsetof(GpuCounterSetup, feMask) == 8, "GpuCounterSetup layout");
static_assert(offsetof(GpuCounterSetup, shaderMask) == 12, "GpuCounterSetup layout");
static_assert(offsetof(GpuCounterSetup, tilerMask) == 16, "GpuCounterSetup layout");
static_assert(offsetof(GpuCounterSetup, mmuL2Mask) == 20, "GpuCounterSetup layout");

}  // namespace perfctl

constexpr int kTaskInfoNameLen = 64;
constexpr int kTaskInfoEntries = 32;

struct TaskInfoEntry {
    int32_t tid;
    uint32_t reserved0;
    uint64_t rankValue;     // selection key: larger wins
    uint64_t changeStamp;   // compared with the previous reply for the same tid
};
static_assert(sizeof(TaskInfoEntry) == 24, "TaskInfoEntry size");
static_assert(offsetof(TaskInfoEntry, rankValue) == 8, "TaskInfoEntry layout");
static_assert(offsetof(TaskInfoEntry, changeStamp) == 16, "TaskInfoEntry layout");

// Threads of a process found by name.
struct TaskInfo {
    int32_t pid;                        // in: the process searched, or -1
    char name[kTaskInfoNameLen];        // in: not necessarily terminated
    uint32_t reserved0;
    TaskInfoEntry tasks[kTaskInfoEntries];
    int32_t count;                      // out: valid entries
    uint32_t reserved1;
};
static_assert(sizeof(TaskInfo) == 848, "TaskInfo size");
static_assert(offsetof(TaskInfo, name) == 4, "TaskInfo layout");
static_assert(offsetof(TaskInfo, tasks) == 72, "TaskInfo layout");
static_assert(offsetof(TaskInfo, count) == 840, "TaskInfo layout");
