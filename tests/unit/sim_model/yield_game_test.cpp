// The yield game on the phone's kernel side: what the kernel reports for the
// thread that yields and for the chatty thread, the cap it keeps on the
// yield thread, and the report lines that follow the kernel's records.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "emu/emulated_kernel.h"
#include "games/game_scenario.h"
#include "governors/kernel_governor.h"
#include "phone/kernel_description.h"
#include "phone/phone_kernel.h"
#include "phone/thread_watch.h"

namespace {

constexpr int kPid = sim::kGamePid;
// The thresholds below are written as parts of this count, but the frame numbers in the expected
// notes are fixed for 200 frames and must change with it.
constexpr int kFrames = 200;

// Sets up the game, the frame model, the emulated kernel and the governor for one run. Members are
// destroyed in reverse order, so the governor and the phone side go before the kernel and the
// model they were built on.
class YieldGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim::SocModel::Load(GS_SOURCE_DIR "/config/soc/qx8475_energy_model.txt", mSoc, error)) << error;
        mModel = std::make_unique<sim::FrameModel>(mSoc);
        ASSERT_TRUE(sim::MakeGameRun("yield", 60, kFrames, 1, mRun, error)) << error;
        // A game without such a thread has -1 here, and Tid would turn that into an index far out
        // of range. A failed ASSERT in SetUp keeps the test's body from running.
        ASSERT_GE(mRun.yieldThread, 0);
        ASSERT_GE(mRun.chattyThread, 0);
        mKernel = std::make_unique<emu::EmulatedKernel>(sim::KernelDescription(mSoc));
        for (const auto& t : mRun.threads) {
            mKernel->AddThread(t.tid, kPid, t.name);
        }
        mPhone = std::make_unique<sim::PhoneKernel>(*mKernel, *mModel, mRun.threads, kPid);
        mGov = std::make_unique<sim::KernelGovernor>(*mModel, mRun.threads.size());
        mOnline.assign(8, true);
    }

    // Plays one frame as a closed loop: the controls read from the kernel lead to an operating
    // point, the model runs the frame's work at it, and the outcome goes to both the governor and
    // the kernel. Calls must go up from frame 0, since the tests compare counters with the frame
    // before.
    void PlayFrame(int n)
    {
        sim::Controls c = mPhone->ReadControls(mOnline);
        sim::OperatingPoint op = mGov->Decide(c, n * mRun.PeriodUs());
        const sim::FrameWork& w = mRun.work[static_cast<size_t>(n)];
        sim::FrameOutcome out = mModel->Run(w, op, mRun.PeriodUs(), mOnline);
        mGov->Observe(op, out);
        mPhone->Publish(w, op, out, mRun.PeriodUs(), mRun.ThreadIndex(sim::ThreadRole::Render), mOnline);
        mLastRun = out;
    }

    // A perf-control command as the library sends it: {tid, value}.
    void TidValue(unsigned nr, int tid, uint32_t value)
    {
        int fd = mKernel->Open("/dev/qx_perf_ctrl", O_RDWR, 0);
        ASSERT_GE(fd, 0);
        // The record is eight bytes, the thread id and then the value, copied in the machine's own
        // byte order.
        uint8_t rec[8];
        memcpy(rec, &tid, 4);
        memcpy(rec + 4, &value, 4);
        // The command number fills the low byte, so 35 gives 0x40087823.
        ASSERT_EQ(mKernel->Ioctl(fd, 0x40087800ul | nr, rec), 0) << nr;
        mKernel->Close(fd);
    }

    int Tid(int index) const { return mRun.threads[static_cast<size_t>(index)].tid; }

    sim::SocModel mSoc;
    std::unique_ptr<sim::FrameModel> mModel;
    sim::GameRun mRun;
    std::unique_ptr<emu::EmulatedKernel> mKernel;
    std::unique_ptr<sim::PhoneKernel> mPhone;
    std::unique_ptr<sim::KernelGovernor> mGov;
    std::vector<bool> mOnline;
    sim::FrameOutcome mLastRun;
};

TEST_F(YieldGame, TheGameYieldsOftenAndItsChattyThreadStaysLight)
{
    const size_t logic = static_cast<size_t>(mRun.yieldThread);
    int yielding = 0;
    for (int n = 0; n < kFrames; ++n) {
        const double y = mRun.work[static_cast<size_t>(n)].threads[logic].yieldUs;
        if (y > 0) {
            ++yielding;
            EXPECT_GE(y, 2000.0);
            EXPECT_LE(y, 4000.0);
        }
        for (size_t t = 0; t < mRun.threads.size(); ++t) {
            if (t != logic) {
                EXPECT_EQ(mRun.work[static_cast<size_t>(n)].threads[t].yieldUs, 0.0);
            }
        }
    }
    // Well over 60 of every 100 frames.
    EXPECT_GT(yielding, kFrames * 70 / 100);
    EXPECT_EQ(mRun.threads[static_cast<size_t>(mRun.chattyThread)].wakeups, 32u);

    // No other game carries either thread.
    sim::GameRun steady;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("steady", 60, 10, 1, steady, error));
    EXPECT_EQ(steady.yieldThread, -1);
    EXPECT_EQ(steady.chattyThread, -1);
    // Steady has one thread fewer, not two: the chatty thread is an extra one, while the yielding
    // thread is one the game has anyway.
    EXPECT_EQ(steady.threads.size() + 1, mRun.threads.size());
}

TEST_F(YieldGame, KernelReportsYieldRenderFirstAndPerThreadWakeups)
{
    const size_t logic = static_cast<size_t>(mRun.yieldThread);
    const size_t render = mRun.ThreadIndex(sim::ThreadRole::Render);
    ASSERT_LT(render, logic + 2);
    ASSERT_NE(render, 0u);   // the game lists its logic thread first
    uint64_t lastRunning = 0;
    uint32_t lastYield = 0;
    int heavyYield = 0, lightChatty = 0, superLike = 0;
    uint64_t logicSum = 0, renderSum = 0;
    for (int n = 0; n < kFrames; ++n) {
        PlayFrame(n);
        const sim::ThreadWork& w = mRun.work[static_cast<size_t>(n)].threads[logic];
        // An ASSERT that fails in this lambda leaves the lambda and not the test, so the loop
        // would go on to the next frame.
        mKernel->WithModel([&](emu::PerfCtlModel& m) {
            const auto& rel = m.relatedThreads[Tid(static_cast<int>(render))];
            ASSERT_GE(rel.size(), 3u);
            EXPECT_EQ(rel[0].tid, Tid(static_cast<int>(render)));
            EXPECT_EQ(rel[1].tid, Tid(mRun.yieldThread));
            uint64_t logicUtil = 0;
            bool chattySeen = false;
            for (const auto& e : rel) {
                if (e.tid == Tid(mRun.yieldThread)) {
                    logicUtil = e.util;
                }
                if (e.tid == Tid(mRun.chattyThread)) {
                    chattySeen = true;
                    EXPECT_EQ(e.wakeCnt, 32u);
                    // With 32 wakeups this counts a load from 20 to 63: enough to be noticed, but
                    // under 2 per wakeup. More than 80 of the 200 frames must show it.
                    lightChatty += e.util >= 20 && e.util < 2 * e.wakeCnt ? 1 : 0;
                } else if (e.tid == Tid(static_cast<int>(render))) {
                    EXPECT_EQ(e.wakeCnt, 2u);
                }
            }
            EXPECT_TRUE(chattySeen);
            logicSum += logicUtil;
            renderSum += rel[0].util;
            // Multiplying both sides keeps the comparison in whole numbers: at least 130 % of the
            // render thread's load in this frame. The sums after the loop ask for 140 % over the
            // whole run.
            superLike += logicUtil * 100 >= rel[0].util * 130 ? 1 : 0;
            // The per-frame yield counter grows by exactly what the thread yielded.
            const uint32_t yield = m.yieldTimeNs[Tid(mRun.yieldThread)];
            // The counter only grows, so one frame's share is the difference from the last value.
            // At most 4 ms in each of 200 frames makes 0.8 s, well within 32 bits of nanoseconds.
            const uint32_t frameYield = yield - lastYield;
            EXPECT_EQ(frameYield, static_cast<uint32_t>(w.yieldUs * 1000.0)) << n;
            heavyYield += frameYield / 1000 > 1000 ? 1 : 0;
            lastYield = yield;
            // Yielded time counts as running time, inside a longer running time.
            const uint64_t running = m.schedStats[Tid(mRun.yieldThread)].runningNs;
            // This needs the outcome PlayFrame has just stored: the running time must grow by the
            // model's run time plus the yielded time, in nanoseconds.
            EXPECT_EQ(running - lastRunning,
                      static_cast<uint64_t>((mLastRun.threads[logic].runUs + w.yieldUs) * 1000.0)) << n;
            EXPECT_GT(running - lastRunning, static_cast<uint64_t>(frameYield)) << n;
            lastRunning = running;
        });
    }
    EXPECT_GT(heavyYield, kFrames * 60 / 100);
    EXPECT_GT(lightChatty, kFrames * 12 / 30);
    // Heavy enough against the render thread to be its super thread.
    EXPECT_GE(logicSum * 100, renderSum * 140);
    EXPECT_GT(superLike, kFrames * 8 / 10);
}

// Plays no frames: it sends commands to the kernel and reads back the controls and the watch's
// notes, so what changes comes from the commands alone.
TEST_F(YieldGame, YieldCapLimitsTheThreadAndTheReportFollowsTheKernel)
{
    sim::ThreadWatch watch(mRun);
    ASSERT_TRUE(watch.Active());
    std::vector<int> tids;
    for (const auto& t : mRun.threads) {
        tids.push_back(t.tid);
    }
    const int logic = Tid(mRun.yieldThread);
    const int chatty = Tid(mRun.chattyThread);
    const int worker = Tid(static_cast<int>(mRun.ThreadIndex(sim::ThreadRole::Worker)));
    for (int n = 0; n < kFrames; ++n) {
        // The commands go out before the controls are read, so the cap already holds in frame n =
        // 50 and is already gone at n = 120.
        if (n == 50) {
            TidValue(35, logic, 300);   // cap
            TidValue(26, chatty, 1);    // little cores
            TidValue(25, worker, 2);    // a key thread
        } else if (n == 80) {
            TidValue(25, logic, 5);     // the super thread
        } else if (n == 120) {
            TidValue(35, logic, 1024);  // released
        }
        sim::Controls c = mPhone->ReadControls(mOnline);
        const auto& lc = c.threads[static_cast<size_t>(mRun.yieldThread)];
        if (n >= 50 && n < 120) {
            EXPECT_EQ(lc.uclampMax, 300) << n;
            // The lower clamp has to stay under the cap as well, or the two would contradict each
            // other.
            EXPECT_LE(lc.uclampMin, 300) << n;
        } else {
            EXPECT_EQ(lc.uclampMax, 1024) << n;   // the stock boot's unclamped top-app group
        }
        watch.Sample(*mKernel, tids, n);
    }
    const std::vector<std::string> notes = watch.Notes();
    // The notes count frames from 1: the cap sent at n = 50 shows as frame 51, holds for n = 50 to
    // 119, which is 70 frames, and ends at frame 121.
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_NE(notes[0].find("capped from frame 51, cap 300-300 over 70 frames, released at frame 121"),
              std::string::npos) << notes[0];
    // Every 40th frame is listed with the cap at that moment. Frame 80 is n = 79, under the cap;
    // frame 120 is n = 119, the last one before the release.
    EXPECT_NE(notes[1].find("40: none, 80: 300, 120: 300, 160: none, 200: none"), std::string::npos) << notes[1];
    // The little-core setting is not taken back, so it covers the 150 frames from n = 50 to the
    // end.
    EXPECT_NE(notes[2].find("favours the little cores from frame 51 (150 of 200 frames); VIP up to 0"),
              std::string::npos) << notes[2];
    EXPECT_NE(notes[3].find("Job.Worker 0 2"), std::string::npos) << notes[3];
    EXPECT_NE(notes[3].find("UnityMain 5"), std::string::npos) << notes[3];
    // The value 5 sent at n = 80 makes UnityMain the super thread from frame 81, and the 2 sent at
    // n = 50 makes the worker a key thread from frame 51.
    EXPECT_EQ(notes[4],
              "threads the library found: super thread UnityMain from frame 81; no thread's PMU counters read; "
              "key threads (from frame) Job.Worker 0 51");
}

}  // namespace
