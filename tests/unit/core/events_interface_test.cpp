// Host events through the public interface on the virtual phone: a scheduler
// made the way the host makes it, trained for its 300 frames on kernel figures
// that move frame by frame, then profiling while the host sends its events.
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/game_scheduler.h"
#include "core_test_peer.h"
#include "emu/frame_feed.h"
#include "events_fixture.h"
#include "trace_capture.h"

namespace {

// Runs host events through GameSchedInterface on a scheduler built as a host would build it, with
// frames played into the virtual kernel. Play feeds one frame's activity, moves the timestamp on
// and calls Proceed; ToProfiling repeats this until training is over. The core only exists after
// the first frame, so the peer mCore, which reads its inner state, is made after that. Reads of
// the core go through Locked, because monitors may be running beside the test.
constexpr int kPeriodUs = 16666;

class EventsInterfaceTest : public EventsTwoThreadsTest {
protected:
    // The base set-up comes first because the feed is built on its kernel. Frame times start from
    // the monotonic clock, in microseconds: 12 s and 345678900 ns give 12345678.
    void SetUp() override
    {
        EventsTwoThreadsTest::SetUp();
        mFeed = std::make_unique<emu::FrameFeed>(K(), kRenderTid);
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        mTimeUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    // Takes things down from the outside in: the peer refers to the core that mSched owns, so it
    // goes before the scheduler, and the base fixture goes last.
    void TearDown() override
    {
        mCore.reset();
        mSched.reset();
        mFeed.reset();
        EventsTwoThreadsTest::TearDown();
    }

    // Under the facade's lock, as the host's calls and the monitors run.
    template <typename Fn>
    auto Locked(Fn fn)
    {
        // A std::mutex is not recursive, so fn must neither call Locked again nor use a scheduler
        // call that takes this lock.
        std::lock_guard<std::mutex> lock(mCore->HostMutex());
        // The plain auto return type gives back a copy, so a configuration read this way stays
        // stable after the lock is released.
        return fn();
    }

    static emu::FrameActivity Busy()
    {
        return emu::FrameFeed::RenderOnly(kRenderTid, 4, 5000000, 1000000, 450, 3000000);
    }

    int Play(int64_t lenUs = kPeriodUs, int fps = 60)
    {
        // The activity has to be in the kernel before Proceed, which is the call that evaluates
        // the frame. Time moves only through mTimeUs, so hundreds of frames need no waiting.
        mFeed->Play(Busy());
        mTimeUs += lenUs;
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mTimeUs;
        return mSched->Proceed(fps, info, {});
    }

    // The host's scheduler, past its preparation and its 300 training frames;
    // configure runs before the first frame, as a host's configuration would.
    void ToProfiling(const std::function<void()>& configure = [] {})
    {
        mSched = std::make_unique<GameScheduler>(kPid, kRenderTid);
        configure();
        // The first frame is what creates the core; before it there is nothing for the peer to be
        // built on.
        ASSERT_EQ(0, Play());
        ASSERT_NE(nullptr, Facade().Impl());
        mCore = std::make_unique<GameSchedulerImplEventsPeer>(*Facade().Impl());
        // These 300 come on top of the first frame, so 301 frames have been played when profiling
        // starts.
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(0, Play()) << i;
        }
        ASSERT_EQ(STATE_PROFILING, State());
    }

    // The downcast holds because this fixture only ever puts a GameScheduler into mSched.
    GameSchedulerTestPeer Facade() { return GameSchedulerTestPeer(*static_cast<GameScheduler*>(mSched.get())); }
    int State() { return Locked([&] { return mCore->State(); }); }

    bool IsVip(int tid)
    {
        emu::ThreadState ts;
        EXPECT_TRUE(K().GetThread(tid, ts));
        // Platforms without a VIP state show the same thing through a negative nice value, so the
        // test passes on either kind.
        return mCore->Manager().SupportVip() ? ts.vip == DeviceController::VIP_PRIO_RENDER : ts.nice < 0;
    }

    // How many lines of the capture contain the text.
    static size_t Lines(const LogCapture& log, const std::string& text)
    {
        size_t n = 0;
        for (const auto& m : log.Messages()) {
            // Adds 0 or 1 per message, so a line that contains the text twice still counts once.
            n += m.find(text) != std::string::npos;
        }
        return n;
    }

    std::unique_ptr<GameSchedInterface> mSched;
    std::unique_ptr<GameSchedulerImplEventsPeer> mCore;
    std::unique_ptr<emu::FrameFeed> mFeed;
    int64_t mTimeUs = 0;
};

TEST_F(EventsInterfaceTest, TouchRaisesAtOnceAndBoostsTheNextThirtyProfiledFrames)
{
    ToProfiling();
    mCore->SetProfilingActive(false);  // no time-out boost of the last frame gets in between
    ScopedLogLevel level(3);
    LogCapture log;
    const Profiler::ProfileConfig before = Locked([&] { return mCore->BoostConfig(); });
    GameSchedInterface::TouchEventData d{3};
    EXPECT_EQ(0, mSched->HandleEvent(GameSchedInterface::EVENT_ID_TOUCH, 30, d));
    // At once, before any frame: the boost configuration stepped up three combinations.
    EXPECT_EQ(1u, Lines(log, "Raise Profile: "));
    Profiler::ProfileConfig expected = before;
    // Computes the expected raise and reads the real configuration under one lock, so no other
    // thread can change the core between the two.
    const Profiler::ProfileConfig raised = Locked([&] {
        mCore->Prof().RaiseProfile(mCore->TrackedTid(), expected, 3);
        return mCore->BoostConfig();
    });
    EXPECT_EQ(expected.cpuFreq, raised.cpuFreq);
    EXPECT_EQ(expected.cpuDomain, raised.cpuDomain);

    log.Clear();
    // One frame more than the touch lasts, to see the boost end as well.
    for (int i = 0; i < 31; ++i) {
        ASSERT_EQ(0, Play());
    }
    size_t boosted = 0;
    size_t plain = 0;
    for (const auto& m : log.Messages()) {
        // A result of 0 means the line starts with this text; lines that merely mention it further
        // on are skipped.
        if (m.find("SetCpuProfile mPeriodUs=") == 0) {
            const size_t at = m.find("boostLevel=");
            ASSERT_NE(std::string::npos, at) << m;
            // "boostLevel=" is 11 characters long, so the number starts at that offset, and stoi
            // stops at the first character that is not a digit.
            const int level = std::stoi(m.substr(at + 11));
            (level >= 3 ? boosted : plain) += 1;
        }
    }
    EXPECT_EQ(30u, boosted);
    EXPECT_EQ(1u, plain);  // the 31st frame is back to no boost
}

TEST_F(EventsInterfaceTest, GpuPeriodLimitOutsideProfilingIsOnlyStored)
{
    TraceCapture trace;
    LogCapture log;
    ScopedLogLevel level(2);
    mSched = std::make_unique<GameScheduler>(kPid, kRenderTid);
    // Set between construction and the first frame, the same point at which ToProfiling runs its
    // configure step.
    mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 1);
    ASSERT_EQ(0, Play());
    mCore = std::make_unique<GameSchedulerImplEventsPeer>(*Facade().Impl());
    ASSERT_EQ(STATE_TRAINING, State());

    GameSchedInterface::TouchEventData d{20000};
    EXPECT_EQ(0, mSched->HandleEvent(GameSchedInterface::EVENT_ID_LIMIT_GPU_PERIOD, 10, d));
    EXPECT_FALSE(log.Has("AdjustNow enter, mLimitPeriodUs: 20000"));
    // Finishes training with the limit pending; these frames must leave its count at 10.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, Play());
    }
    ASSERT_EQ(STATE_PROFILING, State());
    EXPECT_FALSE(trace.HasCounter("event 1", 10));  // training frames do not spend it

    // The first ten profiled frames carry the limit, counting down.
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(0, Play());
    }
    // The counter is traced before the frame is taken off, so the values run from 10 to 1.
    for (int left = 10; left >= 1; --left) {
        EXPECT_TRUE(trace.HasCounter("event 1", left)) << left;
    }
    EXPECT_EQ(0, Locked([&] { return mCore->EventFrames(1); }));
    EXPECT_FALSE(log.Has("SetGpuProfile fail, return"));
}

TEST_F(EventsInterfaceTest, GpuPeriodLimitWhileProfilingActsAtOnce)
{
    ToProfiling([&] { mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 1); });
    LogCapture log;
    ScopedLogLevel level(2);
    GameSchedInterface::TouchEventData d{20000};
    EXPECT_EQ(0, mSched->HandleEvent(1, 10, d));
    EXPECT_TRUE(log.Has("AdjustNow enter, mLimitPeriodUs: 20000"));
    // The immediate decision is extra: it does not use up any of the ten frames.
    EXPECT_EQ(10, Locked([&] { return mCore->EventFrames(1); }));
    for (int i = 0; i < 10; ++i) {
        // Frames at 30 per second last 33333 us, longer than the 20000 us limit, so the limit has
        // something to shorten.
        ASSERT_EQ(0, Play(33333, 30));
    }
    EXPECT_EQ(0, Locked([&] { return mCore->EventFrames(1); }));
}

TEST_F(EventsInterfaceTest, BadEventIdsAreRejected)
{
    ToProfiling();
    LogCapture log;
    ScopedLogLevel level(2);
    GameSchedInterface::TouchEventData d{3};
    EXPECT_EQ(-1, mSched->HandleEvent(2, 30, d));
    EXPECT_EQ(-1, mSched->HandleEvent(-1, 30, d));
    EXPECT_TRUE(log.Has("Bad event: 2"));
    EXPECT_TRUE(log.Has("Bad event: -1"));
    EXPECT_EQ(0u, Lines(log, "Raise Profile: "));
}

TEST_F(EventsInterfaceTest, EventStringsMakeThreadsVipOnEveryProfiledFrame)
{
    ToProfiling();
    // The first field is a set of bits, where 1 stands for VIP threads; the fields after it are
    // the ids of kA and kB.
    mSched->SetSchedEvent("1,1234,5678");
    EXPECT_FALSE(IsVip(kA));
    ASSERT_EQ(0, Play());
    EXPECT_TRUE(IsVip(kA));
    EXPECT_TRUE(IsVip(kB));
    // Takes the VIP state away behind the event's back; the next frame has to restore it, since
    // the event is applied again on every profiled frame.
    Locked([&] { return mCore->Manager().DelVipThread(kB); });
    ASSERT_EQ(0, Play());
    EXPECT_TRUE(IsVip(kB));

    // A 0 in place of the thread ids switches the event off and undoes it at once, without waiting
    // for a frame.
    mSched->SetSchedEvent("1,0");
    EXPECT_FALSE(IsVip(kA));
    EXPECT_FALSE(IsVip(kB));
    ASSERT_EQ(0, Play());
    EXPECT_FALSE(IsVip(kA));

    mSched->SetSchedEvent("1,1234,5678");
    ASSERT_EQ(0, Play());
    // A single field has no arguments and only empties the applied set, so kA keeps the VIP state
    // it already has.
    mSched->SetSchedEvent("3");
    ASSERT_EQ(0, Play());
    EXPECT_TRUE(IsVip(kA));  // cleared, not undone
    EXPECT_EQ(0, Locked([&] { return mCore->AppliedEvents(); }));

    mSched->SetSchedEvent("1,12three");  // rejected whole
    EXPECT_EQ(0, Locked([&] { return mCore->AppliedEvents(); }));
}

TEST_F(EventsInterfaceTest, JerkSwitchAtFiftyFiveAndFiftySixWithTargetSixty)
{
    ToProfiling();
    mSched->SetSchedEvent("2,1");
    LogCapture log;
    ScopedLogLevel level(0);
    auto jerkOn = [&] {
        for (int id : Vendor().ActiveEvents()) {
            if (id == 4610) {
                return true;
            }
        }
        return false;
    };
    // 20 frames fill the frame-rate window at the new pace.
    for (int i = 0; i < 20; ++i) {
        // 1000000 / 55 is 18181 us per frame, which measures as 55.0 frames per second, or 550 in
        // tenths.
        ASSERT_EQ(0, Play(1000000 / 55));
    }
    EXPECT_EQ(550, Locked([&] { return mCore->FpsX10(); }));
    EXPECT_TRUE(jerkOn());
    EXPECT_TRUE(log.Has("mJerkFreqswitch 1"));
    for (int i = 0; i < 20; ++i) {
        // 1000000 / 56 is 17857 us, or 560 in tenths. With a target of 60 that is just enough to
        // turn the switch off again.
        ASSERT_EQ(0, Play(1000000 / 56));
    }
    EXPECT_EQ(560, Locked([&] { return mCore->FpsX10(); }));
    EXPECT_FALSE(jerkOn());
    EXPECT_TRUE(log.Has("mJerkFreqswitch 0"));
}

TEST_F(EventsInterfaceTest, TheCurrentRenderThreadOnlyReenablesTheFrequencyControls)
{
    ToProfiling();
    ASSERT_EQ(0, mSched->Pause());
    ASSERT_EQ("0", K().FileContent("/proc/sys/walt/vezerav_ctrl_freq"));
    LogCapture log;
    ScopedLogLevel level(2);
    // Drops what the set-up and the pause recorded, so the empty ioctl list below speaks for
    // ChangeRenderTid alone.
    K().ClearRecords();
    EXPECT_EQ(0, mSched->ChangeRenderTid(kRenderTid));
    EXPECT_EQ("1", K().FileContent("/proc/sys/walt/vezerav_ctrl_freq"));
    bool uclamp = false;
    for (const auto& h : Vendor().HeldLocks()) {
        uclamp |= h.values == std::vector<int>{0x40CE0000, 1};
    }
    EXPECT_TRUE(uclamp);
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_EQ(0u, Lines(log, "Tracked thread change"));
    EXPECT_EQ(kRenderTid, Locked([&] { return mCore->TrackedTid(); }));
}

TEST_F(EventsInterfaceTest, UnlimitOnTheFourthRequestInsideTheWindowAndFailingAfterIt)
{
    // Enabled, a 300 ms window, 3 counted requests, threshold 50, a 500 ms hold.
    unlimitFrequency[7] = "1,300000000,3,50,500000000";
    ToProfiling([&] { mTunable.SetParameter(E_IDX_UNLIMIT_FREQUENCY, 7); });  // read by the set-up after training
    ASSERT_TRUE(Locked([&] { return mCore->UnlimitEnabled(); }));
    LogCapture log;
    ScopedLogLevel level(2);

    for (int i = 0; i < 3; ++i) {
        mSched->UnlimitFrequency({1, 80});
    }
    // 350 ms outlasts the 300 ms window, so the fourth request comes too late to complete the
    // series.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    mSched->UnlimitFrequency({1, 80});
    EXPECT_TRUE(log.Has("UnlimitFrequency failed"));
    EXPECT_FALSE(log.Has("UnlimitFrequency success"));

    // Sent back to back, these four fall inside one window, and the request is granted.
    for (int i = 0; i < 4; ++i) {
        mSched->UnlimitFrequency({1, 80});
    }
    EXPECT_TRUE(log.Has("UnlimitFrequency success"));
    // This frame comes well before the 500 ms hold is over, so the limit must not return yet.
    ASSERT_EQ(0, Play());
    EXPECT_FALSE(log.Has("UnlimitFrequency limitfrequency success"));
    // Past the 500 ms hold, but the end is only noticed when a frame is processed, hence the Play
    // after the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    ASSERT_EQ(0, Play());
    EXPECT_TRUE(log.Has("UnlimitFrequency limitfrequency success"));
    EXPECT_EQ(1, Locked([&] { return mCore->UnlimitTimes(); }));
    // The total runs up to the frame that ended the hold, so it covers at least the 550 ms slept
    // here.
    EXPECT_GE(Locked([&] { return mCore->UnlimitTotal(); }), 550);
}

}  // namespace
