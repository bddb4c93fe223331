// A game on the virtual phone for fault cases: the render thread and a logic
// thread of the game, frames whose load moves so that decisions keep reaching
// the device, and the checks every fault case ends with (profiling again after
// the fault, the phone as it booted after delete).
#pragma once

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "so_game_test.h"

namespace fault_game {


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

class FaultGame : public SoGameTest {
protected:
    FaultGame() : SoGameTest(kPid, kRenderTid) {}

    void SetUp() override
    {
        SoGameTest::SetUp();
        mKernel->AddThread(kLogicTid, kPid, "GameLogic");
        mKernel->AddThread(kNewRenderTid, kPid, "RenderThread");
        BootNeutral({kPid, kRenderTid, kLogicTid, kNewRenderTid});
        if (WithVendorServices()) {
            UseVendorServices();
        }
    }
    virtual bool WithVendorServices() const { return true; }

    // The tunables of the game: the decision mode, the GPU profiler on, and
    // the longest boost delay, so that the frame monitor's wall-clock boosts
    // stay rare on a loaded machine (they are allowed, not needed).
    void Configure(Mode mode)
    {
        TlvBuilder tlv{{kCgroupUclampCtl, mode == Mode::Cap ? 1 : 0}, {kGpuAiEnable, 1}, {kBoostDelay, 20000}};
        ASSERT_EQ(0, mSched->HandleTlvMsg(0, tlv.Msg()));
    }

    // The render thread's load moves from frame to frame, so that decisions
    // change and keep reaching the device; the logic thread runs beside it.
    emu::FrameActivity Frame()
    {
        const uint64_t util = 300 + static_cast<uint64_t>(mFrames++ % 4) * 150;
        emu::FrameActivity f = emu::FrameFeed::RenderOnly(mRenderTidNow, 4, 5000000, 1000000, util, kInstructions);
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
    int mRenderTidNow = kRenderTid;
    int mFrames = 0;
};

// A case of a parameterised fault prints as its name, which also names its test.
struct NamedCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const NamedCase& c) { return os << c.name; }
};

template <typename Case>
class FaultCase : public FaultGame, public ::testing::WithParamInterface<Case> {};

}  // namespace fault_game
