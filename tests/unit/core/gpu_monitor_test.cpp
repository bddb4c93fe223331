#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emu/virtual_gpu.h"
#include "emulated_core.h"
#include "log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kGpuUser[] = "/sys/class/devfreq/13000000.mali/userspace/set_freq";
const std::string kCpuBoostLine = "HandleFrameTimeOut mBoostedCount=";
const std::string kGpuPausedLine = "Too long to wait for next frame, pause gpu profiling.";

// A profiling core with GPU control whose frames are due on the GPU
// period + boost delay - 1 ms after they start (17666 us at 60 fps and the
// default delay), on the CPU side 1 ms later. The GPU has finished five
// frames before the test and runs whatever a test submits.
class GpuMonitorTest : public EmulatedCoreTest {
protected:
    static constexpr uint64_t kFinishedBefore = 5;

    void TearDown() override
    {
        mPeer.reset();
        mImpl.reset();
        mGpu.reset();
        EmulatedCoreTest::TearDown();
    }

    void StartProfiling(long gpuTimeoutNs, int boostDelayUs = 2000)
    {
        mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 1);
        mTunable.SetParameter(E_IDX_BOOST_DELAY, boostDelayUs);
        mTunable.SetParameter(E_IDX_GPU_BOOST_TIMEOUT, gpuTimeoutNs);
        mGpuDue = std::chrono::microseconds(16666 + boostDelayUs - 1000);
        emu::VirtualGpu::Config c;
        c.pid = kPid;
        c.defaultMhz = 848;
        mGpu = std::make_unique<emu::VirtualGpu>(K(), c);
        for (uint64_t i = 0; i < kFinishedBefore; ++i) {
            mGpu->Submit(0);
        }
        MakeCore();
        // The core does not start it; these tests do, the way Init would.
        mPeer->StartGpuMonitor();
        Locked([&] {
            mPeer->State() = STATE_PROFILING;
            return 0;
        });
    }

    // The previous frame's decision: 500 MHz (the next frame starts from it).
    void PreviousDecision500()
    {
        Locked([&] {
            mPeer->GpuBoostData().topFreq = 500;
            return 0;
        });
    }

    // One profiled frame, the GPU monitor notified whether or not the core
    // asked for it (one that is armed earlier re-arms from the frame when it
    // wakes; these tests want it re-armed at once); true when profiled.
    bool GpuFrame()
    {
        bool notifyCpu = false;
        bool notifyGpu = false;
        const int ret = FacadeFrame(notifyCpu, notifyGpu);
        if (ret == 0) {
            mImpl->GpuCond().NotifyOne();
        }
        return ret == 0 && Locked([&] { return mPeer->ProfilingActive(); });
    }

    // Delivers frames until the GPU monitor (and the frame monitor too, with
    // bothArmed) has armed on one; that frame then stays late. start is when
    // it began; frames, how many were delivered.
    bool LateGpuFrame(Clock::time_point& start, bool bothArmed = false, int* frames = nullptr)
    {
        for (int i = 1; i <= 100; ++i) {
            PreviousDecision500();
            start = Clock::now();
            if (!GpuFrame()) {
                return false;
            }
            if (WaitFor([&] { return !mPeer->GpuFrameFlag() && (!bothArmed || !mPeer->CpuFrameFlag()); },
                        std::chrono::milliseconds(50))) {
                K().ClearRecords();
                if (mArmedInTime && Clock::now() - start >= mGpuDue - kMargin) {
                    continue;  // the host stalled: the check may already be gone with the records
                }
                if (frames != nullptr) {
                    *frames = i;
                }
                return true;
            }
        }
        return false;
    }

    // A late frame whose check sees the fence, then (after between) the next
    // frame, late too with nothing finished on the GPU in between: that one
    // is stuck. When the monitor missed a frame, the last one delivered is the
    // late frame to follow.
    bool StuckGpuFrame(Clock::time_point& start, bool bothArmed = false,
                       const std::function<void()>& between = std::function<void()>())
    {
        if (!LateGpuFrame(start)) {
            return false;
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!WaitFor([&] { return FenceQueries() >= 1; })) {
                return false;
            }
            if (between) {
                between();
            }
            int frames = 0;
            if (!LateGpuFrame(start, bothArmed, &frames)) {
                return false;
            }
            if (frames == 1) {
                return true;
            }
        }
        return false;
    }

    // The time at which the GPU boosted count first reached 1, 2, ... n.
    std::vector<Clock::time_point> BoostTimes(int n, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::vector<Clock::time_point> at;
        const auto end = Clock::now() + limit;
        while (static_cast<int>(at.size()) < n && Clock::now() < end) {
            const int count = Locked([&] { return mPeer->GpuBoostedCount(); });
            const auto now = Clock::now();
            while (static_cast<int>(at.size()) < count) {
                at.push_back(now);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return at;
    }

    size_t FenceQueries()
    {
        size_t n = 0;
        for (const auto& r : K().Ioctls()) {
            n += r.name == "GetGpuFenceData" ? 1 : 0;
        }
        return n;
    }

    // Whatever a test does after a late frame has armed the monitor must be
    // done this long before the frame's GPU deadline to count as before it.
    static constexpr std::chrono::milliseconds kMargin{3};
    // LateGpuFrame only returns a frame whose records were cleared before its deadline.
    bool mArmedInTime = false;

    std::unique_ptr<emu::VirtualGpu> mGpu;
    Clock::duration mGpuDue{};
};

TEST_F(GpuMonitorTest, TheGpuMonitorAsksForRealTimePriorityOnItself)
{
    StartProfiling(4000000);
    // The frame monitor and the GPU frame monitor, each on itself.
    ASSERT_TRUE(WaitFor([&] { return K().Calls(emu::Sys::SchedSetScheduler).size() >= 2; }));
    const auto calls = K().Calls(emu::Sys::SchedSetScheduler);
    ASSERT_EQ(2u, calls.size());
    EXPECT_NE(calls[0].target, calls[1].target);
    for (const auto& c : calls) {
        EXPECT_EQ(SCHED_FIFO, c.args[0]);
        EXPECT_EQ(2, c.args[1]);
        EXPECT_EQ(0, c.result);
    }
    EXPECT_TRUE(mPeer->GpuMonitorStarted());
}

TEST_F(GpuMonitorTest, RefusedPriorityIsLoggedAndTheGpuMonitorStillRuns)
{
    K().InjectFault({emu::Sys::SchedSetScheduler, EPERM, 2, "", emu::Fault::kAny});  // both monitors
    LogCapture log;
    StartProfiling(4000000);
    ASSERT_TRUE(WaitFor([&] { return K().Calls(emu::Sys::SchedSetScheduler).size() == 2; }));
    EXPECT_TRUE(WaitFor([&] { return log.Has("Gpu monitorThread FIFO failed"); }));
    EXPECT_TRUE(log.Has("MonitorThread FIFO failed"));
    Clock::time_point start;
    ASSERT_TRUE(LateGpuFrame(start));
    EXPECT_TRUE(WaitFor([&] { return FenceQueries() > 0; }));
}

TEST_F(GpuMonitorTest, FramesInTimeAreNeverChecked)
{
    StartProfiling(4000000, 20000);  // due 35.7 ms after each start
    Clock::duration longestGap{};
    Clock::time_point last = Clock::now();
    for (int i = 0; i < 20; ++i) {
        GpuFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Clock::time_point now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    }
    EXPECT_TRUE(mPeer->ProfilingActive());
    // A host stalled past a frame's deadline has really let that frame be late.
    if (longestGap < std::chrono::milliseconds(30)) {
        EXPECT_EQ(FenceQueries(), 0u);
        EXPECT_EQ(0, Locked([&] { return mPeer->GpuBoostedCount(); }));
    }
}

TEST_F(GpuMonitorTest, AFrameStuckOnTheGpuIsRaisedAtItsDeadlineAndAtEachTimeOut)
{
    StartProfiling(4000000);  // then every 4 ms
    mGpu->Submit(1000000000);
    Clock::time_point start;
    ASSERT_TRUE(StuckGpuFrame(start));
    const auto at = BoostTimes(4);
    ASSERT_GE(at.size(), 4u);
    EXPECT_GE(at[0] - start, std::chrono::microseconds(17666));
    // However late this thread looks, there is at most one raise per time-out
    // after the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int count = Locked([&] {
        mPeer->State() = STATE_STOPPED;
        return mPeer->GpuBoostedCount();
    });
    const auto afterDeadline = Clock::now() - start - std::chrono::microseconds(17666);
    EXPECT_LE(count, afterDeadline / std::chrono::milliseconds(4) + 1);
    EXPECT_GE(count, 4);
    // From 500: 550 finds 600, one level up; then 750 finds 800, two up is the
    // top, and nothing more is written.
    EXPECT_EQ(K().WritesTo(kGpuUser), (std::vector<std::string>{"700000000", "848000000"}));
    EXPECT_TRUE(Locked([&] { return mPeer->Gpu().GetGpuBoostFlag(); }));
}

TEST_F(GpuMonitorTest, ALateFrameWhoseGpuMovesOnIsCheckedOncePerPeriodAndNotRaised)
{
    struct Case {
        const char* name;
        bool finishBetween;  // the GPU finishes a frame between the two late frames
    };
    for (const Case& c : std::vector<Case>{{"the first late frame", false}, {"the GPU finished one", true}}) {
        SCOPED_TRACE(c.name);
        StartProfiling(4000000);
        Clock::time_point start;
        ASSERT_TRUE(LateGpuFrame(start));
        if (c.finishBetween) {
            ASSERT_TRUE(WaitFor([&] { return FenceQueries() >= 1; }));
            mGpu->Submit(0);
            ASSERT_TRUE(LateGpuFrame(start));
        }
        // Checked at the deadline and then once per period, never sooner.
        ASSERT_TRUE(WaitFor([&] { return FenceQueries() >= 3; }));
        EXPECT_GE(Clock::now() - start, std::chrono::microseconds(17666 + 2 * 16666));
        EXPECT_TRUE(K().WritesTo(kGpuUser).empty());
        EXPECT_EQ(0, Locked([&] { return mPeer->GpuBoostedCount(); }));
        EXPECT_FALSE(Locked([&] { return mPeer->Gpu().GetGpuBoostFlag(); }));
        mPeer.reset();
        mImpl.reset();
        mGpu.reset();
    }
}

TEST_F(GpuMonitorTest, TwoHundredGpuBoostsPauseTheScheduler)
{
    StartProfiling(2000000);  // every 2 ms
    mGpu->Submit(1000000000);
    LogCapture log;
    Clock::time_point start;
    ASSERT_TRUE(StuckGpuFrame(start));
    ASSERT_TRUE(WaitFor([&] { return log.Has(kGpuPausedLine); }, std::chrono::seconds(20)));
    EXPECT_EQ(STATE_PREPARE, Locked([&] { return mPeer->State(); }));
    EXPECT_EQ(200, Locked([&] { return mPeer->GpuBoostedCount(); }));
    EXPECT_FALSE(mPeer->ProfilingActive());
    const size_t checks = FenceQueries();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(checks, FenceQueries());  // idle until profiling resumes
    EXPECT_EQ(1u, log.Count(kGpuPausedLine));
    // The pause stopped the counters, and the driver dropped the frequency request.
    EXPECT_EQ(K().DeviceState().feMask, 0u);
    EXPECT_EQ(K().FileContent(kGpuUser), "150000000");
}

TEST_F(GpuMonitorTest, CountersThatCannotBeReadDisarmTheMonitor)
{
    StartProfiling(2000000, 20000);  // due 35.7 ms after each start
    mArmedInTime = true;
    K().WithModel([](emu::PerfCtlModel& m) { m.gpuBufferBlocks = 0; });
    mGpu->Submit(1000000000);
    Clock::time_point start;
    ASSERT_TRUE(LateGpuFrame(start));
    ASSERT_TRUE(WaitFor([&] { return FenceQueries() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(FenceQueries(), 1u);

    // The next frame arms it again.
    ASSERT_TRUE(LateGpuFrame(start));
    EXPECT_TRUE(WaitFor([&] { return FenceQueries() == 1; }));
    EXPECT_EQ(0, Locked([&] { return mPeer->GpuBoostedCount(); }));
}

TEST_F(GpuMonitorTest, NothingIsCheckedOnceGpuControlIsSwitchedOff)
{
    StartProfiling(2000000, 20000);  // due 35.7 ms after each start
    mArmedInTime = true;
    mGpu->Submit(1000000000);
    bool beforeDeadline = false;
    for (int attempt = 0; attempt < 10 && !beforeDeadline; ++attempt) {
        Clock::time_point start;
        ASSERT_TRUE(LateGpuFrame(start));
        beforeDeadline = Locked([&] {
            mPeer->Gpu().SetGpuMode(0);
            return Clock::now() - start < mGpuDue - kMargin ? 1 : 0;
        }) == 1;
        if (!beforeDeadline) {
            // The switch came too late to tell; switch back on and try another frame.
            Locked([&] { return mPeer->Gpu().SetGpuMode(1); });
        }
    }
    ASSERT_TRUE(beforeDeadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(FenceQueries(), 0u);
    EXPECT_TRUE(K().WritesTo(kGpuUser).empty());
}

TEST_F(GpuMonitorTest, AGpuBoundFrameIsNotBoostedOnTheCpu)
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
        StartProfiling(4000000);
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
        Clock::time_point start;
        ASSERT_TRUE(StuckGpuFrame(start, true, [&] { mGpu->AdvanceTo(mGpu->NowUs() + c.gpuRunUs); }));
        ASSERT_GE(BoostTimes(1).size(), 1u);
        EXPECT_EQ(Locked([&] { return mPeer->Gpu().GetGpuBoundFlag(); }), c.bound);
        // The CPU side is due 1 ms after the GPU side and then every 8 ms; it
        // stands back while the GPU side boosts a GPU-bound frame.
        const size_t before = cpuBoosts();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Locked([&] {
            mPeer->State() = STATE_STOPPED;
            return 0;
        });
        EXPECT_EQ(cpuBoosts() > before, !c.bound);
        mPeer.reset();
        mImpl.reset();
        mGpu.reset();
    }
}

TEST_F(GpuMonitorTest, DestructionWhileAFrameIsLateOnTheGpuEndsPromptly)
{
    StartProfiling(20000000);  // raised once, then every 20 ms
    mGpu->Submit(1000000000);
    Clock::time_point start;
    ASSERT_TRUE(StuckGpuFrame(start));
    ASSERT_GE(BoostTimes(1).size(), 1u);
    LogCapture log;
    start = Clock::now();
    mPeer.reset();
    mImpl.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(1u, log.Count("Gpu monitorThread Exit"));
}

}  // namespace
