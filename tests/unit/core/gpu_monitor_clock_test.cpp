// The GPU frame monitor in the phone's virtual time: checks and raises of a
// frame late on the GPU at exact instants, whatever this machine's load.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/frame_feed.h"
#include "emu/virtual_gpu.h"
#include "emulated_core.h"
#include "log_capture.h"

namespace {

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int64_t kStartNs = 100000 * kMs;
constexpr int64_t kWallNs = 1798761600LL * 1000 * kMs;
constexpr int64_t kPeriodNs = 16666 * kUs;
// Due on the GPU side period + boost delay (2 ms) - 1 ms after the frame starts.
constexpr int64_t kGpuDueNs = kPeriodNs + 1 * kMs;
const char kGpuUser[] = "/sys/class/devfreq/13000000.mali/userspace/set_freq";
const std::string kCpuBoostLine = "HandleFrameTimeOut mBoostedCount=";
const std::string kGpuPausedLine = "Too long to wait for next frame, pause gpu profiling.";

class GpuMonitorClockTest : public EmulatedCoreTest {
protected:
    void TearDown() override
    {
        mPeer.reset();
        mImpl.reset();
        mFeed.reset();
        mGpu.reset();
        EmulatedCoreTest::TearDown();
    }

    void StartProfiling(long gpuTimeoutNs)
    {
        K().Clock().Start(kStartNs, kWallNs);
        mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 1);
        mTunable.SetParameter(E_IDX_BOOST_DELAY, 2000);
        mTunable.SetParameter(E_IDX_GPU_BOOST_TIMEOUT, gpuTimeoutNs);
        emu::VirtualGpu::Config c;
        c.pid = kPid;
        c.defaultMhz = 848;
        mGpu = std::make_unique<emu::VirtualGpu>(K(), c);
        for (int i = 0; i < 5; ++i) {
            mGpu->Submit(0);  // five frames finished before
        }
        MakeCore();
        mFeed = std::make_unique<emu::FrameFeed>(K(), kRenderTid);
        ASSERT_TRUE(K().Clock().WaitForWaiters(2, std::chrono::seconds(10)));
        Locked([&] {
            mPeer->State() = STATE_PROFILING;
            return 0;
        });
    }

    // A profiled frame of the render thread (8 ms on CPU 0) handed over at
    // atNs, its GPU decision from 500 MHz.
    void FrameAt(int64_t atNs)
    {
        K().Clock().AdvanceTo(atNs);
        mFeed->Play(emu::FrameFeed::RenderOnly(kRenderTid, 0, 8 * kMs, 1 * kMs, 400, 3000000));
        Locked([&] {
            mPeer->GpuBoostData().topFreq = 500;
            return 0;
        });
        bool notifyCpu = false;
        bool notifyGpu = false;
        ASSERT_EQ(0, FacadeFrame(notifyCpu, notifyGpu));
        if (notifyGpu) {
            mImpl->GpuCond().NotifyOne();
        }
        K().Clock().Settle();
    }

    size_t FenceQueries()
    {
        size_t n = 0;
        for (const auto& r : K().Ioctls()) {
            n += r.name == "GetGpuFenceData" ? 1 : 0;
        }
        return n;
    }

    int Boosted() { return Locked([&] { return mPeer->GpuBoostedCount(); }); }

    // A late frame at t0, checked at its deadline; then (after between) the
    // next one, late too: with nothing finished on the GPU in between, that
    // one is stuck. Its start.
    int64_t StuckFrame(int64_t t0, const std::function<void()>& between = std::function<void()>())
    {
        FrameAt(t0);
        K().Clock().AdvanceTo(t0 + kGpuDueNs);
        EXPECT_EQ(FenceQueries(), 1u);
        if (between) {
            between();
        }
        const int64_t t1 = t0 + kGpuDueNs + 500 * kUs;
        FrameAt(t1);
        return t1;
    }

    std::unique_ptr<emu::VirtualGpu> mGpu;
    std::unique_ptr<emu::FrameFeed> mFeed;
};

TEST_F(GpuMonitorClockTest, FramesInTimeAreNeverChecked)
{
    StartProfiling(4 * kMs);
    int64_t t = kStartNs + 10 * kMs;
    for (int i = 0; i < 30; ++i, t += kPeriodNs) {
        FrameAt(t);
    }
    K().Clock().AdvanceTo(t);
    EXPECT_TRUE(Locked([&] { return mPeer->ProfilingActive(); }));  // every frame was profiled
    EXPECT_EQ(FenceQueries(), 0u);
    EXPECT_EQ(Boosted(), 0);
}

TEST_F(GpuMonitorClockTest, AFrameStuckOnTheGpuIsRaisedAtItsDeadlineAndAtEachTimeOut)
{
    StartProfiling(4 * kMs);
    mGpu->Submit(1000000000);  // a frame the GPU does not finish
    // The first late frame is only checked; the next one finds the GPU where
    // it was: stuck, raised at its deadline and again at every time-out, one
    // level at a time.
    const int64_t t1 = StuckFrame(kStartNs + 10 * kMs);
    EXPECT_EQ(Boosted(), 0);
    for (int k = 0; k < 4; ++k) {
        const int64_t due = t1 + kGpuDueNs + k * 4 * kMs;
        K().Clock().AdvanceTo(due - 1);
        EXPECT_EQ(Boosted(), k) << k;
        K().Clock().AdvanceTo(due);
        EXPECT_EQ(Boosted(), k + 1) << k;
    }
    // From 500: one level up, then the top, and nothing more is written.
    EXPECT_EQ(K().WritesTo(kGpuUser), (std::vector<std::string>{"700000000", "848000000"}));
    EXPECT_TRUE(Locked([&] { return mPeer->Gpu().GetGpuBoostFlag(); }));
}

TEST_F(GpuMonitorClockTest, TwoHundredGpuBoostsPauseTheSchedulerAtTheTwoHundredthExactly)
{
    StartProfiling(2 * kMs);
    mGpu->Submit(1000000000);
    LogCapture log;
    const int64_t t1 = StuckFrame(kStartNs + 10 * kMs);
    // Raised at t1's deadline and every 2 ms: the 200th raise pauses.
    const int64_t last = t1 + kGpuDueNs + 199 * 2 * kMs;  // the 200th raise
    K().Clock().AdvanceTo(last - 1);
    EXPECT_FALSE(log.Has(kGpuPausedLine));
    EXPECT_EQ(STATE_PROFILING, Locked([&] { return mPeer->State(); }));
    K().Clock().AdvanceTo(last);
    EXPECT_EQ(1u, log.Count(kGpuPausedLine));
    EXPECT_EQ(STATE_PREPARE, Locked([&] { return mPeer->State(); }));
    // Paused: nothing more is checked however long the phone waits.
    const size_t checks = FenceQueries();
    K().Clock().AdvanceTo(last + 1000 * kMs);
    EXPECT_EQ(checks, FenceQueries());
}

TEST_F(GpuMonitorClockTest, RefusedPriorityIsLoggedAndTheGpuMonitorStillChecksOnTime)
{
    K().InjectFault({emu::Sys::SchedSetScheduler, EPERM, 2, "", emu::Fault::kAny});  // both monitors
    LogCapture log;
    StartProfiling(4 * kMs);
    EXPECT_TRUE(log.Has("Gpu monitorThread FIFO failed"));
    EXPECT_TRUE(log.Has("MonitorThread FIFO failed"));
    const int64_t t0 = kStartNs + 10 * kMs;
    FrameAt(t0);
    K().Clock().AdvanceTo(t0 + kGpuDueNs - 1);
    EXPECT_EQ(FenceQueries(), 0u);
    K().Clock().AdvanceTo(t0 + kGpuDueNs);
    EXPECT_EQ(FenceQueries(), 1u);
}

TEST_F(GpuMonitorClockTest, ALateFrameWhoseGpuMovesOnIsCheckedOncePerPeriodAndNotRaised)
{
    struct Case {
        const char* name;
        bool finishBetween;  // the GPU finishes a frame between two late frames
    };
    for (const Case& c : std::vector<Case>{{"the first late frame", false}, {"the GPU finished one", true}}) {
        SCOPED_TRACE(c.name);
        StartProfiling(4 * kMs);
        int64_t start = kStartNs + 10 * kMs;
        FrameAt(start);
        if (c.finishBetween) {
            K().Clock().AdvanceTo(start + kGpuDueNs);
            ASSERT_EQ(FenceQueries(), 1u);
            K().ClearRecords();
            mGpu->Submit(0);
            start += kGpuDueNs + 500 * kUs;
            FrameAt(start);
        }
        // Checked at the deadline and then once per period, never sooner.
        for (size_t k = 0; k < 3; ++k) {
            const int64_t due = start + kGpuDueNs + static_cast<int64_t>(k) * kPeriodNs;
            K().Clock().AdvanceTo(due - 1);
            EXPECT_EQ(FenceQueries(), k) << k;
            K().Clock().AdvanceTo(due);
            EXPECT_EQ(FenceQueries(), k + 1) << k;
        }
        EXPECT_TRUE(K().WritesTo(kGpuUser).empty());
        EXPECT_EQ(Boosted(), 0);
        EXPECT_FALSE(Locked([&] { return mPeer->Gpu().GetGpuBoostFlag(); }));
        TearDown();
        SetUp();
    }
}

TEST_F(GpuMonitorClockTest, CountersThatCannotBeReadDisarmTheMonitorUntilTheNextFrame)
{
    StartProfiling(2 * kMs);
    K().WithModel([](emu::PerfCtlModel& m) { m.gpuBufferBlocks = 0; });
    mGpu->Submit(1000000000);
    const int64_t t0 = kStartNs + 10 * kMs;
    FrameAt(t0);
    K().Clock().AdvanceTo(t0 + kGpuDueNs);
    EXPECT_EQ(FenceQueries(), 1u);
    K().Clock().AdvanceTo(t0 + 200 * kMs);
    EXPECT_EQ(FenceQueries(), 1u);  // disarmed
    // The next frame arms it again.
    const int64_t t1 = t0 + 200 * kMs;
    FrameAt(t1);
    K().Clock().AdvanceTo(t1 + kGpuDueNs);
    EXPECT_EQ(FenceQueries(), 2u);
    EXPECT_EQ(Boosted(), 0);
}

TEST_F(GpuMonitorClockTest, NothingIsCheckedOnceGpuControlIsSwitchedOff)
{
    StartProfiling(2 * kMs);
    mGpu->Submit(1000000000);
    const int64_t t0 = kStartNs + 10 * kMs;
    FrameAt(t0);
    Locked([&] { return mPeer->Gpu().SetGpuMode(0); });
    K().Clock().AdvanceTo(t0 + 200 * kMs);
    EXPECT_EQ(FenceQueries(), 0u);
    EXPECT_TRUE(K().WritesTo(kGpuUser).empty());
}

TEST_F(GpuMonitorClockTest, AGpuBoundFrameIsNotBoostedOnTheCpu)
{
    struct Case {
        const char* name;
        int64_t gpuRunUs;  // GPU time between the two late frames' checks, at 150 MHz or more
        bool bound;
    };
    // Bound when the cycles read over 500 MHz reach 96 % of the period: 15999 us.
    const std::vector<Case> cases = {{"GPU-bound", 100000, true}, {"GPU stuck but mostly idle", 5000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartProfiling(4 * kMs);
        mGpu->Submit(1000000000);
        ScopedLogLevel level(3);
        LogCapture log;
        auto cpuBoosts = [&] {
            size_t n = 0;
            for (const auto& m : log.Messages()) {
                n += m.compare(0, kCpuBoostLine.size(), kCpuBoostLine) == 0 ? 1 : 0;
            }
            return n;
        };
        const int64_t t1 = StuckFrame(kStartNs + 10 * kMs, [&] { mGpu->AdvanceTo(mGpu->NowUs() + c.gpuRunUs); });
        K().Clock().AdvanceTo(t1 + kGpuDueNs);
        ASSERT_EQ(Boosted(), 1);
        EXPECT_EQ(Locked([&] { return mPeer->Gpu().GetGpuBoundFlag(); }), c.bound);
        // The CPU side is due 1 ms after the GPU side and then every 8 ms: five
        // boosts in the next 40 ms, unless it stands back for a GPU-bound frame.
        EXPECT_EQ(cpuBoosts(), 0u);
        K().Clock().AdvanceTo(t1 + kGpuDueNs + 40 * kMs);
        EXPECT_EQ(cpuBoosts(), c.bound ? 0u : 5u);
        TearDown();
        SetUp();
    }
}

TEST_F(GpuMonitorClockTest, DestructionWhileAFrameIsLateOnTheGpuStopsItsChecks)
{
    StartProfiling(20 * kMs);
    mGpu->Submit(1000000000);
    const int64_t t1 = StuckFrame(kStartNs + 10 * kMs);
    K().Clock().AdvanceTo(t1 + kGpuDueNs);
    ASSERT_EQ(Boosted(), 1);
    LogCapture log;
    mPeer.reset();
    mImpl.reset();
    EXPECT_EQ(1u, log.Count("Gpu monitorThread Exit"));
    EXPECT_EQ(K().Clock().NextDeadline(), emu::VirtualClock::kNever);
}

}  // namespace
