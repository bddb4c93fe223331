// The yield thread: a super thread that yields often is found, its
// utilisation is capped to the share of its running time it does not yield,
// and the cap is lifted when frames get slower under it.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "thread_detector_test_fixture.h"

namespace {

using threads_test::DetectorFixture;
using threads_test::kRender;

constexpr int kLogic = 201;
constexpr int kFrameUs = 16000;

struct YieldFrame {
    int yieldUs = 0;         // time the logic thread yields in this frame
    int runUs = 10000;       // time it runs in this frame
    int frameLenUs = kFrameUs;
};

class YieldThreadTest : public DetectorFixture {
protected:
    YieldThreadTest()
    {
        T().SetParameter(E_IDX_SUPPORT_YIELD_THREAD_DETECT, 1);
        mGame.Set(kRender, {300, 10, false});
        // Wakes the render thread and out-runs it: the super thread from frame 7 on.
        mGame.Add(kLogic, "Logic", {500, 20, true});
    }

    // One profiled frame as the core runs it: the snapshots, the yield
    // information of the tracked thread, then Observe. The kernel's counters
    // of the logic thread grow by the frame's figures.
    bool Step(const YieldFrame& f = YieldFrame())
    {
        mGame.Advance();
        mYieldTotalNs += static_cast<uint32_t>(f.yieldUs) * 1000u;
        mRunTotalNs += static_cast<uint64_t>(f.runUs) * 1000u;
        K().WithModel([this](emu::PerfCtlModel& m) {
            m.yieldTimeNs[kLogic] = mYieldTotalNs;
            m.schedStats[kLogic].runningNs = mRunTotalNs;
        });
        mDetector->UpdateRelatedThread();
        mDetector->UpdateHighestRelatedThread(0);
        mYieldInfo = mDetector->GetYieldInfo(mQuery != 0 ? mQuery : mTracked);
        mTrackTid = 0;
        bool change = mDetector->Observe(f.frameLenUs, 0, mTrackTid);
        if (change) {
            mTracked = mTrackTid != 0 ? mTrackTid : kRender;
        }
        return change;
    }
    void Steps(int n, const YieldFrame& f = YieldFrame())
    {
        for (int i = 0; i < n; ++i) {
            Step(f);
        }
    }
    // Frames until the logic thread is the super thread.
    void MakeSuper()
    {
        for (int i = 0; i < 80 && mDetector->GetSuperTid() != kLogic; ++i) {
            Step();
        }
        ASSERT_EQ(mDetector->GetSuperTid(), kLogic);
    }
    // Heavy-yield frames until the super thread is the yield thread; the number of frames.
    int Detect(const YieldFrame& heavy = {2000, 10000, kFrameUs}, int limit = 100)
    {
        for (int i = 1; i <= limit; ++i) {
            Step(heavy);
            if (mDetector->GetYieldTid() != 0) {
                return i;
            }
        }
        return 0;
    }
    uint32_t Cap(int tid)
    {
        auto state = K().DeviceState();
        auto it = state.yieldUtil.find(tid);
        return it == state.yieldUtil.end() ? 0 : it->second;
    }
    size_t CapCommands() { return mDevice.Ioctls("SetYieldThreadUtil").size(); }

    uint32_t mYieldTotalNs = 0;
    uint64_t mRunTotalNs = 0;
    int mTracked = kRender;
    int mQuery = 0;  // the thread asked about instead of the tracked one
    int mYieldInfo = -1;
};

TEST_F(YieldThreadTest, TheSuperThreadBecomesTheYieldThreadAfterMoreThanSixtyHeavyFramesInOneRun)
{
    // Check k is the k-th frame with the super thread set; a run is 100 checks.
    const struct {
        const char* name;
        std::function<int(int)> yieldUs;
        int detectedAt;
    } cases[] = {
        {"61 frames over 1000 us", [](int k) { return k <= 61 ? 1001 : 0; }, 61},
        {"60 frames over 1000 us", [](int k) { return k <= 60 ? 1001 : 0; }, 0},
        {"61 frames of exactly 1000 us", [](int k) { return k <= 61 ? 1000 : 0; }, 0},
        {"61 in a row across two runs", [](int k) { return k > 60 && k <= 121 ? 5000 : 0; }, 0},
        {"60 in the first run, the rest in the second", [](int k) { return k > 40 ? 1500 : 0; }, 161},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDetector->Reset();
        mDetector->ResetSuper();
        mYieldTotalNs = 0;  // a thread that has not yielded yet
        MakeSuper();
        LogCapture log;
        ScopedLogLevel info(2);
        int found = 0;
        for (int k = 1; k <= 250 && found == 0; ++k) {
            Step({c.yieldUs(k), 10000, kFrameUs});
            if (mDetector->GetYieldTid() != 0) {
                found = k;
            }
        }
        EXPECT_EQ(found, c.detectedAt);
        EXPECT_EQ(log.Has("Detected yield thread, tid = 201"), c.detectedAt != 0);
        EXPECT_EQ(mDetector->GetYieldTid(), c.detectedAt != 0 ? kLogic : 0);
    }
}

TEST_F(YieldThreadTest, NoSuperThreadNoYieldThread)
{
    T().SetParameter(E_IDX_TRACK_RENDER, 1);
    Steps(200, {5000, 10000, kFrameUs});
    EXPECT_EQ(mDetector->GetSuperTid(), 0);
    EXPECT_EQ(mDetector->GetYieldTid(), 0);
    EXPECT_EQ(mDevice.Ioctls("GetThreadYieldTime").size(), 0u);
}

TEST_F(YieldThreadTest, TheCapIsTheShareOfRunningTimeNotYielded)
{
    const struct {
        const char* name;
        int yieldUs;
        int runUs;
        uint64_t util;
        bool sent;
        uint32_t cap;  // after the frame
    } cases[] = {
        {"30 % yielded", 3000, 10000, 500, true, 350},
        {"nothing yielded", 0, 10000, 500, true, 500},
        {"all yielded: a cap of 0 is not sent", 10000, 10000, 500, false, 350},
        {"more yielded than run: lifted", 11000, 10000, 500, true, 1024},
        {"not run: lifted", 3000, 0, 500, true, 1024},
        {"a full CPU is not sent", 0, 10000, 1024, false, 350},
        {"just below a full CPU", 0, 10000, 1023, true, 1023},
        {"absent from the busiest threads: kept", 3000, 10000, 0, false, 350},
    };
    MakeSuper();
    ASSERT_NE(Detect(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mGame.Set(kLogic, {500, 20, true});
        Step({3000, 10000, kFrameUs});
        ASSERT_EQ(Cap(kLogic), 350u);
        mGame.Set(kLogic, {c.util, 20, true});
        size_t before = CapCommands();
        Step({c.yieldUs, c.runUs, kFrameUs});
        EXPECT_EQ(CapCommands() - before, c.sent ? 1u : 0u);
        EXPECT_EQ(Cap(kLogic), c.cap);
    }
}

TEST_F(YieldThreadTest, TheSuperThreadStepsSeeTheCappedLoad)
{
    // Render 300: the super thread is dropped below 240 per frame. Capped to
    // 30 % of 500 it is 150; uncapped it stays.
    const struct {
        bool yieldDetect;
        int superAfter;
    } cases[] = {{true, 0}, {false, kLogic}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yieldDetect);
        mDetector->Reset();
        mDetector->ResetSuper();
        T().SetParameter(E_IDX_SUPPORT_YIELD_THREAD_DETECT, 1);
        MakeSuper();
        ASSERT_NE(Detect(), 0);
        T().SetParameter(E_IDX_SUPPORT_YIELD_THREAD_DETECT, c.yieldDetect ? 1 : 0);
        Steps(40, {7000, 10000, kFrameUs});
        EXPECT_EQ(mDetector->GetSuperTid(), c.superAfter);
    }
}

TEST_F(YieldThreadTest, YieldInfoIsTheYieldThreadsTimeInTheFrame)
{
    MakeSuper();
    Step({2500, 10000, kFrameUs});
    EXPECT_EQ(mYieldInfo, 0);  // no yield thread yet
    ASSERT_NE(Detect(), 0);

    LogCapture log;
    ScopedLogLevel debug(3);
    Step({2500, 10000, kFrameUs});
    EXPECT_EQ(mTracked, kLogic);
    EXPECT_EQ(mYieldInfo, 2500);
    EXPECT_EQ(mDetector->GetYieldInfo(kLogic), 0);  // read again: nothing yielded since
    Step({1234, 10000, kFrameUs});
    EXPECT_EQ(mYieldInfo, 1234);
    EXPECT_TRUE(log.Has("Thread[201] yield time 1234"));
    // Another thread gets 0, but the yield thread's time is still taken for the frame.
    mQuery = kRender;
    Step({700, 10000, kFrameUs});
    EXPECT_EQ(mYieldInfo, 0);
    mQuery = 0;
    Step({600, 10000, kFrameUs});
    EXPECT_EQ(mYieldInfo, 600);

    // A failed read counts as nothing, and the next frame is charged only with its own time.
    log.Clear();
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(perfctl::CMD_GET_THREAD_YIELD_TIME)});
    Step({900, 10000, kFrameUs});
    EXPECT_EQ(mYieldInfo, 0);
    EXPECT_TRUE(log.Has("Thread[201] yield time is less than zero"));
    Step({800, 10000, kFrameUs});
    EXPECT_EQ(mYieldInfo, 1700);
}

TEST_F(YieldThreadTest, FramesSlowerByMoreThanAMillisecondReleaseTheYieldThread)
{
    // The baseline is the detection frame's buffer: all 16000. Over the next
    // 99 frames of L the mean of the last 100 is (16000 + 99 L) / 100.
    const struct {
        int frameLenUs;
        bool released;
    } cases[] = {{17011, false}, {17012, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameLenUs);
        mDetector->Reset();
        mDetector->ResetSuper();
        MakeSuper();
        ASSERT_NE(Detect(), 0);
        LogCapture log;
        ScopedLogLevel info(2);
        Steps(98, {2000, 10000, c.frameLenUs});
        EXPECT_EQ(mDetector->GetYieldTid(), kLogic);
        EXPECT_FALSE(mDetector->IsYieldPerfChecked());
        Step({2000, 10000, c.frameLenUs});
        EXPECT_EQ(log.Has("Yield thread[201] affectd perf, change to 0"), c.released);
        EXPECT_EQ(mDetector->GetYieldDropCount(), c.released ? 1 : 0);
        if (c.released) {
            EXPECT_EQ(mDetector->GetYieldTid(), 0);
            EXPECT_EQ(Cap(kLogic), 1024u);
            EXPECT_FALSE(mDetector->IsYieldPerfChecked());
        } else {
            EXPECT_EQ(mDetector->GetYieldTid(), kLogic);
            EXPECT_TRUE(mDetector->IsYieldPerfChecked());
            // Confirmed: the cap stays and follows the thread.
            Steps(150, {3000, 10000, 40000});
            EXPECT_EQ(mDetector->GetYieldTid(), kLogic);
            EXPECT_EQ(Cap(kLogic), 350u);
        }
    }
}

TEST_F(YieldThreadTest, AfterFiveReleasesNoYieldThreadIsFoundUntilReset)
{
    MakeSuper();
    for (int release = 1; release <= 5; ++release) {
        SCOPED_TRACE(release);
        ASSERT_NE(Detect(), 0);
        Steps(100, {2000, 10000, 30000});
        ASSERT_EQ(mDetector->GetYieldTid(), 0);
        ASSERT_EQ(mDetector->GetYieldDropCount(), release);
    }
    size_t reads = mDevice.Ioctls("GetThreadYieldTime").size();
    EXPECT_EQ(Detect(), 0);
    EXPECT_EQ(mDevice.Ioctls("GetThreadYieldTime").size(), reads);

    mDetector->Reset();
    EXPECT_EQ(mDetector->GetYieldDropCount(), 0);
    EXPECT_NE(Detect(), 0);
}

TEST_F(YieldThreadTest, SwitchingOffReleasesTheThreadWithoutCountingARelease)
{
    MakeSuper();
    ASSERT_NE(Detect(), 0);
    Steps(100, {2000, 10000, 30000});
    ASSERT_EQ(mDetector->GetYieldDropCount(), 1);
    ASSERT_NE(Detect(), 0);
    Step({3000, 10000, kFrameUs});
    ASSERT_EQ(Cap(kLogic), 350u);

    T().SetParameter(E_IDX_SUPPORT_YIELD_THREAD_DETECT, 0);
    Step({3000, 10000, kFrameUs});
    EXPECT_EQ(mDetector->GetYieldTid(), 0);
    EXPECT_EQ(Cap(kLogic), 1024u);
    EXPECT_EQ(mDetector->GetYieldDropCount(), 1);
    size_t reads = mDevice.Ioctls("GetThreadYieldTime").size();
    Steps(100, {3000, 10000, kFrameUs});
    EXPECT_EQ(mDevice.Ioctls("GetThreadYieldTime").size(), reads);

    T().SetParameter(E_IDX_SUPPORT_YIELD_THREAD_DETECT, 1);
    ASSERT_NE(Detect(), 0);
    Step({3000, 10000, kFrameUs});
    EXPECT_EQ(Cap(kLogic), 350u);

    // Reset lifts the cap and forgets the releases.
    mDetector->Reset();
    EXPECT_EQ(mDetector->GetYieldTid(), 0);
    EXPECT_EQ(Cap(kLogic), 1024u);
    EXPECT_EQ(mDetector->GetYieldDropCount(), 0);
}

}  // namespace
