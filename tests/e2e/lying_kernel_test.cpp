// A kernel that answers with garbage and a host that misuses the interface,
// met through the loaded library on the virtual phone: whatever the replies
// and the calls, the host is not aborted, its frame path does not hang, the
// library writes only where it should, and after delete the phone is as it
// booted.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_game.h"

namespace {

using namespace fault_game;

constexpr const char* kGpuUserFreq = "/sys/class/devfreq/13000000.mali/userspace/set_freq";
constexpr unsigned long kCmdGpuCounterSetup = 0x40188009;
constexpr const char* kPerfCtlNode = "/dev/qx_perf_ctrl";

// ---- The GPU driver's buffer size ----------------------------------------------

struct BufferCase : NamedCase {
    int32_t blocks;
    bool counters;  // whether the counters may be set up on that buffer
};

using LyingGpuBufferSize = FaultCase<BufferCase>;

// A size no GPU has is refused before anything is allocated for it.
TEST_P(LyingGpuBufferSize, OnlyASizeAGpuCanHaveGetsABuffer)
{
    const BufferCase& c = GetParam();
    mKernel->WithModel([&c](emu::PerfCtlModel& m) { m.gpuBufferBlocks = c.blocks; });
    Configure(Mode::Cap);
    ToProfiling();
    EXPECT_EQ(c.counters, mKernel->DeviceState().counterBuffer != 0);
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, LyingGpuBufferSize,
                         ::testing::Values(BufferCase{"Twelve", 12, true}, BufferCase{"Largest", 128, true},
                                           BufferCase{"JustBeyond", 129, false},
                                           BufferCase{"SixtyFourMegabytes", 262144, false},
                                           BufferCase{"IntMax", INT_MAX, false}),
                         ::testing::PrintToStringParamName());

// ---- The GPU's frequency request when its counters cannot be switched on -------

struct GpuRequestCase : NamedCase {
    int32_t blocks;
    bool failSetup;  // the counter set-up command fails
};

using GpuRequestWithoutCounters = FaultCase<GpuRequestCase>;

TEST_P(GpuRequestWithoutCounters, TheRequestIsWithdrawnByPauseAndDelete)
{
    const GpuRequestCase& c = GetParam();
    mKernel->WithModel([&c](emu::PerfCtlModel& m) {
        m.gpuBufferBlocks = c.blocks;
        // A busy GPU: the profiler asks for a frequency every frame.
        m.gpuFreq = 848;
        m.gpuWindowTime = 16000000;
        m.gpuBusyTime = 15000000;
    });
    if (c.failSetup) {
        mKernel->InjectFault({emu::Sys::Ioctl, EIO, -1, "/dev/mali0", static_cast<long long>(kCmdGpuCounterSetup)});
    }
    const std::string boot = mKernel->FileContent(kGpuUserFreq);
    Configure(Mode::Cap);
    ToProfiling();
    ASSERT_FALSE(mKernel->WritesTo(kGpuUserFreq).empty()) << "the profiler never asked for a GPU frequency";
    mSched->Pause();
    EXPECT_EQ(boot, mKernel->FileContent(kGpuUserFreq)) << "pause left the request";
    ToProfiling();
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, GpuRequestWithoutCounters,
                         ::testing::Values(GpuRequestCase{"NoBuffer", 0, false},
                                           GpuRequestCase{"FailingSetup", 12, true}),
                         ::testing::PrintToStringParamName());

// ---- Pipeline tasks ------------------------------------------------------------

constexpr int kPipelineTaskNr = 56;  // E_IDX_PIPELINE_TASK_NR

TEST_F(FaultGame, PipelineTasksAreClearedByPauseAndDelete)
{
    Configure(Mode::Cap);
    TlvBuilder pipeline{{kPipelineTaskNr, 2}};
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, pipeline.Msg()));
    ToProfiling();
    // Key threads are found over a few windows of profiled frames.
    Play(400);
    ASSERT_FALSE(mKernel->DeviceState().pipelineTasks.empty()) << "no pipeline task was ever set";
    mSched->Pause();
    EXPECT_TRUE(mKernel->DeviceState().pipelineTasks.empty()) << "pause left the pipeline tasks";
    Play(400);
    ASSERT_FALSE(mKernel->DeviceState().pipelineTasks.empty()) << "no pipeline task was set again";
    ExpectNeutralAfterDelete();
}

// ---- An undo that fails is tried again -----------------------------------------

TEST_F(FaultGame, ARenderChangeWhileThePerfNodeIsGoneIsUndoneOnceItIsBack)
{
    Configure(Mode::Cap);
    ToProfiling();
    ASSERT_EQ(std::set<int>{kRenderTid}, mKernel->DeviceState().renderTids);
    mKernel->VanishFile(kPerfCtlNode);
    ASSERT_EQ(0, mSched->ChangeRenderTid(kNewRenderTid));
    mFeed = std::make_unique<emu::FrameFeed>(*mKernel, kNewRenderTid);
    mRenderTidNow = kNewRenderTid;
    Play(20);
    mKernel->RestoreFile(kPerfCtlNode);
    mSched->Pause();
    EXPECT_EQ(0u, mKernel->DeviceState().renderTids.count(kRenderTid)) << "the old render thread stays registered";
    emu::ThreadState old;
    ASSERT_TRUE(mKernel->GetThread(kRenderTid, old));
    EXPECT_EQ(0u, old.vip) << "the old render thread keeps its VIP priority";
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

// ---- Outside files that are not what they should be ----------------------------

constexpr const char* kPerflog = "/data/vendor/perflog";
constexpr const char* kFpsInfo = "/data/vendor/perflog/fps_info.csv";
constexpr const char* kFreqInfo = "/odm/etc/xml/freq_info.bin";

class OutsideFiles : public FaultGame {
protected:
    std::string Host(const std::string& devicePath) const { return mKernel->Root() + devicePath; }
    static std::string Read(const std::string& hostPath)
    {
        std::ifstream in(hostPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The names in a directory of the phone.
    std::vector<std::string> Names(const std::string& devicePath) const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(Host(devicePath))) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }
    // After delete: the phone as it booted, but for the files the dumps left.
    void ExpectNeutralBesidesDumps()
    {
        DeleteScheduler();
        std::vector<std::string> left;
        for (const std::string& d : DeviceDifferences()) {
            if (d.rfind("/data/vendor/", 0) != 0) {
                left.push_back(d);
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, left);
    }
    size_t LogMark() const { return SoHost::SizeOf(SoHost::Get().LogPath()); }
    bool LoggedSince(size_t mark, const std::string& text) const
    {
        return SoHost::ReadFrom(SoHost::Get().LogPath(), mark).find(text) != std::string::npos;
    }

    // Runs call on a thread of the host; true when it returned within five
    // seconds. A call still blocked on the FIFO is let go by opening its other
    // end, and the FIFO goes (nothing may read it later).
    static bool ReturnsWhileAFifoWaits(const std::string& fifo, bool callerWrites, const std::function<void()>& call)
    {
        std::atomic<bool> done{false};
        std::thread host([&] {
            call();
            done = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool returned = done;
        if (!returned) {
            const int fd = ::open(fifo.c_str(), (callerWrites ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC);
            while (!done) {
                char sink[4096];
                if (fd >= 0 && callerWrites) {
                    (void)::read(fd, sink, sizeof(sink));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (fd >= 0 && !callerWrites) {
                    ::close(fd);
                }
            }
            if (fd >= 0 && callerWrites) {
                ::close(fd);
            }
        }
        host.join();
        struct stat st {};
        if (::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            ::unlink(fifo.c_str());
        }
        return returned;
    }
};

TEST_F(OutsideFiles, AFifoAtTheFpsTableDoesNotHangTheDebugCommandNorTheFrames)
{
    Configure(Mode::Cap);
    Play(10);
    ASSERT_EQ(0, mkfifo(Host(kFpsInfo).c_str(), 0600));
    EXPECT_TRUE(ReturnsWhileAFifoWaits(Host(kFpsInfo), true, [this] { mSched->Debug("debugfpsinfo:0:0"); }))
        << "the debug command blocked on the FIFO";
    // The FIFO's name now holds the table, in a file of its own.
    struct stat st {};
    ASSERT_EQ(0, ::stat(Host(kFpsInfo).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, Read(Host(kFpsInfo)).rfind("GameScheduler,Parameters", 0));
    ExpectBackAtWork();
    ExpectNeutralBesidesDumps();
}

TEST_F(OutsideFiles, AFifoAtThePolicyTableDoesNotHangTheFirstFrame)
{
    ASSERT_EQ(0, mkfifo(Host(kFreqInfo).c_str(), 0600));
    Configure(Mode::Cap);
    EXPECT_TRUE(ReturnsWhileAFifoWaits(Host(kFreqInfo), false, [this] { Play(1); }))
        << "the first frame blocked on the FIFO";
    Play(kTrainingFrames);
    // The kernel's record of files must not read the FIFO.
    ::unlink(Host(kFreqInfo).c_str());
    ExpectNeutralAfterDelete();
}

TEST_F(OutsideFiles, AHardLinkAtTheFpsTableLeavesItsTargetAlone)
{
    const std::string target = Host("/data/vendor/keep.txt");
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(0, ::link(target.c_str(), Host(kFpsInfo).c_str()));
    mKernel->Rebase();
    Configure(Mode::Cap);
    Play(10);
    mSched->Debug("debugfpsinfo:0:0");
    EXPECT_EQ("precious\n", Read(target));
    EXPECT_EQ(0u, Read(Host(kFpsInfo)).rfind("GameScheduler,Parameters", 0));
    struct stat st {};
    ASSERT_EQ(0, ::stat(Host(kFpsInfo).c_str(), &st));
    EXPECT_EQ(1u, st.st_nlink);
    ExpectNeutralBesidesDumps();
}

TEST_F(OutsideFiles, ASymlinkedDumpDirectoryGetsNoFile)
{
    const std::string elsewhere = Host("/data/vendor/elsewhere");
    ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
    std::filesystem::remove_all(Host(kPerflog));
    std::filesystem::create_directory_symlink("elsewhere", Host(kPerflog));
    Configure(Mode::Cap);
    ToProfiling();
    const size_t mark = LogMark();
    mSched->Debug("dumpcsv:2");
    Play(20);
    mSched->Debug("dumpcsv:0");
    mSched->Debug("debugfpsinfo:0:0");
    mSched->Debug("dumpcsv:1");
    Play(20);
    mSched->Debug("dumpcsv:0");
    EXPECT_EQ(std::vector<std::string>{}, Names("/data/vendor/elsewhere"));
    EXPECT_TRUE(LoggedSince(mark, "Open dump file failed!"));
    EXPECT_TRUE(LoggedSince(mark, "Fail to create file /data/vendor/perflog/fps_info.csv"));
    ExpectNeutralBesidesDumps();
}

// ---- Dumps within their limits --------------------------------------------------

TEST_F(OutsideFiles, ADumpStopsAtItsSizeLimitWithWholeRows)
{
    Configure(Mode::Cap);
    ToProfiling();
    const size_t mark = LogMark();
    mSched->Debug("dumpcsv:2");
    Play(600);
    mSched->Debug("dumpcsv:0");
    const std::vector<std::string> names = Names(kPerflog);
    ASSERT_EQ(1u, names.size());
    const std::string text = Read(Host(std::string(kPerflog) + "/" + names[0]));
    // The row under way when the limit came is finished; none after it.
    const size_t limit = static_cast<size_t>(SoHost::kDumpMaxKb) * 1024;
    // Rows differ by a few characters: the longest one bounds the overshoot.
    size_t row = 0;
    for (size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1) {
        row = std::max(row, next + 1 - at);
    }
    EXPECT_LE(text.size(), limit + row);
    EXPECT_GT(text.size(), limit - row) << "the limit was not reached";
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    EXPECT_TRUE(LoggedSince(mark, "Dump file reached its size limit of 65536 bytes, later rows are dropped"));
    ExpectNeutralBesidesDumps();
}

TEST_F(OutsideFiles, NewDumpsStopAtTheDirectoryLimit)
{
    Configure(Mode::Cap);
    Play(10);
    const size_t mark = LogMark();
    for (int i = 0; i < SoHost::kDumpMaxFiles + 8; ++i) {
        mSched->Debug("dumpcsv:2");
        Play(1);
    }
    mSched->Debug("dumpcsv:0");
    EXPECT_EQ(static_cast<size_t>(SoHost::kDumpMaxFiles), Names(kPerflog).size());
    EXPECT_TRUE(LoggedSince(mark, "Dump directory holds 16 dumps, its limit: no new dump"));
    ExpectNeutralBesidesDumps();
}

// ---- Every dump's rows match its own header -------------------------------------

struct DumpOrderCase : NamedCase {
    std::vector<const char*> modes;  // the "dumpcsv" modes in the order given, frames after each
};

class DumpRows : public OutsideFiles, public ::testing::WithParamInterface<DumpOrderCase> {
protected:
    static size_t Cells(const std::string& line) { return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1; }
};

TEST_P(DumpRows, EachFileKeepsTheLayoutOfItsHeader)
{
    Configure(Mode::Cap);
    ToProfiling();
    for (const char* mode : GetParam().modes) {
        mSched->Debug(std::string("dumpcsv:") + mode);
        if (std::string(mode) == "0") {
            // Stopping a dump-only dump stops the scheduler until the host pauses it.
            mSched->Pause();
        }
        // Long enough for a stopped scheduler to train and profile again.
        Play(kTrainingFrames + 100);
    }
    mSched->Debug("dumpcsv:0");
    const std::vector<std::string> names = Names(kPerflog);
    ASSERT_EQ(2u, names.size());
    for (const std::string& name : names) {
        std::istringstream text(Read(Host(std::string(kPerflog) + "/" + name)));
        std::string header;
        ASSERT_TRUE(std::getline(text, header)) << name;
        size_t rows = 0;
        for (std::string row; std::getline(text, row); ++rows) {
            EXPECT_EQ(Cells(header), Cells(row)) << name << " row " << rows;
        }
        EXPECT_GT(rows, 0u) << name << " has no row";
    }
    ExpectNeutralBesidesDumps();
}

INSTANTIATE_TEST_SUITE_P(Dump, DumpRows,
                         ::testing::Values(DumpOrderCase{{"DumpOnlyThenProfiling"}, {"1", "2"}},
                                           DumpOrderCase{{"ProfilingThenDumpOnly"}, {"2", "1"}},
                                           DumpOrderCase{{"DumpOnlyStopProfiling"}, {"1", "0", "2"}},
                                           DumpOrderCase{{"ProfilingStopDumpOnly"}, {"2", "0", "1"}}),
                         ::testing::PrintToStringParamName());

// ---- Threads that are not the game's --------------------------------------------

constexpr int kInitTid = 1;
constexpr int kOtherPid = 2100000498;
constexpr int kOtherTid = 2100000499;

struct StrangerCase : NamedCase {
    int tid;
    bool asRenderThread;   // named by the host as the render thread at creation
    bool inSnapshots;      // listed by the kernel's snapshots as a busy related thread
    bool changedTo;        // named by the host in a render-thread change
};

class StrangerThreads : public FaultGame, public ::testing::WithParamInterface<StrangerCase> {
protected:
    void SetUp() override
    {
        FaultGame::SetUp();
        mKernel->AddThread(kInitTid, kInitTid, "init");
        mKernel->AddThread(kOtherTid, kOtherPid, "OtherApp");
        mKernel->Rebase();
    }
    // Whatever the library did to the thread: its scheduling state, the
    // cgroup files it was written into, and the perf-control device's records.
    std::vector<std::string> Touches(int tid) const
    {
        std::vector<std::string> out;
        for (const emu::ThreadChange& t : mKernel->ThreadChanges()) {
            if (t.tid == tid) {
                out.push_back(t.field);
            }
        }
        for (const emu::WriteRecord& w : mKernel->Writes()) {
            const bool members = w.path.size() > 6 && (w.path.compare(w.path.size() - 6, 6, "/tasks") == 0 ||
                                                       w.path.find("cgroup.procs") != std::string::npos);
            if (members && std::atoi(w.data.c_str()) == tid) {
                out.push_back("written to " + w.path);
            }
        }
        const emu::PerfCtlState st = mKernel->DeviceState();
        if (st.rtgGroup.count(tid) != 0 || st.favorLittle.count(tid) != 0 || st.taskFreq.count(tid) != 0 ||
            st.yieldUtil.count(tid) != 0) {
            out.push_back("kept by the perf-control device");
        }
        for (const auto& p : st.pipelineTasks) {
            if (p.first == tid) {
                out.push_back("a pipeline task");
            }
        }
        return out;
    }
};

TEST_P(StrangerThreads, AreNeverPlaced)
{
    const StrangerCase& c = GetParam();
    if (c.asRenderThread) {
        DeleteScheduler();
        mSched.reset(SoHost::Get().Create(kPid, c.tid));
        ASSERT_NE(nullptr, mSched);
        mFeed = std::make_unique<emu::FrameFeed>(*mKernel, c.tid);
        mRenderTidNow = c.tid;
    }
    Configure(Mode::Cap);
    for (int chunk = 0; chunk < 8; ++chunk) {
        if (c.changedTo && chunk == 4) {
            mSched->ChangeRenderTid(c.tid);
            mFeed = std::make_unique<emu::FrameFeed>(*mKernel, c.tid);
            mRenderTidNow = c.tid;
        }
        Mark();
        for (int i = 0; i < kTrainingFrames / 3; ++i) {
            emu::FrameActivity f = Frame();
            if (c.inSnapshots) {
                emu::ThreadFrame busy = f.threads.back();
                busy.tid = c.tid;
                busy.util = 600;
                busy.wakeCnt = 12;
                f.threads.push_back(busy);
            }
            PlayFrame(f);
        }
    }
    EXPECT_EQ(std::vector<std::string>{}, Touches(c.tid));
    DeleteScheduler();
    EXPECT_EQ(std::vector<std::string>{}, Touches(c.tid));
}

INSTANTIATE_TEST_SUITE_P(Fault, StrangerThreads,
                         ::testing::Values(StrangerCase{{"InitAsRenderThread"}, kInitTid, true, false, false},
                                           StrangerCase{{"OtherAppAsRenderThread"}, kOtherTid, true, false, false},
                                           StrangerCase{{"OtherAppInSnapshots"}, kOtherTid, false, true, false},
                                           StrangerCase{{"InitInSnapshots"}, kInitTid, false, true, false},
                                           StrangerCase{{"OtherAppChangedTo"}, kOtherTid, false, false, true}),
                         ::testing::PrintToStringParamName());

// ---- A vendor library that can acquire perf locks but not release them ----------

class HalfPerfLock : public FaultGame {
protected:
    bool WithVendorServices() const override { return false; }
    void SetUp() override
    {
        FaultGame::SetUp();
        emu::VendorServices& services = emu::VendorServices::Instance();
        ASSERT_TRUE(services.Loaded()) << services.Error();
        services.Reset();
        mVendor = true;
        services.RegisterWith(*mKernel, false, true);
        void* lib = dlopen(emu::VendorServices::PerfLockHostPath(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, lib);
        void* acquire = dlsym(lib, "perf_lock_acq");
        dlclose(lib);
        ASSERT_NE(nullptr, acquire);
        mKernel->RegisterLibrary(emu::VendorServices::kPerfLockPath, {{"perf_lock_acq", acquire}});
    }
};

TEST_F(HalfPerfLock, NoLockIsAcquiredThatCouldNotBeReleased)
{
    Configure(Mode::Cap);
    ToProfiling();
    mSched->Pause();
    ExpectBackAtWork();
    EXPECT_TRUE(emu::VendorServices::Instance().PerfLockCalls().empty());
    ExpectNeutralAfterDelete();
}

// ---- Cgroup membership and the files beside it are put back ---------------------

struct CgroupCase : NamedCase {
    std::vector<std::pair<int, int>> tunables;
    const char* movedFile;  // a file the case changes while the game plays
};

class CgroupsPutBack : public FaultGame, public ::testing::WithParamInterface<CgroupCase> {
protected:
    void SetUp() override
    {
        FaultGame::SetUp();
        // A foreground game: the cpuset's top-app group and the cpu controller's foreground group.
        const std::string tids = std::to_string(kPid) + "\n" + std::to_string(kRenderTid) + "\n" +
                                 std::to_string(kLogicTid) + "\n" + std::to_string(kNewRenderTid) + "\n";
        const std::string pid = std::to_string(kPid) + "\n";
        mKernel->SetFile("/dev/cpuset/top-app/tasks", tids);
        mKernel->SetFile("/dev/cpuset/top-app/cgroup.procs", pid);
        mKernel->SetFile("/dev/cpuctl/top-app/tasks", "");
        mKernel->SetFile("/dev/cpuctl/foreground/tasks", tids);
        mKernel->SetFile("/dev/cpuctl/foreground/cgroup.procs", pid);
        mKernel->Rebase();
    }
    void ConfigureCase()
    {
        Configure(Mode::Cap);
        for (const auto& t : GetParam().tunables) {
            TlvBuilder tlv{{t.first, t.second}};
            ASSERT_EQ(0, mSched->HandleTlvMsg(0, tlv.Msg()));
        }
    }
};

TEST_P(CgroupsPutBack, ByPauseAndDelete)
{
    const CgroupCase& c = GetParam();
    ConfigureCase();
    ToProfiling();
    // Key threads are found over a few windows of profiled frames.
    Play(400);
    const std::string now = mKernel->FileContent(c.movedFile);
    mSched->Pause();
    ASSERT_NE(now, mKernel->FileContent(c.movedFile)) << c.movedFile << " was never changed, or not put back";
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

// A group the kernel does not tell could not be gone back to: nothing is moved there.
TEST_P(CgroupsPutBack, WhenTheKernelDoesNotTellWhereTheyWereNothingMoves)
{
    for (int tid : {kPid, kRenderTid, kLogicTid, kNewRenderTid}) {
        mKernel->InjectFault(
            {emu::Sys::Open, EACCES, -1, "/proc/" + std::to_string(kPid) + "/task/" + std::to_string(tid) + "/cgroup"});
    }
    ConfigureCase();
    ToProfiling();
    Play(400);
    mSched->Pause();
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

constexpr int kCpuRtgBinding = 69;   // E_IDX_CPU_RTG_BINDING
constexpr int kProcessAffinity = 74; // E_IDX_PROCESS_AFFINITY
constexpr int kSagtScaleMin = 97;    // E_IDX_SAGT_SCALE_MIN

INSTANTIATE_TEST_SUITE_P(
    Fault, CgroupsPutBack,
    ::testing::Values(CgroupCase{{"KeyThreadsBoundToCpus"}, {{kCpuRtgBinding, 0xf0}}, "/dev/cpuset/game/tasks"},
                      CgroupCase{{"BoundCpuList"}, {{kCpuRtgBinding, 0xf0}}, "/dev/cpuset/game/cpus"},
                      CgroupCase{{"KeyThreadsInTopApp"}, {}, "/dev/cpuctl/top-app/tasks"},
                      CgroupCase{{"ProcessInGameCpuset"},
                                 {{kCpuRtgBinding, 0xf0}, {kProcessAffinity, 1}},
                                 "/dev/cpuset/game/cgroup.procs"},
                      CgroupCase{{"ProcessInTopApp"}, {{kProcessAffinity, 1}}, "/dev/cpuctl/top-app/cgroup.procs"},
                      CgroupCase{{"SchedPenalty"}, {{kSagtScaleMin, 50}}, "/sys/kernel/sched_penalty/parameters/target_pid"}),
    ::testing::PrintToStringParamName());

// ---- Clock readings no clock gives -----------------------------------------------

struct ClockCase : NamedCase {
    int64_t sec;
    long nsec;
};

// The installed table, whose clock answers one thread's readings with a reply of the test's.
class ClockReply {
public:
    static ClockReply& Get()
    {
        static ClockReply reply;
        return reply;
    }
    const GameSchedSysCallTable* Wrap(const GameSchedSysCallTable* base, std::thread::id reader, struct timespec reply)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBase = base;
        mReader = reader;
        mReply = reply;
        mTable = *base;
        mTable.clock_gettime = &ClockReply::ClockGetTime;
        return &mTable;
    }

private:
    static int ClockGetTime(clockid_t clock, struct timespec* ts)
    {
        ClockReply& self = Get();
        std::unique_lock<std::mutex> lock(self.mMutex);
        if (std::this_thread::get_id() == self.mReader && ts != nullptr) {
            *ts = self.mReply;
            return 0;
        }
        const GameSchedSysCallTable* base = self.mBase;
        lock.unlock();
        return base->clock_gettime(clock, ts);
    }

    std::mutex mMutex;
    const GameSchedSysCallTable* mBase = nullptr;
    GameSchedSysCallTable mTable{};
    std::thread::id mReader;
    struct timespec mReply {};
};

using LyingClock = FaultCase<ClockCase>;

// The host's frames read the clock; a reading in nanoseconds must not overflow.
TEST_P(LyingClock, AReplyOutOfAnyClocksRangeIsNoReading)
{
    const ClockCase& c = GetParam();
    Configure(Mode::Cap);
    ToProfiling();
    struct timespec reply {};
    reply.tv_sec = static_cast<time_t>(c.sec);
    reply.tv_nsec = c.nsec;
    ASSERT_EQ(0, mInstall(ClockReply::Get().Wrap(MonitorLatch::Get().Wrap(mKernel->Table()), std::this_thread::get_id(),
                                                 reply)));
    Play(20);
    ASSERT_EQ(0, mInstall(MonitorLatch::Get().Wrap(mKernel->Table())));
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, LyingClock,
                         ::testing::Values(ClockCase{{"LastSecond"}, INT64_MAX, 999999999},
                                           ClockCase{{"BeforeItsStart"}, -1, -1},
                                           ClockCase{{"PastItsRange"}, int64_t{1} << 40, 0},
                                           ClockCase{{"NanosecondsOverflow"}, 9223372036, 2000000000}),
                         ::testing::PrintToStringParamName());

// ---- A frame monitor that waited for the host while a reset stopped profiling ---

constexpr unsigned long kCmdDestroyRelatedThread = 0x40047815;

// The installed table, with one perf-control command held while the gate is armed.
class CommandGate {
public:
    static CommandGate& Get()
    {
        static CommandGate gate;
        return gate;
    }
    const GameSchedSysCallTable* Wrap(const GameSchedSysCallTable* base)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBase = base;
        mTable = *base;
        mTable.ioctl = &CommandGate::Ioctl;
        return &mTable;
    }
    void Arm(unsigned long cmd)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCmd = cmd;
        mArmed = true;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mArmed = false;
        }
        mCond.notify_all();
    }
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCond.wait_for(lock, std::chrono::seconds(10), [this] { return mWaiting > 0; });
    }

private:
    static int Ioctl(int fd, unsigned long request, void* arg)
    {
        CommandGate& self = Get();
        const GameSchedSysCallTable* base = nullptr;
        {
            std::unique_lock<std::mutex> lock(self.mMutex);
            if (self.mArmed && request == self.mCmd) {
                ++self.mWaiting;
                self.mCond.notify_all();
                self.mCond.wait(lock, [&self] { return !self.mArmed; });
                --self.mWaiting;
            }
            base = self.mBase;
        }
        return base->ioctl(fd, request, arg);
    }

    std::mutex mMutex;
    std::condition_variable mCond;
    const GameSchedSysCallTable* mBase = nullptr;
    GameSchedSysCallTable mTable{};
    unsigned long mCmd = 0;
    bool mArmed = false;
    int mWaiting = 0;
};

TEST_F(FaultGame, AFrameTimeOutThatWaitedForADebugResetBoostsNothing)
{
    Configure(Mode::Cap);
    TlvBuilder prompt{{kBoostDelay, 0}};
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, prompt.Msg()));
    ToProfiling();
    CommandGate& gate = CommandGate::Get();
    ASSERT_EQ(0, mInstall(gate.Wrap(MonitorLatch::Get().Wrap(mKernel->Table()))));
    PlayFrame(Frame());
    // The reset holds the host's lock in the middle of undoing the settings.
    gate.Arm(kCmdDestroyRelatedThread);
    std::thread host([this] { mSched->Debug("reset:1"); });
    ASSERT_TRUE(gate.WaitUntilHeld());
    // Meanwhile the frame's deadline passes and the monitor waits for that lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Mark();
    gate.Open();
    host.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Counter("RaiseProfile_frame").empty()) << "a boost came after the reset";
    mSched->Pause();
    ExpectNeutralAfterDelete();
}

}  // namespace
