// Host events and thread tracking as the host meets them: the built library
// loaded with dlopen, its system calls served by the emulated kernel of the
// virtual phone, frames and events through the public interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "related_thread_frame.h"
#include "so_game_test.h"

namespace {

constexpr int kPid = 2100000200;
constexpr int kRenderTid = 2100000201;
constexpr int kLogicTid = 2100000202;
constexpr int kOtherTid = 2100000203;

class EventsE2eTest : public SoGameTest {
protected:
    EventsE2eTest() : SoGameTest(kPid, kRenderTid) {}

    void SetUp() override
    {
        SoGameTest::SetUp();
        mKernel->AddThread(kLogicTid, kPid, "GameLogic");
        mKernel->AddThread(kOtherTid, kPid, "Worker");
    }

    // The render thread at a fixed load and the logic thread at logicUtil (0: not running).
    int Play(uint64_t logicUtil = 100)
    {
        emu::FrameActivity f;
        f.threads.push_back(testsupport::RelatedThreadFrame(kRenderTid, 4, 300));
        // With 0 the frame lacks the logic thread altogether, instead of listing it with no load.
        if (logicUtil > 0) {
            f.threads.push_back(testsupport::RelatedThreadFrame(kLogicTid, 5, logicUtil));
        }
        return PlayFrame(f);
    }

    void ToProfiling()
    {
        for (int i = 0; i < 301; ++i) {
            // A failed ASSERT here leaves only ToProfiling, not the test that called it.
            ASSERT_EQ(0, Play()) << i;
        }
    }

    uint32_t Vip(int tid) const
    {
        emu::ThreadState ts;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(mKernel->GetThread(tid, ts));
        return ts.vip;
    }
};

// The logic thread's load crosses the render thread's fixed 300 both ways, 100 to 600 to 100, and
// the tracked id must follow. At last the thread vanishes while it is tracked.
TEST_F(EventsE2eTest, TheTrackedThreadFollowsTheHeavierLogicThreadAndComesBack)
{
    ToProfiling();
    Mark();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(100));
    }
    auto tracked = Counter("TrackedTid");
    // Counter reads from the last mark on, so the 301 frames before it do not count.
    ASSERT_EQ(40u, tracked.size());
    EXPECT_EQ(kRenderTid, tracked.back());

    Mark();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(600));
    }
    tracked = Counter("TrackedTid");
    ASSERT_FALSE(tracked.empty());
    // Only the last value is checked, which leaves the switch up to 40 frames.
    EXPECT_EQ(kLogicTid, tracked.back());
    EXPECT_TRUE(Logged("Tracked thread change from 2100000201 to 2100000202"));

    Mark();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(100));
    }
    tracked = Counter("TrackedTid");
    ASSERT_FALSE(tracked.empty());
    EXPECT_EQ(kRenderTid, tracked.back());
    EXPECT_TRUE(Logged("Tracked thread change from 2100000202 to 2100000201"));

    // Heavy again, then gone.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(600));
    }
    Mark();
    mKernel->RemoveThread(kLogicTid);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, Play(0));
    }
    tracked = Counter("TrackedTid");
    ASSERT_FALSE(tracked.empty());
    // Here the first value counts: the first one recorded without the thread must already be the
    // render thread.
    EXPECT_EQ(kRenderTid, tracked.front());
    EXPECT_TRUE(Logged("UpdateCollectors Change back tracked thread[2100000202] to render thread"));
}

TEST_F(EventsE2eTest, HostEventsTakeEffectOnProfiledFrames)
{
    ToProfiling();
    Mark();
    GameSchedInterface::TouchEventData touch{3};
    EXPECT_EQ(-1, mSched->HandleEvent(2, 30, touch));
    EXPECT_EQ(-1, mSched->HandleEvent(-1, 30, touch));
    EXPECT_EQ(0, mSched->HandleEvent(0, 30, touch));
    EXPECT_TRUE(Logged("Bad event: 2"));
    EXPECT_TRUE(Logged("Bad event: -1"));

    mSched->SetSchedEvent("1,2100000202,2100000203");
    // One frame beyond the touch, so that a countdown running too long would show up as an extra
    // value.
    for (int i = 0; i < 31; ++i) {
        ASSERT_EQ(0, Play());
    }
    // The touch lasted exactly its 30 frames.
    std::vector<long long> expected;
    for (int left = 30; left >= 1; --left) {
        expected.push_back(left);
    }
    EXPECT_EQ(expected, Counter("event 0"));
    EXPECT_NE(0u, Vip(kLogicTid));
    EXPECT_NE(0u, Vip(kOtherTid));

    mSched->SetSchedEvent("1,0");
    // The state falls within the call itself; the frame after it must not raise the thread again.
    EXPECT_EQ(0u, Vip(kOtherTid));
    ASSERT_EQ(0, Play());
    EXPECT_EQ(0u, Vip(kOtherTid));
    // The id before the bad word is valid, so a parser that applied entries as it read them would
    // raise kOtherTid.
    mSched->SetSchedEvent("1,2100000203,oops");  // rejected whole
    ASSERT_EQ(0, Play());
    EXPECT_EQ(0u, Vip(kOtherTid));

    // Deleting the scheduler leaves no thread VIP.
    mSched.reset();
    // These two may still be VIP up to the delete; kOtherTid was already 0 above.
    EXPECT_EQ(0u, Vip(kRenderTid));
    EXPECT_EQ(0u, Vip(kLogicTid));
}

}  // namespace
