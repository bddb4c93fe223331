// Favor-little-core tasks: related threads that wake often but do little per
// wake-up are flagged for the little cores over windows of 30 snapshots, are
// never key threads, and are released when they look heavy too often, stop
// looking light, or the switch goes off.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "thread_detector_test_fixture.h"

namespace {

using threads_test::DetectorFixture;
using threads_test::kRender;

constexpr int kChatty = 202;
constexpr int kBusy = 203;

// 25 wake-ups at 1 unit each: light with the defaults (at least 20 wake-ups, below 2 per wake-up).
emu::ThreadLoad Light(uint64_t util = 30, uint32_t wakeCnt = 25)
{
    return {util, wakeCnt, true};
}
// Too few wake-ups to be light, however little the work per wake-up.
emu::ThreadLoad FewWakeUps(uint64_t util = 15)
{
    return {util, 10, true};
}
// Enough wake-ups but too much work per wake-up.
emu::ThreadLoad MuchPerWakeUp()
{
    return {100, 25, true};
}
emu::ThreadLoad Gone()
{
    return {};
}

class FavorLittleTest : public DetectorFixture {
protected:
    FavorLittleTest()
    {
        T().SetParameter(E_IDX_FAVOR_LITTLE_ENABLE, 1);
        T().SetParameter(E_IDX_TRACK_RENDER, 1);  // no super thread in the way
        mGame.Set(kRender, {300, 10, false});
        mGame.Add(kChatty, "AudioMixer");
    }
    // The script sees frames counted from now, starting at 1.
    void Script(int tid, std::function<emu::ThreadLoad(int)> s)
    {
        int base = mGame.Frame();
        mGame.SetScript(tid, [base, s](int frame) { return s(frame - base); });
    }
    bool IsTask(int tid) const { return mDetector->GetFavorLittleTasks().count(tid) != 0; }
    // Listed by the thread manager as preferring the little cores. (This
    // device's controller has no little-core placement, so the kernel is not told.)
    bool Flagged(int tid)
    {
        const auto& list = mManager.GetFavorLittleThreads();
        return std::find(list.begin(), list.end(), tid) != list.end();
    }
    // Frames until the chatty thread is flagged: light for a whole window.
    void MakeTask(int tid = kChatty)
    {
        mGame.Set(tid, Light());
        Frames(30);
        ASSERT_TRUE(IsTask(tid));
    }
};

TEST_F(FavorLittleTest, AThreadLightInTwelveOfThirtyFramesGoesToTheLittleCores)
{
    const struct {
        const char* name;
        int lightFrames;  // the first ones of the window; the rest look heavy
        std::function<emu::ThreadLoad(int)> heavy;
        bool flagged;
    } cases[] = {
        {"12 light, few wake-ups otherwise", 12, [](int) { return FewWakeUps(); }, true},
        {"11 light, few wake-ups otherwise", 11, [](int) { return FewWakeUps(); }, false},
        {"12 light, much work otherwise", 12, [](int) { return MuchPerWakeUp(); }, true},
        {"11 light, absent otherwise", 11, [](int) { return Gone(); }, false},
        {"2 units per wake-up is not light", 0, [](int) { return Light(50, 25); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDetector->Reset();
        int light = c.lightFrames;
        auto heavy = c.heavy;
        Script(kChatty, [light, heavy](int f) { return f <= light ? Light() : heavy(f); });
        LogCapture log;
        ScopedLogLevel debug(3);
        Frames(29);
        EXPECT_FALSE(IsTask(kChatty));
        Frame();
        EXPECT_EQ(IsTask(kChatty), c.flagged);
        EXPECT_EQ(Flagged(kChatty), c.flagged);
        if (c.flagged) {
            EXPECT_TRUE(log.Has("AddFavorLittleCoreTask tid=202 cnt=12 sumutil=360"));
            EXPECT_EQ(mDetector->GetFavorLittleTasks().at(kChatty).ttl, 1199);  // one frame of upkeep
        }
    }
}

TEST_F(FavorLittleTest, AFlaggedThreadIsNeverAKeyThread)
{
    // Both threads appear in every snapshot with the same load; only one is light.
    // Frames with 2 boosts make both HT key threads at the first HT window.
    T().SetParameter(E_IDX_TRACK_RENDER, 1);
    mGame.Set(kChatty, Light(90, 50));
    mGame.Add(kBusy, "Logic", FewWakeUps(90));
    Frames(10, 2);
    ASSERT_TRUE(IsHtKey(kChatty));
    ASSERT_EQ(mDevice.Vip(kChatty), 2);
    ASSERT_TRUE(IsHtKey(kBusy));

    Frames(20, 2);
    EXPECT_TRUE(Flagged(kChatty));
    EXPECT_FALSE(IsHtKey(kChatty));
    EXPECT_EQ(mDevice.Vip(kChatty), 0);

    Frames(70, 2);
    EXPECT_TRUE(IsKey(kBusy));  // promoted at the fifth window
    EXPECT_EQ(mDevice.Vip(kBusy), 2);
    EXPECT_FALSE(IsKey(kChatty));
    EXPECT_FALSE(IsHtKey(kChatty));
    EXPECT_EQ(mDevice.Vip(kChatty), 0);
    EXPECT_TRUE(Flagged(kChatty));
}

TEST_F(FavorLittleTest, AKeyThreadThatTurnsLightLosesItsKeyStateAndVip)
{
    mGame.Set(kChatty, FewWakeUps(90));
    Frames(50);
    ASSERT_TRUE(IsKey(kChatty));
    ASSERT_EQ(mDevice.Vip(kChatty), 2);

    // Frames 51 to 60 close a window with only 10 light frames; the next one has 30.
    mGame.Set(kChatty, Light(30, 25));
    Frames(10);
    EXPECT_TRUE(IsKey(kChatty));
    Frames(30);
    EXPECT_TRUE(IsTask(kChatty));
    EXPECT_FALSE(IsKey(kChatty));
    EXPECT_EQ(mDevice.Vip(kChatty), 0);
}

TEST_F(FavorLittleTest, ATaskHeavyInMoreThanEighteenFramesOfAWindowIsReleased)
{
    const struct {
        int heavyFrames;  // the first ones of the next window; absent in the rest
        bool released;
    } cases[] = {{19, true}, {18, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heavyFrames);
        mDetector->Reset();
        MakeTask();
        int heavy = c.heavyFrames;
        Script(kChatty, [heavy](int f) { return f <= heavy ? FewWakeUps() : Gone(); });
        LogCapture log;
        ScopedLogLevel debug(3);
        Frames(30);
        EXPECT_TRUE(log.Has("RemoveFavorLittleCoreTask tid = 202, cnt = " + std::to_string(c.heavyFrames)));
        EXPECT_EQ(IsTask(kChatty), !c.released);
        EXPECT_EQ(Flagged(kChatty), !c.released);
    }
}

TEST_F(FavorLittleTest, ATaskThatNoLongerLooksLightIsReleasedAfterTwelveHundredFrames)
{
    const struct {
        const char* name;
        std::function<emu::ThreadLoad(int)> load;
    } cases[] = {
        {"absent", [](int) { return Gone(); }},
        {"heavy in a third of the frames", [](int f) { return f % 3 == 0 ? FewWakeUps() : Gone(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDetector->Reset();
        MakeTask();  // last light in the 30th frame
        Script(kChatty, c.load);
        Frames(1198);
        EXPECT_TRUE(IsTask(kChatty));
        EXPECT_TRUE(Flagged(kChatty));
        Frame();
        EXPECT_FALSE(IsTask(kChatty));
        EXPECT_FALSE(Flagged(kChatty));
    }
}

TEST_F(FavorLittleTest, LookingLightAgainRenewsTheTimeToLive)
{
    MakeTask();
    // Light once more 1000 frames later: 1199 frames of upkeep from there.
    Script(kChatty, [](int f) { return f == 1000 ? Light() : Gone(); });
    Frames(1000 + 1198);
    EXPECT_TRUE(IsTask(kChatty));
    Frame();
    EXPECT_FALSE(IsTask(kChatty));
}

TEST_F(FavorLittleTest, SwitchingOffReleasesEveryTaskAtTheNextNonEmptySnapshot)
{
    mGame.Add(kBusy, "Chatter", Light(40, 30));
    MakeTask();
    ASSERT_TRUE(IsTask(kBusy));
    ASSERT_TRUE(Flagged(kBusy));

    T().SetParameter(E_IDX_FAVOR_LITTLE_ENABLE, 0);
    // A frame whose related-thread snapshot holds no threads changes nothing.
    mGame.Advance();
    K().WithModel([](emu::PerfCtlModel& m) { m.relatedThreads[kRender].clear(); });
    mDetector->UpdateRelatedThread();
    mDetector->UpdateHighestRelatedThread(0);
    mTrackTid = 0;
    mDetector->Observe(16000, 0, mTrackTid);
    EXPECT_TRUE(Flagged(kChatty));
    EXPECT_TRUE(Flagged(kBusy));

    Frame();
    EXPECT_TRUE(mDetector->GetFavorLittleTasks().empty());
    EXPECT_FALSE(Flagged(kChatty));
    EXPECT_FALSE(Flagged(kBusy));
    EXPECT_TRUE(mManager.GetFavorLittleThreads().empty());
}

TEST_F(FavorLittleTest, ResetReleasesEveryTask)
{
    MakeTask();
    mDetector->Reset();
    EXPECT_TRUE(mDetector->GetFavorLittleTasks().empty());
    EXPECT_FALSE(Flagged(kChatty));
}

}  // namespace
