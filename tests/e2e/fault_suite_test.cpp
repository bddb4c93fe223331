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
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_game.h"

namespace {

using namespace fault_game;

// ---- CPU domains going offline and online ----------------------------------

struct HotplugCase : NamedCase {
    int cpu;        // the first CPU of the domain
    int domain;
    bool profiling; // the state the game is in when the domain goes
    Mode mode;
};

using FaultHotplug = FaultCase<HotplugCase>;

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
                         ::testing::PrintToStringParamName());

// ---- Kernel files vanishing and coming back --------------------------------

struct VanishCase : NamedCase {
    const char* path;
    Mode mode;
    int rtgBinding = -1;  // E_IDX_CPU_RTG_BINDING: CPUs the game's cpuset is bound to (-1: none)
};

using FaultVanish = FaultCase<VanishCase>;

TEST_P(FaultVanish, FramesFlowWhileTheFileIsGoneAndItIsUsedAgainOnceBack)
{
    const VanishCase& c = GetParam();
    Configure(c.mode);
    TlvBuilder binding{{69, c.rtgBinding}};
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, binding.Msg()));
    ToProfiling();
    mKernel->ClearRecords();
    mKernel->VanishFile(c.path);
    Play(40);
    // A pause undoes the settings and the next frame sets them again.
    mSched->Pause();
    Play(40);
    EXPECT_GT(FailedCallsOn(c.path), 0u) << "the library did not meet the vanished file";
    mKernel->RestoreFile(c.path);
    mKernel->ClearRecords();
    ExpectBackAtWork();
    mSched->Pause();
    ExpectBackAtWork();
    size_t reached = 0;
    for (const emu::CallRecord& call : mKernel->Calls()) {
        reached += call.path == c.path && call.result >= 0 ? 1 : 0;
    }
    EXPECT_GT(reached, 0u) << "the file was not used again";
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(
    Fault, FaultVanish,
    ::testing::Values(VanishCase{"CpuUclampMax", "/dev/cpuctl/top-app/cpu.uclamp.max", Mode::Cap},
                      VanishCase{"CpuUclampMin", "/dev/cpuctl/top-app/cpu.uclamp.min", Mode::Cap},
                      VanishCase{"CpuCtlTasks", "/dev/cpuctl/top-app/tasks", Mode::Cap},
                      VanishCase{"CpusetCpus", "/dev/cpuset/game/cpus", Mode::Cap, 0xf0},
                      VanishCase{"VezeravCtrlFreq", "/proc/sys/walt/vezerav_ctrl_freq", Mode::Cap},
                      VanishCase{"VezeravSyncFreq", "/proc/sys/walt/vezerav_sync_freq", Mode::Cap},
                      VanishCase{"DdrCurBandwidth", "/sys/kernel/ddr_stat/cur_bandwidth", Mode::Cap},
                      VanishCase{"DdrCpuFlux", "/sys/kernel/ddr_stat/cpu_flux", Mode::Direct}),
    ::testing::PrintToStringParamName());

// ---- Perf-control commands failing -------------------------------------------

constexpr const char* kPerfCtl = "/dev/qx_perf_ctrl";

struct IoctlCase : NamedCase {
    unsigned long cmd;
    int err;
};

class FaultIoctl : public FaultCase<IoctlCase> {
protected:
    void FailAll(const IoctlCase& c)
    {
        mKernel->InjectFault({emu::Sys::Ioctl, c.err, -1, kPerfCtl, static_cast<long long>(c.cmd)});
    }
    size_t Failed(unsigned long cmd) const
    {
        size_t n = 0;
        for (const emu::IoctlRecord& r : mKernel->Ioctls()) {
            n += r.cmd == cmd && r.result < 0 ? 1 : 0;
        }
        return n;
    }
};

// Every command the library issues on this phone, direct decisions included.
TEST_P(FaultIoctl, FailingFromTheStartAndMidGameStopsNothingAndUndoesEverything)
{
    const IoctlCase& c = GetParam();
    Configure(Mode::Direct);
    FailAll(c);
    Play(kTrainingFrames / 2);
    size_t failed = Failed(c.cmd);
    mKernel->ClearFaults();
    ExpectBackAtWork();

    // Again while profiling, through a pause and the set-up after it.
    FailAll(c);
    Play(60);
    mSched->Pause();
    Play(60);
    failed += Failed(c.cmd);
    EXPECT_GT(failed, 0u) << "the command was never issued";
    mKernel->ClearFaults();
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultIoctl,
                         ::testing::Values(IoctlCase{"GetSchedStat", 0x80307801, EIO},
                                           IoctlCase{"SetClusterMinFreq", 0x40107826, EIO},
                                           IoctlCase{"InitRenderPid", 0x40087811, EIO},
                                           IoctlCase{"InitRenderPidBusy", 0x40087811, EBUSY},
                                           IoctlCase{"GetRelatedThread", 0xc2007812, EIO},
                                           IoctlCase{"GetHighestRelatedThread", 0xc2007814, EIO},
                                           IoctlCase{"DestroyRelatedThread", 0x40047815, EIO},
                                           IoctlCase{"SetRtgEdParams", 0x40147817, EIO},
                                           IoctlCase{"GetSchedCapCmd", 0x80087818, EIO},
                                           IoctlCase{"SetVipNode", 0x40087819, EIO},
                                           IoctlCase{"SetVipNodeNoThread", 0x40087819, ESRCH},
                                           IoctlCase{"GetGpuBufferSize", 0x8004781d, EIO},
                                           IoctlCase{"GetFrameMsg", 0x80487828, EIO},
                                           IoctlCase{"PipelineTaskBoost", 0xc048782a, EIO},
                                           IoctlCase{"GetGpuData", 0xc018782b, EIO}),
                         ::testing::PrintToStringParamName());

// The kernel already tracks a render thread: the registration is retried with force.
TEST_F(FaultGame, FaultIoctlBusyRenderRegistrationIsForced)
{
    mKernel->InjectFault({emu::Sys::Ioctl, EBUSY, 1, kPerfCtl, 0x40087811});
    Configure(Mode::Cap);
    ToProfiling();
    std::vector<int64_t> force;
    for (const emu::IoctlRecord& r : mKernel->Ioctls()) {
        if (r.cmd == 0x40087811) {
            force.push_back(r.result < 0 ? -1 : r.fields.at("force"));
        }
    }
    ASSERT_GE(force.size(), 2u);
    EXPECT_EQ(-1, force[0]);
    EXPECT_EQ(1, force[1]);
    EXPECT_EQ(std::set<int>{kRenderTid}, mKernel->DeviceState().renderTids);
    ExpectNeutralAfterDelete();
}

// ---- Perf events unavailable --------------------------------------------------

TEST_F(FaultGame, FaultPerfEventsUnavailableFromTheStart)
{
    mKernel->InjectFault({emu::Sys::PerfEventOpen, EACCES, -1, "", emu::Fault::kAny});
    Configure(Mode::Cap);
    Play(kTrainingFrames + 60);
    EXPECT_TRUE(mKernel->PerfEvents().empty());
    EXPECT_GT(mKernel->CallCount(emu::Sys::PerfEventOpen), 0);
    ExpectNeutralAfterDelete();
}

TEST_F(FaultGame, FaultPerfEventsDisappearMidGame)
{
    Configure(Mode::Cap);
    ToProfiling();
    // Counters open on CPUs that are gone read ENODEV, and none opens anew.
    mKernel->InjectFault({emu::Sys::PerfEventOpen, ENODEV, -1, "", emu::Fault::kAny});
    mKernel->InjectFault({emu::Sys::Read, ENODEV, -1, "", emu::Fault::kAny});
    mKernel->ClearRecords();
    Play(60);
    EXPECT_GT(mKernel->CallCount(emu::Sys::Read), 0);
    mKernel->ClearFaults();
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

// ---- Boot state ----------------------------------------------------------------

// A phone whose init left other clamps and sync switch than the ones the
// scheduler writes at its start (0, 95, 1) or falls back to (40, 95, 1): a
// pause and the delete put back what it found, in either decision mode.
struct BootCase : NamedCase {
    const char* uclampMin;
    const char* uclampMax;
    const char* syncFreq;
    Mode mode;
};

using FaultBootState = FaultCase<BootCase>;

TEST_P(FaultBootState, PauseAndDeletePutBackTheValuesTheLibraryFound)
{
    const BootCase& c = GetParam();
    BootNeutral({kPid, kRenderTid, kLogicTid, kNewRenderTid}, c.uclampMin, c.uclampMax, c.syncFreq);
    const std::vector<std::pair<std::string, std::string>> boot = {
        {"/dev/cpuctl/top-app/cpu.uclamp.min", c.uclampMin},
        {"/dev/cpuctl/top-app/cpu.uclamp.max", c.uclampMax},
        {"/proc/sys/walt/vezerav_sync_freq", c.syncFreq},
    };
    Configure(c.mode);
    ToProfiling();
    // The library's start wrote its own values over the booted ones.
    for (const auto& kv : boot) {
        EXPECT_FALSE(mKernel->WritesTo(kv.first).empty()) << kv.first;
    }
    EXPECT_NE(mKernel->FileContent(boot[2].first), c.syncFreq);
    mSched->Pause();
    for (const auto& kv : boot) {
        EXPECT_EQ(mKernel->FileContent(kv.first), kv.second) << "after the pause: " << kv.first;
    }
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultBootState,
                         ::testing::Values(BootCase{"Stock", "0", "max", "0", Mode::Cap},
                                           BootCase{"VendorClamps", "12", "80", "0", Mode::Cap},
                                           BootCase{"VendorClampsDirect", "12", "80", "0", Mode::Direct}),
                         ::testing::PrintToStringParamName());

// ---- Vendor services -----------------------------------------------------------

class FaultNoVendor : public FaultGame {
protected:
    bool WithVendorServices() const override { return false; }
};

TEST_F(FaultNoVendor, FaultVendorLibrariesMissing)
{
    Configure(Mode::Cap);
    ToProfiling();
    mSched->Pause();
    ExpectBackAtWork();
    // The property names the perf-lock library, which the phone does not have.
    EXPECT_NE(std::string::npos, SoHost::ReadFrom(SoHost::Get().LogPath(), 0).find("unable to open"));
    ExpectNeutralAfterDelete();
}

TEST_F(FaultGame, FaultVendorServicesFailEveryCall)
{
    emu::VendorServices::Instance().FailPerfLockAcquisitions(-1);
    emu::VendorServices::Instance().FailFluxaCalls(-1, -1);
    Configure(Mode::Cap);
    ToProfiling();
    mSched->Pause();
    ExpectBackAtWork();
    EXPECT_FALSE(emu::VendorServices::Instance().PerfLockCalls().empty());
    ExpectNeutralAfterDelete();
}

// ---- The render thread exits ----------------------------------------------------

struct RenderExitCase : NamedCase {
    bool profiling;
    bool newRenderThread;  // the host names the game's new render thread
};

using FaultRenderExit = FaultCase<RenderExitCase>;

TEST_P(FaultRenderExit, FramesFlowAfterTheRenderThreadIsGone)
{
    const RenderExitCase& c = GetParam();
    Configure(Mode::Direct);
    if (c.profiling) {
        ToProfiling();
    } else {
        Play(kTrainingFrames / 2);
    }
    mKernel->RemoveThread(kRenderTid);
    mRenderGone = true;
    Play(60);
    if (c.newRenderThread) {
        mSched->ChangeRenderTid(kNewRenderTid);
        mFeed = std::make_unique<emu::FrameFeed>(*mKernel, kNewRenderTid);
        mRenderTidNow = kNewRenderTid;
        mRenderGone = false;
        ExpectBackAtWork();
    } else {
        Play(kTrainingFrames);
    }
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultRenderExit,
                         ::testing::Values(RenderExitCase{"InTraining", false, false},
                                           RenderExitCase{"InProfiling", true, false},
                                           RenderExitCase{"InTrainingThenNewRenderThread", false, true},
                                           RenderExitCase{"InProfilingThenNewRenderThread", true, true}),
                         ::testing::PrintToStringParamName());

// ---- Host calls from eight threads while frames time out -----------------------

class FaultConcurrency : public FaultGame {};

TEST_F(FaultConcurrency, EightHostThreadsDuringFrameTimeOutsThenDelete)
{
    Configure(Mode::Cap);
    TlvBuilder prompt{{kBoostDelay, 0}};
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, prompt.Msg()));
    ToProfiling();
    Mark();

    constexpr int kFramesPerPause = 20;
    std::atomic<bool> done{false};
    std::atomic<int> played{0};
    std::atomic<int> bad{0};
    auto check = [&bad](bool ok) {
        if (!ok) {
            bad.fetch_add(1);
        }
    };
    GameSchedInterface* s = mSched.get();
    // Each caller repeats its calls until the frames are over.
    std::vector<std::function<void()>> callers = {
        [&] {
            GameSchedInterface::TouchEventData touch{1};
            check(s->HandleEvent(GameSchedInterface::EVENT_ID_TOUCH, 5, touch) == 0);
        },
        [&] { s->SetSchedEvent("1," + std::to_string(kLogicTid)); },
        [&] { s->SetSchedEvent("1,0"); },
        [&] { s->Debug("getpara:0"); },
        [&] {
            TlvBuilder tlv{{kBoostDelay, 0}, {kGpuAiEnable, 1}};
            check(s->HandleTlvMsg(0, tlv.Msg()) == 0);
        },
        [&] {
            std::string text;
            s->GetSchedMsg(text);
            s->GetKeyThreadInfo(text);
            s->GetScheduleContext(text);
            GameSchedInterface::SchedInfo info{};
            s->GetSchedInfo(info);
        },
        // Paced by the game's frames, not by the CPU's speed: a pause every
        // kFramesPerPause frames leaves the late frames between two pauses
        // in profiling, where they time out, on an idle machine as on a busy one.
        [&, next = kFramesPerPause]() mutable {
            if (played.load() >= next) {
                s->Pause();
                next += kFramesPerPause;
            }
            std::this_thread::yield();
        },
    };
    std::vector<std::thread> threads;
    for (auto& call : callers) {
        threads.emplace_back([&done, call] {
            while (!done.load()) {
                call();
            }
        });
    }
    // The eighth thread, the game's: every fourth frame comes late, so the
    // frame monitor's time-outs boost while the others call in. A pause can
    // still fall into a late frame's wait when the pausing caller is held up,
    // so the game plays on (within a bound) until one has timed out.
    for (int i = 0; i < 120 || (i < 1200 && (i % 4 != 0 || Counter("RaiseProfile_frame").empty())); ++i) {
        const int r = PlayFrame(Frame());
        check(r == 0 || r == -1);
        played.fetch_add(1);
        if (i % 4 == 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    done.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(0, bad.load());
    EXPECT_FALSE(Counter("RaiseProfile_frame").empty()) << "no frame timed out";
    ExpectNeutralAfterDelete();
}

}  // namespace
