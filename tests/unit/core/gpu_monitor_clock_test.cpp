// The GPU frame monitor in the phone's virtual time: checks and raises of a
// frame late on the GPU at exact instants, whatever this machine's load.
#include <gtest/gtest.h>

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
    const int64_t t0 = kStartNs + 10 * kMs;
    FrameAt(t0);
    // The first late frame is only checked, at its deadline exactly.
    K().Clock().AdvanceTo(t0 + kGpuDueNs - 1);
    EXPECT_EQ(FenceQueries(), 0u);
    K().Clock().AdvanceTo(t0 + kGpuDueNs);
    EXPECT_EQ(FenceQueries(), 1u);
    EXPECT_EQ(Boosted(), 0);
    // The next one finds the GPU where it was: stuck, raised at its deadline
    // and again at every time-out, one level at a time.
    const int64_t t1 = t0 + kGpuDueNs + 500 * kUs;
    FrameAt(t1);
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
    const int64_t t0 = kStartNs + 10 * kMs;
    FrameAt(t0);
    K().Clock().AdvanceTo(t0 + kGpuDueNs);
    const int64_t t1 = t0 + kGpuDueNs + 500 * kUs;
    FrameAt(t1);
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

}  // namespace
