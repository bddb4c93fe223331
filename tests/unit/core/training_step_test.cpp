/*
 * Plays frames one at a time through the fixture and checks how the core moves from preparation
 * through training to profiling, and how it copes with failed or instruction-less frames.
 * StartCore has to come first, because it builds the core, the feed and the peer; ToTraining then
 * spends the preparing frame and aligns the clocks. Peer state is mostly read and altered under
 * Locked between frames, while effects outside the core are checked in the emulated kernel's
 * records and the captured log. Timeline and InOrder reduce those records to text entries, so the
 * order of writes and VIP commands can be checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "training_fixture.h"

namespace {

using TrainingStepTest = TrainingCoreTest;

// What the kernel saw, in order: "W <path>=<value>" for writes and
// "VIP <tid> <prio>" for VIP commands.
std::vector<std::string> Timeline(const emu::EmulatedKernel& k)
{
    // The call list carries only a raw command number, so it is looked up in the decoded ioctl
    // records first. It stays 0 when no SetVipNode was seen, and the loop below then skips the
    // ioctls.
    unsigned long vipCmd = 0;
    for (const auto& r : k.Ioctls()) {
        if (r.name == "SetVipNode") {
            vipCmd = r.cmd;
        }
    }
    std::vector<std::string> out;
    for (const auto& c : k.Calls()) {
        if (c.call == emu::Sys::Write) {
            out.push_back("W " + c.path + "=" + std::string(c.data.begin(), c.data.end()));
        } else if (c.call == emu::Sys::Ioctl && vipCmd != 0 && static_cast<unsigned long>(c.target) == vipCmd &&
                   c.data.size() >= 8) {
            // The payload starts with the thread id and then the priority, four bytes each, which
            // is why shorter payloads are left out above.
            int32_t tid = 0;
            uint32_t prio = 0;
            std::memcpy(&tid, c.data.data(), 4);
            std::memcpy(&prio, c.data.data() + 4, 4);
            out.push_back("VIP " + std::to_string(tid) + " " + std::to_string(prio));
        }
    }
    return out;
}

// True when every entry of wanted appears in timeline, in that order.
::testing::AssertionResult InOrder(const std::vector<std::string>& timeline, const std::vector<std::string>& wanted)
{
    // A greedy scan suffices: other entries may lie between the wanted ones. A match is consumed
    // by the increment, so an entry wanted twice must occur twice.
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < timeline.size() && timeline[at] != w) {
            ++at;
        }
        if (at == timeline.size()) {
            return ::testing::AssertionFailure() << "missing or out of order: " << w;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Of the frames 1 to 302 three fail, which leaves 299 successes and the core still training. The
// next frame is the 300th success and must switch within that same call.
TEST_F(TrainingStepTest, ThreeHundredthSuccessfulFrameSetsUpTheSystemAndSwitchesToProfiling)
{
    StartCore();
    ToTraining();
    LogCapture log;
    int failed = 0;
    for (int frame = 1; frame <= 302; ++frame) {
        const bool fail = frame >= 100 && frame < 103;
        std::unique_ptr<UtilsCollector> saved;
        // With its utilisation collector moved out, the core cannot refresh its collectors and the
        // frame fails. The slot is refilled right after the frame, so the failure does not spread
        // to later ones.
        if (fail) {
            Locked([&] {
                saved = std::move(mTrain->UtilsCollectorSlot());
                return 0;
            });
        }
        const int ret = Play();
        if (fail) {
            Locked([&] {
                mTrain->UtilsCollectorSlot() = std::move(saved);
                return 0;
            });
            EXPECT_EQ(-1, ret) << frame;
            ++failed;
        } else {
            ASSERT_EQ(0, ret) << frame;
        }
        ASSERT_EQ(STATE_TRAINING, Locked([&] { return mTrain->State(); })) << frame;
    }
    EXPECT_EQ(3, failed);
    EXPECT_EQ(3u, log.Count("UpdateCollectors failed"));
    EXPECT_EQ(3u, log.Count("Get data return invalid, return. currDomain = 1, currTid = 3001"));
    // 302 played less 3 failed: a failed frame neither counts nor resets the count.
    EXPECT_EQ(299, Locked([&] { return mTrain->TrainingFrames(); }));
    EXPECT_TRUE(VipCommands(kPid).empty());

    // Dropping the earlier records means the commands and writes below belong to the switching
    // frame alone.
    K().ClearRecords();
    ASSERT_EQ(0, Play());
    EXPECT_EQ(STATE_PROFILING, Locked([&] { return mTrain->State(); }));
    EXPECT_EQ(kPeriodUs, Locked([&] { return mTrain->PeriodUs(); }));
    const std::vector<std::pair<int, int>> twice = {{kPid, 8}, {kPid, 8}};  // the step's own, then the set-up's
    EXPECT_EQ(twice, VipCommands(kPid));
    const std::string minUclamp = std::to_string(mTunable.GetIntParameter(E_IDX_CPUCTL_MIN_UCLAMP));
    // The repeated VIP entry encloses the uclamp write, so the check fails if both commands come
    // before it or both after it.
    EXPECT_TRUE(InOrder(Timeline(K()), {
                                           "VIP 3000 8",
                                           "W " + Platform::mCpuCtlUclampMin + "=" + minUclamp,
                                           "VIP 3000 8",
                                           "W /proc/sys/walt/vezerav_sync_freq=" +
                                               std::to_string(mTunable.GetIntParameter(E_IDX_TCORE_SYNC_FREQ)),
                                           "W /proc/sys/walt/sched_auto_penalty=0",  // no penalty scale: switched off
                                       }));

    // A pause re-prepares on the next frame and goes straight back to profiling.
    Locked([&] { return mImpl->Pause(); });
    ASSERT_EQ(STATE_PREPARE, Locked([&] { return mTrain->State(); }));
    ASSERT_EQ(0, Play());
    EXPECT_EQ(STATE_PROFILING, Locked([&] { return mTrain->State(); }));
    // The count is back at zero, yet the core is profiling: after a pause no second run of 300
    // frames is needed.
    EXPECT_EQ(0, Locked([&] { return mTrain->TrainingFrames(); }));
}

// 320 frames are more than the 300 that normally end training. In this mode successful frames are
// not counted, so the threshold is never approached.
TEST_F(TrainingStepTest, DumpOnlyTrainingNeverEnds)
{
    StartCore();
    ToTraining();
    Locked([&] {
        mTrain->DumpOnly() = true;
        return 0;
    });
    for (int frame = 1; frame <= 320; ++frame) {
        ASSERT_EQ(0, Play()) << frame;
    }
    EXPECT_EQ(STATE_TRAINING, Locked([&] { return mTrain->State(); }));
    EXPECT_EQ(0, Locked([&] { return mTrain->TrainingFrames(); }));
    EXPECT_TRUE(VipCommands(kPid).empty());
}

TEST_F(TrainingStepTest, PreparationPinsTheTrackedThreadAndOpensTheCounters)
{
    ScopedLogLevel debug(3);
    StartCore();
    // Cleared after the core is built, so the InitRenderPid command found below must come from the
    // preparing frame and not from construction.
    K().ClearRecords();
    LogCapture log;
    ASSERT_EQ(0, Play());
    EXPECT_TRUE(log.Has("### Prepare: lock tid -> domain: 3001 -> 1"));
    EXPECT_TRUE(log.Has("SuspendGovernor doesn't support Tunewise. 1 1"));  // the lock of domain 1
    // Domain 0 is the exception: memory latency is disabled for domains 1 and 2 only, although the
    // later summary line speaks of all domains.
    EXPECT_FALSE(log.Has("DisableMemLatency doesn't support Tunewise. 0"));
    EXPECT_TRUE(log.Has("DisableMemLatency doesn't support Tunewise. 1"));
    EXPECT_TRUE(log.Has("DisableMemLatency doesn't support Tunewise. 2"));
    EXPECT_TRUE(log.Has("Init GameSched DisableMemLat for all domains"));
    EXPECT_FALSE(log.Has("mCpuDomains or mPmuEvents or mMaxProfileCombinations size is 0, Use utils"));
    bool initRender = false;
    for (const auto& r : K().Ioctls()) {
        initRender = initRender || (r.name == "InitRenderPid" && r.fields.at("renderTid") == kRenderTid);
    }
    EXPECT_TRUE(initRender);
    // The collectors were refreshed once: the counters of the render thread are open.
    bool counted = false;
    for (const auto& e : K().PerfEvents()) {
        counted = counted || (e.open && e.tid == kRenderTid);
    }
    EXPECT_TRUE(counted);
    // The preparing frame itself does not count towards the 300.
    EXPECT_EQ(0, Locked([&] { return mTrain->TrainingFrames(); }));
}

TEST_F(TrainingStepTest, FailedPreparationIsRetriedOnTheNextFrame)
{
    StartCore();
    std::unique_ptr<UtilsCollector> saved = std::move(mTrain->UtilsCollectorSlot());
    LogCapture log;
    EXPECT_EQ(-1, Play());
    EXPECT_TRUE(log.Has("Update Collectors failed!"));
    // The state does not advance on failure, which is what makes the next frame run the
    // preparation again.
    EXPECT_EQ(STATE_INIT, Locked([&] { return mTrain->State(); }));
    Locked([&] {
        mTrain->UtilsCollectorSlot() = std::move(saved);
        return 0;
    });
    EXPECT_EQ(0, Play());
    EXPECT_EQ(STATE_TRAINING, Locked([&] { return mTrain->State(); }));
}

TEST_F(TrainingStepTest, PlatformWithoutPmuEventsSaysItUsesUtilisations)
{
    // One empty table is enough for the fallback; the ordinary set-up does not log this message,
    // as the preparation test checks.
    Platform::mPmuEvents.clear();
    StartCore();
    LogCapture log;
    ASSERT_EQ(0, Play());
    EXPECT_TRUE(log.Has("mCpuDomains or mPmuEvents or mMaxProfileCombinations size is 0, Use utils"));
    // 40 frames go past the 30 after which a counted thread without instructions would fail, so
    // this also shows that the check is off when there are no counters.
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_EQ(0, Play(emu::FrameActivity{})) << frame;  // no counter to watch
    }
    EXPECT_EQ(0, Locked([&] { return mTrain->PmuCount(); }));
}

TEST_F(TrainingStepTest, ThirtiethFrameWithoutInstructionsFailsOnTheRenderThread)
{
    StartCore();
    ToTraining();
    LogCapture log;
    // The same 4 ms on CPU 4 as Busy(), but with an instruction count of zero.
    emu::FrameActivity idle = emu::FrameFeed::RenderOnly(kRenderTid, 4, 4000000, 0, 400, 0);
    for (int frame = 1; frame <= 60; ++frame) {
        // Only frames 30 and 60 fail: the failure restarts the run of empty frames, otherwise
        // frame 31 would fail as well.
        EXPECT_EQ(frame % 30 == 0 ? -1 : 0, Play(idle)) << frame;
    }
    EXPECT_EQ(2u, log.Count("Instruction get 0 on thread[3001], cpu domain[1]"));
    // 60 played less the 2 that failed; the other empty frames still count as training.
    EXPECT_EQ(58, Locked([&] { return mTrain->TrainingFrames(); }));
    // One frame with instructions starts the count again.
    ASSERT_EQ(0, Play());
    for (int frame = 1; frame <= 29; ++frame) {
        EXPECT_EQ(0, Play(idle)) << frame;
    }
}

// Thirty empty frames on a helper are not an error as they are on the render thread: the frame
// succeeds and tracking moves back.
TEST_F(TrainingStepTest, HelperThreadTrackingFallsBackToTheRenderThread)
{
    StartCore();
    ToTraining();
    // The detector's snapshot lists the helper, so its utilisation can be read.
    auto trackWorker = [&] {
        Locked([&] {
            IoctlDevice::RenderHt& ht = mTrain->RenderHt();
            ht.utils[0].tid = kWorkerTid;
            ht.utils[0].util = 300;
            mTrain->TrackedTid() = kWorkerTid;
            return 0;
        });
    };
    trackWorker();
    LogCapture log;
    emu::FrameActivity idle = emu::FrameFeed::RenderOnly(kRenderTid, 4, 4000000, 0, 400, 0);
    for (int frame = 1; frame <= 30; ++frame) {
        ASSERT_EQ(0, Play(idle)) << frame;
        // The helper stays tracked for frames 1 to 29 and is given up within frame 30, not on the
        // one after.
        ASSERT_EQ(frame < 30 ? kWorkerTid : kRenderTid, Locked([&] { return mTrain->TrackedTid(); })) << frame;
    }
    EXPECT_EQ(1u, log.Count("Change back tracked thread[3002] to render thread"));

    // A collector that cannot sample the helper sends tracking back at once.
    trackWorker();
    // Only the snapshot is emptied; the tracked id still names the helper, so its utilisation can
    // no longer be found. One frame is far short of thirty, so the fallback cannot come from the
    // empty-frame count.
    Locked([&] {
        mTrain->RenderHt() = IoctlDevice::RenderHt{};
        return 0;
    });
    log.Clear();
    ASSERT_EQ(0, Play());
    EXPECT_EQ(kRenderTid, Locked([&] { return mTrain->TrackedTid(); }));
    EXPECT_EQ(1u, log.Count("UpdateCollectors Change back tracked thread[3002] to render thread"));
}

}  // namespace
