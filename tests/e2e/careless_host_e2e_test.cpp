// The loaded library against a host that misuses it and a kernel that answers
// with extreme figures: TLV messages the buffer cannot hold, counters at the
// top of their range, configuration files the kernel cannot read, and a host
// that loads and unloads the library again and again.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emu/emulated_kernel.h"
#include "emu/frame_feed.h"
#include "emu/guard_table.h"
#include "so_game_test.h"
#include "so_host.h"

namespace {

// Ids that no thread of this machine has, so nothing real is ever addressed.
constexpr int kPid = 2100000300;
constexpr int kRenderTid = 2100000301;
constexpr int kGpuAiEnable = 50;  // E_IDX_GPU_AI_ENABLE
constexpr int kTrainingFrames = 300;

struct Deleter {
    void operator()(GameSchedInterface* s) const { delete s; }
};

// ---- TLV messages the host got wrong ----------------------------------------

TEST(CarelessHostE2e, TlvWithoutABufferOrWithALengthNoBufferHoldsIsRefused)
{
    SoHost& host = SoHost::Get();
    ASSERT_TRUE(host.Loaded()) << host.Error();
    std::unique_ptr<GameSchedInterface, Deleter> sched(host.Create(kPid, kRenderTid));
    ASSERT_NE(nullptr, sched);
    TlvBuilder two{{0, 2500}, {4, 7}};
    const TlvMsg real = two.Msg();
    const struct {
        const char* what;
        TlvMsg msg;
    } cases[] = {
        {"null buffer", TlvMsg{8, nullptr}},
        {"null buffer, odd length", TlvMsg{3, nullptr}},
        {"length past any message", TlvMsg{0xFFFFFFF8u, real.data}},
    };
    for (unsigned route = 0; route < 3; ++route) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", route " + std::to_string(route));
            const size_t mark = SoHost::SizeOf(host.LogPath());
            EXPECT_EQ(-1, sched->HandleTlvMsg(route, c.msg));
            EXPECT_NE(std::string::npos, SoHost::ReadFrom(host.LogPath(), mark).find("Fail to parse tlv"));
        }
    }
    // The scheduler still takes a message the host built right.
    EXPECT_EQ(0, sched->HandleTlvMsg(0, real));
}

// ---- Counters at the top of their range --------------------------------------

class ExtremeCounters : public SoGameTest {
protected:
    ExtremeCounters() : SoGameTest(kPid, kRenderTid) {}

    // One frame whose kernel figures the lie then overwrites before the host's call.
    int LyingFrame(int i)
    {
        mFeed->Play(RenderFrame());
        const uint64_t top = std::numeric_limits<uint64_t>::max();
        const uint64_t half = uint64_t{1} << 63;
        mKernel->WithModel([&](emu::PerfCtlModel& m) {
            // Cumulative times that jump across the top of the signed range and back.
            emu::SchedStatEntry& st = m.schedStats[mRenderTid];
            st.runningNs = i % 2 == 0 ? half : half - 1;
            st.waitingNs = i % 2 == 0 ? top : 0;
            st.thirdNs = i % 2 == 0 ? 0 : top;
            // Utilisations whose sum over a domain passes 64 bits.
            m.cpuUtil.fill(uint64_t{1} << 62);
            for (auto* snapshot : {&m.relatedThreads[mRenderTid], &m.heavyThreads[mRenderTid]}) {
                for (emu::ThreadUtilEntry& e : *snapshot) {
                    e.util = top - 1;
                }
            }
            m.dqDurationNs = top;
            // A GPU busy for longer than its window, at an absurd frequency.
            m.gpuFreq = std::numeric_limits<int32_t>::max();
            m.gpuWindowTime = 1;
            m.gpuBusyTime = top;
        });
        // Counters near the top on every CPU, so that their sum passes 64 bits.
        for (int cpu = 0; cpu < 8; ++cpu) {
            for (uint64_t config : {0x1, 0x3, 0x5, 0x8, 0x11}) {
                mKernel->SetPerfCount(mRenderTid, cpu, config, (uint64_t{1} << 63) - 1 - static_cast<uint64_t>(i));
            }
        }
        mTimeUs += kPeriodUs;
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mTimeUs;
        // The host's GPU compensation at the ends of its range.
        info.compensateUs1 = i % 2 == 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
        info.compensateUs2 = info.compensateUs1;
        return mSched->Proceed(60, info, {});
    }
};

// The sanitizer build (scripts/test) reports any signed overflow on these
// figures (and on the host's compensation beside them); every build checks
// that the game plays on and the figures stay sane.
TEST_F(ExtremeCounters, FiguresAtTheTopOfTheirRangeAreHeldNotOverflowed)
{
    TlvBuilder gpu{{kGpuAiEnable, 1}};
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, gpu.Msg()));
    // A frame the collectors cannot make sense of may fail; none may do worse.
    int played = 0;
    for (int i = 0; i < kTrainingFrames + 60; ++i) {
        const int r = LyingFrame(i);
        ASSERT_TRUE(r == 0 || r == -1) << i << ": " << r;
        played += r == 0;
    }
    EXPECT_GT(played, kTrainingFrames / 2);
    GameSchedInterface::SchedInfo info{};
    mSched->GetSchedInfo(info);
    EXPECT_GE(info.runningUs, 0);
    EXPECT_GE(info.waitingUs, 0);
    DeleteScheduler();
}

// ---- Configuration files the kernel cannot read ------------------------------

struct ReadFaultCase {
    const char* path;     // device path of the file whose reads fail
    const char* logged;   // the line the failed load writes
};

class UnreadableConfiguration : public SoGameTest, public ::testing::WithParamInterface<ReadFaultCase> {
protected:
    UnreadableConfiguration() : SoGameTest(kPid, kRenderTid) {}
    void BeforeCreate() override
    {
        mKernel->InjectFault({emu::Sys::Read, EIO, -1, GetParam().path, emu::Fault::kAny});
        Mark();
    }
};

TEST_P(UnreadableConfiguration, FailsTheLoadThroughTheKernel)
{
    const ReadFaultCase& c = GetParam();
    EXPECT_TRUE(Logged(c.logged)) << NewLog();
    bool read = false;
    for (const emu::CallRecord& r : mKernel->Calls(emu::Sys::Read)) {
        read = read || r.path == c.path;
    }
    EXPECT_TRUE(read) << "the library never read " << c.path << " through the kernel";
}

INSTANTIATE_TEST_SUITE_P(
    ConfigurationFiles, UnreadableConfiguration,
    ::testing::Values(ReadFaultCase{"/odm/etc/xml/gamesched_comm_config.xml",
                                    "LoadFile error, path:/odm/etc/xml/gamesched_comm_config.xml, error code:5"},
                      ReadFaultCase{"/odm/etc/xml/gamesched_platform_config.xml",
                                    "LoadFile error, path:/odm/etc/xml/gamesched_platform_config.xml, error code:5"},
                      ReadFaultCase{"/odm/etc/xml/runtime_fomula.txt", "Open fomula file failed!!"},
                      ReadFaultCase{"/odm/etc/xml/power_fomula.txt", "Open fomula file failed!!"}));

// ---- A host that loads and unloads the library ---------------------------------

size_t OpenDescriptors()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const struct dirent* e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

bool Mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::stringstream ss;
    ss << maps.rdbuf();
    return ss.str().find(path) != std::string::npos;
}

TEST(CarelessHostE2e, LoadingAndUnloadingLeavesNoDescriptorOpenNorSignalActionBehind)
{
    const std::string dir = emu::MakeTempDir("gs_e2e_unload_");
    ASSERT_FALSE(dir.empty());
    const std::string root = dir + "/root";
    std::filesystem::create_directories(root);
    // A private copy: the dynamic loader unloads it at dlclose, being the only user.
    const std::string copy = dir + "/zuvodizuvido_copy.so";
    std::filesystem::copy_file(GS_SO_PATH, copy);
    std::ofstream(dir + "/build.prop") << "debug.atrace.tags.enableflags=0x2\n";
    // The copy reads its environment at load; what the process had is put back after.
    const char* const names[] = {"GAMESCHED_ROOT", "GAMESCHED_PROPERTIES", "GAMESCHED_LOG", "GAMESCHED_TRACE"};
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* v : names) {
        const char* old = getenv(v);
        saved.emplace_back(old != nullptr ? old : "", old != nullptr);
    }
    setenv("GAMESCHED_ROOT", root.c_str(), 1);
    setenv("GAMESCHED_PROPERTIES", (dir + "/build.prop").c_str(), 1);
    setenv("GAMESCHED_LOG", (dir + "/log.txt").c_str(), 1);
    setenv("GAMESCHED_TRACE", (dir + "/trace.txt").c_str(), 1);

    emu::EmulatedKernel kernel(emu::SocDescription::Default(), root);
    ASSERT_TRUE(kernel.InstallTree(std::string(GS_SOURCE_DIR) + "/config/odm", "/odm"));
    kernel.AddThread(kPid, kPid, "game");
    kernel.AddThread(kRenderTid, kPid, "RenderThread");
    emu::FrameFeed feed(kernel, kRenderTid);

    // Each round: load, play a frame (the library logs and traces), delete, unload.
    auto round = [&]() {
        void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
        auto install = reinterpret_cast<GameSchedInstallSysCallTableFn>(dlsym(handle, "GameSchedInstallSysCallTable"));
        auto create = reinterpret_cast<SoHost::CreateFn>(dlsym(handle, "CreateGameScheduler"));
        ASSERT_NE(nullptr, install);
        ASSERT_NE(nullptr, create);
        ASSERT_EQ(0, install(kernel.Table()));
        {
            std::unique_ptr<GameSchedInterface, Deleter> sched(create(kPid, kRenderTid));
            ASSERT_NE(nullptr, sched);
            feed.Play(emu::FrameFeed::RenderOnly(kRenderTid, 4, 5000000, 1000000, 450, 3000000));
            GameSchedInterface::FrameInfo info{};
            info.timestampUs = 1000000;
            EXPECT_EQ(0, sched->Proceed(60, info, {}));
        }
        install(emu::GuardTable());
        ASSERT_EQ(0, dlclose(handle));
        ASSERT_FALSE(Mapped(copy)) << "the library stayed loaded; the round shows nothing";
    };
    round();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(SoHost::SizeOf(dir + "/log.txt"), 0u);
    EXPECT_GT(SoHost::SizeOf(dir + "/trace.txt"), 0u);
    const size_t after = OpenDescriptors();
    for (int i = 0; i < 3; ++i) {
        round();
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(after, OpenDescriptors());
    // The uevent thread's wake signal: its action must not point into the unloaded library.
    raise(SIGURG);

    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second) {
            setenv(names[i], saved[i].first.c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
