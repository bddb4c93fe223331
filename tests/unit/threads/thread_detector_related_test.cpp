// Related (RT) key threads: windows of 10 snapshots, updates every 5 windows,
// the key-thread limit, time to live and the per-frame sequence.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "thread_detector_test_fixture.h"

namespace {

using threads_test::DetectorFixture;
using threads_test::kRender;

// Differs from kRender (100). The constructor adds it without a load, so the tests that need it
// busy give it a script.
constexpr int kWorker = 201;

// The third field marks the thread as related. Without it the thread stays out of the related
// snapshot however busy it is.
emu::ThreadLoad Related(uint64_t util, uint32_t wakeCnt = 5)
{
    return {util, wakeCnt, true};
}

// The thread still exists but is missing from the snapshot, which is how the tests make windows
// sparse and let the time to live run down.
emu::ThreadLoad Absent()
{
    return {};
}

// Position of a frame (1-based) within its window of 10 snapshots, 0 to 9.
int InWindow(int frame)
{
    // Frames 1 to 10 give 0 to 9 and frame 11 gives 0 again, so InWindow(f) < 6 picks the first
    // six snapshots of each window.
    return (frame - 1) % 10;
}

// Window number of a frame (1-based).
int Window(int frame)
{
    // Frame 10 is in window 1, frame 11 in window 2 and frame 50 in window 5, the last of the
    // first update period.
    return (frame - 1) / 10 + 1;
}

class RelatedKeyThreadTest : public DetectorFixture {
protected:
    RelatedKeyThreadTest()
    {
        // The render thread needs no related flag, as it is entry 0 of the snapshot anyway.
        mGame.Set(kRender, {300, 10, false});
        mGame.Add(kWorker, "Logic");
    }
    // The script sees frames counted from now, starting at 1.
    void Script(int tid, std::function<emu::ThreadLoad(int)> s)
    {
        // Taken once and captured by value: with 50 frames already run, game frame 51 reaches the
        // script as 1. This keeps scripts in step with the detector's windows when a test loops
        // over cases.
        int base = mGame.Frame();
        mGame.SetScript(tid, [base, s](int frame) { return s(frame - base); });
    }
    // One frame whose related-thread snapshot holds no threads.
    void EmptyRtFrame()
    {
        // The order matters: Advance brings in the new frame's threads, so the list has to be
        // emptied after it and before the detector reads it.
        mGame.Advance();
        K().WithModel([](emu::PerfCtlModel& m) { m.relatedThreads[kRender].clear(); });
        mDetector->UpdateRelatedThread();
        mDetector->UpdateHighestRelatedThread(0);
        mTrackTid = 0;
        mDetector->Observe(16000, 0, mTrackTid);
    }
};

// ---- Promotion at the end of five windows ----

struct PromotionCase {
    const char* name;
    std::function<emu::ThreadLoad(int)> load;
    bool promoted;
};

// A window counts as busy with at least 6 of 10 snapshots and an average above 20, and all five
// must be busy. The average covers only the snapshots that hold the thread: six at 30 would be 18
// over the whole window, yet that case is promoted. Five at 60 average 30 over the window and
// still fail on the count.
TEST_F(RelatedKeyThreadTest, ABusyThreadIsPromotedAtTheEndOfTheFifthWindowWithVipTwo)
{
    const PromotionCase cases[] = {
        {"busy in every snapshot", [](int) { return Related(30); }, true},
        {"six of ten snapshots", [](int f) { return InWindow(f) < 6 ? Related(30) : Absent(); }, true},
        {"five of ten snapshots", [](int f) { return InWindow(f) < 5 ? Related(60) : Absent(); }, false},
        {"average at the utilisation threshold", [](int) { return Related(20); }, false},
        {"average just above it", [](int f) { return Related(f % 2 == 0 ? 21 : 22); }, true},
        {"busy in four windows only", [](int f) { return Window(f) <= 4 ? Related(30) : Absent(); }, false},
        {"quiet in the first window", [](int f) { return Window(f) >= 2 ? Related(30) : Absent(); }, false},
    };
    for (const PromotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset comes first because it takes VIP away from the previous case's key threads.
        // Otherwise a worker left at VIP 2 would break the expected 0 of a later case.
        mDetector->Reset();
        mManager.CommonReset();
        mDetector = std::make_unique<ThreadDetectorRelatedCheck>(kRender, T(), mDevice.Dc(), mManager);
        // Set after the new detector exists and before its first frame, so script frame 1 is also
        // its first snapshot.
        Script(kWorker, c.load);

        // One snapshot short of 5 x 10. Not even the render thread is listed before the first
        // update.
        Frames(49);
        EXPECT_FALSE(IsKey(kWorker));
        EXPECT_FALSE(IsKey(kRender));
        Frame();
        EXPECT_EQ(IsKey(kWorker), c.promoted);
        EXPECT_EQ(mDevice.Vip(kWorker), c.promoted ? 2 : 0);
        // The render thread is counted too, hence 2 with the worker promoted and 1 without.
        EXPECT_EQ(mDetector->GetKeyThreadNum(), c.promoted ? 2 : 1);
        EXPECT_EQ(mDetector->GetRelatedKeyThreadNum(), mDetector->GetKeyThreadNum());
    }
}

TEST_F(RelatedKeyThreadTest, TheRenderThreadIsAKeyThreadWithoutVipFromTheDetectorAndNeverExpires)
{
    Script(kWorker, [](int) { return Absent(); });
    Frames(50);
    ASSERT_TRUE(IsKey(kRender));
    EXPECT_EQ(mDevice.Vip(kRender), 0);
    mGame.Set(kRender, {0, 0, false});  // still entry 0 of every snapshot, but idle
    // Longer than the 300 frames of a time to live and eight update periods, so both ways of
    // losing key status had their chance.
    Frames(400);
    EXPECT_TRUE(IsKey(kRender));
}

TEST_F(RelatedKeyThreadTest, PromotionIsLoggedAndWithoutVipSupportOnlyListed)
{
    LogCapture log;
    ScopedLogLevel info(2);
    // Only the VIP call depends on this switch. The thread still enters the key list, while the
    // manager's list stays empty.
    T().SetParameter(E_IDX_SUPPORT_VIP_THREAD, 0);
    Script(kWorker, [](int) { return Related(100); });
    Frames(50);
    EXPECT_TRUE(IsKey(kWorker));
    EXPECT_TRUE(log.Has("RT New KeyThread [201]"));
    EXPECT_FALSE(log.Has("RT New KeyThread [100]"));
    EXPECT_EQ(mDevice.Vip(kWorker), 0);
    EXPECT_TRUE(mManager.GetVipThreads().empty());
}

// Windows count snapshots with content, not frames: 45 + 4 = 49 leaves the worker unpromoted
// although 149 frames have passed, and the next one completes the fifth window.
TEST_F(RelatedKeyThreadTest, AnEmptySnapshotDoesNotCountTowardTheWindow)
{
    Script(kWorker, [](int) { return Related(30); });
    Frames(45);
    for (int i = 0; i < 100; ++i) {
        EmptyRtFrame();
    }
    Frames(4);
    EXPECT_FALSE(IsKey(kWorker));
    Frame();
    EXPECT_TRUE(IsKey(kWorker));
}

TEST_F(RelatedKeyThreadTest, AFailedSnapshotRequestLeavesAnEmptySnapshot)
{
    Script(kWorker, [](int) { return Related(30); });
    Frame();
    ASSERT_EQ(mDetector->GetRenderRt().utils[1].tid, kWorker);
    // Fails just the next ioctl, whatever its command, so the request below is the one hit.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", emu::Fault::kAny});
    // The old snapshot must not survive a failure, or the detector would count the previous
    // frame's threads twice.
    EXPECT_FALSE(mDetector->UpdateRelatedThread());
    EXPECT_EQ(mDetector->GetRenderRt().renderPid, 0);
    EXPECT_EQ(mDetector->GetRenderRt().threadNum, 0);
    EXPECT_EQ(mDetector->GetMostRelatedThread(), 0);
}

// ---- Demotion: quiet update periods and time to live ----

struct DemotionCase {
    const char* name;
    std::function<emu::ThreadLoad(int)> afterPromotion;  // frame counted from the promotion
    // Expected state after 150 frames, which is three update periods of 50.
    bool keptAfterThreePeriods;
};

// Demotion needs three quiet periods in a row here. Three quiet windows out of five do not make a
// period quiet, nor do windows with 5 of 10 snapshots. The quiet script still shows the thread
// three times per window, which renews its time to live, so the removal comes from the period
// count.
TEST_F(RelatedKeyThreadTest, AKeyThreadQuietForTheReservedNumberOfPeriodsIsDemoted)
{
    // Quiet: fewer than 4 of 10 snapshots; busy: at least 6.
    auto quiet = [](int f) { return InWindow(f) < 3 ? Related(30) : Absent(); };
    auto busy = [](int) { return Related(30); };
    const DemotionCase cases[] = {
        {"quiet in every window", quiet, false},
        {"quiet in three windows a period", [quiet, busy](int f) { return Window(f) % 5 < 3 ? quiet(f) : busy(f); },
         true},
        {"neither quiet nor busy", [](int f) { return InWindow(f) < 5 ? Related(30) : Absent(); }, true},
        {"a busy period between quiet ones",
         [quiet, busy](int f) { return (f > 50 && f <= 100) ? busy(f) : quiet(f); }, true},
    };
    T().SetParameter(E_IDX_KEY_RESERVED_NUM, 3);
    for (const DemotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScopedLogLevel debug(3);
        mDetector->Reset();
        mManager.CommonReset();
        mDetector = std::make_unique<ThreadDetectorRelatedCheck>(kRender, T(), mDevice.Dc(), mManager);
        int promotedAt = 50;
        // The case is copied into the script, and f - 50 restarts at 1 after the promotion so that
        // its windows line up with the detector's.
        Script(kWorker, [c, busy, promotedAt](int f) { return f <= promotedAt ? busy(f) : c.afterPromotion(f - promotedAt); });
        Frames(promotedAt);
        ASSERT_TRUE(IsKey(kWorker));

        // One frame short of the third period's end; the decision falls on the next frame.
        Frames(149);
        EXPECT_TRUE(IsKey(kWorker));
        Frame();
        EXPECT_EQ(IsKey(kWorker), c.keptAfterThreePeriods);
        EXPECT_EQ(mDevice.Vip(kWorker), c.keptAfterThreePeriods ? 2 : 0);
        EXPECT_EQ(log.Has("Remove key thread[201] and reset cpu mask"), !c.keptAfterThreePeriods);
    }
}

TEST_F(RelatedKeyThreadTest, AKeyThreadUnseenForItsTimeToLiveIsDropped)
{
    LogCapture log;
    ScopedLogLevel info(2);
    Script(kWorker, [](int f) { return f <= 50 ? Related(30) : Absent(); });
    mGame.Add(202, "Worker", Related(30));  // seen in every snapshot: never too old
    Frames(50);
    ASSERT_TRUE(IsKey(kWorker));
    // Set to 300 in the last frame it was seen, one less after every frame.
    EXPECT_EQ(mDetector->GetKeyThreads().at(kWorker).ttl, 299);
    // 299 - 299 = 0, and a thread at 0 is still listed. It goes one frame later.
    Frames(299);
    EXPECT_TRUE(IsKey(kWorker));
    EXPECT_EQ(mDetector->GetKeyThreads().at(kWorker).ttl, 0);
    Frame();
    EXPECT_FALSE(IsKey(kWorker));
    EXPECT_TRUE(log.Has("Tid[201] is too old, remove from list"));
    EXPECT_EQ(mDevice.Vip(kWorker), 0);
    EXPECT_TRUE(IsKey(202));
    EXPECT_EQ(mDetector->GetKeyThreads().at(202).ttl, 299);
}

TEST_F(RelatedKeyThreadTest, AKeyThreadThatExitedIsDroppedWhenItsVipCannotBeRenewed)
{
    LogCapture log;
    ScopedLogLevel info(2);
    Script(kWorker, [](int) { return Related(30); });
    Frames(50);
    ASSERT_TRUE(IsKey(kWorker));
    // A pause empties the manager's list, so the next frame applies VIP again.
    mManager.CommonReset();
    mGame.Remove(kWorker);
    Frame();
    EXPECT_FALSE(IsKey(kWorker));
    EXPECT_TRUE(log.Has("Tid[201] is not exit, remove from list"));
}

// ---- The key-thread limit ----

TEST_F(RelatedKeyThreadTest, PromotionBeyondTheLimitDropsTheLightestKeyThreadLowestIdFirst)
{
    // The render thread and four busy workers make five candidates, so exactly one has to go.
    T().SetParameter(E_IDX_MAX_RT_NUM, 4);
    // 202 and 203 tie for the lightest; 201 is too busy to be dropped.
    const std::vector<std::pair<int, uint64_t>> workers = {{202, 50}, {203, 50}, {204, 300}};
    Script(kWorker, [](int) { return Related(1024); });
    for (const auto& w : workers) {
        mGame.Add(w.first, "Worker");
        // A copy for the lambda to capture, since the script runs long after this iteration has
        // ended.
        uint64_t util = w.second;
        Script(w.first, [util](int) { return Related(util); });
    }
    Frames(50);

    std::vector<int> keys;
    for (const auto& k : mDetector->GetKeyThreads()) {
        keys.push_back(k.first);
    }
    // Relies on the key list iterating in ascending thread id.
    EXPECT_EQ(keys, std::vector<int>({kRender, 201, 203, 204}));
    EXPECT_EQ(mDevice.Vip(202), 0);
    EXPECT_EQ(mDevice.Vip(203), 2);
    EXPECT_EQ(mDevice.Vip(204), 2);
}

// The limit includes the render thread. From four keys, 202 (load 40) goes first and 201 (load
// 100) next, leaving the render thread and 203.
TEST_F(RelatedKeyThreadTest, ALowerLimitTrimsTheLightestKeyThreadOnTheNextFrame)
{
    for (int tid : {202, 203}) {
        mGame.Add(tid, "Worker");
    }
    Script(kWorker, [](int) { return Related(100); });
    Script(202, [](int) { return Related(40); });
    Script(203, [](int) { return Related(200); });
    Frames(50);
    ASSERT_EQ(mDetector->GetKeyThreadNum(), 4);

    T().SetParameter(E_IDX_MAX_RT_NUM, 2);
    Frame();
    EXPECT_FALSE(IsKey(202));
    EXPECT_EQ(mDetector->GetKeyThreadNum(), 3);  // one per frame
    Frame();
    EXPECT_FALSE(IsKey(kWorker));
    EXPECT_EQ(mDetector->GetKeyThreadNum(), 2);
}

// ---- The rest of the per-frame sequence ----

TEST_F(RelatedKeyThreadTest, TheMostRelatedThreadIsTheFirstAfterTheRenderThread)
{
    // Wake-ups decide the order, not load: 203 with 40 comes before the worker with 20, although
    // the worker's load is three times as high.
    mGame.Add(202, "Worker", Related(10, 2));
    mGame.Add(203, "Audio", Related(10, 40));
    Script(kWorker, [](int) { return Related(30, 20); });
    Frame();
    EXPECT_EQ(mDetector->GetRenderRt().utils[0].tid, kRender);
    EXPECT_EQ(mDetector->GetMostRelatedThread(), 203);
    EXPECT_EQ(mDetector->GetRenderRt().threadNum, 4);
}

TEST_F(RelatedKeyThreadTest, EarlyDetectionFollowsTheSwitchAndIsSwitchedOffByReset)
{
    Frame();
    EXPECT_TRUE(mDevice.Ioctls("SetRtgEdParams").empty());

    T().SetParameter(E_IDX_USE_RTG, 1);
    // Three frames but one command: it is sent when the state changes, not per frame.
    Frames(3);
    auto sent = mDevice.Ioctls("SetRtgEdParams");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields["enable"], 1);
    EXPECT_EQ(sent[0].fields["groupId"], 4);

    mDetector->Reset();
    sent = mDevice.Ioctls("SetRtgEdParams");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].fields["enable"], 0);

    // On again with the next frame; switching the feature off takes it back at once.
    Frame();
    T().SetParameter(E_IDX_USE_RTG, 0);
    Frame();
    sent = mDevice.Ioctls("SetRtgEdParams");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].fields["enable"], 1);
    EXPECT_EQ(sent[3].fields["enable"], 0);
    mDetector->Reset();
    // Already off, so this reset sends nothing.
    EXPECT_EQ(mDevice.Ioctls("SetRtgEdParams").size(), 4u);
}

TEST_F(RelatedKeyThreadTest, WithoutRelatedGroupsEarlyDetectionStaysOff)
{
    // Has to precede Init of a new controller, because the fixture's own was initialised with the
    // capabilities present.
    K().WithModel([](emu::PerfCtlModel& m) { m.capabilities = 0; });
    DeviceController plain(Platform::Instance(), T(), {});
    plain.Init();
    ASSERT_EQ(plain.InitRenderPid(kRender), 0);
    ThreadManager manager(Platform::Instance(), T(), plain);
    ThreadDetectorRelatedCheck detector(kRender, T(), plain, manager);
    T().SetParameter(E_IDX_USE_RTG, 1);
    int track = 0;
    detector.Observe(16000, 0, track);
    detector.Reset();
    EXPECT_TRUE(mDevice.Ioctls("SetRtgEdParams").empty());
}

TEST_F(RelatedKeyThreadTest, AUtilisationCapGoesToTheBusiestThreadOtherThanTheRenderThread)
{
    T().SetParameter(E_IDX_MAX_UTIL, 512);
    // With the render thread busiest at 900, nobody is capped, not even the worker in second
    // place.
    mGame.Set(kRender, {900, 10, false});
    Script(kWorker, [](int) { return Related(400); });
    Frame();
    EXPECT_TRUE(K().DeviceState().yieldUtil.empty());

    mGame.Set(kRender, {300, 10, false});
    Frame();
    EXPECT_EQ(K().DeviceState().yieldUtil, (std::map<int, uint32_t>{{kWorker, 512}}));

    // At the full value nothing more is capped; the reset lifts the caps given.
    T().SetParameter(E_IDX_MAX_UTIL, 1024);
    // Drops the recorded commands but not the device state, so the cap of 512 can still be read
    // below.
    K().ClearRecords();
    Frame();
    EXPECT_TRUE(mDevice.Ioctls("SetYieldThreadUtil").empty());
    EXPECT_EQ(K().DeviceState().yieldUtil.at(kWorker), 512u);
    mDetector->Reset();
    EXPECT_EQ(K().DeviceState().yieldUtil.at(kWorker), 1024u);
    for (const std::string& change : K().DeviceChanges()) {
        EXPECT_EQ(change.find("capped"), std::string::npos) << change;
    }
}

TEST_F(RelatedKeyThreadTest, ObserveClearsTheHighestThreadSnapshotAfterUse)
{
    Script(kWorker, [](int) { return Related(400); });
    // The steps of Frame() by hand, to look at the snapshot before Observe clears it.
    mGame.Advance();
    mDetector->UpdateRelatedThread();
    ASSERT_TRUE(mDetector->UpdateHighestRelatedThread(0));
    EXPECT_EQ(mDetector->GetRenderHt().utils[0].tid, kWorker);
    int track = 0;
    mDetector->Observe(16000, 0, track);
    EXPECT_EQ(mDetector->GetRenderHt().renderPid, 0);
    EXPECT_EQ(mDetector->GetRenderHt().utils[0].tid, 0);
}

TEST_F(RelatedKeyThreadTest, ResetForgetsTheWindowsAndRemovesEveryKeyThreadsVip)
{
    Script(kWorker, [](int) { return Related(30); });
    Frames(50);
    ASSERT_TRUE(IsKey(kWorker));
    // Had these 45 snapshots survived the reset, the next update would come after 5 frames instead
    // of 50.
    Frames(45);
    mDetector->Reset();
    EXPECT_EQ(mDetector->GetKeyThreadNum(), 0);
    EXPECT_EQ(mDevice.Vip(kWorker), 0);
    EXPECT_EQ(mDetector->GetRenderRt().threadNum, 0);
    // The windows start again: a new promotion needs 50 more snapshots.
    Frames(49);
    EXPECT_FALSE(IsKey(kWorker));
    Frame();
    EXPECT_TRUE(IsKey(kWorker));
}

}  // namespace
