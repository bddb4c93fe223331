// Highest-thread (HT) key threads in boosted frames, the averages of the last
// snapshots, wake-up relations and the super thread.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "thread_detector_test_fixture.h"

namespace {

using threads_test::DetectorFixture;
using threads_test::kRender;
using threads_test::kTasksFile;

// The wake-related worker in most cases below; whether it counts as a candidate depends on the
// load it is given, not on its id or name.
constexpr int kLogic = 201;

// The third field marks the thread as wake-related, which puts it in the related-thread snapshot
// and lets it gather a wake-up relation.
emu::ThreadLoad Related(uint64_t util, uint32_t wakeCnt = 20)
{
    return {util, wakeCnt, true};
}

// Load without wake-ups or a relation: the thread can rank among the highest threads, but cannot
// become the super thread. A load of 0 keeps it out of the snapshot, which the tests use to make a
// thread disappear without removing it.
emu::ThreadLoad Busy(uint64_t util)
{
    return {util, 0, false};
}

// Shared base of the HT and super-thread tests. The render thread's load of 400 per frame is the
// yardstick behind the numbers in the cases: 520 is 130 % of it and 320 is 80 %.
class HighestSuperTest : public DetectorFixture {
protected:
    HighestSuperTest() { mGame.Set(kRender, {400, 10, false}); }

    // The script sees frames counted from now, starting at 1.
    void Script(int tid, std::function<emu::ThreadLoad(int)> s)
    {
        // The base is taken when the script is set, so the same script can be used again in a
        // later case although the game's frame counter keeps running.
        int base = mGame.Frame();
        mGame.SetScript(tid, [base, s](int frame) { return s(frame - base); });
    }
    void AddThread(int tid, const emu::ThreadLoad& load) { mGame.Add(tid, "Worker", load); }
    // A new detector for the next case; the old one gives back what it placed.
    void FreshDetector()
    {
        // The order matters: the old detector must release its super thread and the manager its
        // lists before the object is replaced. A new object is needed because ResetSuper leaves
        // the window count as it is, which would shift the detection frame of the next case.
        mDetector->ResetSuper();
        mManager.CommonReset();
        mDetector = std::make_unique<ThreadDetectorRelatedCheck>(kRender, T(), mDevice.Dc(), mManager);
    }
    std::vector<int> HtKeys() const
    {
        // Gives the ids in the container's own order; the expected vectors are written in
        // ascending id. The render thread is in the snapshots too but is not expected in these
        // lists.
        std::vector<int> out;
        for (const auto& k : mDetector->GetHtKeyThreads()) {
            out.push_back(k.first);
        }
        return out;
    }
};

// ---- HT key threads ----

class HighestThreadTest : public HighestSuperTest {
protected:
    // Without this a busy related thread could become the super thread and hold VIP 5, hiding the
    // VIP 2 that these tests check.
    HighestThreadTest() { T().SetParameter(E_IDX_TRACK_RENDER, 1); }
};

TEST_F(HighestThreadTest, OnlyFramesWithTwoToNineteenBoostsCountButEveryFrameFeedsTheAverages)
{
    // Both ends of the range are tested from each side: 1 and 2 at the bottom, 19 and 20 at the
    // top.
    const struct {
        int boosts;
        bool counted;
    } cases[] = {{0, false}, {1, false}, {2, true}, {19, true}, {20, false}};
    AddThread(301, Busy(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boosts);
        mDetector->Reset();
        // The HT window is ten counted frames, so nothing may be promoted after nine and the
        // decision falls in the tenth.
        Frames(9, c.boosts);
        EXPECT_TRUE(HtKeys().empty());
        Frame(c.boosts);
        EXPECT_EQ(HtKeys(), c.counted ? std::vector<int>({301}) : std::vector<int>());
        EXPECT_EQ(mDevice.Vip(301), c.counted ? 2 : 0);
        ASSERT_EQ(mDetector->GetAvgHighestThreads().count(301), 1u);
        EXPECT_EQ(mDetector->GetAvgHighestThreads().at(301).count, 10);
        // The util held here is a sum, not a mean: 10 snapshots of 400 make 4000, also when no
        // frame counted for the HT window.
        EXPECT_EQ(mDetector->GetAvgHighestThreads().at(kRender).util, 4000);
    }
}

TEST_F(HighestThreadTest, ABusyRelatedThreadAtTheTopVoidsTheFrame)
{
    // With the render thread at 400 the limit is inclusive: 800 still counts, 801 voids each of
    // the ten frames, so no window is completed.
    const struct {
        uint64_t topUtil;
        bool counted;
    } cases[] = {{801, false}, {800, true}};
    mGame.Add(kLogic, "Logic");
    AddThread(301, Busy(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topUtil);
        mDetector->Reset();
        mGame.Set(kLogic, Related(c.topUtil));
        Frames(10, 5);
        // Looks at 301 alone, since the related thread may qualify as an HT key thread itself in
        // the counted case.
        EXPECT_EQ(mDetector->GetHtKeyThreads().count(301), c.counted ? 1u : 0u);
    }
}

TEST_F(HighestThreadTest, AWindowWithoutARepeatedThreadKeepsTheHtKeyThreads)
{
    AddThread(301, Busy(100));
    Frames(10, 5);
    ASSERT_EQ(HtKeys(), std::vector<int>({301}));

    // Next window: 301 is gone and ten others are seen once each.
    mGame.Set(301, Busy(0));
    // Thread 310 + i has load only in frame i + 1, so each of the ten is seen exactly once in the
    // window and none repeats.
    for (int i = 0; i < 10; ++i) {
        int tid = 310 + i;
        AddThread(tid, Busy(0));
        Script(tid, [i](int f) { return Busy(f == i + 1 ? 200 : 0); });
    }
    Frames(10, 5);
    EXPECT_EQ(HtKeys(), std::vector<int>({301}));
    EXPECT_EQ(mDevice.Vip(301), 2);
}

TEST_F(HighestThreadTest, TheMostFrequentThenBusiestReplaceThePreviousHtKeyThreads)
{
    T().SetParameter(E_IDX_MAX_HT_NUM, 5);
    AddThread(401, Busy(500));
    AddThread(402, Busy(300));
    Frames(10, 5);
    ASSERT_EQ(HtKeys(), std::vector<int>({401, 402}));

    // Seven over the threshold: 401 busiest but seen least, 402 seen always but lightest.
    Script(401, [](int f) { return Busy(f <= 4 ? 900 : 0); });
    mGame.Set(402, Busy(100));
    // These five carry 110 to 150 per frame, 1100 to 1500 over the window. Thread 402 is seen just
    // as often but sums to 1000, and 401 sums to 3600 in only 4 frames. Five places go by count
    // first, so 401 loses despite its load, and then by sum, so 402 loses.
    for (int tid = 403; tid <= 407; ++tid) {
        AddThread(tid, Busy(100 + 10 * static_cast<uint64_t>(tid - 402)));
    }
    Frames(10, 5);
    EXPECT_EQ(HtKeys(), std::vector<int>({403, 404, 405, 406, 407}));
    // Threads pushed out of the set must give their VIP back, otherwise the kernel would go on
    // favouring them.
    EXPECT_EQ(mDevice.Vip(401), 0);
    EXPECT_EQ(mDevice.Vip(402), 0);
    EXPECT_EQ(mDevice.Vip(403), 2);
    EXPECT_EQ(mDetector->GetHtKeyThreads().at(407).count, 10);
    EXPECT_EQ(mDetector->GetHtKeyThreads().at(407).util, 1500);
}

TEST_F(HighestThreadTest, AThreadThatExitedBeforeItsPromotionIsDropped)
{
    LogCapture log;
    ScopedLogLevel info(2);
    AddThread(301, Busy(100));
    AddThread(302, Busy(100));
    Frames(9, 5);
    // Nine sightings are enough for 301 to be chosen when the window closes, so its existence has
    // to be checked at the promotion itself, after the choice.
    mGame.Remove(301);
    Frame(5);
    EXPECT_EQ(HtKeys(), std::vector<int>({302}));
    EXPECT_TRUE(log.Has("HT New KeyThread [301]"));
    EXPECT_TRUE(log.Has("Tid[301] is not exit, remove from list"));
    EXPECT_EQ(mManager.GetVipThreads(), std::vector<int>({302}));
}

TEST_F(HighestThreadTest, EqualThreadsArePromotedInAscendingThreadId)
{
    T().SetParameter(E_IDX_MAX_HT_NUM, 2);
    // Added out of order on purpose: with equal count and load, the id decides who gets the two
    // places, not the order of arrival.
    for (int tid : {503, 501, 502}) {
        AddThread(tid, Busy(100));
    }
    Frames(10, 5);
    EXPECT_EQ(HtKeys(), std::vector<int>({501, 502}));
}

TEST_F(HighestThreadTest, ThreadsBelowTheUtilisationThresholdOrRtKeyThreadsAreNotCounted)
{
    mGame.Add(kLogic, "Logic", Related(100));
    AddThread(301, Busy(59));
    AddThread(302, Busy(60));
    // Fifty frames without boosts make the related thread an RT key thread while leaving the HT
    // window empty. Its load of 100 would otherwise qualify it in the ten boosted frames that
    // follow.
    Frames(50);
    ASSERT_TRUE(IsKey(kLogic));
    Frames(10, 5);
    EXPECT_EQ(HtKeys(), std::vector<int>({302}));
}

TEST_F(HighestThreadTest, AnHtKeyThreadPromotedToRtKeyThreadLeavesTheHtKeyThreads)
{
    mGame.Add(kLogic, "Logic", Related(100));
    Frames(10, 5);
    ASSERT_EQ(HtKeys(), std::vector<int>({kLogic}));
    // The RT promotion comes in frame 50, 10 + 40. The thread moves from one set to the other and
    // must keep VIP 2 on the way.
    Frames(40, 5);
    EXPECT_TRUE(IsKey(kLogic));
    EXPECT_FALSE(IsHtKey(kLogic));
    EXPECT_EQ(mDevice.Vip(kLogic), 2);
}

TEST_F(HighestThreadTest, AveragesHoldTheLastTenSnapshotsAndSkipAFailedRequest)
{
    AddThread(301, Busy(100));
    Script(301, [](int f) { return Busy(f <= 3 ? 100 : 0); });
    // After 12 frames the last ten are frames 3 to 12, and 301 had load only in the first of
    // these. One more frame pushes that out, and the entry goes with it.
    Frames(12);
    EXPECT_EQ(mDetector->GetAvgHighestThreads().at(kRender).count, 10);
    EXPECT_EQ(mDetector->GetAvgHighestThreads().at(301).count, 1);
    Frame();
    EXPECT_EQ(mDetector->GetAvgHighestThreads().count(301), 0u);

    // The new load makes a wrongly counted snapshot visible: replacing one 400 by 500 would turn
    // the sum into 4100.
    mGame.Set(kRender, {500, 10, false});
    mGame.Advance();
    mDetector->UpdateRelatedThread();
    // The steps of a frame are run by hand so that the fault is set after the related-thread
    // request and hits the highest-thread request.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", emu::Fault::kAny});
    EXPECT_FALSE(mDetector->UpdateHighestRelatedThread(5));
    EXPECT_EQ(mDetector->GetRenderHt().renderPid, 0);
    EXPECT_EQ(mDetector->GetAvgHighestThreads().at(kRender).util, 4000);
}

// ---- Wake-up relations ----

TEST_F(HighestSuperTest, WakeUpRelationsArePrunedEveryFiveHundredFrames)
{
    mGame.Add(203, "Seen9");
    mGame.Add(204, "Seen10");
    // One sighting apart, around the limit: a count of 9 is removed at the pruning in frame 500, a
    // count of 10 survives but starts again from 0.
    Script(203, [](int f) { return f <= 9 ? Related(10) : emu::ThreadLoad(); });
    Script(204, [](int f) { return f <= 10 ? Related(10) : emu::ThreadLoad(); });
    Frames(499);
    EXPECT_EQ(mDetector->GetWakeUpRelations().at(203), 9);
    EXPECT_EQ(mDetector->GetWakeUpRelations().at(204), 10);
    EXPECT_EQ(mDetector->GetWakeUpRelations().count(kRender), 0u);
    Frame();
    EXPECT_EQ(mDetector->GetWakeUpRelations().count(203), 0u);
    ASSERT_EQ(mDetector->GetWakeUpRelations().count(204), 1u);
    EXPECT_EQ(mDetector->GetWakeUpRelations().at(204), 0);
    // Thread 204 was not seen again, so its count is still 0 at the next pruning and it is removed
    // too.
    Frames(500);
    EXPECT_TRUE(mDetector->GetWakeUpRelations().empty());
}

// ---- The super thread ----

TEST_F(HighestSuperTest, AWakeRelatedThreadOverTheUpThresholdBecomesTheSuperThread)
{
    // Render 400 per frame: 130 % is 520.
    const struct {
        const char* name;
        emu::ThreadLoad load;
        // Frames until the change of tracking, 0 when none comes within the 100 frames.
        int detectedAt;
    } cases[] = {
        {"at the up threshold", Related(520), 7},
        {"just below it", Related(519), 0},
        {"much busier but not wake-related", Busy(1000), 0},
    };
    mGame.Add(kLogic, "Logic");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDetector();
        mGame.Set(kLogic, c.load);
        EXPECT_EQ(FramesUntilChange(100), c.detectedAt);
        if (c.detectedAt != 0) {
            EXPECT_EQ(mTrackTid, kLogic);
            EXPECT_EQ(mDetector->GetSuperTid(), kLogic);
            EXPECT_EQ(mDevice.Vip(kLogic), 5);
            EXPECT_EQ(mDetector->GetSuperFrameCount(), 0);  // the window starts again
        } else {
            EXPECT_EQ(mDetector->GetSuperTid(), 0);
            // Not compared with 0, because a related thread can become an ordinary key thread with
            // VIP 2 within 100 frames.
            EXPECT_NE(mDevice.Vip(kLogic), 5);
        }
    }
}

TEST_F(HighestSuperTest, AThreadSeenLongerMustOutrunTheRenderThreadInHalfItsFrames)
{
    // Render 400 per frame. Up to 15 frames seen, 7 outruns are enough; later half of them.
    const struct {
        const char* name;
        std::function<emu::ThreadLoad(int)> load;
        int detectedAt;
    } cases[] = {
        {"every other frame", [](int f) { return Related(f % 2 == 0 ? 700 : 350); }, 14},
        {"every third frame", [](int f) { return Related(f % 3 == 0 ? 1500 : 350); }, 0},
        {"from the eleventh frame on", [](int f) { return Related(f <= 10 ? 100 : 1000); }, 19},
    };
    mGame.Add(kLogic, "Logic");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDetector();
        Script(kLogic, c.load);
        EXPECT_EQ(FramesUntilChange(30), c.detectedAt);
    }
}

TEST_F(HighestSuperTest, TiesAreDecidedInAscendingThreadId)
{
    // The higher id is added first, so the result cannot come from the order of insertion.
    mGame.Add(203, "LogicB", Related(600));
    mGame.Add(202, "LogicA", Related(600));
    EXPECT_EQ(FramesUntilChange(30), 7);
    EXPECT_EQ(mTrackTid, 202);
}

// The frames are counted from the detection, because the window starts again there.
struct DropCase {
    const char* name;
    uint64_t utilAfter;  // per frame after detection; render 400, 80 % is 320
    int droppedAt;       // frame of the new window, 0 for never
};

TEST_F(HighestSuperTest, ASuperThreadBelowTheDownThresholdIsDropped)
{
    const DropCase cases[] = {
        {"below the down threshold", 310, 6},
        {"above it", 330, 0},
    };
    mGame.Add(kLogic, "Logic");
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDetector();
        mGame.Set(kLogic, Related(520));
        ASSERT_EQ(FramesUntilChange(7), 7);
        mGame.Set(kLogic, Related(c.utilAfter));
        EXPECT_EQ(FramesUntilChange(60), c.droppedAt);
        if (c.droppedAt != 0) {
            EXPECT_EQ(mTrackTid, 0);  // back to the render thread
            EXPECT_EQ(mDetector->GetSuperTid(), 0);
            EXPECT_EQ(mDevice.Vip(kLogic), 0);
        } else {
            EXPECT_EQ(mDetector->GetSuperTid(), kLogic);
            EXPECT_EQ(mDevice.Vip(kLogic), 5);
        }
    }
}

TEST_F(HighestSuperTest, ASuperThreadNoLongerWakeRelatedIsDroppedAtTheEndOfTheWindow)
{
    mGame.Add(kLogic, "Logic", Related(520));
    ASSERT_EQ(FramesUntilChange(7), 7);
    // Still busy but no longer related; the relation lapses at the 500-frame pruning.
    mGame.Set(kLogic, Busy(520));
    // The seven frames already run are added so that the result is a frame number since the start.
    // They are also the only related ones, and a count of 7 is too low to survive the pruning.
    int frames = 7;
    int at = 0;
    // Stops at the first reported change; being found again is not reported as one, so the
    // renewals in between do not end the loop.
    for (int i = 1; i <= 600 && at == 0; ++i) {
        if (Frame()) {
            at = frames + i;
        }
    }
    // Found again every 7 frames while the relation lasts (last at frame 497);
    // the window then runs its 31 frames.
    EXPECT_EQ(at, 497 + 31);
    EXPECT_EQ(mDetector->GetSuperTid(), 0);
    EXPECT_EQ(mTrackTid, 0);
}

TEST_F(HighestSuperTest, TheSuperThreadFoundAgainRenewsItsPriorityWithoutAChangeOfTracking)
{
    mGame.Add(kLogic, "Logic", Related(520));
    ASSERT_EQ(FramesUntilChange(7), 7);
    size_t vipCommands = mDevice.Ioctls("SetVipNode").size();
    Frames(6);
    EXPECT_EQ(mDetector->GetSuperFrameCount(), 6);
    // Cleared by hand to show that a renewal writes the tracked thread again even though the frame
    // reports no change.
    mTrackTid = 0;
    EXPECT_FALSE(Frame());
    EXPECT_EQ(mTrackTid, kLogic);
    EXPECT_EQ(mDetector->GetSuperFrameCount(), 0);
    EXPECT_EQ(mDetector->GetSuperTid(), kLogic);
    EXPECT_EQ(mDevice.Vip(kLogic), 5);
    // The priority is already in place, so the renewal must not send another command to the
    // device.
    EXPECT_EQ(mDevice.Ioctls("SetVipNode").size(), vipCommands);
}

TEST_F(HighestSuperTest, WithTrackRenderNoSuperThreadIsChosenAndTheWindowStands)
{
    LogCapture log;
    ScopedLogLevel debug(3);
    T().SetParameter(E_IDX_TRACK_RENDER, 1);
    mGame.Add(kLogic, "Logic", Related(900));
    EXPECT_EQ(FramesUntilChange(100), 0);
    EXPECT_EQ(mDetector->GetSuperFrameCount(), 0);
    EXPECT_TRUE(log.Has("track render, skip checking super 0"));

    // Switching it on later does not drop a super thread found before.
    T().SetParameter(E_IDX_TRACK_RENDER, 0);
    ASSERT_NE(FramesUntilChange(30), 0);
    T().SetParameter(E_IDX_TRACK_RENDER, 1);
    // A load of 10 is far below the 320 that would normally drop the thread; it stays because the
    // whole check is skipped, dropping included.
    mGame.Set(kLogic, Related(10));
    EXPECT_EQ(FramesUntilChange(100), 0);
    EXPECT_EQ(mDetector->GetSuperTid(), kLogic);
}

TEST_F(HighestSuperTest, ResetSuperStartsWithoutASuperThreadWhileTheWindowKeepsCounting)
{
    mGame.Add(kLogic, "Logic", Related(520));
    ASSERT_EQ(FramesUntilChange(7), 7);
    Frames(3);
    mDetector->ResetSuper();
    EXPECT_EQ(mDetector->GetSuperTid(), 0);
    EXPECT_EQ(mDevice.Vip(kLogic), 0);
    // Only the super thread is released. The three frames counted since the detection stay, and
    // the next frame makes it four.
    EXPECT_EQ(mDetector->GetSuperFrameCount(), 3);
    EXPECT_FALSE(Frame());
    EXPECT_EQ(mDetector->GetSuperFrameCount(), 4);
    EXPECT_EQ(mDetector->GetSuperTid(), 0);
}

TEST_F(HighestSuperTest, SetRenderTidResetsEverythingAndReleasesTheSuperThread)
{
    mGame.Add(kLogic, "Logic", Related(520));
    mGame.Add(202, "Worker", Related(30, 5));
    Frames(50);
    ASSERT_EQ(mDetector->GetSuperTid(), kLogic);
    ASSERT_TRUE(IsKey(202));
    ASSERT_EQ(mDevice.Vip(202), 2);

    mDetector->PreReset();
    // Setting the id the detector already has must leave the super thread and the key threads
    // untouched; only a different id resets.
    mDetector->SetRenderTid(kRender);
    EXPECT_EQ(mDetector->GetSuperTid(), kLogic);
    EXPECT_TRUE(IsKey(202));

    mGame.Add(150, "RenderThread2");
    mDetector->SetRenderTid(150);
    EXPECT_EQ(mDetector->GetRenderTid(), 150);
    EXPECT_EQ(mDetector->GetSuperTid(), 0);
    EXPECT_EQ(mDetector->GetKeyThreadNum(), 0);
    EXPECT_TRUE(mDetector->GetWakeUpRelations().empty());
    EXPECT_EQ(mDevice.Vip(kLogic), 0);
    EXPECT_EQ(mDevice.Vip(202), 0);
    EXPECT_TRUE(K().ThreadChanges().empty());
}

TEST_F(HighestSuperTest, TheBusiestThreadsJoinTheRelatedGroupThreeAFrame)
{
    // Loads of 250 to 650, so the busiest has the highest id and the expected order is descending.
    for (int i = 0; i < 5; ++i) {
        AddThread(501 + i, Busy(250 + 100 * static_cast<uint64_t>(i)));
    }
    AddThread(510, Busy(199));
    Frame();
    EXPECT_EQ(mManager.GetRelatedThreads(), std::vector<int>({505, 504, 503}));
    EXPECT_EQ(K().WritesTo(kTasksFile), std::vector<std::string>({"505", "504", "503"}));
    Frame();
    EXPECT_EQ(mManager.GetRelatedThreads(), std::vector<int>({505, 504, 503}));

    // Failures count toward the three.
    LogCapture log;
    ScopedLogLevel errors(0);
    // Empties the manager's list so that the same three threads are tried again, this time with
    // the group file gone.
    mManager.CommonReset();
    K().VanishFile(kTasksFile);
    Frame();
    K().RestoreFile(kTasksFile);
    EXPECT_TRUE(log.Has("AddTopThreadToGroup Ht[0] tid 505 util 650 fail"));
    EXPECT_TRUE(log.Has("AddTopThreadToGroup Ht[2] tid 503 util 450 fail"));
    // The index is 4 and not 3 because the render thread, at 400, ranks between 503 at 450 and 502
    // at 350.
    EXPECT_FALSE(log.Has("AddTopThreadToGroup Ht[4] tid 502 util 350 fail"));
}

TEST_F(HighestSuperTest, ASnapshotNotLedByTheRenderThreadDoesNotCountTowardTheWindow)
{
    LogCapture log;
    ScopedLogLevel errors(0);
    mGame.Add(kLogic, "Logic", Related(520));
    Frames(3);
    mGame.Advance();
    // The swap comes after the frame has advanced and before the snapshot is read, so the detector
    // finds the worker in first place. The frame is then skipped and the count stays at the 3 of
    // the ordinary frames.
    K().WithModel([](emu::PerfCtlModel& m) {
        auto& rt = m.relatedThreads[kRender];
        std::swap(rt[0], rt[1]);
    });
    mDetector->UpdateRelatedThread();
    mDetector->UpdateHighestRelatedThread(0);
    int track = 0;
    mDetector->Observe(16000, 0, track);
    EXPECT_TRUE(log.Has("The First thread info returned from RT interface is not render thread"));
    EXPECT_EQ(mDetector->GetSuperFrameCount(), 3);
}

}  // namespace
