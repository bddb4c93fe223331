// Touch and GPU-period events, and the frame-rate and tunable messages.
#include <climits>
#include <map>
#include <memory>
#include <string>

#include "core/game_scheduler_impl.h"
#include "core/limit_gpu_period_event.h"
#include "core/touch_event.h"
#include "events_fixture.h"

namespace {

using Data = GameSchedInterface::TouchEventData;

// Drives GameSchedulerImpl directly, without rendering frames. HandleEvent stores an event's value
// and frame count, and each AdjustBySchedEvent or AdjustByGpuSchedEvent call then plays the part
// of one profiled frame that applies the value and spends one of those frames. Tests write the
// core's state through the peer mEv to choose between acting at once (profiling) and only storing.
// The later tests send frame-rate and tunable messages and read the outcome from mTunable, which
// outlives a core. Apart from the factory test, a core has to be made first, because mImpl and mEv
// come from that step.
class EventsHostTest : public EventsCoreTest {};

// The casts to EventId let ids outside the two known ones through the type system; the factory
// answers them with a null pointer instead of a default event.
TEST(SchedEventClasses, FactoryAndPerFrameValues)
{
    auto touch = GameSchedulerImpl::CreateSchedEvent(GameSchedInterface::EVENT_ID_TOUCH);
    auto gpu = GameSchedulerImpl::CreateSchedEvent(GameSchedInterface::EVENT_ID_LIMIT_GPU_PERIOD);
    ASSERT_NE(nullptr, dynamic_cast<TouchEvent*>(touch.get()));
    ASSERT_NE(nullptr, dynamic_cast<LimitGpuPeriodEvent*>(gpu.get()));
    EXPECT_EQ(nullptr, GameSchedulerImpl::CreateSchedEvent(static_cast<GameSchedInterface::EventId>(2)));
    EXPECT_EQ(nullptr, GameSchedulerImpl::CreateSchedEvent(static_cast<GameSchedInterface::EventId>(-1)));

    // Both hand out their value whatever comes in; before any data it is 0.
    for (SchedEvent* e : {touch.get(), gpu.get()}) {
        // Starts at 77 so that the 0 expected below must have been written by AdjustProfile; an
        // untouched variable would still hold 77.
        int out = 77;
        e->AdjustProfile(5, out);
        EXPECT_EQ(0, out);
        Data d{1234};
        e->SetData(d);
        e->AdjustProfile(5, out);
        EXPECT_EQ(1234, out);
    }
}

TEST_F(EventsHostTest, TouchWhileProfilingRaisesTheBoostConfigurationAtOnce)
{
    StartCore();
    mEv->State() = STATE_PROFILING;
    // A copy, not a reference: BoostConfig is changed in place by the event, and a reference would
    // make the before and after values equal.
    const Profiler::ProfileConfig before = mEv->BoostConfig();
    Data d{3};
    EXPECT_EQ(0, Locked([&] { return mImpl->HandleEvent(GameSchedInterface::EVENT_ID_TOUCH, 30, d); }));
    const Profiler::ProfileConfig raised = mEv->BoostConfig();
    // Raising at once does not use up a frame; all 30 are still there for the profiled frames that
    // follow.
    EXPECT_EQ(30, mEv->EventFrames(0));

    // The same raise, asked of the profiler directly, lands where the event did.
    Profiler::ProfileConfig expected = before;
    // Starts from the configuration before the touch and asks for the same 3 steps, so a raise
    // that ran twice or began elsewhere would not match. The last check of the test rules out that
    // both raises did nothing.
    mEv->Prof().RaiseProfile(kRenderTid, expected, 3);
    EXPECT_EQ(expected.cpuDomain, raised.cpuDomain);
    EXPECT_EQ(expected.cpuFreq, raised.cpuFreq);
    EXPECT_EQ(expected.ddrFreq, raised.ddrFreq);
    EXPECT_GT(raised.cpuFreq, before.cpuFreq);
}

TEST_F(EventsHostTest, TouchOutsideProfilingOnlyStoresTheEvent)
{
    StartCore();
    // One core goes through all three states. Each round sends the touch again, and as nothing
    // spends frames in between, the count reads 30 each time.
    for (int state : {STATE_INIT, STATE_TRAINING, STATE_PREPARE}) {
        mEv->State() = state;
        const Profiler::ProfileConfig before = mEv->BoostConfig();
        Data d{3};
        EXPECT_EQ(0, Locked([&] { return mImpl->HandleEvent(0, 30, d); }));
        EXPECT_EQ(before.cpuFreq, mEv->BoostConfig().cpuFreq) << state;
        EXPECT_EQ(before.cpuDomain, mEv->BoostConfig().cpuDomain) << state;
        EXPECT_EQ(30, mEv->EventFrames(0));
    }
    // The stored touch is still handed out after the loop: a level that comes in as 0 leaves as 3,
    // although the boost configuration never moved.
    int margin = 900;
    int level = 0;
    mImpl->AdjustBySchedEvent(margin, level);
    EXPECT_EQ(3, level);  // the stored level reaches the next profiled frame
}

TEST_F(EventsHostTest, TouchLastsItsFramesAndNeverLowersTheBoostLevel)
{
    StartCore();
    Data d{3};
    ASSERT_EQ(0, mImpl->HandleEvent(0, 30, d));
    for (int frame = 0; frame < 30; ++frame) {
        int margin = 1000;
        // The event acts as a lower bound on the level: even frames come in with 0 and leave with
        // 3, odd frames come in with 5 and keep it.
        int level = frame % 2 == 0 ? 0 : 5;  // a frame may already boost harder
        mImpl->AdjustBySchedEvent(margin, level);
        EXPECT_EQ(frame % 2 == 0 ? 3 : 5, level) << frame;
        EXPECT_EQ(1000, margin) << frame;
        // Each call spends one frame, so frame 0 leaves 29 and frame 29 leaves 0.
        EXPECT_EQ(29 - frame, mEv->EventFrames(0));
    }
    // The 31st call finds no frames left. The level stays 0 and the count stops at 0 instead of
    // going negative.
    int margin = 1000;
    int level = 0;
    mImpl->AdjustBySchedEvent(margin, level);
    EXPECT_EQ(0, level);
    EXPECT_EQ(0, mEv->EventFrames(0));

    // A new touch replaces the old one: its level and its frame count.
    Data weaker{1};
    // Two frames at level 1: the next call gives 1, not the earlier 3, and leaves one frame.
    ASSERT_EQ(0, mImpl->HandleEvent(0, 2, weaker));
    level = 0;
    mImpl->AdjustBySchedEvent(margin, level);
    EXPECT_EQ(1, level);
    EXPECT_EQ(1, mEv->EventFrames(0));
}

TEST_F(EventsHostTest, GpuPeriodLimitCapsThePeriodForItsFrames)
{
    StartCore();
    LogCapture log;
    ScopedLogLevel level(2);
    // Any state but profiling would do; it keeps HandleEvent from deciding the GPU at once, which
    // the missing log line confirms.
    mEv->State() = STATE_TRAINING;
    Data d{20000};
    ASSERT_EQ(0, mImpl->HandleEvent(GameSchedInterface::EVENT_ID_LIMIT_GPU_PERIOD, 10, d));
    EXPECT_EQ(10, mEv->EventFrames(1));
    EXPECT_FALSE(log.Has("AdjustNow enter, mLimitPeriodUs: 20000"));  // only stored outside profiling

    for (int frame = 0; frame < 10; ++frame) {
        // The smaller of the two periods wins: 33333 is cut to 20000, while 16666 is already
        // shorter than the limit and passes through.
        int period = frame % 2 == 0 ? 33333 : 16666;  // a limit only ever shortens the period
        mImpl->AdjustByGpuSchedEvent(period);
        EXPECT_EQ(frame % 2 == 0 ? 20000 : 16666, period) << frame;
    }
    // The eleventh call comes after the ten frames are spent, so the long period passes unchanged.
    int period = 33333;
    mImpl->AdjustByGpuSchedEvent(period);
    EXPECT_EQ(33333, period);
    EXPECT_EQ(0, mEv->EventFrames(1));
    // Touch frames are not spent by the GPU event.
    EXPECT_EQ(0, mEv->EventFrames(0));
}

TEST_F(EventsHostTest, GpuPeriodLimitWhileProfilingDecidesTheGpuAtOnce)
{
    StartCore();
    mEv->State() = STATE_PROFILING;
    // The capture must exist before the event is sent, since the line is written during
    // HandleEvent itself.
    LogCapture log;
    ScopedLogLevel level(2);
    Data d{20000};
    EXPECT_EQ(0, Locked([&] { return mImpl->HandleEvent(1, 10, d); }));
    bool tagged = false;
    // Goes through the lines one by one because the tag and priority matter here as well as the
    // text.
    for (const auto& l : log.Lines()) {
        if (l.msg == "AdjustNow enter, mLimitPeriodUs: 20000") {
            tagged = l.tag == "LimitGpuPeriod" && l.prio == LOG_PRIO_INFO;
        }
    }
    EXPECT_TRUE(tagged);
    EXPECT_FALSE(log.Has("SetGpuProfile fail"));

    // A period the GPU side cannot take is reported under the event's tag;
    // the event itself is still stored.
    log.Clear();
    // A period of 0 makes the immediate GPU decision fail, yet HandleEvent still returns 0 and the
    // new count of 4 replaces the earlier 10.
    Data bad{0};
    EXPECT_EQ(0, Locked([&] { return mImpl->HandleEvent(1, 4, bad); }));
    bool failed = false;
    for (const auto& l : log.Lines()) {
        failed |= l.msg == "SetGpuProfile fail" && l.tag == "LimitGpuPeriod" && l.prio == LOG_PRIO_ERROR;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(4, mEv->EventFrames(1));
}

TEST_F(EventsHostTest, UnknownIdsAndMissingHandlersAreRejected)
{
    StartCore();
    LogCapture log;
    ScopedLogLevel level(2);
    // Covers both sides of the valid range 0 to 1: the first id past it, a large one, and negative
    // ones down to the smallest int.
    for (int id : {2, -1, 100, INT_MIN}) {
        Data d{3};
        EXPECT_EQ(-1, mImpl->HandleEvent(id, 30, d)) << id;
        EXPECT_TRUE(log.Has("Bad event: " + std::to_string(id))) << id;
    }
    // The entry line is logged before the id is turned down, so rejected calls leave a trace too.
    EXPECT_TRUE(log.Has("GameSchedulerImpl::handleEvent - id: -1, frames: 30"));
    EXPECT_EQ(0, mEv->EventFrames(0));
    EXPECT_EQ(0, mEv->EventFrames(1));
}

TEST_F(EventsHostTest, AnEventBeforeInitHasNoHandler)
{
    // Makes the core without initialising it, so no handlers are registered; the peer therefore
    // has to be built by hand instead of by StartCore.
    MakeCore(false);
    mEv = std::make_unique<GameSchedulerImplEventsPeer>(*mImpl);
    LogCapture log;
    ScopedLogLevel level(2);
    Data d{3};
    EXPECT_EQ(-1, mImpl->HandleEvent(0, 30, d));
    EXPECT_TRUE(log.Has("No event handler for event 0"));
    EXPECT_EQ(0, mEv->EventFrames(0));
    int margin = 1000;
    int boost = 0;
    // With no handlers the two adjust calls must leave their arguments alone: the boost stays 0
    // and the period 16666.
    mImpl->AdjustBySchedEvent(margin, boost);
    int period = 16666;
    mImpl->AdjustByGpuSchedEvent(period);
    EXPECT_EQ(0, boost);
    EXPECT_EQ(16666, period);
}

TEST_F(EventsHostTest, PauseDropsTheFramesLeft)
{
    StartCore();
    mEv->State() = STATE_PROFILING;
    Data touch{3};
    Data gpu{20000};
    ASSERT_EQ(0, Locked([&] { return mImpl->HandleEvent(0, 30, touch); }));
    ASSERT_EQ(0, Locked([&] { return mImpl->HandleEvent(1, 10, gpu); }));
    // Both events still have all their frames here (30 and 10), so the unchanged level and period
    // below can only come from the pause.
    Locked([&] { return mImpl->Pause(); });
    int margin = 1000;
    int level = 0;
    int period = 33333;
    mImpl->AdjustBySchedEvent(margin, level);
    mImpl->AdjustByGpuSchedEvent(period);
    EXPECT_EQ(0, level);
    EXPECT_EQ(33333, period);
}

// ---- Frame-rate and tunable messages ----------------------------------------------

TEST_F(EventsHostTest, TunableBatchSetsTheMessageAfterAnOptionalReset)
{
    StartCore();
    const int a = E_IDX_TRACK_RENDER;
    const int b = E_IDX_MAX_FRAME_PER_SECOND;
    const int64_t defB = mTunable.GetDefaultParameter(b);
    // This parameter is in neither message, so its value shows whether the other tunables were
    // reset: 90 means no, the default means yes.
    mTunable.SetParameter(b, 90);

    std::map<TlvTypeDef, int> msg{{static_cast<TlvTypeDef>(a), 1}};
    EXPECT_EQ(0, mImpl->HandleTunableBatchSetMsg(false, msg));
    EXPECT_EQ(1, mTunable.GetIntParameter(a));
    EXPECT_EQ(90, mTunable.GetIntParameter(b));  // untouched without the reset flag

    std::map<TlvTypeDef, int> msg2{{static_cast<TlvTypeDef>(a), 0}};
    // The reset comes first and the message on top of it; in the other order the message's own
    // values would be lost.
    EXPECT_EQ(0, mImpl->HandleTunableBatchSetMsg(true, msg2));
    EXPECT_EQ(0, mTunable.GetIntParameter(a));
    EXPECT_EQ(defB, mTunable.GetParameter(b));
}

TEST_F(EventsHostTest, FpsResetMessages)
{
    struct Case {
        int fps;
        int result;
        int userFps;
        const char* line;
    };
    // A rate of zero or less is refused with -1. A rate of 30 is accepted but lifted to the
    // minimum of 60, which is also the user rate the core starts with.
    const Case cases[] = {
        {0, -1, 60, "No Fps in msg"},
        {-5, -1, 60, "No Fps in msg"},
        {30, 0, 60, "New FPS too small, reset to Min value: 30->60"},
        {60, 0, 60, "No FPS change 60"},
        {90, 0, 90, nullptr},
        {120, 0, 120, nullptr},
    };
    for (const Case& c : cases) {
        // Every case needs a core of its own, or the user rate left by the case before would
        // change what counts as a new rate.
        StartCore();  // created with a user frame rate of 60
        LogCapture log;
        ScopedLogLevel level(2);
        std::map<TlvTypeDef, int> msg{{static_cast<TlvTypeDef>(E_IDX_TRACK_RENDER), 1}};
        // Set to 0 while the message carries 1, so the value afterwards tells whether the message
        // was applied.
        mTunable.SetParameter(E_IDX_TRACK_RENDER, 0);
        EXPECT_EQ(c.result, mImpl->HandleFpsResetMsg(c.fps, true, false, msg)) << c.fps;
        EXPECT_EQ(c.userFps, mEv->UserFps()) << c.fps;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Has(c.line)) << c.fps;
        }
        // A rejected message sets nothing; an accepted one its tunables too.
        EXPECT_EQ(c.result == 0 ? 1 : 0, mTunable.GetIntParameter(E_IDX_TRACK_RENDER)) << c.fps;
        // The peer was built on the core, so it goes first. The tunables are shared by all cases
        // and must be put back by hand.
        mEv.reset();
        mImpl.reset();
        mTunable.Reset();
    }
}

TEST_F(EventsHostTest, FpsResetScalesTheTunablesOnceAndResetsWhenAsked)
{
    StartCore();
    const int scaled = E_IDX_COMPOSE_TIME_THRES;  // a per-frame time: scaled with the frame rate
    const int plain = E_IDX_MAX_FRAME_PER_SECOND;
    const int64_t scaledDefault = mTunable.GetDefaultParameter(scaled);
    mTunable.SetParameter(plain, 90);
    std::map<TlvTypeDef, int> empty;
    ASSERT_EQ(0, mImpl->HandleFpsResetMsg(120, false, true, empty));
    EXPECT_TRUE(mEv->UserFpsSet());
    EXPECT_EQ(120, mEv->UserFps());
    EXPECT_EQ(mTunable.GetDefaultParameter(plain), mTunable.GetParameter(plain));
    // Going from 60 to 120 frames per second halves the length of a frame, so a per-frame time
    // halves with it.
    EXPECT_EQ(scaledDefault / 2, mTunable.GetParameter(scaled));

    // The same rate again changes nothing.
    mTunable.SetParameter(scaled, 777);
    LogCapture log;
    ScopedLogLevel level(2);
    ASSERT_EQ(0, mImpl->HandleFpsResetMsg(120, false, false, empty));
    EXPECT_TRUE(log.Has("No FPS change 120"));
    EXPECT_EQ(777, mTunable.GetParameter(scaled));
    // The scale is kept by mTunable rather than the core, so it is brought back to 60 here.
    mTunable.FpsScale(60);
}

}  // namespace
