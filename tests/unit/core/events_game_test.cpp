// A game on the virtual phone whose logic thread outgrows its render thread:
// the core follows the heavier thread, keeps each thread's formula
// corrections, and comes back to the render thread when the logic thread
// shrinks or exits. Frames go through the frame loop from the first one on.
#include <time.h>

#include <memory>
#include <numeric>
#include <vector>

#include "emu/frame_feed.h"
#include "events_fixture.h"
#include "related_thread_frame.h"

namespace {

constexpr int kPeriodUs = 16666;

class EventsGameTest : public EventsCoreTest {
protected:
    void SetUp() override
    {
        EventsCoreTest::SetUp();
        // No frame of this test should be taken for a late one.
        mTunable.SetParameter(E_IDX_BOOST_DELAY, 20000);
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        mTimeUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    void TearDown() override
    {
        mEv.reset();
        mImpl.reset();
        mFeed.reset();
        EventsCoreTest::TearDown();
    }

    // logicUtil 0: the logic thread does not run (it has exited).
    int Play(uint64_t logicUtil)
    {
        emu::FrameActivity f;
        f.threads.push_back(testsupport::RelatedThreadFrame(kRenderTid, 4, 300));
        if (logicUtil > 0) {
            f.threads.push_back(testsupport::RelatedThreadFrame(kLogicTid, 5, logicUtil));
        }
        mFeed->Play(f);
        mTimeUs += kPeriodUs;
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mTimeUs;
        bool cpu = false;
        bool gpu = false;
        const int ret = Locked([&] { return mImpl->Proceed(60, info, cpu, gpu); });
        if (ret == 0 && cpu) {
            mCond.NotifyOne();
        }
        mFreqs.push_back(Locked([&] { return mEv->ProfileConfig().cpuFreq; }));
        return ret;
    }

    // Frames until the tracked thread is tid, at most limit; how many it took.
    int PlayUntilTracked(int tid, uint64_t logicUtil, int limit = 40)
    {
        for (int i = 1; i <= limit; ++i) {
            EXPECT_EQ(0, Play(logicUtil));
            if (Tracked() == tid) {
                return i;
            }
        }
        return -1;
    }

    int Tracked() { return Locked([&] { return mEv->TrackedTid(); }); }
    std::vector<double> Delta() { return Locked([&] { return mEv->ParaDelta(); }); }
    void SetDelta(double v)
    {
        Locked([&] {
            mEv->ParaDelta().assign(mEv->ParaDelta().size(), v);
            return 0;
        });
    }
    std::vector<double> Same(double v) { return std::vector<double>(Delta().size(), v); }
    std::vector<double> Stored(int tid)
    {
        return Locked([&] {
            auto it = mEv->ParaDeltaByTid().find(tid);
            return it != mEv->ParaDeltaByTid().end() ? it->second : std::vector<double>();
        });
    }
    // Mean chosen frequency of the last n frames.
    double RecentFreq(size_t n)
    {
        return std::accumulate(mFreqs.end() - static_cast<long>(n), mFreqs.end(), 0.0) / static_cast<double>(n);
    }

    std::unique_ptr<emu::FrameFeed> mFeed;
    std::vector<int> mFreqs;
    int64_t mTimeUs = 0;
};

TEST_F(EventsGameTest, TheCoreFollowsTheHeavierLogicThreadAndComesBack)
{
    LogCapture log;
    ScopedLogLevel level(2);
    StartCore();
    mFeed = std::make_unique<emu::FrameFeed>(K(), kRenderTid);
    Locked([&] { return mEv->OnlineLearning() = true; });
    for (int i = 0; i < 301; ++i) {
        ASSERT_EQ(0, Play(100)) << i;
    }
    ASSERT_EQ(STATE_PROFILING, Locked([&] { return mEv->State(); }));

    // A light logic thread: the render thread stays tracked.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(100));
        ASSERT_EQ(kRenderTid, Tracked()) << i;
    }
    SetDelta(0.9);  // what the render thread has learnt
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, Play(100));
    }
    ASSERT_EQ(Same(0.9), Delta());  // these frames teach nothing
    const double renderFreq = RecentFreq(5);

    // It outgrows the render thread: tracked within a detection window, with
    // corrections of its own.
    const int frames = PlayUntilTracked(kLogicTid, 600);
    ASSERT_GT(frames, 0);
    EXPECT_LE(frames, 31);
    EXPECT_TRUE(log.Has("Tracked thread change from 3001 to 3003"));
    EXPECT_EQ(Same(1.0), Delta());
    EXPECT_EQ(Same(0.9), Stored(kRenderTid));
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(0, Play(600));
        ASSERT_EQ(kLogicTid, Tracked()) << i;
    }
    const double logicFreq = RecentFreq(4);
    EXPECT_GT(logicFreq, renderFreq);  // the decision follows the tracked thread's load
    SetDelta(0.6);

    // It shrinks: back to the render thread and its corrections.
    ASSERT_GT(PlayUntilTracked(kRenderTid, 100), 0);
    EXPECT_EQ(Same(0.9), Delta());
    EXPECT_EQ(Same(0.6), Stored(kLogicTid));
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(0, Play(100));
        ASSERT_EQ(kRenderTid, Tracked()) << i;
    }
    EXPECT_LT(RecentFreq(4), logicFreq);

    // It grows again: what it had learnt comes back with it.
    ASSERT_GT(PlayUntilTracked(kLogicTid, 600), 0);
    EXPECT_EQ(Same(0.6), Delta());

    // It exits: the next frame falls back to the render thread.
    K().RemoveThread(kLogicTid);
    ASSERT_EQ(0, Play(0));
    EXPECT_EQ(kRenderTid, Tracked());
    EXPECT_TRUE(log.Has("UpdateCollectors Change back tracked thread[3003] to render thread"));
    EXPECT_EQ(Same(0.9), Delta());
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(0));
        ASSERT_EQ(kRenderTid, Tracked()) << i;
    }
}

}  // namespace
