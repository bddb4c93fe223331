// The snapshots the emulated kernel takes of a game's threads, as the
// detector receives them through the device controller.
#include <gtest/gtest.h>

#include <vector>

#include "thread_detector_test_fixture.h"

namespace {

using threads_test::DetectorFixture;
using threads_test::kRender;

// Keeps the snapshot's order and skips entries with tid 0, which are unused slots.
std::vector<int> Tids(const perfctl::ThreadUtil (&utils)[perfctl::kRenderThreadEntries])
{
    std::vector<int> out;
    for (const auto& e : utils) {
        if (e.tid != 0) {
            out.push_back(e.tid);
        }
    }
    return out;
}

class GameSnapshotTest : public DetectorFixture {
protected:
    // Leaves out Observe, which would clear the highest-thread snapshot before the test reads it.
    // A failed ASSERT here ends only this helper, not the calling test.
    void Take()
    {
        mGame.Advance();
        ASSERT_TRUE(mDetector->UpdateRelatedThread());
        ASSERT_TRUE(mDetector->UpdateHighestRelatedThread(0));
    }
};

// 203 is the busiest but not related, so it appears only in the second list, which is sorted by
// load. The idle 204 is in neither.
TEST_F(GameSnapshotTest, RenderFirstThenMostWakeUpsAndTheBusiestThreadsOfTheGame)
{
    mGame.Set(kRender, {300, 30, false});
    mGame.Add(201, "Logic", {500, 40, true});
    mGame.Add(202, "Audio", {20, 60, true});
    mGame.Add(203, "Worker", {700, 0, false});
    mGame.Add(204, "Idle", {0, 0, false});
    Take();
    const auto& rt = mDetector->GetRenderRt();
    EXPECT_EQ(Tids(rt.utils), std::vector<int>({kRender, 202, 201}));
    EXPECT_EQ(rt.threadNum, 3);
    EXPECT_EQ(rt.utils[2].util, 500u);
    EXPECT_EQ(rt.utils[2].wakeCnt, 40u);
    EXPECT_EQ(Tids(mDetector->GetRenderHt().utils), std::vector<int>({203, 201, kRender, 202}));
}

TEST_F(GameSnapshotTest, AtMostTwentyOneEntriesAndAnExitedThreadLeavesThem)
{
    for (int i = 0; i < 30; ++i) {
        mGame.Add(300 + i, "Worker", {static_cast<uint64_t>(10 + i), static_cast<uint32_t>(i), true});
    }
    Take();
    // The render thread plus the 20 workers with the most wake-ups, starting at 329 with 29.
    EXPECT_EQ(mDetector->GetRenderRt().threadNum, 21);
    EXPECT_EQ(mDetector->GetRenderRt().utils[1].tid, 329);
    // Workers 329 down to 309 fill all 21 places by load.
    EXPECT_EQ(mDetector->GetRenderHt().utils[20].tid, 309);

    mGame.Remove(329);
    Take();
    EXPECT_EQ(mDetector->GetRenderRt().utils[1].tid, 328);
    emu::ThreadState gone;
    EXPECT_FALSE(K().GetThread(329, gone));
}

TEST_F(GameSnapshotTest, ScriptsGiveEachFrameItsLoadAndTheRenderThreadCanMove)
{
    mGame.Add(201, "Logic");
    mGame.SetScript(201, [](int frame) { return emu::ThreadLoad{static_cast<uint64_t>(frame * 100), 1, true}; });
    Take();
    // The second frame's load is 2 x 100, the 200 expected below.
    Take();
    EXPECT_EQ(mDetector->GetRenderRt().utils[1].util, 200u);

    mGame.Add(150, "RenderThread2", {400, 5, false});
    mGame.SetRenderTid(150);
    // Makes the move visible without advancing a frame. The detector and the controller must then
    // both be told the new thread before the next request.
    mGame.Publish();
    mDetector->SetRenderTid(150);
    ASSERT_EQ(mDevice.Dc().InitRenderPid(150), 0);
    ASSERT_TRUE(mDetector->UpdateRelatedThread());
    EXPECT_EQ(mDetector->GetRenderRt().utils[0].tid, 150);
    K().WithModel([](emu::PerfCtlModel& m) { EXPECT_EQ(m.relatedThreads.count(kRender), 0u); });
}

}  // namespace
