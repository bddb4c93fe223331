// Faults of the phone under a running game, as the host meets them: the built
// library loaded with dlopen on the virtual phone, and the emulated kernel
// (or the emulated vendor services) failing in one way per case. Whatever
// fails, frames keep flowing through the scheduler, it comes back to work once
// the fault is gone, and after the host deletes it the phone is as it booted.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "so_game_test.h"

namespace {

constexpr int kPid = 2100000400;
constexpr int kRenderTid = 2100000401;
constexpr int kLogicTid = 2100000402;
constexpr int kNewRenderTid = 2100000403;

constexpr int kBoostDelay = 0;        // E_IDX_BOOST_DELAY
constexpr int kGpuAiEnable = 50;      // E_IDX_GPU_AI_ENABLE
constexpr int kCgroupUclampCtl = 93;  // E_IDX_CGROUP_UCLAMP_CTL
constexpr int kTrainingFrames = 300;

// How the library applies its frequency decisions.
enum class Mode { Cap, Direct };

const char* ModeName(Mode m)
{
    return m == Mode::Cap ? "Cap" : "Direct";
}

class FaultGame : public SoGameTest {
protected:
    FaultGame() : SoGameTest(kPid, kRenderTid) {}

    void SetUp() override
    {
        SoGameTest::SetUp();
        mKernel->AddThread(kLogicTid, kPid, "GameLogic");
        mKernel->AddThread(kNewRenderTid, kPid, "RenderThread");
        BootNeutral({kPid, kRenderTid, kLogicTid, kNewRenderTid});
        UseVendorServices();
    }

    // The tunables of the game: the decision mode, the GPU profiler on, and
    // the longest boost delay, so that the frame monitor's wall-clock boosts
    // stay rare on a loaded machine (they are allowed, not needed).
    void Configure(Mode mode)
    {
        TlvBuilder tlv{{kCgroupUclampCtl, mode == Mode::Cap ? 1 : 0}, {kGpuAiEnable, 1}, {kBoostDelay, 20000}};
        ASSERT_EQ(0, mSched->HandleTlvMsg(0, tlv.Msg()));
    }

    emu::FrameActivity Frame() const
    {
        emu::FrameActivity f = RenderFrame(450);
        if (mRenderGone) {
            f.threads.clear();
        }
        emu::ThreadFrame logic;
        logic.tid = kLogicTid;
        logic.cpu = 5;
        logic.runningNs = 2000000;
        logic.waitingNs = 500000;
        logic.util = 200;
        logic.wakeCnt = 3;
        logic.pmu = {{0x1, 1000000}, {0x3, 500000}, {0x5, 250000}};
        f.threads.push_back(logic);
        return f;
    }

    // Plays frames; every result is a success or a plain failure. Returns
    // how many of them were profiled.
    int Play(int frames)
    {
        Mark();
        for (int i = 0; i < frames; ++i) {
            const int r = PlayFrame(Frame());
            EXPECT_TRUE(r == 0 || r == -1) << "frame " << i << ": " << r;
        }
        return Sections("ProfilingProcess");
    }
    int Sections(const std::string& name) const
    {
        const std::string text = NewTrace();
        const std::string key = "|" + name + "\n";
        int n = 0;
        for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
            ++n;
        }
        return n;
    }

    // The preparation, the training and a few profiled frames.
    void ToProfiling()
    {
        int profiled = 0;
        for (int chunk = 0; chunk < 8 && profiled == 0; ++chunk) {
            profiled = Play(kTrainingFrames / 4 + 10);
        }
        ASSERT_GT(profiled, 0) << "the scheduler never profiled";
        ASSERT_GT(Play(10), 0);
    }

    // Back at work after the fault: profiled frames again within a training's length.
    void ExpectBackAtWork()
    {
        int profiled = 0;
        for (int chunk = 0; chunk < 4 && profiled < 10; ++chunk) {
            profiled += Play(kTrainingFrames / 2);
        }
        EXPECT_GE(profiled, 10) << "the scheduler did not come back to profiling";
    }

    void ExpectNeutralAfterDelete()
    {
        DeleteScheduler();
        EXPECT_EQ(std::vector<std::string>{}, DeviceDifferences());
    }

    // Calls on a path that failed since the records were cleared.
    size_t FailedCallsOn(const std::string& path) const
    {
        size_t n = 0;
        for (const emu::CallRecord& c : mKernel->Calls()) {
            if (c.path == path && c.result < 0) {
                ++n;
            }
        }
        return n;
    }

    bool WaitForLog(const std::string& text, size_t from)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (SoHost::ReadFrom(SoHost::Get().LogPath(), from).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    bool mRenderGone = false;
};

// ---- CPU domains going offline and online ----------------------------------

struct HotplugCase {
    const char* name;
    int cpu;        // the first CPU of the domain
    int domain;
    bool profiling; // the state the game is in when the domain goes
    Mode mode;
};

void PrintTo(const HotplugCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaultHotplug : public FaultGame, public ::testing::WithParamInterface<HotplugCase> {};

TEST_P(FaultHotplug, TheSchedulerPausesWhileTheDomainIsGoneAndComesBack)
{
    const HotplugCase& c = GetParam();
    Configure(c.mode);
    if (c.profiling) {
        ToProfiling();
    } else {
        Play(kTrainingFrames / 2);
    }

    const std::string cpu = std::to_string(c.cpu);
    const std::string domain = std::to_string(c.domain);
    size_t log = SoHost::SizeOf(SoHost::Get().LogPath());
    mKernel->SetCpuOnline(c.cpu, false);
    ASSERT_TRUE(WaitForLog("Cpu (ind[" + cpu + "],domain[" + domain + "]) is offline!", log));
    // Paused while the domain is gone: frames pass and nothing is decided.
    EXPECT_EQ(0, Play(50));
    EXPECT_EQ(0, Sections("TrainingProcess"));

    log = SoHost::SizeOf(SoHost::Get().LogPath());
    mKernel->SetCpuOnline(c.cpu, true);
    ASSERT_TRUE(WaitForLog("All the cpus are onlined, VEZerav is waking up!", log));
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultHotplug,
                         ::testing::Values(HotplugCase{"BigInTraining", 7, 2, false, Mode::Cap},
                                           HotplugCase{"BigInProfiling", 7, 2, true, Mode::Cap},
                                           HotplugCase{"MiddleInTraining", 4, 1, false, Mode::Cap},
                                           HotplugCase{"MiddleInProfiling", 4, 1, true, Mode::Cap},
                                           HotplugCase{"BigInProfilingDirect", 7, 2, true, Mode::Direct},
                                           HotplugCase{"MiddleInProfilingDirect", 4, 1, true, Mode::Direct}),
                         [](const ::testing::TestParamInfo<HotplugCase>& i) { return std::string(i.param.name); });

}  // namespace
