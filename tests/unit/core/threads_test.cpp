// The frame monitors' start and the uevent thread on the virtual phone. The
// monitors' deadlines are tested in virtual time (monitor_clock_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "emulated_core.h"
#include "log_capture.h"

namespace {

using MonitorTest = EmulatedCoreTest;

TEST_F(MonitorTest, BothMonitorsAskForRealTimePriorityOnThemselves)
{
    MakeCore();
    // The calls are made on the monitors' own threads, so the test polls for them. Waiting for at
    // least two, then asserting exactly two, lets a surplus call fail on the count instead of as a
    // timeout.
    ASSERT_TRUE(WaitFor([&] { return K().Calls(emu::Sys::SchedSetScheduler).size() >= 2; }));
    const auto calls = K().Calls(emu::Sys::SchedSetScheduler);
    ASSERT_EQ(2u, calls.size());
    for (const auto& c : calls) {
        EXPECT_EQ(SCHED_FIFO, c.args[0]);
        EXPECT_EQ(2, c.args[1]);
        EXPECT_EQ(0, c.result);
    }
    EXPECT_NE(calls[0].target, calls[1].target);  // each on itself
}

// Each test starts with a running core whose uevent thread has already reached its epoll wait. The
// helpers return only after an event is handled, so a test can check the core's state right after
// them without sleeping.
class UeventTest : public EmulatedCoreTest {
protected:
    void SetUp() override
    {
        EmulatedCoreTest::SetUp();
        MakeCore();
        // Without this wait a test could send its first event before the thread listens. A fatal
        // failure here also keeps the test body from running.
        ASSERT_TRUE(WaitFor([&] { return K().CallCount(emu::Sys::EpollWait) > 0; }));
    }
    // Sends one uevent and returns once the uevent thread has handled it
    // and waits again.
    void Send(const std::vector<std::string>& keyValues)
    {
        // The mark is taken before the event goes out; taken afterwards, it could already include
        // the handling that the wait below looks for.
        const long long mark = K().UeventMark();
        K().SendUevent(keyValues);
        ASSERT_TRUE(K().WaitUeventHandled(mark, kHandlingLimit));
    }
    void Send(const std::string& action, const std::string& devpath)
    {
        Send({"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=cpu"});
    }
    void SetCpuOnline(int cpu, bool online)
    {
        // No explicit send here: the wait relies on the CPU switch itself raising the uevent.
        const long long mark = K().UeventMark();
        K().SetCpuOnline(cpu, online);
        ASSERT_TRUE(K().WaitUeventHandled(mark, kHandlingLimit));
    }
    bool State(unsigned mask, int cpuState)
    {
        // Both values are read in one locked call, so they belong to the same moment.
        return Locked([&] { return mPeer->OfflineMask() == mask && mPeer->CpuState() == cpuState; });
    }
    // Only a bound on a broken thread: a handled message returns at once.
    static constexpr std::chrono::seconds kHandlingLimit{10};
};

TEST_F(UeventTest, OfflineAndOnlineOfADomainsFirstCpuSetAndClearItsBit)
{
    LogCapture log;
    Send("offline", "/devices/system/cpu/cpu7");
    // Domain d owns bit d - 1: CPU 7 opens domain 2, giving 2; CPU 4 opens domain 1, giving 1;
    // both together give 3.
    ASSERT_TRUE(State(2u, CPU_STATE_WENT_OFFLINE));
    EXPECT_TRUE(log.Has("Cpu (ind[7],domain[2]) is offline! cpu offline mask = 2"));

    Send("offline", "/devices/system/cpu/cpu4");
    ASSERT_TRUE(State(3u, CPU_STATE_WENT_OFFLINE));
    Send("online", "/devices/system/cpu/cpu7");
    ASSERT_TRUE(State(1u, CPU_STATE_WENT_OFFLINE));  // domain 1 is still offline
    Send("online", "/devices/system/cpu/cpu4");
    ASSERT_TRUE(State(0u, CPU_STATE_ONLINE));
    EXPECT_TRUE(log.Has("All the cpus are onlined, VEZerav is waking up!"));
}

TEST_F(UeventTest, EventsForOtherCpusOrWithoutACpuChangeNothing)
{
    const std::vector<std::vector<std::string>> ignored = {
        {"ACTION=offline", "DEVPATH=/devices/system/cpu/cpu5"},  // not the first CPU of its domain
        {"ACTION=offline", "DEVPATH=/devices/system/cpu/cpu0"},  // domain 0 is never tracked
        {"ACTION=offline", "DEVPATH=/devices/platform/soc/gpu"},
        {"ACTION=online", "DEVPATH=/devices/system/cpu/cpu7"},    // online while nothing is offline
        {"ACTION=change", "DEVPATH=/devices/system/cpu/cpu7"},
        {"DEVPATH=/devices/system/cpu/cpu7"},
    };
    for (const auto& ev : ignored) {
        Send(ev);
        EXPECT_TRUE(State(0u, CPU_STATE_ONLINE)) << ev[0];
    }
    // A tracked CPU comes last to show that the thread still works after the ignored events.
    Send("offline", "/devices/system/cpu/cpu4");
    ASSERT_TRUE(State(1u, CPU_STATE_WENT_OFFLINE));
    // Six ignored events plus this one make seven receives, one per message.
    EXPECT_EQ(static_cast<long long>(ignored.size() + 1), K().CallCount(emu::Sys::UeventRecv));
}

TEST_F(UeventTest, TheFrameLoopPausesWhileADomainIsOffline)
{
    Locked([&] {
        mPeer->State() = STATE_PROFILING;
        return 0;
    });
    SetCpuOnline(7, false);
    ASSERT_TRUE(State(2u, CPU_STATE_WENT_OFFLINE));
    // The pause takes effect in a frame, not in the uevent thread: this frame moves the state back
    // to prepare and the CPU state to polling.
    Frame();
    EXPECT_EQ(STATE_PREPARE, Locked([&] { return mPeer->State(); }));
    EXPECT_EQ(CPU_STATE_OFFLINE_POLLING, Locked([&] { return mPeer->CpuState(); }));
    SetCpuOnline(7, true);
    ASSERT_TRUE(State(0u, CPU_STATE_ONLINE));
    // With the mask back at 0, a single frame is enough to return to profiling.
    Frame();
    EXPECT_EQ(STATE_PROFILING, Locked([&] { return mPeer->State(); }));
}

TEST_F(UeventTest, ASocketThatCannotBeOpenedEndsOnlyTheUeventThread)
{
    // SetUp already built a core with a working socket. It is torn down, peer first, so that the
    // fault hits the new core's open.
    mPeer.reset();
    mImpl.reset();
    K().InjectFault({emu::Sys::UeventOpenSocket, EMFILE, 1, "", emu::Fault::kAny});
    LogCapture log;
    MakeCore();
    ASSERT_TRUE(WaitFor([&] {
        return log.Has("UeventThread run failed due to socket_fd open fail! errno=24 (Too many open files) ");
    }));
    mPeer.reset();
    mImpl.reset();
    // Teardown still gets past the join although the thread ended early; the missing exit line
    // shows it left through the failure path.
    EXPECT_TRUE(log.Has("after join"));
    EXPECT_FALSE(log.Has("UeventThread Exit"));
}

}  // namespace
