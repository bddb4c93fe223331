/*
 * Feeds a scheduler core one frame at a time with chosen host timestamps and checks what each
 * frame does to the rate windows, the state machine, the user rate and the monitor flags. MakeCore
 * builds and initialises the core, Frame passes one frame to Proceed, and the peer reads or plants
 * internal state, such as a state that would otherwise take many frames to reach. The fixture
 * saves the shared tunable defaults first and restores them after the core is gone. Measured rates
 * are compared as frames per second times ten, so 60 appears as 600.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <vector>

#include "config/text_maps.h"
#include "core_test_peer.h"
#include "emulated_phone.h"
#include "log_capture.h"
#include "tunable_snapshot.h"

namespace {

// Whole microseconds of the given clock; the nanosecond part is truncated, so 1 s and 1999 ns give
// 1000001.
int64_t ClockUs(clockid_t id)
{
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A core as the facade builds it, over the process-wide tunable table, which
// every test leaves as it found it. The game's ids are ones no thread of this
// machine has.
class FrameLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The snapshot comes before anything a test can change, so that TearDown has the untouched
        // defaults to put back.
        mDefaults = TunableSnapshot(TunableSnapshot::Of::Defaults);
        mTunable.Reset();
    }

    void TearDown() override
    {
        // The core goes first because it was built on mTunable, mMutex and mCond. Reset follows
        // Restore so that the current values are taken from the restored defaults and not from
        // those the test left.
        mImpl.reset();
        mDefaults.Restore();
        mTunable.Reset();
    }

    // A rate of 0 means that the host set none. Tunables that Init should see must be set before
    // this call. The peer is rebuilt each time because it is bound to one particular core.
    GameSchedulerImpl& MakeCore(int fps = 0)
    {
        GameSchedulerImpl::ConstructParam param{2100000000, 2100000001, Platform::Instance(), mTunable, fps, &mMutex, &mCond};
        mImpl = std::make_unique<GameSchedulerImpl>(param, std::vector<std::vector<int>>{});
        mImpl->Init();
        mPeer = std::make_unique<GameSchedulerImplTestPeer>(*mImpl);
        return *mImpl;
    }

    // One frame; returns the core's result and keeps the monitor flags.
    int Frame(int targetFps, int64_t timestampUs, uint32_t frameFlow = 0, uint32_t skipHint = 0, int exempt = 0)
    {
        // Value-initialised, so a field not assigned below reaches the core as zero.
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = timestampUs;
        info.frameFlow = frameFlow;
        info.skipHint = skipHint;
        info.fpsLimitExempt = exempt;
        return mImpl->Proceed(targetFps, info, mNotifyCpu, mNotifyGpu);
    }

    Tunable mTunable;
    TunableSnapshot mDefaults;
    std::mutex mMutex;
    platform::TimedCond mCond;
    // Declared after the tunables, the mutex and the condition it is built on, so member
    // destruction would also drop it before them.
    std::unique_ptr<GameSchedulerImpl> mImpl;
    std::unique_ptr<GameSchedulerImplTestPeer> mPeer;
    bool mNotifyCpu = false;
    bool mNotifyGpu = false;
};

TEST_F(FrameLoopTest, TargetOutsideOneTo144IsRejectedWithoutAnyChange)
{
    MakeCore();
    LogCapture log;
    // The values next to both ends of the range, 0 and 145, are here with one further out on each
    // side. A rejected frame must leave no stamp in the window, as that would distort later rates.
    for (int bad : {0, -1, 145, 1000}) {
        log.Clear();
        EXPECT_EQ(-1, Frame(bad, 1000000)) << bad;
        EXPECT_TRUE(log.Has("Invalid targetFps!!")) << bad;
        EXPECT_TRUE(mPeer->FpsWindow().empty()) << bad;
        EXPECT_EQ(STATE_INIT, mPeer->State()) << bad;
        EXPECT_EQ(0, mPeer->TargetFps()) << bad;
    }
    // Both ends are accepted. The two frames carry the same timestamp and still count as two
    // entries in the window.
    for (int good : {1, 144}) {
        EXPECT_EQ(0, Frame(good, 1000000)) << good;
    }
    EXPECT_EQ(2u, mPeer->FpsWindow().size());
}

TEST_F(FrameLoopTest, TargetIsClampedToTheMaximumAndToTheLimitUnlessExempt)
{
    // The target is cut to maxFps first and then, unless exempt, to limit. With {120, 60, 90, 0},
    // 90 passes the maximum and the limit makes it 60; with {90, 60, 120, 1}, 120 becomes 90 and
    // the limit of 60 is passed over.
    struct Case {
        int maxFps, limit, target, exempt, expected;
    } cases[] = {
        {120, 120, 144, 0, 120},  // defaults: the maximum clamps, the limit never does
        {90, 120, 120, 0, 90},
        {120, 60, 90, 0, 60},
        {120, 60, 90, 1, 90},
        {144, 144, 144, 0, 144},
        {90, 60, 120, 1, 90},     // the maximum applies even to an exempt frame
    };
    MakeCore();
    ScopedLogLevel level(3);
    for (const Case& c : cases) {
        // Set on a core that is already running: both bounds are read again for each frame, not
        // fixed at construction.
        mTunable.SetParameter(E_IDX_MAX_FRAME_PER_SECOND, c.maxFps);
        mTunable.SetParameter(E_IDX_MAX_FRAME_PER_SECOND_LIMIT, c.limit);
        LogCapture log;
        ASSERT_EQ(0, Frame(c.target, 1000000, 0, 0, c.exempt));
        EXPECT_EQ(c.expected, mPeer->TargetFps()) << c.maxFps << "/" << c.limit << "/" << c.target;
        EXPECT_EQ(c.target > c.maxFps, log.Has("max targetFps is " + std::to_string(c.maxFps)));
    }
}

TEST_F(FrameLoopTest, FrameRateWindowsAverageTheLastIntervals)
{
    MakeCore();
    const int64_t start = 5000000;
    ASSERT_EQ(0, Frame(60, start));
    EXPECT_EQ(0, mPeer->FpsX10());  // the first frame has no interval yet
    EXPECT_EQ(600, mPeer->FpsLoss());
    // Twenty stamps span 19 intervals of 16666 us. 19 * 10000000 / (19 * 16666) truncates to 600,
    // exactly the target times ten, so the loss is 0.
    for (int i = 1; i < 20; ++i) {
        ASSERT_EQ(0, Frame(60, start + i * 16666));
    }
    EXPECT_EQ(19 * 10000000 / (19 * 16666), mPeer->FpsX10());
    EXPECT_EQ(600, mPeer->FpsX10());
    EXPECT_EQ(0, mPeer->FpsLoss());
    EXPECT_EQ(0, mPeer->RecentFpsLoss());
    // After the rate is computed the oldest stamp is dropped: 19 of the 20 stay, and 2 in the
    // recent window. The next frame therefore completes 19 and 2 intervals again.
    EXPECT_EQ(19u, mPeer->FpsWindow().size());
    EXPECT_EQ(2u, mPeer->RecentFpsWindow().size());

    // One long frame: the recent window (2 intervals) reacts far more than the long one.
    const int64_t last = start + 19 * 16666 + 50000;
    // The first stamp has left the window, so the span starts at start + 16666 and is 349988 us
    // long. That gives 542 and a loss of 58, while the recent window sees 2 intervals in 66666 us,
    // which is 300 and a loss of 300.
    ASSERT_EQ(0, Frame(60, last));
    const int longFps = static_cast<int>(19ULL * 10000000 / static_cast<uint64_t>(last - (start + 16666)));
    EXPECT_EQ(longFps, mPeer->FpsX10());
    EXPECT_EQ(600 - longFps, mPeer->FpsLoss());
    const int recent = static_cast<int>(2ULL * 10000000 / (16666 + 50000));
    EXPECT_EQ(600 - recent, mPeer->RecentFpsLoss());
    EXPECT_EQ(19u, mPeer->FpsWindow().size());
}

TEST_F(FrameLoopTest, WindowsGiveZeroForAZeroSpan)
{
    MakeCore();
    // The first call has a single stamp and so no interval; the second has one interval of zero
    // length, which must give 0 and not a division by zero. Both stamps stay in the window and
    // count in the last check: 2 * 10000000 / 10000 is 2000.
    EXPECT_EQ(0, mImpl->CalcFps(1000));
    EXPECT_EQ(0, mImpl->CalcFps(1000));
    EXPECT_EQ(0, mImpl->CalcRecentFps(1000));
    EXPECT_EQ(0, mImpl->CalcRecentFps(1000));
    EXPECT_EQ(2 * 10000000 / 10000, mImpl->CalcFps(11000));  // two intervals over 10000 us
}

TEST_F(FrameLoopTest, FrameFlowDoublesTheExpectedRate)
{
    MakeCore();
    // With frame flow set, a target of 60 is expected to show as 1200, while the window still
    // measures the host's own 600. The loss is the difference, 600.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, Frame(60, 1000000 + i * 16666, 1));
    }
    EXPECT_EQ(600, mPeer->FpsX10());
    EXPECT_EQ(600, mPeer->FpsLoss());
    EXPECT_EQ(600, mPeer->RecentFpsLoss());
}

TEST_F(FrameLoopTest, FrameFlowWithSkipHintCountsTheFrameButSkipsTheStateMachine)
{
    MakeCore();
    // The two stamps are 16666 us apart, enough for a rate of 600, yet the state is still the
    // initial one: the windows are updated before the skip is decided.
    EXPECT_EQ(0, Frame(60, 1000000, 1, 1));
    EXPECT_EQ(0, Frame(60, 1016666, 1, 1));
    EXPECT_EQ(2u, mPeer->FpsWindow().size());
    EXPECT_EQ(600, mPeer->FpsX10());
    EXPECT_EQ(STATE_INIT, mPeer->State());
    // A skip hint alone does not skip.
    EXPECT_EQ(0, Frame(60, 1033332, 0, 1));
    EXPECT_EQ(STATE_TRAINING, mPeer->State());
}

TEST_F(FrameLoopTest, MissingHostTimestampReadsTheSchedulerClock)
{
    MakeCore();
    struct Case {
        bool dumpOnly;
        clockid_t clock;
    } cases[] = {{false, CLOCK_MONOTONIC}, {true, CLOCK_REALTIME}};
    for (const Case& c : cases) {
        mPeer->DumpOnly() = c.dumpOnly;
        // Zero and negative stamps both count as missing.
        for (int64_t ts : {int64_t{0}, int64_t{-5}}) {
            // The core's own reading must fall between these two readings of the same clock. The
            // monotonic and the real-time clock have different origins, so a stamp from the wrong
            // one would normally fall outside.
            const int64_t before = ClockUs(c.clock);
            ASSERT_EQ(0, Frame(60, ts));
            const int64_t after = ClockUs(c.clock);
            EXPECT_GE(mPeer->FpsWindow().back(), before);
            EXPECT_LE(mPeer->FpsWindow().back(), after);
        }
    }
}

TEST_F(FrameLoopTest, StateMachineWalksInitTrainingAndStaysProfiling)
{
    MakeCore();
    ASSERT_EQ(STATE_INIT, mPeer->State());
    const int64_t before = ClockUs(CLOCK_MONOTONIC);
    EXPECT_EQ(0, Frame(60, 1000000));
    EXPECT_EQ(STATE_TRAINING, mPeer->State());
    EXPECT_GE(mPeer->FrameTimeUs(), before);  // InitProcess takes the clock, not the host stamp
    EXPECT_FALSE(mNotifyCpu);

    // Training does not end by itself before its frames are collected.
    EXPECT_EQ(0, Frame(60, 1016666));
    EXPECT_EQ(STATE_TRAINING, mPeer->State());
    EXPECT_FALSE(mPeer->ProfilingActive());

    // Planted through the peer, because training would need many more frames to get here by
    // itself.
    mPeer->State() = STATE_PROFILING;
    EXPECT_EQ(0, Frame(60, 1033332));
    EXPECT_EQ(STATE_PROFILING, mPeer->State());
    EXPECT_TRUE(mPeer->ProfilingActive());
    EXPECT_TRUE(mNotifyCpu);
    EXPECT_FALSE(mNotifyGpu);  // GPU control is off by default
    EXPECT_TRUE(mPeer->CpuFrameFlag());
    EXPECT_NE(0, mPeer->FrameStart());
    // A profiled frame leaves the snapshot equal to the live period, allowed time and margin.
    EXPECT_EQ(mPeer->PeriodUs(), mPeer->SnapshotPeriodUs());
    EXPECT_EQ(mPeer->AllowedTimeUs(), mPeer->SnapshotAllowedTimeUs());
    EXPECT_EQ(mPeer->MarginUs(), mPeer->SnapshotMarginUs());
}

TEST_F(FrameLoopTest, InitProcessPlacesEverythingOnTheDefaultDomain)
{
    MakeCore();
    // The planted domains are not all equal, so whatever the default is, at least one of them has
    // to be overwritten for the checks to pass.
    mPeer->CpuDomain() = 2;
    mPeer->ProfileConfig().cpuDomain = 2;
    mPeer->BoostConfig().cpuDomain = 1;
    ASSERT_EQ(0, Frame(60, 1000000));
    EXPECT_EQ(Platform::mDefaultCpuDomain, mPeer->CpuDomain());
    EXPECT_EQ(Platform::mDefaultCpuDomain, mPeer->ProfileConfig().cpuDomain);
    EXPECT_EQ(Platform::mDefaultCpuDomain, mPeer->BoostConfig().cpuDomain);
}

TEST_F(FrameLoopTest, GpuMonitorIsNotifiedOnlyWithGpuControl)
{
    // Set before MakeCore, so that the core is already initialised with GPU control on.
    mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 1);
    MakeCore();
    mPeer->State() = STATE_PROFILING;
    EXPECT_EQ(0, Frame(60, 1000000));
    EXPECT_TRUE(mNotifyCpu);
    EXPECT_TRUE(mNotifyGpu);
    EXPECT_TRUE(mPeer->GpuFrameFlag());
}

TEST_F(FrameLoopTest, PauseMovesToPrepareOnceAndTheNextFrameProfilesAgain)
{
    MakeCore();
    mPeer->State() = STATE_PROFILING;
    ASSERT_EQ(0, Frame(60, 1000000));
    ASSERT_TRUE(mPeer->ProfilingActive());
    // A planted count shows whether a pause really clears: 4 becomes 0 on the first one, while the
    // 3 planted afterwards survives the second.
    mPeer->KeyThreadCount() = 4;

    LogCapture log;
    EXPECT_EQ(0, mImpl->Pause());
    EXPECT_TRUE(log.Has("GameSchedulerImpl::Pause"));
    EXPECT_EQ(STATE_PREPARE, mPeer->State());
    EXPECT_FALSE(mPeer->ProfilingActive());
    EXPECT_EQ(0, mPeer->KeyThreadCount());
    mPeer->KeyThreadCount() = 3;
    EXPECT_EQ(0, mImpl->PauseLocked());  // already paused: nothing is reset again
    EXPECT_EQ(3, mPeer->KeyThreadCount());

    // One frame is enough to go from prepare back to profiling. The frame before the pause had
    // raised the CPU flag, so the check below also shows that Proceed lowers it again.
    EXPECT_EQ(0, Frame(60, 1016666));
    EXPECT_EQ(STATE_PROFILING, mPeer->State());
    EXPECT_FALSE(mNotifyCpu);  // the re-preparation frame is not profiled
}

TEST_F(FrameLoopTest, StoppedAndUnknownStatesDoNoWork)
{
    MakeCore();
    // A stopped core returns success before the windows and the target are touched. An unknown
    // state is noticed only later, in the state machine, so that frame fails but has already been
    // counted.
    mPeer->State() = STATE_STOPPED;
    EXPECT_EQ(0, Frame(60, 1000000));
    EXPECT_TRUE(mPeer->FpsWindow().empty());
    EXPECT_EQ(0, mPeer->TargetFps());
    EXPECT_EQ(STATE_STOPPED, mPeer->State());

    mPeer->State() = 7;
    EXPECT_EQ(-1, Frame(60, 1000000));
    EXPECT_EQ(7, mPeer->State());
    EXPECT_EQ(1u, mPeer->FpsWindow().size());  // counted before the state machine
}

TEST_F(FrameLoopTest, OfflineDomainPausesAndKeepsFramesOutOfTheWindows)
{
    // Local to the test, while the core is a fixture member that would outlive it; hence the
    // explicit reset at the end.
    EmulatedPhone phone;
    phone.Kernel().SetCpuOnline(7, false);  // the biggest domain stays offline
    MakeCore();
    mPeer->State() = STATE_PROFILING;
    mPeer->CpuState() = CPU_STATE_WENT_OFFLINE;
    EXPECT_EQ(0, Frame(60, 1000000));
    EXPECT_EQ(STATE_PREPARE, mPeer->State());
    EXPECT_TRUE(mPeer->FpsWindow().empty());
    EXPECT_EQ(0, mPeer->TargetFps());

    // Found offline by polling: re-checked only every 1000 frames.
    mPeer->CpuState() = CPU_STATE_OFFLINE_POLLING;
    // Below the threshold a frame just adds one, 5 to 6. At 1000 the check runs and the count
    // starts again from 0; CPU 7 is still offline, so that frame stays out of the window too.
    mPeer->OfflineCheckCount() = 5;
    LogCapture log;
    EXPECT_EQ(0, Frame(60, 1016666));
    EXPECT_EQ(6, mPeer->OfflineCheckCount());
    EXPECT_FALSE(log.Has("Time to check the state of CPU offline!"));
    mPeer->OfflineCheckCount() = 1000;
    EXPECT_EQ(0, Frame(60, 1033332));
    EXPECT_TRUE(log.Has("Time to check the state of CPU offline!"));
    EXPECT_EQ(0, mPeer->OfflineCheckCount());
    EXPECT_TRUE(mPeer->FpsWindow().empty());

    // Back online: frames count again.
    mPeer->CpuState() = CPU_STATE_ONLINE;
    // Only the planted state has changed, as CPU 7 is still offline in the emulated kernel: the
    // frame path goes by the recorded state.
    EXPECT_EQ(0, Frame(60, 1050000));
    EXPECT_EQ(1u, mPeer->FpsWindow().size());
    mImpl.reset();  // before the phone goes
}

TEST_F(FrameLoopTest, FirstTargetSetsTheUserRateOnceUnlessTheHostSetOne)
{
    MakeCore();
    LogCapture log;
    // This threshold depends on the user rate, so a change in it shows that the tunables were
    // rescaled.
    const int64_t scaledBefore = mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES);
    ASSERT_EQ(0, Frame(90, 1000000));
    EXPECT_TRUE(log.Has("FPS should be initialised by SetFps TLV MSG: 90->90"));
    EXPECT_TRUE(mPeer->UserFpsSet());
    EXPECT_EQ(90, mPeer->UserFps());
    EXPECT_NE(scaledBefore, mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES));  // rescaled to 90

    log.Clear();
    const int64_t scaled90 = mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES);
    // A later target of 120 changes neither the user rate nor the scaled tunables, since the first
    // frame has already settled both at 90.
    ASSERT_EQ(0, Frame(120, 1011111));
    EXPECT_EQ(90, mPeer->UserFps());
    EXPECT_EQ(scaled90, mTunable.GetParameter(E_IDX_COMPOSE_TIME_THRES));
    EXPECT_FALSE(log.Has("FPS should be initialised by SetFps TLV MSG: 120->120"));
}

TEST_F(FrameLoopTest, LowTargetStandardisesToSixtyWithoutRescaling)
{
    MakeCore();
    LogCapture log;
    // The user rate is raised to 60, the rate the unscaled tunables already stand for, so nothing
    // is rescaled. A direct call with 45 ends at the same minimum.
    ASSERT_EQ(0, Frame(30, 1000000));
    EXPECT_TRUE(log.Has("FPS should be initialised by SetFps TLV MSG: 30->60"));
    EXPECT_TRUE(log.Has("No FPS change 60"));
    EXPECT_EQ(60, mPeer->UserFps());

    log.Clear();
    EXPECT_EQ(0, mImpl->SetTargetFps(45));
    EXPECT_TRUE(log.Has("New FPS too small, reset to Min value: 45->60"));
    EXPECT_EQ(60, mPeer->UserFps());
}

TEST_F(FrameLoopTest, HostRateFromConstructionIsNotOverriddenByFrames)
{
    {
        LogCapture log;
        MakeCore(0);
        EXPECT_TRUE(log.Has("No User set FPS, use default"));
        EXPECT_FALSE(mPeer->UserFpsSet());
    }
    LogCapture log;
    // Replaces the first core; the new one is constructed before the assignment destroys the old
    // one.
    MakeCore(120);
    EXPECT_FALSE(log.Has("No User set FPS, use default"));
    EXPECT_TRUE(mPeer->UserFpsSet());
    ASSERT_EQ(0, Frame(60, 1000000));
    EXPECT_EQ(120, mPeer->UserFps());
    EXPECT_FALSE(log.Has("FPS should be initialised by SetFps TLV MSG: 60->60"));
}

TEST_F(FrameLoopTest, UnlimitPeriodEndsOnceTheHoldTimeHasPassed)
{
    MakeCore();
    // Taken from the core's own clock, so that the planted times are a known distance in the past:
    // the last call 2 s ago, the start 3 s ago.
    const int64_t now = mPeer->NowNs();
    mPeer->UnlimitActive() = true;
    mPeer->UnlimitHold() = 10L * 1000000000L;  // 10 s: not yet over
    mPeer->UnlimitLastCall() = now - 2000000000LL;
    mPeer->UnlimitStart() = now - 3000000000LL;
    LogCapture log;
    ASSERT_EQ(0, Frame(60, 1000000));
    EXPECT_TRUE(mPeer->UnlimitActive());
    EXPECT_EQ(0, mPeer->UnlimitTimes());

    // The hold time is measured from the last call: 2 s is less than 10 s but more than 1 s. The
    // total runs from the start instead, hence at least 3000 ms, with a minute's allowance for a
    // slow machine.
    mPeer->UnlimitHold() = 1000000000L;  // 1 s: over
    ASSERT_EQ(0, Frame(60, 1016666));
    EXPECT_FALSE(mPeer->UnlimitActive());
    EXPECT_EQ(1, mPeer->UnlimitTimes());
    EXPECT_GE(mPeer->UnlimitTotal(), 3000);  // milliseconds since the period began
    EXPECT_LT(mPeer->UnlimitTotal(), 3000 + 60000);
    EXPECT_EQ(1u, log.Count("UnlimitFrequency limitfrequency success"));

    ASSERT_EQ(0, Frame(60, 1033332));
    EXPECT_EQ(1, mPeer->UnlimitTimes());
}

TEST_F(FrameLoopTest, SystemParameterReportsAndClearsTheUnlimitStatistics)
{
    const int key = 7;
    // The tunable holds only the key; the text is looked up in this process-wide map, so the entry
    // has to exist before the tunable names it.
    unlimitFrequency[key] = "1,1000000000,3,50,2000000000";
    mTunable.SetParameter(E_IDX_UNLIMIT_FREQUENCY, key);
    MakeCore();
    mPeer->UnlimitEnabled() = true;
    mPeer->UnlimitTotal() = 1234;
    mPeer->UnlimitTimes() = 5;
    LogCapture log;
    mImpl->SetSystemParameter(60);
    EXPECT_TRUE(log.Has("Unlimit Frequency totalTime:1234,limitTimes:5"));
    EXPECT_EQ(0, mPeer->UnlimitTotal());
    EXPECT_EQ(0, mPeer->UnlimitTimes());
    // The fixture restores tunables but not this map. The checks above do not end the test when
    // they fail, so the entry is removed in that case too.
    unlimitFrequency.erase(key);
}

}  // namespace
