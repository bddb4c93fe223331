#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "emulated_core.h"
#include "log_capture.h"
#include "platform/log_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the time of every line, to check when the monitor acted.
class TimedLog : public platform::LogSink {
public:
    struct Line {
        Clock::time_point at;
        std::string msg;
    };
    TimedLog() { platform::SetLogSink(this); }
    ~TimedLog() override { platform::SetLogSink(nullptr); }
    void Write(int, const char*, const char* msg) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back({Clock::now(), msg});
    }
    std::vector<Line> Matching(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<Line> out;
        for (const auto& l : mLines) {
            if (l.msg.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }
    size_t Count(const std::string& prefix) const { return Matching(prefix).size(); }
    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> out;
        for (const auto& l : mLines) {
            out.push_back(l.msg);
        }
        return out;
    }

private:
    mutable std::mutex mMutex;
    std::vector<Line> mLines;
};

const std::string kBoostLine = "HandleFrameTimeOut mBoostedCount=";
const std::string kBoostAll = "BoostAllThreads doesn't support Tunewise.";
const std::string kPausedLine = "Too long to wait for next frame, pause profiling.";

// A profiling core whose frames are due allowedUs + boostDelayUs after they start.
class MonitorTest : public EmulatedCoreTest {
protected:
    void StartProfiling(int allowedUs, int boostDelayUs, long timeoutNs)
    {
        mTunable.SetParameter(E_IDX_BOOST_DELAY, boostDelayUs);
        mTunable.SetParameter(E_IDX_BOOST_TIMEOUT, timeoutNs);
        MakeCore();
        Locked([&] {
            mPeer->State() = STATE_PROFILING;
            mPeer->AllowedTimeUs() = allowedUs;
            mPeer->MarginUs() = 0;
            return 0;
        });
    }

    // Delivers frames until the monitor has armed on one (it misses a
    // notification sent before it first waits); that frame then stays late.
    // start is when that frame began.
    bool LateFrame(Clock::time_point& start)
    {
        for (int i = 0; i < 100; ++i) {
            start = Clock::now();
            if (!Frame()) {
                return false;
            }
            if (WaitFor([&] { return !mPeer->CpuFrameFlag(); }, std::chrono::milliseconds(20))) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(MonitorTest, MonitorAsksForRealTimePriorityOnItself)
{
    MakeCore();
    ASSERT_TRUE(WaitFor([&] { return !K().Calls(emu::Sys::SchedSetScheduler).empty(); }));
    const auto calls = K().Calls(emu::Sys::SchedSetScheduler);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(SCHED_FIFO, calls[0].args[0]);
    EXPECT_EQ(2, calls[0].args[1]);
    EXPECT_EQ(0, calls[0].result);
}

TEST_F(MonitorTest, RefusedPriorityIsLoggedAndTheMonitorStillRuns)
{
    K().InjectFault({emu::Sys::SchedSetScheduler, EPERM, 1, "", emu::Fault::kAny});
    TimedLog log;
    StartProfiling(5000, 0, 100000);
    ASSERT_TRUE(WaitFor([&] { return log.Count("MonitorThread begin") == 1; }));
    EXPECT_EQ(1u, log.Count("MonitorThread FIFO failed"));
    ScopedLogLevel level(3);
    Clock::time_point start;
    ASSERT_TRUE(LateFrame(start));
    EXPECT_TRUE(WaitFor([&] { return log.Count(kBoostLine) > 0; }));
}

TEST_F(MonitorTest, FramesInTimeAreNeverBoosted)
{
    constexpr int kBoostDelayUs = 10000;
    StartProfiling(40000, kBoostDelayUs, 100000);
    ScopedLogLevel level(3);
    TimedLog log;
    Clock::duration longestGap{};
    // Each profiled frame sets the allowed time from the 60 fps period, so a
    // frame is due its armed allowed time and margin plus the delay after it starts.
    Clock::duration shortestDue = Clock::duration::max();
    Clock::time_point last = Clock::now();
    for (int i = 0; i < 20; ++i) {
        // On a slow host the monitor may take a frame before its notification.
        Frame();
        const int dueUs = Locked([&] { return mPeer->AllowedTimeUs() + mPeer->MarginUs(); }) +
                          kBoostDelayUs;
        shortestDue = std::min<Clock::duration>(shortestDue, std::chrono::microseconds(dueUs));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Clock::time_point now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    }
    EXPECT_TRUE(mPeer->ProfilingActive());  // the frames were profiled
    // A host stalled to within 5 ms of a frame's due time may really have let it be late.
    if (longestGap + std::chrono::milliseconds(5) < shortestDue) {
        EXPECT_EQ(0u, log.Count(kBoostLine));
        EXPECT_EQ(0, Locked([&] { return mPeer->BoostedCount(); }));
    }
}

TEST_F(MonitorTest, LateFrameIsBoostedAtItsDeadlineAndAgainAtEachTimeOut)
{
    mTunable.SetParameter(E_IDX_BOOST_THREAD_START, 2);
    // The profiling step makes allowed time plus margin one period (16.666 ms at
    // 60 fps): due 22 ms after its start, then every 5 ms.
    StartProfiling(20000, 5334, 5000000);
    ScopedLogLevel level(3);
    TimedLog log;
    Clock::time_point start;
    ASSERT_TRUE(LateFrame(start));
    ASSERT_TRUE(WaitFor([&] { return log.Count(kBoostLine) >= 5; }));
    Locked([&] {
        mPeer->State() = STATE_STOPPED;  // no more frames; keep the monitor's count stable
        return 0;
    });
    const auto boosts = log.Matching(kBoostLine);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kBoostLine + std::to_string(i), boosts[i].msg);
    }
    EXPECT_GE(boosts[0].at - start, std::chrono::milliseconds(22));
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_GE(boosts[i].at - boosts[i - 1].at, std::chrono::microseconds(4900)) << i;
    }
    // All threads are boosted once, on the boost whose count before it equals the start value.
    const auto lines = log.Messages();
    ASSERT_EQ(1u, log.Count(kBoostAll));
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == kBoostAll) {
            EXPECT_EQ(kBoostLine + "2", lines[i + 1]);
        }
    }
}

TEST_F(MonitorTest, ANewFrameEndsTheBoostingAndReArms)
{
    StartProfiling(3000, 0, 1000000);  // due a period after its start, then every 1 ms
    ScopedLogLevel level(3);
    TimedLog log;
    Clock::time_point start;
    ASSERT_TRUE(LateFrame(start));
    ASSERT_TRUE(WaitFor([&] { return log.Count(kBoostLine) >= 2; }));
    // The profiling step resets the count at the end of a profiled frame.
    Locked([&] {
        mPeer->BoostedCount() = 0;
        return 0;
    });
    mTunable.SetParameter(E_IDX_BOOST_DELAY, 20000);  // the next frame is due 36.666 ms after its start
    // A time-out that ends while the frame is profiled lets the monitor take the
    // frame before the notification does; either way it re-arms on it.
    const Clock::time_point frameStart = Clock::now();
    Frame();
    ASSERT_TRUE(WaitFor([&] { return !mPeer->CpuFrameFlag(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t boosts = log.Count(kBoostLine);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t later = log.Count(kBoostLine);
    // On a host too loaded to stay inside the new frame's 36 ms the frame is
    // really late by then, and a boost is right.
    if (Clock::now() - frameStart < std::chrono::milliseconds(36)) {
        EXPECT_EQ(boosts, later);  // the new frame is not late yet
    }
}

TEST_F(MonitorTest, FiveHundredBoostsPauseTheScheduler)
{
    StartProfiling(1000, 0, 100000);  // boosts every 0.1 ms
    TimedLog log;
    Clock::time_point start;
    ASSERT_TRUE(LateFrame(start));
    ASSERT_TRUE(WaitFor([&] { return log.Count(kPausedLine) == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(STATE_PREPARE, Locked([&] { return mPeer->State(); }));
    EXPECT_EQ(500, Locked([&] { return mPeer->BoostedCount(); }));
    EXPECT_FALSE(mPeer->ProfilingActive());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(500, Locked([&] { return mPeer->BoostedCount(); }));  // idle until profiling resumes
    EXPECT_EQ(1u, log.Count(kPausedLine));
}

TEST_F(MonitorTest, DestructionWhileAFrameIsLateEndsPromptly)
{
    StartProfiling(1000, 0, 20000000);  // boosted once, then every 20 ms
    ScopedLogLevel level(3);
    TimedLog log;
    Clock::time_point start;
    ASSERT_TRUE(LateFrame(start));
    ASSERT_TRUE(WaitFor([&] { return log.Count(kBoostLine) >= 1; }));
    start = Clock::now();
    mPeer.reset();
    mImpl.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(1u, log.Count("MonitorThread Exit"));
    EXPECT_EQ(1u, log.Count("after join"));
}

class UeventTest : public EmulatedCoreTest {
protected:
    void SetUp() override
    {
        EmulatedCoreTest::SetUp();
        MakeCore();
        ASSERT_TRUE(WaitFor([&] { return K().CallCount(emu::Sys::EpollWait) > 0; }));
    }
    void Send(const std::string& action, const std::string& devpath)
    {
        K().SendUevent({"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=cpu"});
    }
    bool State(unsigned mask, int cpuState)
    {
        return WaitFor([&] { return mPeer->OfflineMask() == mask && mPeer->CpuState() == cpuState; });
    }
};

TEST_F(UeventTest, OfflineAndOnlineOfADomainsFirstCpuSetAndClearItsBit)
{
    LogCapture log;
    Send("offline", "/devices/system/cpu/cpu7");
    ASSERT_TRUE(State(2u, CPU_STATE_WENT_OFFLINE));
    EXPECT_TRUE(WaitFor([&] { return log.Has("Cpu (ind[7],domain[2]) is offline! cpu offline mask = 2"); }));

    Send("offline", "/devices/system/cpu/cpu4");
    ASSERT_TRUE(State(3u, CPU_STATE_WENT_OFFLINE));
    Send("online", "/devices/system/cpu/cpu7");
    ASSERT_TRUE(State(1u, CPU_STATE_WENT_OFFLINE));  // domain 1 is still offline
    Send("online", "/devices/system/cpu/cpu4");
    ASSERT_TRUE(State(0u, CPU_STATE_ONLINE));
    EXPECT_TRUE(WaitFor([&] { return log.Has("All the cpus are onlined, VEZerav is waking up!"); }));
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
        K().SendUevent(ev);
    }
    // A last event that does count shows that the ones before it were handled.
    Send("offline", "/devices/system/cpu/cpu4");
    ASSERT_TRUE(State(1u, CPU_STATE_WENT_OFFLINE));
    EXPECT_EQ(static_cast<long long>(ignored.size() + 1), K().CallCount(emu::Sys::UeventRecv));
}

TEST_F(UeventTest, TheFrameLoopPausesWhileADomainIsOffline)
{
    Locked([&] {
        mPeer->State() = STATE_PROFILING;
        return 0;
    });
    K().SetCpuOnline(7, false);
    ASSERT_TRUE(State(2u, CPU_STATE_WENT_OFFLINE));
    Frame();
    EXPECT_EQ(STATE_PREPARE, Locked([&] { return mPeer->State(); }));
    EXPECT_EQ(CPU_STATE_OFFLINE_POLLING, Locked([&] { return mPeer->CpuState(); }));
    K().SetCpuOnline(7, true);
    ASSERT_TRUE(State(0u, CPU_STATE_ONLINE));
    Frame();
    EXPECT_EQ(STATE_PROFILING, Locked([&] { return mPeer->State(); }));
}

TEST_F(UeventTest, ASocketThatCannotBeOpenedEndsOnlyTheUeventThread)
{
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
    EXPECT_TRUE(log.Has("after join"));
    EXPECT_FALSE(log.Has("UeventThread Exit"));
}

}  // namespace
