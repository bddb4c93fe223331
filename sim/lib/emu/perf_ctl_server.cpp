/*
 * Answers the ioctls of the perf-control device and the GPU driver. Handle decodes the command
 * code, looks it up in kCommands, copies the argument into a byte buffer and runs the matching
 * handler on that copy. Handlers take their answers from mModel, or from an attached GPU source,
 * and keep what the library requested in mState, with VIP priorities going to the shared thread
 * table. A handler returns 0 or an errno value. Changes lists the requests still in force. The GPU
 * commands need an order: version check, flags, counter setup, then dumps.
 */
#include "emu/perf_ctl_server.h"

#include <cerrno>
#include <cstring>

namespace emu {

namespace {

// Direction bits of a Linux command code, seen from the caller: W passes data to the kernel and R
// gets data back.
constexpr unsigned kDirNone = 0;
constexpr unsigned kDirW = 1;
constexpr unsigned kDirR = 2;
constexpr unsigned kDirRW = 3;

// The type byte each device expects. A code carrying the other device's type is answered with
// ENOTTY.
constexpr unsigned kPerfCtlType = 0x78;
constexpr unsigned kGpuType = 0x80;

// Layout of a thread list: render id and count take 8 bytes, then 21 entries of 24 bytes follow,
// and 8 + 21 * 24 = 512, the size given in kCommands. Change them together.
constexpr int kThreadEntries = 21;
constexpr size_t kThreadEntryBase = 8;
constexpr size_t kThreadEntrySize = 24;

// Layout of a name lookup: the process id, 64 bytes of name from offset 4, and entries from 72.
// The 32 entries of 24 bytes end at 72 + 768 = 840, where the count stands.
constexpr int kTaskEntries = 32;
constexpr size_t kTaskNameOff = 4;
constexpr size_t kTaskNameLen = 64;
constexpr size_t kTaskEntryBase = 72;
constexpr size_t kTaskEntrySize = 24;
constexpr size_t kTaskCountOff = 840;

// Each pipeline slot is a thread id and a domain, 8 bytes in all; with the 8-byte head, 8 + 8 * 8
// = 72.
constexpr int kPipelineEntries = 8;

}  // namespace

// Each row gives the device, command number, direction, argument size, name, handler and whether
// the buffer is copied back. That last flag is true exactly where the direction includes R.
// Handlers use fixed offsets, so a size here must cover everything its handler reads and writes.
const PerfCtlServer::Command PerfCtlServer::kCommands[] = {
    {IoctlDev::PerfCtl, 1, kDirR, 48, "GetSchedStat", &PerfCtlServer::SchedStat, true},
    {IoctlDev::PerfCtl, 3, kDirR, 24, "GetIpaStat", &PerfCtlServer::IpaStat, true},
    {IoctlDev::PerfCtl, 4, kDirR, 16, "GetDdrBandwidth", &PerfCtlServer::DdrBandwidth, true},
    {IoctlDev::PerfCtl, 5, kDirRW, 2056, "GetRelatedTid", &PerfCtlServer::RelatedTid, true},
    {IoctlDev::PerfCtl, 7, kDirRW, 20, "GetDevPower", &PerfCtlServer::DevPower, true},
    {IoctlDev::PerfCtl, 11, kDirRW, 12, "SetRtgTaskGroup", &PerfCtlServer::RtgTaskGroup, true},
    {IoctlDev::PerfCtl, 12, kDirRW, 8, "SetRtgCpuDomain", &PerfCtlServer::RtgCpuDomain, true},
    {IoctlDev::PerfCtl, 16, kDirRW, 16, "GetGpuFenceData", &PerfCtlServer::GpuFence, true},
    {IoctlDev::PerfCtl, 17, kDirW, 8, "InitRenderPid", &PerfCtlServer::InitRender, false},
    {IoctlDev::PerfCtl, 18, kDirRW, 512, "GetRelatedThread", &PerfCtlServer::RelatedThread, true},
    {IoctlDev::PerfCtl, 20, kDirRW, 512, "GetHighestRelatedThread", &PerfCtlServer::HighestThread, true},
    {IoctlDev::PerfCtl, 21, kDirW, 4, "DestroyRelatedThread", &PerfCtlServer::DestroyRelated, false},
    {IoctlDev::PerfCtl, 23, kDirW, 20, "SetRtgEdParams", &PerfCtlServer::RtgEdParams, false},
    {IoctlDev::PerfCtl, 24, kDirR, 8, "GetSchedCapCmd", &PerfCtlServer::SchedCap, true},
    {IoctlDev::PerfCtl, 25, kDirW, 8, "SetVipNode", &PerfCtlServer::VipNode, false},
    {IoctlDev::PerfCtl, 26, kDirW, 8, "SetFavorLittleCore", &PerfCtlServer::FavorLittle, false},
    {IoctlDev::PerfCtl, 27, kDirW, 8, "SetCpuFreqWithRTG", &PerfCtlServer::CpuFreqWithRtg, false},
    {IoctlDev::PerfCtl, 28, kDirW, 8, "ResetTaskFreqWithTid", &PerfCtlServer::ResetTaskFreq, false},
    {IoctlDev::PerfCtl, 29, kDirR, 4, "GetGpuBufferSize", &PerfCtlServer::GpuBufferSize, true},
    {IoctlDev::PerfCtl, 35, kDirW, 8, "SetYieldThreadUtil", &PerfCtlServer::YieldUtil, false},
    {IoctlDev::PerfCtl, 36, kDirRW, 8, "GetThreadYieldTime", &PerfCtlServer::YieldTime, true},
    {IoctlDev::PerfCtl, 37, kDirR, 4, "GetDdrOtherVote", &PerfCtlServer::DdrOtherVote, true},
    {IoctlDev::PerfCtl, 38, kDirW, 16, "SetClusterMinFreq", &PerfCtlServer::ClusterMinFreq, false},
    {IoctlDev::PerfCtl, 39, kDirR, 848, "GetTidByName", &PerfCtlServer::TidByName, true},
    {IoctlDev::PerfCtl, 40, kDirR, 72, "GetFrameMsg", &PerfCtlServer::FrameMsg, true},
    {IoctlDev::PerfCtl, 41, kDirRW, 72, "SelectTaskPipelineCpu", &PerfCtlServer::PipelineSelect, true},
    {IoctlDev::PerfCtl, 42, kDirRW, 72, "PipelineTaskBoost", &PerfCtlServer::PipelineBoost, true},
    {IoctlDev::PerfCtl, 43, kDirRW, 24, "GetGpuData", &PerfCtlServer::GpuData, true},
    {IoctlDev::Gpu, 0, kDirRW, 4, "CheckGpuVersion", &PerfCtlServer::GpuVersion, true},
    {IoctlDev::Gpu, 1, kDirW, 4, "SetGpuFlags", &PerfCtlServer::GpuFlags, false},
    {IoctlDev::Gpu, 9, kDirW, 24, "GpuCounterInit", &PerfCtlServer::GpuCounterSetup, false},
    {IoctlDev::Gpu, 10, kDirNone, 0, "GetGpuCounterData", &PerfCtlServer::GpuCounterDump, false},
};

PerfCtlServer::PerfCtlServer(ThreadTable& threads) : mThreads(threads) {}

// Adds the thread without checking that it exists and without replacing one already tracked,
// unlike InitRender.
void PerfCtlServer::TrackRenderThread(int tid)
{
    mState.renderTids.insert(tid);
}

// Returns 0 or a positive errno value and fills rec on every path, so refused calls are recorded
// too. The result starts as -1 and becomes 0 only when a handler succeeds.
int PerfCtlServer::Handle(IoctlDev dev, unsigned long cmd, void* arg, IoctlRecord& rec)
{
    rec.dev = dev;
    rec.cmd = cmd;
    // The code packs the number in bits 0 to 7, the type in 8 to 15, the size in 16 to 29 and the
    // direction in 30 and 31. For example 0x80487828 gives number 40, type 0x78, size 72 and
    // direction 2, which is GetFrameMsg.
    rec.nr = static_cast<unsigned>(cmd & 0xff);
    rec.type = static_cast<unsigned>((cmd >> 8) & 0xff);
    rec.size = static_cast<unsigned>((cmd >> 16) & 0x3fff);
    rec.dir = static_cast<unsigned>((cmd >> 30) & 0x3);
    rec.result = -1;
    rec.err = 0;

    const unsigned wantType = dev == IoctlDev::PerfCtl ? kPerfCtlType : kGpuType;
    const Command* c = nullptr;
    // A code with bits set above the low 32 matches nothing, even if its low half is a known
    // command.
    if (rec.type == wantType && (cmd >> 32) == 0) {
        for (const Command& k : kCommands) {
            if (k.dev == dev && k.nr == rec.nr) {
                c = &k;
                break;
            }
        }
    }
    if (c == nullptr) {
        return rec.err = ENOTTY;
    }
    rec.name = c->name;
    // A known number with the wrong direction or size is EINVAL, not ENOTTY, and the record
    // already has its name. This check must precede the copy, which reads as many bytes as the
    // table says.
    if (rec.dir != c->dir || rec.size != c->size) {
        return rec.err = EINVAL;
    }
    if (c->size > 0 && arg == nullptr) {
        return rec.err = EFAULT;
    }
    // Handlers work on this copy, so a failing handler leaves the caller's argument unchanged.
    Bytes a = c->size > 0 ? ToBytes(arg, c->size) : Bytes();
    rec.in = a;
    if (c->handler == &PerfCtlServer::GpuCounterDump) {
        // The dump writes into the caller's registered buffer, not into arg.
        int err = GpuCounterDump(a, rec);
        rec.result = err == 0 ? 0 : -1;
        return rec.err = err;
    }
    int err = (this->*(c->handler))(a, rec);
    // The buffer is recorded even on failure, while the caller gets it only on success and only
    // for commands that return data.
    rec.out = a;
    if (err == 0 && c->copyOut) {
        memcpy(arg, a.data(), a.size());
    }
    rec.result = err == 0 ? 0 : -1;
    return rec.err = err;
}

// Zero and negative ids are never threads here, so handlers that use this check reject them with
// ESRCH.
bool PerfCtlServer::KnownThread(int tid) const
{
    return tid > 0 && mThreads.Has(tid);
}

int PerfCtlServer::SchedStat(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    r.fields["tid"] = tid;
    // This is the flag byte the caller sent; it is recorded before the reply overwrites it.
    r.fields["flag"] = U8(a, 40);
    auto it = mModel.schedStats.find(tid);
    // Statistics in the model are enough to answer, even for a thread missing from the table. A
    // known thread without statistics gets the default entry, and only an id unknown to both
    // fails.
    if (it == mModel.schedStats.end() && !KnownThread(tid)) {
        return ESRCH;
    }
    SchedStatEntry s = it != mModel.schedStats.end() ? it->second : SchedStatEntry();
    PutU64(a, 8, s.runningNs);
    PutU64(a, 16, s.waitingNs);
    PutU64(a, 24, s.otherNs);
    PutU64(a, 32, s.thirdNs);
    PutU8(a, 40, s.flag);
    return 0;
}

int PerfCtlServer::IpaStat(Bytes& a, IoctlRecord&)
{
    // Stops at the shorter of the two; if the model holds fewer bytes, the rest of the reply keeps
    // what the caller sent.
    for (size_t i = 0; i < a.size() && i < mModel.ipaStat.size(); ++i) {
        a[i] = mModel.ipaStat[i];
    }
    return 0;
}

int PerfCtlServer::DdrBandwidth(Bytes& a, IoctlRecord&)
{
    PutI64(a, 0, mModel.cpuFlux);
    PutI64(a, 8, mModel.gpuFlux);
    return 0;
}

int PerfCtlServer::RelatedTid(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    r.fields["tid"] = tid;
    auto it = mModel.relatedTidInfo.find(tid);
    for (size_t i = 4; i < a.size(); ++i) {
        // The model's bytes start after the id, at offset 4, and the remainder is filled with
        // zeros. An unknown id gets only zeros and still succeeds.
        a[i] = it != mModel.relatedTidInfo.end() && i - 4 < it->second.size() ? it->second[i - 4] : 0;
    }
    return 0;
}

int PerfCtlServer::DevPower(Bytes& a, IoctlRecord& r)
{
    unsigned dev = U32(a, 0);
    r.fields["device"] = dev;
    auto it = mModel.devPower.find(dev);
    for (size_t i = 4; i < a.size(); ++i) {
        // Same scheme as RelatedTid: of the 20 bytes, 4 hold the device and up to 16 come from the
        // model, padded with zeros.
        a[i] = it != mModel.devPower.end() && i - 4 < it->second.size() ? it->second[i - 4] : 0;
    }
    return 0;
}

int PerfCtlServer::RtgTaskGroup(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    int group = I32(a, 4);
    r.fields["tid"] = tid;
    r.fields["groupId"] = group;
    r.fields["third"] = I32(a, 8);
    if (!KnownThread(tid)) {
        return ESRCH;
    }
    // Group 0 means leaving the group, so the entry is erased and Changes no longer lists the
    // thread.
    if (group == 0) {
        mState.rtgGroup.erase(tid);
    } else {
        mState.rtgGroup[tid] = group;
    }
    return 0;
}

int PerfCtlServer::RtgCpuDomain(Bytes& a, IoctlRecord& r)
{
    unsigned group = U32(a, 0);
    int domain = I32(a, 4);
    r.fields["group"] = group;
    r.fields["domain"] = domain;
    // The group need not have members; a later request for the same group replaces the domain.
    mState.rtgGroupDomain[group] = domain;
    return 0;
}

int PerfCtlServer::GpuFence(Bytes& a, IoctlRecord& r)
{
    int pid = I32(a, 0);
    r.fields["pid"] = pid;
    uint64_t fromGpu = 0;
    auto it = mModel.fenceSeqNo.find(pid);
    // An attached source is asked first. If it does not run this process, the model's number is
    // used, or 0 when the model has none.
    if (mGpuSource != nullptr && mGpuSource->SignaledSeqNo(pid, fromGpu)) {
        PutU64(a, 8, fromGpu);
    } else {
        PutU64(a, 8, it != mModel.fenceSeqNo.end() ? it->second : 0);
    }
    return 0;
}

int PerfCtlServer::InitRender(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    uint8_t force = U8(a, 4);
    r.fields["renderTid"] = tid;
    r.fields["force"] = force;
    if (!KnownThread(tid)) {
        return ESRCH;
    }
    // One render thread at a time; force takes over from the one tracked.
    if (!mState.renderTids.empty() && force == 0) {
        // Without force this refuses a repeated request too, even for the thread already tracked.
        return EBUSY;
    }
    mState.renderTids.clear();
    mState.renderTids.insert(tid);
    return 0;
}

// Shared by both snapshot requests. The lists are keyed by the render thread's id, the same key
// under which the snapshots are published.
int PerfCtlServer::FillThreads(Bytes& a, IoctlRecord& r, const std::map<int, std::vector<ThreadUtilEntry>>& model,
                               bool emptyClearsPid)
{
    int renderPid = I32(a, 0);
    r.fields["renderPid"] = renderPid;
    // Clears everything after the id, so an empty answer has a count of 0 and unused slots never
    // return the caller's bytes.
    for (size_t i = 4; i < a.size(); ++i) {
        a[i] = 0;
    }
    auto it = model.find(renderPid);
    if (it == model.end() || it->second.empty()) {
        // An empty list is a success in both requests, but the highest-thread request also sets
        // the id to 0 in its reply.
        if (emptyClearsPid) {
            PutI32(a, 0, 0);
        }
        return 0;
    }
    int n = 0;
    for (const ThreadUtilEntry& e : it->second) {
        if (n == kThreadEntries) {
            break;
        }
        // The second entry, n = 1, starts at 8 + 24 = 32, with its id at 32, utilisation at 40 and
        // wake-ups at 48.
        size_t off = kThreadEntryBase + kThreadEntrySize * n;
        PutI32(a, off, e.tid);
        PutU64(a, off + 8, e.util);
        PutU32(a, off + 16, e.wakeCnt);
        ++n;
    }
    PutI32(a, 4, n);
    return 0;
}

int PerfCtlServer::RelatedThread(Bytes& a, IoctlRecord& r)
{
    return FillThreads(a, r, mModel.relatedThreads, false);
}

int PerfCtlServer::HighestThread(Bytes& a, IoctlRecord& r)
{
    return FillThreads(a, r, mModel.heavyThreads, true);
}

int PerfCtlServer::DestroyRelated(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    r.fields["tid"] = tid;
    // Erasing an id that is not tracked does nothing and still succeeds. Afterwards InitRender
    // works again without force, if no other thread is tracked.
    mState.renderTids.erase(tid);
    return 0;
}

int PerfCtlServer::RtgEdParams(Bytes& a, IoctlRecord& r)
{
    unsigned group = U32(a, 0);
    EdParams p;
    p.enable = U32(a, 4);
    for (int i = 0; i < 3; ++i) {
        p.timeNs[i] = U32(a, 8 + 4 * i);
    }
    r.fields["groupId"] = group;
    r.fields["enable"] = p.enable;
    r.fields["time0"] = p.timeNs[0];
    r.fields["time1"] = p.timeNs[1];
    r.fields["time2"] = p.timeNs[2];
    // Only 0 and 1 are accepted. The fields are recorded before this check, so a refused request
    // can still be inspected, and the group's earlier parameters stay.
    if (p.enable > 1) {
        return EINVAL;
    }
    mState.edParams[group] = p;
    return 0;
}

int PerfCtlServer::SchedCap(Bytes& a, IoctlRecord&)
{
    PutU64(a, 0, mModel.capabilities);
    return 0;
}

int PerfCtlServer::VipNode(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    uint32_t prio = U32(a, 4);
    r.fields["tid"] = tid;
    r.fields["prio"] = prio;
    // Find is used in place of KnownThread because the priority is stored in the thread's own
    // entry.
    ThreadState* t = tid > 0 ? mThreads.Find(tid) : nullptr;
    if (t == nullptr) {
        return ESRCH;
    }
    t->vip = prio;
    return 0;
}

int PerfCtlServer::FavorLittle(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    uint32_t enable = U32(a, 4);
    r.fields["tid"] = tid;
    r.fields["enable"] = enable;
    if (!KnownThread(tid)) {
        return ESRCH;
    }
    // The thread is checked first, so an unknown thread with a bad value gives ESRCH, not EINVAL.
    if (enable > 1) {
        return EINVAL;
    }
    if (enable == 0) {
        mState.favorLittle.erase(tid);
    } else {
        mState.favorLittle[tid] = enable;
    }
    return 0;
}

int PerfCtlServer::CpuFreqWithRtg(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    uint32_t freq = U32(a, 4);
    r.fields["tid"] = tid;
    r.fields["freq"] = freq;
    if (!KnownThread(tid)) {
        return ESRCH;
    }
    // A frequency of 0 withdraws the request, with the same effect as ResetTaskFreq.
    if (freq == 0) {
        mState.taskFreq.erase(tid);
    } else {
        mState.taskFreq[tid] = freq;
    }
    return 0;
}

int PerfCtlServer::ResetTaskFreq(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    r.fields["tid"] = tid;
    r.fields["value"] = I32(a, 4);
    if (!KnownThread(tid)) {
        return ESRCH;
    }
    // Resetting a thread that has no request also succeeds; the value passed along is recorded but
    // has no effect.
    mState.taskFreq.erase(tid);
    return 0;
}

int PerfCtlServer::GpuBufferSize(Bytes& a, IoctlRecord&)
{
    PutI32(a, 0, mModel.gpuBufferBlocks);
    return 0;
}

int PerfCtlServer::YieldUtil(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    uint32_t util = U32(a, 4);
    r.fields["tid"] = tid;
    r.fields["util"] = util;
    if (!KnownThread(tid)) {
        return ESRCH;
    }
    // Stored as given, even when it is 1024 or more; Changes treats such a value as no cap.
    mState.yieldUtil[tid] = util;
    return 0;
}

int PerfCtlServer::YieldTime(Bytes& a, IoctlRecord& r)
{
    int tid = I32(a, 0);
    r.fields["tid"] = tid;
    auto it = mModel.yieldTimeNs.find(tid);
    // As with SchedStat, a model entry answers even for a thread the table does not know; a known
    // thread without one reads 0.
    if (it == mModel.yieldTimeNs.end() && !KnownThread(tid)) {
        return ESRCH;
    }
    PutU32(a, 4, it != mModel.yieldTimeNs.end() ? it->second : 0);
    return 0;
}

int PerfCtlServer::DdrOtherVote(Bytes& a, IoctlRecord&)
{
    PutI32(a, 0, mModel.ddrOtherVote);
    return 0;
}

int PerfCtlServer::ClusterMinFreq(Bytes& a, IoctlRecord& r)
{
    ClusterRequest q;
    q.tid = I32(a, 0);
    int cluster = I32(a, 4);
    q.minFreq = U32(a, 8);
    q.maxFreq = U32(a, 12);
    r.fields["tid"] = q.tid;
    r.fields["cluster"] = cluster;
    r.fields["minFreq"] = q.minFreq;
    r.fields["maxFreq"] = q.maxFreq;
    // Only negative clusters are refused; there is no upper limit and the thread id is not
    // checked. Each cluster keeps just its latest request.
    if (cluster < 0) {
        return EINVAL;
    }
    mState.clusterMin[cluster] = q;
    return 0;
}

int PerfCtlServer::TidByName(Bytes& a, IoctlRecord& r)
{
    int pid = I32(a, 0);
    std::string name = Text(a, kTaskNameOff, kTaskNameLen);
    r.fields["pid"] = pid;
    r.fields["nameLength"] = static_cast<int64_t>(name.size());
    for (size_t i = kTaskEntryBase; i < a.size(); ++i) {
        a[i] = 0;
    }
    std::vector<TaskEntry> found;
    auto it = mModel.tasksByName.find({pid, name});
    // An entry arranged in the model for exactly this process id and name wins, even if its list
    // is empty. Otherwise the thread table is searched.
    if (it != mModel.tasksByName.end()) {
        found = it->second;
    } else {
        for (const ThreadState& t : mThreads.All()) {
            // A process id of -1 searches the threads of every process. Names must match in full,
            // and the rank and stamp of threads found this way are 0.
            if ((pid == -1 || t.pid == pid) && t.name == name) {
                found.push_back({t.tid, 0, 0});
            }
        }
    }
    int n = 0;
    for (const TaskEntry& e : found) {
        // Further matches are dropped silently, so the count written below is at most 32.
        if (n == kTaskEntries) {
            break;
        }
        size_t off = kTaskEntryBase + kTaskEntrySize * n;
        PutI32(a, off, e.tid);
        PutU64(a, off + 8, e.rankValue);
        PutU64(a, off + 16, e.changeStamp);
        ++n;
    }
    PutI32(a, kTaskCountOff, n);
    return 0;
}

int PerfCtlServer::FrameMsg(Bytes& a, IoctlRecord&)
{
    PutU64(a, 0, mModel.dqDurationNs);
    for (size_t i = 0; i < mModel.cpuUtil.size(); ++i) {
        // The dequeue duration takes the first 8 bytes and CPU i follows at 8 + 8 * i, so CPU 7 is
        // at 64 and the message ends at 72.
        PutU64(a, 8 + 8 * i, mModel.cpuUtil[i]);
    }
    return 0;
}

int PerfCtlServer::DecodePipeline(Bytes& a, IoctlRecord& r)
{
    int n = I32(a, 0);
    r.fields["taskNum"] = n;
    r.fields["boost"] = I32(a, 4);
    // Checked before the count is used as a loop limit: at most eight slots fit in the argument.
    // Zero tasks are allowed.
    if (n < 0 || n > kPipelineEntries) {
        return EINVAL;
    }
    // All eight slots are recorded, also those beyond the task count, so the record shows the
    // whole argument.
    for (int i = 0; i < kPipelineEntries; ++i) {
        r.fields["tid" + std::to_string(i)] = I32(a, 8 + 8 * i);
        r.fields["domain" + std::to_string(i)] = I32(a, 12 + 8 * i);
    }
    return 0;
}

int PerfCtlServer::PipelineSelect(Bytes& a, IoctlRecord& r)
{
    int err = DecodePipeline(a, r);
    if (err != 0) {
        return err;
    }
    // The new list replaces the old one, and a count of 0 leaves it empty. A request that fails to
    // decode returns earlier and keeps the previous tasks.
    mState.pipelineTasks.clear();
    for (int i = 0; i < I32(a, 0); ++i) {
        mState.pipelineTasks.push_back({I32(a, 8 + 8 * i), I32(a, 12 + 8 * i)});
    }
    return 0;
}

int PerfCtlServer::PipelineBoost(Bytes& a, IoctlRecord& r)
{
    int err = DecodePipeline(a, r);
    if (err != 0) {
        return err;
    }
    // Only the boost value is kept; the tasks sent along are decoded for the record but do not
    // replace those of PipelineSelect.
    mState.pipelineBoost = I32(a, 4);
    return 0;
}

int PerfCtlServer::GpuData(Bytes& a, IoctlRecord& r)
{
    r.fields["freqIn"] = I32(a, 0);
    int32_t freq = mModel.gpuFreq;
    uint64_t window = mModel.gpuWindowTime;
    uint64_t busy = mModel.gpuBusyTime;
    // The source overwrites all three model values. Its window starts anew with each query, so one
    // request must query it only once.
    if (mGpuSource != nullptr) {
        mGpuSource->QueryActivity(freq, window, busy);
    }
    PutI32(a, 0, freq);
    PutU32(a, 4, 0);
    PutU64(a, 8, window);
    PutU64(a, 16, busy);
    return 0;
}

int PerfCtlServer::GpuVersion(Bytes& a, IoctlRecord& r)
{
    r.fields["major"] = U16(a, 0);
    r.fields["minor"] = U16(a, 2);
    // Only the major number has to match. The minor number may differ, and the reply tells the
    // caller the driver's own.
    if (U16(a, 0) != mModel.gpuMajor) {
        return EINVAL;
    }
    PutU16(a, 0, mModel.gpuMajor);
    PutU16(a, 2, mModel.gpuMinor);
    mState.gpuVersionChecked = true;
    return 0;
}

int PerfCtlServer::GpuFlags(Bytes& a, IoctlRecord& r)
{
    uint32_t flags = U32(a, 0);
    r.fields["flags"] = flags;
    // The driver takes its flags only after the version handshake.
    if (!mState.gpuVersionChecked) {
        return EINVAL;
    }
    mState.gpuFlags = flags;
    return 0;
}

int PerfCtlServer::GpuCounterSetup(Bytes& a, IoctlRecord& r)
{
    r.fields["dumpBuffer"] = static_cast<int64_t>(U64(a, 0));
    r.fields["feMask"] = U32(a, 8);
    r.fields["shaderMask"] = U32(a, 12);
    r.fields["tilerMask"] = U32(a, 16);
    r.fields["mmuL2Mask"] = U32(a, 20);
    // Needs flags other than 0, which also implies the version check. Setting flags to 0 is
    // accepted by GpuFlags but leaves counters unavailable.
    if (mState.gpuFlags == 0) {
        return EINVAL;
    }
    // The address is kept for later dumps, so the caller's buffer must stay mapped while dumps are
    // requested. An address of 0 makes each dump fail with EINVAL.
    mState.counterBuffer = U64(a, 0);
    mState.feMask = U32(a, 8);
    mState.shaderMask = U32(a, 12);
    mState.tilerMask = U32(a, 16);
    mState.mmuL2Mask = U32(a, 20);
    return 0;
}

int PerfCtlServer::GpuCounterDump(Bytes&, IoctlRecord&)
{
    if (mState.counterBuffer == 0) {
        return EINVAL;
    }
    if (mGpuSource != nullptr) {
        // The source gets a zeroed buffer of 256 bytes per block: 4 blocks make 1024 bytes. A
        // block count of 0 or below gives an empty one and nothing is copied.
        Bytes dump(static_cast<size_t>(mModel.gpuBufferBlocks > 0 ? mModel.gpuBufferBlocks : 0) * 256, 0);
        mGpuSource->DumpCounters(dump);
        if (!dump.empty()) {
            // The registered value is an address in this same process, so the dump is written
            // straight to it. The buffer must be large enough for all blocks.
            memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(mState.counterBuffer)), dump.data(),
                   dump.size());
        }
    } else if (!mModel.gpuCounterDump.empty()) {
        memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(mState.counterBuffer)), mModel.gpuCounterDump.data(),
               mModel.gpuCounterDump.size());
    }
    // Counts each successful dump, including those that had no data to copy.
    ++mState.counterDumps;
    return 0;
}

// Describes in words the requests still in force, going by state and not by history: something set
// and later undone is not listed. An empty result means none of the settings checked here remains.
std::vector<std::string> PerfCtlServer::Changes() const
{
    std::vector<std::string> out;
    for (int tid : mState.renderTids) {
        out.push_back("render thread " + std::to_string(tid) + " registered");
    }
    for (const auto& kv : mState.rtgGroup) {
        out.push_back("tid " + std::to_string(kv.first) + " in group " + std::to_string(kv.second));
    }
    for (const auto& kv : mState.edParams) {
        // Switching early detection off keeps the group's entry with enable 0, so the value has to
        // be tested, not just the entry's presence.
        if (kv.second.enable != 0) {
            out.push_back("early detection on for group " + std::to_string(kv.first));
        }
    }
    for (const auto& kv : mState.favorLittle) {
        out.push_back("tid " + std::to_string(kv.first) + " favours little cores");
    }
    for (const auto& kv : mState.yieldUtil) {
        // A cap of 1024 is a full CPU and limits nothing, so setting it counts as restoring the
        // thread.
        if (kv.second < 1024) {
            out.push_back("tid " + std::to_string(kv.first) + " utilisation capped at " + std::to_string(kv.second));
        }
    }
    for (const auto& kv : mState.taskFreq) {
        out.push_back("tid " + std::to_string(kv.first) + " requests frequency " + std::to_string(kv.second));
    }
    for (const auto& kv : mState.clusterMin) {
        // A minimum of 0 counts as released, even if the same request carries a maximum.
        if (kv.second.minFreq != 0) {
            out.push_back("cluster " + std::to_string(kv.first) + " minimum " + std::to_string(kv.second.minFreq));
        }
    }
    if (!mState.pipelineTasks.empty()) {
        out.push_back("pipeline tasks set");
    }
    if (mState.pipelineBoost != 0) {
        out.push_back("pipeline boost " + std::to_string(mState.pipelineBoost));
    }
    if (mState.counterBuffer != 0) {
        out.push_back("GPU counters on");
    }
    return out;
}

}  // namespace emu
