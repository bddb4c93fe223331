/*
 * Bridges the emulated kernel and the frame model in both directions, once per frame. ReadControls
 * drains the recorded writes, refreshes a cached view of the control files if one may have
 * changed, and merges it with per-thread and device state. GpuOpp then settles the GPU frequency
 * before the frame is modelled, and Publish advances the same GPU clock over the frame and writes
 * the results out. Pins, scheduler statistics and yield times accumulate across frames under
 * thread ids. The first text seen in each status file is kept, so RestoreStatusFiles can put it
 * back before CheckNeutral compares the device with its start.
 */
#include "phone/phone_kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

// Takes text of the form "hex mask|tid"; ReadControls picks these writes out of the kernel's
// records.
const char* const kAffinityNode = "/sys/kernel/perfhub/cpuaffinity";
// A non-zero number here makes ReadFiles honour each domain's direct frequency file; a missing or
// unreadable value counts as off.
const char* const kDirectSwitch = "/proc/sys/walt/vezerav_ctrl_freq";
// Holds a binary 32-bit number, not text, so it bypasses ParseNumber.
const char* const kBandwidthVote = "/dev/memory_latency";
// Each directory can carry its own min_freq and max_freq; ReadFiles merges them into one floor and
// one cap.
const char* const kDdrDirs[] = {"/sys/class/devfreq/ddrfreq", "/sys/class/devfreq/ddrfreq_latency",
                                "/sys/class/devfreq/ddrfreq_up_threshold"};

// PMU event numbers of the generic hardware space.
constexpr uint64_t kCycles = 0;
constexpr uint64_t kInstructions = 1;
constexpr uint64_t kCacheMisses = 3;
constexpr uint64_t kBranchMisses = 5;
constexpr uint64_t kStalledBackend = 8;

// The Mali counter word of GPU_ACTIVE, and the driver's dump size in blocks.
constexpr size_t kGpuActiveWord = 0x6;
constexpr int kGpuDumpBlocks = 8;

// Limits both the related and the heavy thread list that Publish hands to the kernel model.
constexpr size_t kMaxThreadEntries = 21;

// NUL bytes are stripped along with white space, so text written with its terminator still parses.
std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\n' || s[a] == '\t' || s[a] == '\r' || s[a] == '\0')) {
        ++a;
    }
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\n' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\0')) {
        --b;
    }
    return s.substr(a, b - a);
}

// Wake-ups per frame that the kernel reports for a thread.
uint32_t WakeCount(const GameThread& t)
{
    // A count set on the thread itself wins; zero means none was given, and the role decides.
    if (t.wakeups != 0) {
        return t.wakeups;
    }
    switch (t.role) {
    case ThreadRole::Logic:
        return 4;
    case ThreadRole::Render:
        return 2;
    case ThreadRole::Worker:
        return 3;
    case ThreadRole::Background:
        return 8;
    }
    return 1;
}

// Compares whole trimmed lines, so id 12 does not match a line reading 123.
bool HasLine(const std::string& content, int id)
{
    std::istringstream in(content);
    std::string line;
    const std::string want = std::to_string(id);
    while (std::getline(in, line)) {
        if (Trim(line) == want) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The kernel and the model are held by reference and must outlive this object; the thread list is
// copied, so later id changes go through ReplaceThread.
PhoneKernel::PhoneKernel(emu::EmulatedKernel& kernel, const FrameModel& model, const std::vector<GameThread>& threads,
                         int pid)
    : mKernel(kernel), mModel(model), mThreads(threads), mPid(pid)
{
    for (const GameThread& t : threads) {
        mTids.push_back(t.tid);
    }
    // The GPU writes its cur_freq too: keep the boot text for the restore.
    const std::string gpuCur = Path("mGpuCurFreqPath", "");
    emu::VirtualGpu::Config gpu;
    gpu.pid = pid;
    gpu.activeWord = kGpuActiveWord;
    gpu.dumpBlocks = kGpuDumpBlocks;
    if (!gpuCur.empty()) {
        mBoot[gpuCur] = mKernel.FileContent(gpuCur);
        gpu.devfreqDir = gpuCur.substr(0, gpuCur.rfind('/'));
    }
    mGpu = std::make_unique<emu::VirtualGpu>(kernel, gpu);
}

// Closes the descriptors that WriteStatus kept open.
PhoneKernel::~PhoneKernel()
{
    Invalidate();
}

// Besides marking the file view stale, this drops the descriptors, which would otherwise keep
// pointing at a deleted file while the library reads the new one at the same path.
void PhoneKernel::Invalidate()
{
    mFileViewValid = false;
    // A vanished and restored file is a new file: open it afresh.
    for (const auto& kv : mStatusFds) {
        ::close(kv.second);
    }
    mStatusFds.clear();
}

// An index out of range is ignored. Statistics are keyed by thread id, so the new thread starts
// its running, waiting and yield totals from zero.
void PhoneKernel::ReplaceThread(size_t index, int tid)
{
    if (index < mTids.size()) {
        mTids[index] = tid;
        mThreads[index].tid = tid;
    }
}

// Succeeds only if the whole trimmed text is one finite number of at most 64 characters; on
// failure out is left as it was, which lets callers keep their defaults.
bool PhoneKernel::ParseNumber(const std::string& text, double& out)
{
    std::string t = Trim(text);
    if (t.empty() || t.size() > 64) {
        return false;
    }
    // strtod reports a range error through errno and never resets it, so a stale value would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    double v = strtod(t.c_str(), &end);
    // The end pointer rejects trailing text such as "100 MHz", and isfinite rejects "inf" and
    // "nan", which strtod accepts.
    if (errno != 0 || end == t.c_str() || *end != '\0' || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

// Turns a list such as "0-3,6" into a bit mask, here 0x4f. A malformed piece is skipped and the
// others still count; empty text gives 0.
uint64_t PhoneKernel::ParseCpuList(const std::string& text)
{
    uint64_t mask = 0;
    std::string t = Trim(text);
    std::istringstream in(t);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        piece = Trim(piece);
        size_t dash = piece.find('-');
        double a = 0, b = 0;
        // A piece without a dash is a range of one CPU: the comma expression copies a into b and
        // yields true.
        bool ok = dash == std::string::npos ? ParseNumber(piece, a) && (b = a, true)
                                            : ParseNumber(piece.substr(0, dash), a) &&
                                                  ParseNumber(piece.substr(dash + 1), b);
        // The upper bound of 63 keeps the shift below within the 64-bit mask.
        if (!ok || a < 0 || b > 63 || a > b) {
            continue;
        }
        for (int c = static_cast<int>(a); c <= static_cast<int>(b); ++c) {
            mask |= 1ull << c;
        }
    }
    return mask;
}

std::string PhoneKernel::CpuFile(int cpu, const std::string& name) const
{
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/" + name;
}

// With an empty fallback, an unknown key gives an empty path, which WriteStatus ignores.
std::string PhoneKernel::Path(const char* key, const char* fallback) const
{
    auto it = mKernel.Soc().configPaths.find(key);
    return it != mKernel.Soc().configPaths.end() ? it->second : std::string(fallback);
}

// Returns 0 for a missing, unreadable or non-positive value, which callers take as "not set". With
// a top of 3000000 kHz, the text "2400000000" exceeds ten times the top and is divided once,
// giving 2400000.
int64_t PhoneKernel::ReadKhz(const std::string& path, int64_t topKhz) const
{
    double v = 0;
    if (!ParseNumber(mKernel.FileContent(path), v) || v <= 0) {
        return 0;
    }
    // Frequencies arrive in kHz, Hz or with six zeros appended: scale down
    // until the value is a plausible kHz figure for this table.
    while (v > 10.0 * static_cast<double>(topKhz) && v >= 1000.0) {
        v /= 1000.0;
    }
    return static_cast<int64_t>(v);
}

// Builds a fresh view and replaces the old one as a whole, so a setting that has gone from its
// file falls back to its default.
void PhoneKernel::ReadFiles()
{
    const SocModel& soc = mModel.Soc();
    FileView v;
    double pct = 0;
    // The group clamps are percentages mapped to the 0 to 1024 scale: 50 becomes 512. Text that is
    // no number, such as "max", leaves the default of 0 or 1024 in place.
    if (ParseNumber(mKernel.FileContent(Path("mCpuCtlUclampMin", "")), pct)) {
        v.groupMin = static_cast<int>(std::lround(std::max(0.0, std::min(100.0, pct)) * 1024.0 / 100.0));
    }
    if (ParseNumber(mKernel.FileContent(Path("mCpuCtlUclampMax", "")), pct)) {
        v.groupMax = static_cast<int>(std::lround(std::max(0.0, std::min(100.0, pct)) * 1024.0 / 100.0));
    }
    // ReadControls uses the two as the ends of a clamp, so the lower one must not exceed the upper
    // one.
    v.groupMin = std::min(v.groupMin, v.groupMax);
    v.procs = mKernel.FileContent(Path("mCpuSetCgroupProcs", ""));
    v.tasks = mKernel.FileContent(Path("mCpuSetTasks", ""));
    v.gameCpus = ParseCpuList(mKernel.FileContent(Path("mCpuSetCpus", "")));

    double sw = 0;
    const bool direct = ParseNumber(mKernel.FileContent(kDirectSwitch), sw) && sw != 0;
    v.domains.assign(soc.domains.size(), DomainControls());
    for (size_t d = 0; d < soc.domains.size(); ++d) {
        const CpuDomainModel& dm = soc.domains[d];
        // The first CPU's files speak for the whole domain, so a domain must have at least one
        // CPU.
        const int first = dm.cpus.front();
        DomainControls& dc = v.domains[d];
        if (direct) {
            dc.directKhz = ReadKhz(CpuFile(first, "walt/vezerav_freq"), dm.MaxKhz());
        }
        int64_t minFile = ReadKhz(CpuFile(first, "scaling_min_freq"), dm.MaxKhz());
        // A minimum at or below the domain's lowest frequency restricts nothing and is stored as
        // 0, meaning no floor; the cap below follows the same convention at the top end.
        dc.floorKhz = minFile > dm.MinKhz() ? minFile : 0;
        int64_t maxFile = ReadKhz(CpuFile(first, "scaling_max_freq"), dm.MaxKhz());
        dc.capKhz = maxFile > 0 && maxFile < dm.MaxKhz() ? maxFile : 0;
    }

    const std::string gpuCur = Path("mGpuCurFreqPath", "");
    const std::string gpuDir = gpuCur.substr(0, gpuCur.rfind('/'));
    // The last entry is taken as the highest frequency and the first as the lowest, so the table
    // must be in ascending order.
    const int64_t gpuTop = soc.gpu.ps.back().freqKhz;
    int64_t gpuMin = ReadKhz(gpuDir + "/min_freq", gpuTop);
    int64_t gpuMax = ReadKhz(gpuDir + "/max_freq", gpuTop);
    v.gpuFloorKhz = gpuMin > soc.gpu.ps.front().freqKhz ? gpuMin : 0;
    v.gpuCapKhz = gpuMax > 0 && gpuMax < gpuTop ? gpuMax : 0;

    const int64_t ddrTop = soc.ddr.ps.back().freqKhz;
    for (const char* dir : kDdrDirs) {
        int64_t lo = ReadKhz(std::string(dir) + "/min_freq", ddrTop);
        int64_t hi = ReadKhz(std::string(dir) + "/max_freq", ddrTop);
        if (lo > soc.ddr.ps.front().freqKhz) {
            // Among the directories the highest floor wins, since it satisfies the others too.
            v.ddrFloorKhz = std::max(v.ddrFloorKhz, lo);
        }
        if (hi > 0 && hi < ddrTop) {
            // The lowest cap wins. Because 0 stands for no cap, the first one found is taken as it
            // is; a plain minimum would stay at 0.
            v.ddrCapKhz = v.ddrCapKhz == 0 ? hi : std::min(v.ddrCapKhz, hi);
        }
    }
    const std::string vote = mKernel.FileContent(kBandwidthVote);
    if (vote.size() >= 4) {
        // The bytes are assembled lowest first: 0x10 0x27 0x00 0x00 gives 10000. Going through
        // uint8_t keeps a byte of 0x80 or more from being sign-extended over the others.
        int32_t mbps = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(vote[0])) |
                                            static_cast<uint32_t>(static_cast<uint8_t>(vote[1])) << 8 |
                                            static_cast<uint32_t>(static_cast<uint8_t>(vote[2])) << 16 |
                                            static_cast<uint32_t>(static_cast<uint8_t>(vote[3])) << 24);
        // A negative vote counts as none.
        v.ddrVoteMBps = mbps > 0 ? mbps : 0;
    }
    mFiles = v;
    mFileViewValid = true;
}

// Consumes the kernel's write records, so what a write asked for has to survive in mPins or in the
// file view. Thread masks are intersected from affinity, pin and cpuset; clamps go through the
// group's range and then the yield cap.
Controls PhoneKernel::ReadControls(const std::vector<bool>& online)
{
    const SocModel& soc = mModel.Soc();
    Controls c;
    c.threads.assign(mTids.size(), ThreadControls());
    c.online = online;

    // Pins come as writes; the file only keeps the last one. Any successful
    // write may change a file that the controls depend on. The userspace GPU
    // frequency is the GPU's own business (GpuOpp).
    for (const emu::WriteRecord& w : mKernel.Writes()) {
        // A write the kernel refused changed nothing, so it neither sets a pin nor makes the file
        // view stale.
        if (w.result < 0) {
            continue;
        }
        mFileViewValid = false;
        if (w.path == kAffinityNode) {
            // For example "f0|1234" pins thread 1234 to CPUs 4 to 7. A record without the bar, a
            // valid id or a clean hex mask is passed over.
            size_t bar = w.data.find('|');
            double tid = 0;
            if (bar == std::string::npos || !ParseNumber(w.data.substr(bar + 1), tid)) {
                continue;
            }
            std::string hex = Trim(w.data.substr(0, bar));
            char* end = nullptr;
            errno = 0;
            unsigned long long mask = strtoull(hex.c_str(), &end, 16);
            if (hex.empty() || errno != 0 || *end != '\0') {
                continue;
            }
            // Shifting a 64-bit value by 64 is undefined, hence the separate case. With 8 CPUs the
            // full mask is 0xff, and a write that covers it lifts the pin instead of storing one.
            uint64_t all = (soc.CpuCount() >= 64) ? ~0ull : ((1ull << soc.CpuCount()) - 1);
            if ((mask & all) == all) {
                mPins.erase(static_cast<int>(tid));
            } else {
                mPins[static_cast<int>(tid)] = mask;
            }
        }
    }
    // Records left in place would be replayed and would mark the file view stale on every later
    // call.
    mKernel.ClearRecords();
    if (!mFileViewValid) {
        ReadFiles();
    }

    const emu::PerfCtlState state = mKernel.DeviceState();
    // A process listed in the group brings in all its threads; otherwise a thread must be listed
    // itself in the tasks file.
    const bool processInGame = HasLine(mFiles.procs, mPid);
    for (size_t t = 0; t < mTids.size(); ++t) {
        const int tid = mTids[t];
        ThreadControls& tc = c.threads[t];
        emu::ThreadState ts;
        // A thread the kernel does not know gets the full, unrestricting range before the group
        // clamp.
        int umin = 0, umax = 1024;
        if (mKernel.GetThread(tid, ts)) {
            tc.allowedCpus = ts.affinity;
            umin = static_cast<int>(ts.uclampMin);
            umax = static_cast<int>(ts.uclampMax);
            tc.vip = static_cast<int>(ts.vip);
        }
        auto pin = mPins.find(tid);
        if (pin != mPins.end()) {
            tc.allowedCpus &= pin->second;
        }
        // An empty CPU list parses to 0 and is taken as no restriction rather than as no CPU at
        // all.
        if ((processInGame || HasLine(mFiles.tasks, tid)) && mFiles.gameCpus != 0) {
            tc.allowedCpus &= mFiles.gameCpus;
        }
        // With a group range of 205 to 512, a thread minimum of 0 is raised to 205 and one of 600
        // is lowered to 512.
        tc.uclampMin = std::max(mFiles.groupMin, std::min(umin, mFiles.groupMax));
        tc.uclampMax = std::max(mFiles.groupMin, std::min(umax, mFiles.groupMax));
        // The kernel's cap on a yield thread limits the utilisation it acts on.
        auto yu = state.yieldUtil.find(tid);
        // 1024 is the full scale, so a value from there up caps nothing.
        if (yu != state.yieldUtil.end() && yu->second < 1024) {
            tc.uclampMax = std::min(tc.uclampMax, static_cast<int>(yu->second));
            // The lowered maximum may now lie below the minimum, which has to follow it down to
            // keep the range ordered.
            tc.uclampMin = std::min(tc.uclampMin, tc.uclampMax);
        }
        auto g = state.rtgGroup.find(tid);
        // Group 0 means the thread belongs to no group.
        if (g != state.rtgGroup.end() && g->second != 0) {
            auto dom = state.rtgGroupDomain.find(static_cast<unsigned>(g->second));
            if (dom != state.rtgGroupDomain.end()) {
                tc.minDomain = dom->second;
            }
        }
        auto fl = state.favorLittle.find(tid);
        tc.favorLittle = fl != state.favorLittle.end() && fl->second != 0;
        // If a thread is listed more than once, the last entry decides.
        for (const auto& p : state.pipelineTasks) {
            if (p.first == tid) {
                tc.forcedDomain = p.second;
            }
        }
    }
    // The domains are copied so that the cluster requests raise only this frame's floors; the
    // cached view keeps what the files say, and the floor drops back once a request is gone.
    c.domains = mFiles.domains;
    for (size_t d = 0; d < c.domains.size(); ++d) {
        auto req = state.clusterMin.find(static_cast<int>(d));
        if (req != state.clusterMin.end() && req->second.minFreq != 0) {
            // The request is divided by 1000 to reach kHz, so 1800000000 becomes 1800000; the
            // higher of file floor and request applies.
            c.domains[d].floorKhz = std::max<int64_t>(c.domains[d].floorKhz, req->second.minFreq / 1000);
        }
    }
    c.gpuFloorKhz = mFiles.gpuFloorKhz;
    c.gpuCapKhz = mFiles.gpuCapKhz;
    c.ddrFloorKhz = mFiles.ddrFloorKhz;
    c.ddrCapKhz = mFiles.ddrCapKhz;
    c.ddrVoteMBps = mFiles.ddrVoteMBps;
    return c;
}

// Call this before the frame is modelled and use its result as the GPU point passed to Publish,
// which counts a mismatch if the GPU then runs at another frequency.
int PhoneKernel::GpuOpp(int governorOpp, double startUs)
{
    const SocModel& soc = mModel.Soc();
    const size_t top = soc.gpu.ps.size() - 1;
    // A negative choice becomes the lowest point and one past the table becomes the highest.
    const size_t g = std::min(static_cast<size_t>(std::max(governorOpp, 0)), top);
    mGpu->SetDefaultMhz(static_cast<int>(soc.gpu.ps[g].freqKhz / 1000));
    // The clock only moves forward: a start time earlier than what the GPU has already run to is
    // ignored.
    mGpuClockUs = std::max(mGpuClockUs, startUs);
    // No time passes: the GPU only takes its frequency from the files.
    mGpu->AdvanceTo(static_cast<int64_t>(std::llround(mGpuClockUs)));
    return OppAtLeast(soc.gpu.ps, static_cast<int64_t>(mGpu->FrequencyMhz()) * 1000);
}

void PhoneKernel::WriteStatus(const std::string& path, const std::string& value)
{
    if (path.empty()) {
        return;
    }
    auto it = mStatus.find(path);
    // Unchanged text is not written again, which saves file work when a frequency holds over many
    // frames.
    if (it != mStatus.end() && it->second == value) {
        return;
    }
    // Must happen before the first write to the path, and only then; later the file would hold
    // this model's own value instead of the boot text.
    if (mBoot.count(path) == 0) {
        mBoot[path] = mKernel.FileContent(path);
    }
    mStatus[path] = value;
    // The hardware updates its status files in place, as sysfs shows them:
    // straight into the root's file, on a descriptor kept open.
    auto fd = mStatusFds.find(path);
    if (fd == mStatusFds.end()) {
        // A file that does not exist or cannot be opened goes through SetFile instead, and since
        // no descriptor is stored, the next change tries to open it again.
        int f = mKernel.FileExists(path) ? ::open((mKernel.Root() + path).c_str(), O_WRONLY | O_CLOEXEC) : -1;
        if (f < 0) {
            mKernel.SetFile(path, value);
            return;
        }
        fd = mStatusFds.emplace(path, f).first;
    }
    // Without the truncation a shorter value would keep the old tail: "900000" written over
    // "1800000" would read "9000000".
    if (::ftruncate(fd->second, 0) != 0 ||
        ::pwrite(fd->second, value.data(), value.size(), 0) != static_cast<ssize_t>(value.size())) {
        ::close(fd->second);
        // The failed descriptor is forgotten, so the next change opens the file anew.
        mStatusFds.erase(fd);
        mKernel.SetFile(path, value);
    }
}

// Frame results become rates by dividing by the frame interval, while counters are added to
// running totals. The operating point's indices must be valid for the model's tables, and
// work.threads must cover the threads in out.
void PhoneKernel::Publish(const FrameWork& work, const OperatingPoint& op, const FrameOutcome& out, double periodUs,
                          size_t renderIndex, const std::vector<bool>& online)
{
    const SocModel& soc = mModel.Soc();
    // The interval is a divisor throughout, so a frame without one uses the nominal period.
    const double interval = out.intervalUs > 0 ? out.intervalUs : periodUs;

    for (size_t d = 0; d < soc.domains.size(); ++d) {
        const std::string khz = std::to_string(soc.domains[d].ps[static_cast<size_t>(op.cpuOpp[d])].freqKhz);
        for (int cpu : soc.domains[d].cpus) {
            // The files of an offline CPU are left alone.
            if (static_cast<size_t>(cpu) < online.size() && online[static_cast<size_t>(cpu)]) {
                WriteStatus(CpuFile(cpu, "cpuinfo_cur_freq"), khz);
                WriteStatus(CpuFile(cpu, "scaling_cur_freq"), khz);
            }
        }
    }
    const int64_t gpuKhz = soc.gpu.ps[static_cast<size_t>(op.gpuOpp)].freqKhz;
    const std::string gpuCur = Path("mGpuCurFreqPath", "");
    if (!gpuCur.empty()) {
        // The GPU file takes Hz, hence the factor of 1000; the DDR file below takes kHz.
        WriteStatus(gpuCur, std::to_string(gpuKhz * 1000));
    }
    const std::string ddrCur = Path("mDdrCurFreqPath", "");
    if (!ddrCur.empty()) {
        WriteStatus(ddrCur, std::to_string(soc.ddr.ps[static_cast<size_t>(op.ddrOpp)].freqKhz));
    }
    double cpuLines = 0;
    for (const ThreadWork& w : work.threads) {
        cpuLines += w.cacheMisses;
    }
    // A cache line counts as 64 bytes, and bytes per microsecond equal MB/s: 250000 misses in
    // 16000 us make 1000 MB/s.
    const long cpuMBps = static_cast<long>(cpuLines * 64.0 / interval);
    const long gpuMBps = static_cast<long>(work.gpuBytes / interval);
    WriteStatus(Path("mDdrGetBandwidthPath", ""), std::to_string(cpuMBps + gpuMBps));
    WriteStatus(Path("mDdrGetCpuFluxPath", ""),
                std::to_string(cpuMBps) + " 0 " + std::to_string(cpuMBps));
    WriteStatus(Path("mDdrGetGpuFluxPath", ""), std::to_string(gpuMBps));

    // Per thread: PMU counts on the CPU it ran on, scheduler statistics and utilisation.
    std::vector<emu::ThreadUtilEntry> entries;
    std::vector<emu::ThreadUtilEntry> related;
    const int renderTid = renderIndex < mTids.size() ? mTids[renderIndex] : 0;
    for (size_t t = 0; t < mTids.size() && t < out.threads.size(); ++t) {
        const ThreadRun& r = out.threads[t];
        const int tid = mTids[t];
        // A thread that was given no CPU did not run in this frame; it adds no counts and appears
        // in neither list.
        if (r.domain < 0 || r.cpu < 0) {
            continue;
        }
        const ThreadWork& w = work.threads[t];
        mKernel.AddPerfCount(tid, r.cpu, kCycles, static_cast<uint64_t>(r.cycles));
        mKernel.AddPerfCount(tid, r.cpu, kInstructions, static_cast<uint64_t>(w.instructions));
        mKernel.AddPerfCount(tid, r.cpu, kCacheMisses, static_cast<uint64_t>(w.cacheMisses));
        mKernel.AddPerfCount(tid, r.cpu, kBranchMisses, static_cast<uint64_t>(w.branchMisses));
        mKernel.AddPerfCount(tid, r.cpu, kStalledBackend, static_cast<uint64_t>(r.stallCycles));
        emu::SchedStatEntry& s = mSchedStats[tid];
        // Yielded time is running time to the kernel, and it wraps its yield counter at 32 bits.
        const double runUs = r.runUs + w.yieldUs;
        s.runningNs += static_cast<uint64_t>(runUs * 1000.0);
        // A thread that has never yielded gets no entry, so no yield time is reported for it.
        if (w.yieldUs > 0 || mYieldNs.count(tid) != 0) {
            mYieldNs[tid] += static_cast<uint32_t>(w.yieldUs * 1000.0);
        }
        s.waitingNs += static_cast<uint64_t>(r.waitUs * 1000.0);
        s.flag = 1;
        const CpuDomainModel& dm = soc.domains[static_cast<size_t>(r.domain)];
        double f = static_cast<double>(dm.ps[static_cast<size_t>(op.cpuOpp[static_cast<size_t>(r.domain)])].freqKhz);
        // The busy share is scaled by the domain's capacity and by its current frequency against
        // the top one: 8000 of 16000 us at half the top frequency and capacity 1024 give 256.
        double util = runUs * dm.capacity * f / static_cast<double>(dm.MaxKhz()) / interval;
        entries.push_back({tid, static_cast<uint64_t>(util), WakeCount(mThreads[t])});
        // The render thread goes to the front, so the cut to the maximum length cannot drop it;
        // background threads are left out of this list.
        if (tid == renderTid) {
            related.insert(related.begin(), entries.back());
        } else if (mThreads[t].role != ThreadRole::Background) {
            related.push_back(entries.back());
        }
    }
    std::vector<emu::ThreadUtilEntry> heavy = entries;
    // Sorting by falling utilisation makes the cut below drop the lightest threads, and the stable
    // sort keeps the thread order among equals.
    std::stable_sort(heavy.begin(), heavy.end(),
                     [](const emu::ThreadUtilEntry& a, const emu::ThreadUtilEntry& b) { return a.util > b.util; });
    if (heavy.size() > kMaxThreadEntries) {
        heavy.resize(kMaxThreadEntries);
    }
    if (related.size() > kMaxThreadEntries) {
        related.resize(kMaxThreadEntries);
    }
    // The frame's GPU work runs from the frame's start to its end. The model
    // has it finish within the frame; the end is rounded to the GPU's
    // microseconds, so a frame never carries a fraction of a microsecond over.
    const int gpuMhz = static_cast<int>(gpuKhz / 1000);
    mGpu->SetDefaultMhz(gpuMhz);
    const int64_t fromUs = mGpu->NowUs();
    // The exact time is summed and only its rounded value is used, so rounding errors do not add
    // up: frames of 16666.67 us end at 16667, 33333 and 50000.
    mGpuClockUs += interval;
    const int64_t toUs = std::max<int64_t>(fromUs, std::llround(mGpuClockUs));
    // MHz times microseconds gives cycles: 800 MHz over 16667 us can do 13333600. Submitting no
    // more than this lets the work end with the frame.
    const double capacity = static_cast<double>(gpuMhz) * static_cast<double>(toUs - fromUs);
    mGpu->Submit(static_cast<uint64_t>(std::max(0.0, std::min(work.gpuCycles, capacity))));
    mGpu->AdvanceTo(toUs);
    if (mGpu->FrequencyMhz() != gpuMhz) {
        ++mGpuMismatches;
    }
    double renderStage = renderIndex < out.threads.size()
                             ? out.threads[renderIndex].runUs + out.threads[renderIndex].waitUs
                             : 0.0;
    mKernel.WithModel([&](emu::PerfCtlModel& m) {
        for (const auto& kv : mSchedStats) {
            m.schedStats[kv.first] = kv.second;
        }
        for (const auto& kv : mYieldNs) {
            m.yieldTimeNs[kv.first] = kv.second;
        }
        m.relatedThreads[renderTid] = related;
        m.heavyThreads[renderTid] = heavy;
        // CPUs beyond the busy list count as idle, and those outside every domain report 0.
        for (size_t cpu = 0; cpu < m.cpuUtil.size(); ++cpu) {
            int d = soc.DomainOfCpu(static_cast<int>(cpu));
            double busy = cpu < out.cpuBusyUs.size() ? out.cpuBusyUs[cpu] : 0.0;
            if (d < 0) {
                m.cpuUtil[cpu] = 0;
                continue;
            }
            const CpuDomainModel& dm = soc.domains[static_cast<size_t>(d)];
            double f = static_cast<double>(dm.ps[static_cast<size_t>(op.cpuOpp[static_cast<size_t>(d)])].freqKhz);
            m.cpuUtil[cpu] = static_cast<uint64_t>(busy * dm.capacity * f / static_cast<double>(dm.MaxKhz()) / interval);
        }
        // The GPU time beyond the render thread's running and waiting time: 12000 us against 9000
        // us gives 3000000 ns. It is held at zero because a negative value cannot be cast to an
        // unsigned one.
        m.dqDurationNs = static_cast<uint64_t>(std::max(0.0, out.gpuUs - renderStage) * 1000.0);
        m.cpuFlux = cpuMBps;
        m.gpuFlux = gpuMBps;
    });
}

// Descriptors are closed before the files are replaced. A file that has vanished is not created
// again, as that would itself be a change to the device.
void PhoneKernel::RestoreStatusFiles()
{
    Invalidate();
    for (const auto& kv : mBoot) {
        if (mKernel.FileExists(kv.first)) {
            mKernel.SetFile(kv.first, kv.second);
        }
    }
    // Forgetting the last texts makes the next WriteStatus write even a value equal to the one
    // before the restore.
    mStatus.clear();
}

// Run RestoreStatusFiles first, or the frequencies and statistics that Publish wrote show up as
// differences.
NeutralReport PhoneKernel::CheckNeutral() const
{
    NeutralReport r;
    for (const emu::FileChange& f : mKernel.FileChanges()) {
        std::string what = f.path + ": ";
        if (!f.existsNow) {
            what += "missing";
        } else if (!f.existedBefore) {
            what += "created";
        } else {
            // Each side is cut to 40 characters to keep the line short, so a difference further on
            // is reported but not visible in the text.
            what += "\"" + f.before.substr(0, 40) + "\" -> \"" + f.after.substr(0, 40) + "\"";
        }
        r.changes.push_back(what);
    }
    for (const emu::ThreadChange& t : mKernel.ThreadChanges()) {
        // The host's own threads (the library's monitors) end with the
        // scheduler; only the game's threads keep what was set on them.
        emu::ThreadState ts;
        // A thread that no longer exists cannot be assigned to a process, so its change is still
        // reported.
        if (mKernel.GetThread(t.tid, ts) && ts.pid != mPid) {
            continue;
        }
        r.changes.push_back("tid " + std::to_string(t.tid) + " " + t.field + ": " + std::to_string(t.before) +
                            " -> " + std::to_string(t.after));
    }
    for (const std::string& d : mKernel.DeviceChanges()) {
        r.changes.push_back(d);
    }
    r.pristine = r.changes.empty();
    return r;
}

}  // namespace sim
