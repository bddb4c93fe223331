// The frame monitor in the phone's virtual time: the test thread drives the
// emulated kernel's clock, so every deadline, boost and pause happens at an
// exact instant whatever this machine's load.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulated_core.h"
#include "log_capture.h"
#include "stamped_log.h"

namespace {

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int64_t kStartNs = 100000 * kMs;
constexpr int64_t kWallNs = 1798761600LL * 1000 * kMs;

const std::string kBoostLine = "HandleFrameTimeOut mBoostedCount=";
const std::string kBoostAll = "BoostAllThreads doesn't support Tunewise.";
const std::string kPausedLine = "Too long to wait for next frame, pause profiling.";

// Keeps every line with the virtual instant it was written at. Not a subclass:
// the sink is live from its constructor, and a derived class would still be
// setting up its vtable while the monitors write to it.
using ClockLog = StampedLog<int64_t>;
std::function<int64_t()> VirtualNow(emu::VirtualClock& clock)
{
    return [&clock] { return clock.Now(); };
}

// A profiling core at 60 fps whose frames are due the allowed time plus the
// margin (together the period, the game yielding nothing) plus the boost
// delay after they start, on a clock that only the test moves.
class MonitorClockTest : public EmulatedCoreTest {
protected:
    static constexpr int kPeriodUs = 16666;
    static constexpr int kDelayUs = 2000;
    static constexpr int64_t kDueNs = (kPeriodUs + kDelayUs) * kUs;

    void SetUp() override
    {
        EmulatedCoreTest::SetUp();
        C().Start(kStartNs, kWallNs);
    }

    emu::VirtualClock& C() { return K().Clock(); }

    void StartProfiling(long timeoutNs)
    {
        mTunable.SetParameter(E_IDX_BOOST_DELAY, kDelayUs);
        mTunable.SetParameter(E_IDX_BOOST_TIMEOUT, timeoutNs);
        MakeCore();
        // Both monitors reach their first wait before any frame.
        ASSERT_TRUE(C().WaitForWaiters(2, std::chrono::seconds(10)));
        Locked([&] {
            mPeer->State() = STATE_PROFILING;
            return 0;
        });
    }

    // A frame handed over at atNs; true when the frame monitor was notified.
    bool FrameAt(int64_t atNs)
    {
        C().AdvanceTo(atNs);
        const bool notified = Frame();
        C().Settle();
        EXPECT_EQ(kPeriodUs, Locked([&] { return mPeer->AllowedTimeUs() + mPeer->MarginUs(); }));
        return notified;
    }

    // Runs every deadline up to untilNs; the instants they ran at.
    std::vector<int64_t> RunUntil(int64_t untilNs)
    {
        std::vector<int64_t> at;
        while (C().RunNext(untilNs)) {
            at.push_back(C().Now());
        }
        return at;
    }

    // The first profiled frame, handed over 10 ms into the play; its start.
    int64_t FirstFrame()
    {
        const int64_t t0 = kStartNs + 10 * kMs;
        EXPECT_TRUE(FrameAt(t0));  // the monitor waited for a frame
        return t0;
    }

    static std::vector<int64_t> Instants(const std::vector<ClockLog::Line>& lines)
    {
        std::vector<int64_t> out;
        for (const auto& l : lines) {
            out.push_back(l.at);
        }
        return out;
    }
};

TEST_F(MonitorClockTest, FramesInTimeAreNeverBoostedAndAFrameThatMovesNoWakeUpWakesNobody)
{
    StartProfiling(8 * kMs);
    ScopedLogLevel level(3);
    ClockLog log(VirtualNow(C()));
    const int64_t t0 = FirstFrame();
    EXPECT_EQ(C().NextDeadline(), t0 + kDueNs);
    // Every next frame comes 16.666 ms later, before the armed deadline: no
    // notify; the monitor wakes at that deadline and re-arms from the frame.
    int64_t start = t0;
    for (int i = 1; i <= 20; ++i) {
        const int64_t next = start + 16666 * kUs;
        EXPECT_FALSE(FrameAt(next)) << i;
        EXPECT_EQ(RunUntil(next + kDueNs - 1), std::vector<int64_t>{start + kDueNs}) << i;
        EXPECT_EQ(C().NextDeadline(), next + kDueNs) << i;
        start = next;
    }
    EXPECT_TRUE(log.Matching(kBoostLine).empty());
    EXPECT_TRUE(Locked([&] { return mPeer->ProfilingActive(); }));
}

TEST_F(MonitorClockTest, ALateFrameIsBoostedAtItsDeadlineAndEveryTimeOutOneLevelHigher)
{
    mTunable.SetParameter(E_IDX_BOOST_THREAD_START, 2);
    StartProfiling(8 * kMs);
    ScopedLogLevel level(3);
    ClockLog log(VirtualNow(C()));
    const int64_t t0 = FirstFrame();
    const std::vector<int64_t> due = {t0 + kDueNs, t0 + kDueNs + 8 * kMs, t0 + kDueNs + 16 * kMs,
                                      t0 + kDueNs + 24 * kMs};
    EXPECT_EQ(RunUntil(due.back()), due);
    const auto boosts = log.Matching(kBoostLine);
    EXPECT_EQ(Instants(boosts), due);
    ASSERT_EQ(boosts.size(), 4u);
    for (size_t i = 0; i < boosts.size(); ++i) {
        EXPECT_EQ(boosts[i].msg, kBoostLine + std::to_string(i));
    }
    EXPECT_EQ(4, Locked([&] { return mPeer->BoostedCount(); }));
    // All threads are boosted once, on the boost whose count before it is the start value.
    EXPECT_EQ(Instants(log.Matching(kBoostAll)), std::vector<int64_t>{due[2]});
    EXPECT_EQ(C().NextDeadline(), due.back() + 8 * kMs);

    // The next frame ends the boosting: the monitor re-arms from it at once.
    const int64_t t1 = due.back() + 3 * kMs;
    EXPECT_FALSE(FrameAt(t1));  // armed at t0 + 49 ms, earlier than t1's own deadline
    EXPECT_EQ(RunUntil(t1 + kDueNs - 1), std::vector<int64_t>{due.back() + 8 * kMs});
    EXPECT_EQ(log.Matching(kBoostLine).size(), 4u);
    EXPECT_EQ(C().NextDeadline(), t1 + kDueNs);
}

TEST_F(MonitorClockTest, FiveHundredTimeOutsPauseTheSchedulerAtTheFiveHundredthExactly)
{
    StartProfiling(2 * kMs);
    ClockLog log(VirtualNow(C()));
    const int64_t t0 = FirstFrame();
    const int64_t last = t0 + kDueNs + 499 * 2 * kMs;
    const std::vector<int64_t> ran = RunUntil(last - 1);
    EXPECT_EQ(ran.size(), 499u);
    EXPECT_TRUE(log.Matching(kPausedLine).empty());
    EXPECT_EQ(STATE_PROFILING, Locked([&] { return mPeer->State(); }));

    EXPECT_EQ(RunUntil(last), std::vector<int64_t>{last});
    EXPECT_EQ(Instants(log.Matching(kPausedLine)), std::vector<int64_t>{last});
    EXPECT_EQ(STATE_PREPARE, Locked([&] { return mPeer->State(); }));
    EXPECT_FALSE(Locked([&] { return mPeer->ProfilingActive(); }));
    // Paused: nothing is armed any more, however long the phone waits.
    EXPECT_TRUE(RunUntil(last + 1000 * kMs).empty());
    EXPECT_EQ(C().NextDeadline(), emu::VirtualClock::kNever);
}

TEST_F(MonitorClockTest, DestructionWhileAFrameIsLateStopsTheMonitorWithoutAnotherBoost)
{
    StartProfiling(8 * kMs);
    ScopedLogLevel level(3);
    ClockLog log(VirtualNow(C()));
    const int64_t t0 = FirstFrame();
    ASSERT_EQ(RunUntil(t0 + kDueNs).size(), 1u);
    mPeer.reset();
    mImpl.reset();
    EXPECT_EQ(log.Matching("MonitorThread Exit").size(), 1u);
    EXPECT_EQ(log.Matching(kBoostLine).size(), 1u);
    EXPECT_TRUE(RunUntil(t0 + 1000 * kMs).empty());
}

TEST_F(MonitorClockTest, RefusedPriorityIsLoggedAndTheMonitorStillBoostsOnTime)
{
    K().InjectFault({emu::Sys::SchedSetScheduler, EPERM, 2, "", emu::Fault::kAny});  // both monitors
    ScopedLogLevel level(3);
    ClockLog log(VirtualNow(C()));
    StartProfiling(8 * kMs);
    EXPECT_EQ(log.Count("MonitorThread FIFO failed"), 1u);
    EXPECT_EQ(log.Count("Gpu monitorThread FIFO failed"), 1u);
    EXPECT_EQ(log.Count("MonitorThread begin"), 1u);
    const int64_t t0 = FirstFrame();
    EXPECT_EQ(RunUntil(t0 + kDueNs), std::vector<int64_t>{t0 + kDueNs});
    EXPECT_EQ(Instants(log.Matching(kBoostLine)), std::vector<int64_t>{t0 + kDueNs});
}

}  // namespace
