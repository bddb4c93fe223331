// The key-thread detector and the thread manager as the scheduler core holds
// them: built by Init, read by the utilisation collector, undone by the core's
// common reset.
#include <gtest/gtest.h>

#include <memory>

#include "collect/utils_collector.h"
#include "emu/game_threads.h"
#include "emulated_core.h"
#include "log_capture.h"
#include "threads/thread_detector_related_check.h"
#include "threads/thread_manager.h"

namespace {

constexpr int kLogic = 3002;
constexpr int kWorker = 3003;

class DetectorInCoreTest : public EmulatedCoreTest {
protected:
    void SetUp() override
    {
        EmulatedCoreTest::SetUp();
        mTunable.SetParameter(E_IDX_SUPPORT_VIP_THREAD, 1);
        mGame = std::make_unique<emu::GameThreads>(K(), kPid, kRenderTid);
        mGame->Set(kRenderTid, {400, 10, false});
        mGame->Add(kLogic, "Logic", {600, 30, true});
        mGame->Add(kWorker, "Worker", {250, 0, false});
        MakeCore();
        ASSERT_EQ(Locked([&] { return mPeer->Device().InitRenderPid(kRenderTid); }), 0);
    }
    void TearDown() override
    {
        EmulatedCoreTest::TearDown();
        mGame.reset();
    }

    // The detector's part of one profiled frame; true when it asks to change tracking.
    bool DetectorFrame()
    {
        mGame->Advance();
        return Locked([&] {
            ThreadDetectorRelatedCheck* d = mPeer->Detector();
            d->UpdateRelatedThread();
            d->UpdateHighestRelatedThread(0);
            mPeer->Utils()->UpdateData();
            mTrack = 0;
            return d->Observe(16000, 0, mTrack);
        });
    }
    int Vip(int tid)
    {
        emu::ThreadState s;
        return K().GetThread(tid, s) ? static_cast<int>(s.vip) : -1;
    }

    std::unique_ptr<emu::GameThreads> mGame;
    int mTrack = 0;
    ScopedLogLevel mQuiet{-1};
};

TEST_F(DetectorInCoreTest, TheUtilisationCollectorReadsTheDetectorsHighestThreadSnapshot)
{
    DetectorFrame();
    UtilsCollector* utils = mPeer->Utils();
    EXPECT_EQ(utils->GetData(UtilsCollector::TRACKED_UTIL), 400);
    EXPECT_EQ(utils->GetData(UtilsCollector::HEAVIEST_OTHER_UTIL), 600);
    EXPECT_EQ(utils->Tids()[UtilsCollector::HEAVIEST_OTHER_UTIL], kLogic);
    EXPECT_EQ(utils->GetData(UtilsCollector::TOTAL_UTIL), 1250);
}

TEST_F(DetectorInCoreTest, ASuperThreadIsTrackedByTheCoreWithVipFiveAndTheCommonResetUndoesThePlacement)
{
    int changedAt = 0;
    for (int i = 1; i <= 30 && changedAt == 0; ++i) {
        if (DetectorFrame()) {
            changedAt = i;
        }
    }
    ASSERT_EQ(changedAt, 7);
    ASSERT_EQ(mTrack, kLogic);
    Locked([&] { return mImpl->ChangeTrackedTidLocked(mTrack); });
    EXPECT_EQ(mPeer->TrackedTid(), kLogic);
    EXPECT_EQ(Vip(kLogic), 5);
    // The busiest thread joined the related group.
    EXPECT_EQ(mPeer->Manager().GetRelatedThreads().size(), 2u);

    // The collector follows the tracked thread.
    DetectorFrame();
    EXPECT_EQ(mPeer->Utils()->GetData(UtilsCollector::TRACKED_UTIL), 600);

    Locked([&] {
        mImpl->CommonReset();
        return 0;
    });
    EXPECT_TRUE(mPeer->Manager().GetVipThreads().empty());
    EXPECT_TRUE(mPeer->Manager().GetRelatedThreads().empty());
    EXPECT_EQ(mPeer->Detector()->GetKeyThreadNum(), 0);
    // The game's threads are as they were (the frame monitor's own policy is not the game's).
    for (const emu::ThreadChange& c : K().ThreadChanges()) {
        EXPECT_TRUE(c.tid != kPid && c.tid != kRenderTid && c.tid != kLogic && c.tid != kWorker)
            << c.tid << " " << c.field << " " << c.before << " -> " << c.after;
    }
}

}  // namespace
