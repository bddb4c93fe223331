/*
 * Checks what a scheduler core sets up when it is built, what it undoes on a reset or pause, and
 * what it stops on destruction. A test usually adjusts the emulated kernel or the static Platform
 * tables first, then calls MakeCore, and looks at the result through mPeer for internal state, K()
 * for recorded system calls and LogCapture for log lines. Many expectations rest on log text, so
 * rewording a message in the core can fail a test here. State shared with the core's threads is
 * mostly touched inside Locked, and WaitFor covers what those threads do in their own time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "emulated_core.h"
#include "log_capture.h"

namespace {

using LifecycleTest = EmulatedCoreTest;

TEST_F(LifecycleTest, InitBuildsEveryComponentForThePlatform)
{
    MakeCore();
    const size_t domains = Platform::mCpuDomains.size();
    const size_t events = Platform::mPmuEvents.size();
    ASSERT_EQ(3u, domains);
    ASSERT_GT(events, 0u);

    // One entry more than there are events, so with no events a single 1.0 remains, which the next
    // test checks.
    EXPECT_EQ(std::vector<double>(events + 1, 1.0), mPeer->ParaDelta());
    EXPECT_EQ(std::vector<int64_t>(events, 0), mPeer->PmuCounts());
    EXPECT_EQ(std::vector<int64_t>(events, 0), mPeer->PmuPrevPredictions());
    EXPECT_EQ(domains, mPeer->FreqStatsSize());
    ASSERT_EQ(domains, mPeer->Gradients().size());
    EXPECT_EQ(static_cast<size_t>(Platform::mMaxProfileCombinations), mPeer->Gradients()[0].size());

    ASSERT_EQ(domains, mPeer->CpuPmuCollectors().size());
    for (size_t d = 0; d < domains; ++d) {
        ASSERT_NE(nullptr, mPeer->CpuPmuCollectors()[d]);
        EXPECT_EQ(kRenderTid, mPeer->CpuPmuCollectors()[d]->Tid());
        EXPECT_EQ(static_cast<int>(d), mPeer->CpuPmuCollectors()[d]->CpuDomain());
        // The collectors exist but have not been set up yet, which goes with the empty perf event
        // list checked further down.
        EXPECT_FALSE(mPeer->CpuPmuCollectors()[d]->mInitialized);
    }
    ASSERT_EQ(1u, mPeer->SchedStatCollectors().size());
    EXPECT_EQ(kRenderTid, mPeer->SchedStatCollectors()[0]->Tid());
    EXPECT_TRUE(mPeer->HasDdrCollector());
    EXPECT_TRUE(mPeer->HasThermalCollector());
    ASSERT_NE(nullptr, mPeer->Utils());
    ASSERT_NE(nullptr, mPeer->Detector());

    // One predictor per event that names a factory, in every domain.
    ASSERT_EQ(domains, mPeer->PmuPredictors().size());
    for (const auto& row : mPeer->PmuPredictors()) {
        // Asserted rather than expected, because the loop below indexes the row by event number.
        ASSERT_EQ(events, row.size());
        for (size_t e = 0; e < events; ++e) {
            EXPECT_EQ(Platform::mPmuEvents[e].predictorCreateFunc != nullptr, row[e] != nullptr) << e;
        }
    }
    EXPECT_TRUE(mPeer->HasMeanValuePredictor());
    EXPECT_TRUE(mPeer->HasCalibrator());
    EXPECT_NE(nullptr, mPeer->Event(GameSchedInterface::EVENT_ID_TOUCH));
    EXPECT_NE(nullptr, mPeer->Event(GameSchedInterface::EVENT_ID_LIMIT_GPU_PERIOD));

    // Collectors open nothing until the first sample.
    EXPECT_TRUE(K().PerfEvents().empty());
    EXPECT_TRUE(mPeer->MonitorStarted());
    EXPECT_TRUE(mPeer->UeventStarted());
    EXPECT_TRUE(mPeer->GpuMonitorStarted());
}

TEST_F(LifecycleTest, PlatformWithoutPmuEventsStartsCleanly)
{
    // Has to come before MakeCore, since the core sizes its per-event vectors from this table
    // while it is built.
    Platform::mPmuEvents.clear();
    MakeCore();
    EXPECT_EQ(std::vector<double>{1.0}, mPeer->ParaDelta());
    EXPECT_TRUE(mPeer->PmuCounts().empty());
    EXPECT_TRUE(mPeer->PmuPrevPredictions().empty());
    for (const auto& row : mPeer->PmuPredictors()) {
        EXPECT_TRUE(row.empty());
    }
    for (const auto& c : mPeer->CpuPmuCollectors()) {
        // With no events a sample still reports success and simply yields no data.
        EXPECT_EQ(0, c->Sample());
        EXPECT_TRUE(c->GetAllData().empty());
    }
    EXPECT_TRUE(mPeer->MonitorStarted());
}

TEST_F(LifecycleTest, NoUeventThreadWithoutHotplugSupport)
{
    Platform::mSupportHotplug = false;
    // An offline CPU is set up on purpose: the mask staying 0 below shows that its state is
    // ignored without hotplug support.
    K().SetCpuOnline(7, false);
    LogCapture log;
    MakeCore();
    EXPECT_FALSE(mPeer->SupportHotplug());
    EXPECT_FALSE(mPeer->UeventStarted());
    EXPECT_TRUE(mPeer->MonitorStarted());
    EXPECT_TRUE(K().Calls(emu::Sys::UeventOpenSocket).empty());
    EXPECT_EQ(0u, mPeer->OfflineMask());
    EXPECT_FALSE(log.Has("Update cpu status"));
}

TEST_F(LifecycleTest, InitPollsTheOnlineFilesOfTheDomainsFirstCpus)
{
    K().SetCpuOnline(7, false);  // the first (and only) CPU of domain 2
    K().SetCpuOnline(5, false);  // not the first CPU of its domain
    LogCapture log;
    MakeCore();
    EXPECT_TRUE(mPeer->UeventStarted());
    // Domain d is held in bit d - 1, so domain 2 gives 1 << 1 = 2. Domain 0 has no bit. CPU 5
    // leaves no trace because only the first CPU of a domain is looked at.
    EXPECT_EQ(2u, mPeer->OfflineMask());
    EXPECT_EQ(CPU_STATE_OFFLINE_POLLING, mPeer->CpuState());
    EXPECT_TRUE(log.Has("Domain (1) is online"));
    EXPECT_TRUE(log.Has("Domain (2) is offline, mOfflineMask = 2"));
    EXPECT_TRUE(log.Has("Now cpu state = 2"));

    // Back online: the uevent clears the bit, and polling agrees.
    ASSERT_TRUE(WaitFor([&] { return K().CallCount(emu::Sys::EpollWait) > 0; }));  // listening
    K().SetCpuOnline(7, true);
    ASSERT_TRUE(WaitFor([&] { return mPeer->OfflineMask() == 0u; }));
    Locked([&] {
        mPeer->UpdateOfflineInfo();
        return 0;
    });
    EXPECT_EQ(0u, mPeer->OfflineMask());
    EXPECT_EQ(CPU_STATE_ONLINE, mPeer->CpuState());

    // An unreadable online file stops the scan and assumes online.
    K().VanishFile("/sys/devices/system/cpu/cpu4/online");
    log.Clear();
    Locked([&] {
        // CPU 7 is online again, so a scan reaching domain 2 would clear this bit. Its survival
        // proves that the scan stopped at cpu4, while the state still falls back to online.
        mPeer->OfflineMask() = 2;
        mPeer->UpdateOfflineInfo();
        return 0;
    });
    EXPECT_TRUE(log.Has("CPU online file is Abnormal! Suppose cpu online"));
    EXPECT_EQ(2u, Locked([&] { return mPeer->OfflineMask(); }));  // domain 2 was not scanned
    EXPECT_EQ(CPU_STATE_ONLINE, Locked([&] { return mPeer->CpuState(); }));
}

TEST_F(LifecycleTest, CommonResetSkipsOfflineDomainsButNeverDomainZero)
{
    MakeCore();
    const struct {
        unsigned mask;
        std::vector<std::string> expected;
    } cases[] = {
        {0u, {"Unlock cpu domain 0", "Unlock cpu domain 1", "Unlock cpu domain 2"}},
        {2u, {"Unlock cpu domain 0", "Unlock cpu domain 1", "Cpu domain offline, no need to unlock: 2"}},
        {0xffffffffu,
         {"Unlock cpu domain 0", "Cpu domain offline, no need to unlock: 1",
          "Cpu domain offline, no need to unlock: 2"}},
    };
    for (const auto& c : cases) {
        mPeer->OfflineMask() = c.mask;
        LogCapture log;
        Locked([&] {
            mImpl->CommonReset();
            return 0;
        });
        std::vector<std::string> domainLines;
        size_t failures = 0;
        for (const auto& m : log.Messages()) {
            // This test must come first, because the failure message also starts with "Unlock cpu
            // domain " and would otherwise land among the domain lines.
            if (m.find("Unlock cpu domain fail for common reset: ") == 0) {
                ++failures;  // this platform's unlock always fails; the reset goes on
            } else if (m.find("Unlock cpu domain ") == 0 || m.find("Cpu domain offline") == 0) {
                domainLines.push_back(m);
            }
        }
        EXPECT_EQ(c.expected, domainLines) << c.mask;
        size_t unlocked = 0;
        for (const auto& m : domainLines) {
            unlocked += m.find("Unlock cpu domain ") == 0;
        }
        // Each attempted unlock brings one failure: mask 2 attempts domains 0 and 1, so two
        // failures are expected.
        EXPECT_EQ(unlocked, failures) << c.mask;
    }
    // Leaves no domain marked offline for the reset that runs when the core is destroyed.
    mPeer->OfflineMask() = 0;
}

TEST_F(LifecycleTest, CommonResetUndoesEventsAndReportsUnlimitTime)
{
    MakeCore();
    mPeer->UnlimitEnabled() = true;
    mPeer->UnlimitTotal() = 1234;
    mPeer->UnlimitTimes() = 3;
    mPeer->AppliedEvents() = 3;
    mPeer->JerkFreqswitch() = true;
    mPeer->EventVipTids() = {kRenderTid, 3002, 3003};
    ScopedLogLevel level(3);
    LogCapture log;
    Locked([&] {
        mImpl->CommonReset();
        return 0;
    });
    EXPECT_TRUE(log.Has("Unlimit Frequency totalTime:1234,limitTimes:3"));
    EXPECT_TRUE(log.Has("mJerkFreqswitch off"));
    EXPECT_EQ(0, mPeer->UnlimitTotal());
    EXPECT_EQ(0, mPeer->UnlimitTimes());
    EXPECT_EQ(0, mPeer->AppliedEvents());
    EXPECT_FALSE(mPeer->JerkFreqswitch());

    // Nothing applied: nothing undone.
    log.Clear();
    // The first reset left AppliedEvents at 0, so the flag alone must not be enough to trigger the
    // undo.
    mPeer->JerkFreqswitch() = true;
    Locked([&] {
        mImpl->CommonReset();
        return 0;
    });
    EXPECT_FALSE(log.Has("mJerkFreqswitch off"));
}

TEST_F(LifecycleTest, PauseLockedTwiceResetsOnce)
{
    MakeCore();
    mPeer->State() = STATE_PROFILING;
    mPeer->KeyThreadCount() = 4;
    mPeer->EventFrames(0) = 5;
    mPeer->EventFrames(1) = 7;
    LogCapture log;
    EXPECT_EQ(0, Locked([&] { return mImpl->PauseLocked(); }));
    // The first call has already moved the state to STATE_PREPARE, so this one succeeds without a
    // second unlock.
    EXPECT_EQ(0, Locked([&] { return mImpl->PauseLocked(); }));
    EXPECT_EQ(1u, log.Count("Unlock cpu domain 0"));
    EXPECT_EQ(STATE_PREPARE, mPeer->State());
    EXPECT_FALSE(mPeer->ProfilingActive());
    EXPECT_EQ(0, mPeer->KeyThreadCount());
    EXPECT_EQ(0, mPeer->EventFrames(0));
    EXPECT_EQ(0, mPeer->EventFrames(1));

    // The host's pause logs and resets only when not yet paused.
    mPeer->State() = STATE_PROFILING;
    log.Clear();
    EXPECT_EQ(0, Locked([&] { return mImpl->Pause(); }));
    EXPECT_TRUE(log.Has("GameSchedulerImpl::Pause"));
    EXPECT_EQ(1u, log.Count("Unlock cpu domain 0"));
}

TEST_F(LifecycleTest, DestroyingACoreWhoseThreadsNeverStartedDoesNotBlock)
{
    MakeCore(false);
    EXPECT_FALSE(mPeer->MonitorStarted());
    EXPECT_FALSE(mPeer->UeventStarted());
    // Capturing starts after construction, so only lines from the destruction count.
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    mPeer.reset();
    mImpl.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(log.Has("MonitorThread Exit"));
    EXPECT_FALSE(log.Has("kill uevent thread"));
    EXPECT_FALSE(log.Has("Gpu monitorThread Exit"));
    EXPECT_TRUE(log.Has("Unlock cpu domain 0"));  // the reset still runs
}

TEST_F(LifecycleTest, DestructionStopsTheThreadsThenResets)
{
    MakeCore();
    // By the time epoll is waited on, the uevent thread has opened its descriptors, which the
    // count of two at the end relies on.
    ASSERT_TRUE(WaitFor([&] { return K().CallCount(emu::Sys::EpollWait) > 0; }));
    LogCapture log;
    mPeer.reset();
    mImpl.reset();
    const auto lines = log.Messages();
    // Gives the index of the first line equal to the message, or -1. The checks for 0 or more are
    // needed because a missing line at -1 would pass as "earlier" in the comparisons.
    auto at = [&](const std::string& m) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == m) {
                return static_cast<long>(i);
            }
        }
        return -1L;
    };
    ASSERT_GE(at("MonitorThread Exit"), 0);
    ASSERT_GE(at("kill uevent thread"), 0);
    ASSERT_GE(at("UeventThread Exit"), 0);
    ASSERT_GE(at("after join"), 0);
    EXPECT_LT(at("MonitorThread Exit"), at("kill uevent thread"));
    EXPECT_LT(at("kill uevent thread"), at("after join"));
    // The uevent thread's exit is only ordered against the join, as it may be logged on either
    // side of the kill line.
    EXPECT_LT(at("UeventThread Exit"), at("after join"));
    EXPECT_LT(at("after join"), at("Unlock cpu domain 0"));
    ASSERT_GE(at("Gpu monitorThread Exit"), 0);
    EXPECT_LT(at("Gpu monitorThread Exit"), at("kill uevent thread"));

    // Every descriptor the threads opened is closed again.
    std::set<long long> live;
    int opened = 0;
    for (const auto& c : K().Calls()) {
        if ((c.call == emu::Sys::UeventOpenSocket || c.call == emu::Sys::EpollCreate) && c.result >= 0) {
            // Opens carry the descriptor in the result and closes in fd. The set holds what is
            // open at this point of the replay, while the counter keeps the total even if a number
            // is reused.
            live.insert(c.result);
            ++opened;
        } else if (c.call == emu::Sys::Close && c.result == 0) {
            live.erase(c.fd);
        }
    }
    EXPECT_EQ(2, opened);
    EXPECT_TRUE(live.empty());
}

TEST_F(LifecycleTest, FocusSwitchFollowsTheProcessAffinitySwitch)
{
    MakeCore();
    for (int affinity : {0, 1}) {
        mTunable.SetParameter(E_IDX_PROCESS_AFFINITY, affinity);
        // A fresh capture per pass, so the line logged for 0 cannot satisfy the check for 1.
        LogCapture log;
        Locked([&] {
            mImpl->FocusSwitch();
            return 0;
        });
        EXPECT_TRUE(log.Has("FocusSwitch reset Rtg group")) << affinity;
    }
}

}  // namespace
