// The kernel side of the perf-control device and of the GPU driver's device:
// decodes every command by its number, direction and size, answers from a
// model the test sets, and keeps the state a kernel would keep (groups, VIP
// nodes, frequency requests, pipeline tasks, GPU counter set-up).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emu/gpu_source.h"
#include "emu/thread_table.h"
#include "emu/wire.h"

namespace emu {

enum class IoctlDev { PerfCtl, Gpu };

struct ThreadUtilEntry {
    int tid = 0;
    uint64_t util = 0;
    uint32_t wakeCnt = 0;
};

struct SchedStatEntry {
    uint64_t runningNs = 0;
    uint64_t waitingNs = 0;
    uint64_t otherNs = 0;
    uint64_t thirdNs = 0;
    uint8_t flag = 1;
};

struct TaskEntry {
    int tid = 0;
    uint64_t rankValue = 0;
    uint64_t changeStamp = 0;
};

// What the kernel answers. Set by the test.
struct PerfCtlModel {
    uint64_t capabilities = 0x2;                        // bit 1: related-thread groups
    std::map<int, SchedStatEntry> schedStats;           // by tid
    std::map<int, std::vector<ThreadUtilEntry>> relatedThreads;  // by render tid
    std::map<int, std::vector<ThreadUtilEntry>> heavyThreads;    // by render tid
    uint64_t dqDurationNs = 0;
    std::array<uint64_t, 8> cpuUtil{};
    int32_t gpuFreq = 0;
    uint64_t gpuWindowTime = 0;
    uint64_t gpuBusyTime = 0;
    std::map<int, uint64_t> fenceSeqNo;                 // by process id
    // By (process id, thread name); without an entry the reply lists the
    // virtual threads of that name (process -1: any process).
    std::map<std::pair<int, std::string>, std::vector<TaskEntry>> tasksByName;
    std::map<int, uint32_t> yieldTimeNs;                // by tid
    int32_t gpuBufferBlocks = 0;
    int32_t ddrOtherVote = 0;
    int64_t cpuFlux = 0;
    int64_t gpuFlux = 0;
    Bytes ipaStat = Bytes(24, 0);
    std::map<unsigned, Bytes> devPower;                 // 16 bytes after the device number
    std::map<int, Bytes> relatedTidInfo;                // 2052 bytes after the tid
    uint16_t gpuMajor = 11;                             // the driver's interface version
    uint16_t gpuMinor = 16;
    Bytes gpuCounterDump;                               // copied into the set-up buffer on a dump
};

struct ClusterRequest {
    int tid = 0;
    uint32_t minFreq = 0;   // as received (kHz x 1000)
    uint32_t maxFreq = 0;
};

struct EdParams {
    uint32_t enable = 0;
    uint32_t timeNs[3] = {0, 0, 0};
};

// What the kernel keeps from the commands it received.
struct PerfCtlState {
    std::set<int> renderTids;                  // registered and not destroyed
    std::map<int, int> rtgGroup;               // tid -> group (0 removed)
    std::map<unsigned, int> rtgGroupDomain;    // group -> preferred domain
    std::map<unsigned, EdParams> edParams;     // by group
    std::map<int, uint32_t> favorLittle;       // tid -> 0/1
    std::map<int, uint32_t> taskFreq;          // tid -> requested frequency (0 removed)
    std::map<int, uint32_t> yieldUtil;         // tid -> utilisation
    std::map<int, ClusterRequest> clusterMin;  // cluster -> last request
    std::vector<std::pair<int, int>> pipelineTasks;  // {tid, domain}
    int32_t pipelineBoost = 0;
    bool gpuVersionChecked = false;
    uint32_t gpuFlags = 0;
    uint64_t counterBuffer = 0;
    uint32_t feMask = 0;
    uint32_t shaderMask = 0;
    uint32_t tilerMask = 0;
    uint32_t mmuL2Mask = 0;
    int counterDumps = 0;
};

// One command as the kernel received it.
struct IoctlRecord {
    IoctlDev dev;
    unsigned long cmd;
    unsigned type;
    unsigned nr;
    unsigned dir;            // 0 none, 1 write, 2 read, 3 both
    unsigned size;
    std::string name;        // the command's name, empty when unknown
    Bytes in;                // the argument as sent
    Bytes out;               // the argument as returned
    std::map<std::string, int64_t> fields;  // decoded by the kernel's offsets
    int result;
    int err;
};

class PerfCtlServer {
public:
    explicit PerfCtlServer(ThreadTable& threads);

    PerfCtlModel& Model() { return mModel; }
    const PerfCtlState& State() const { return mState; }
    // As if an earlier run had registered tid and never destroyed it.
    void TrackRenderThread(int tid);
    // GPU activity, fences and counter dumps come from gpu while it is set.
    void SetGpuSource(GpuSource* gpu) { mGpuSource = gpu; }

    // Serves one command on arg (the caller's memory); returns 0 or an errno
    // value and fills rec.
    int Handle(IoctlDev dev, unsigned long cmd, void* arg, IoctlRecord& rec);

    // Kernel state that a neutral device would not hold, one line each.
    std::vector<std::string> Changes() const;

private:
    using Handler = int (PerfCtlServer::*)(Bytes& arg, IoctlRecord& rec);
    struct Command {
        IoctlDev dev;
        unsigned nr;
        unsigned dir;
        unsigned size;
        const char* name;
        Handler handler;
        bool copyOut;
    };
    static const Command kCommands[];

    int SchedStat(Bytes& a, IoctlRecord& r);
    int IpaStat(Bytes& a, IoctlRecord& r);
    int DdrBandwidth(Bytes& a, IoctlRecord& r);
    int RelatedTid(Bytes& a, IoctlRecord& r);
    int DevPower(Bytes& a, IoctlRecord& r);
    int RtgTaskGroup(Bytes& a, IoctlRecord& r);
    int RtgCpuDomain(Bytes& a, IoctlRecord& r);
    int GpuFence(Bytes& a, IoctlRecord& r);
    int InitRender(Bytes& a, IoctlRecord& r);
    int RelatedThread(Bytes& a, IoctlRecord& r);
    int HighestThread(Bytes& a, IoctlRecord& r);
    int DestroyRelated(Bytes& a, IoctlRecord& r);
    int RtgEdParams(Bytes& a, IoctlRecord& r);
    int SchedCap(Bytes& a, IoctlRecord& r);
    int VipNode(Bytes& a, IoctlRecord& r);
    int FavorLittle(Bytes& a, IoctlRecord& r);
    int CpuFreqWithRtg(Bytes& a, IoctlRecord& r);
    int ResetTaskFreq(Bytes& a, IoctlRecord& r);
    int GpuBufferSize(Bytes& a, IoctlRecord& r);
    int YieldUtil(Bytes& a, IoctlRecord& r);
    int YieldTime(Bytes& a, IoctlRecord& r);
    int DdrOtherVote(Bytes& a, IoctlRecord& r);
    int ClusterMinFreq(Bytes& a, IoctlRecord& r);
    int TidByName(Bytes& a, IoctlRecord& r);
    int FrameMsg(Bytes& a, IoctlRecord& r);
    int PipelineSelect(Bytes& a, IoctlRecord& r);
    int PipelineBoost(Bytes& a, IoctlRecord& r);
    int GpuData(Bytes& a, IoctlRecord& r);
    int GpuVersion(Bytes& a, IoctlRecord& r);
    int GpuFlags(Bytes& a, IoctlRecord& r);
    int GpuCounterSetup(Bytes& a, IoctlRecord& r);
    int GpuCounterDump(Bytes& a, IoctlRecord& r);

    int FillThreads(Bytes& a, IoctlRecord& r, const std::map<int, std::vector<ThreadUtilEntry>>& model,
                    bool emptyClearsPid);
    int DecodePipeline(Bytes& a, IoctlRecord& r);
    bool KnownThread(int tid) const;

    ThreadTable& mThreads;
    PerfCtlModel mModel;
    PerfCtlState mState;
    GpuSource* mGpuSource = nullptr;
};

}  // namespace emu
