// Host events and thread tracking as the host meets them: the built library
// loaded with dlopen, its system calls served by the emulated kernel of the
// virtual phone, frames and events through the public interface.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "emu/emulated_kernel.h"
#include "emu/frame_feed.h"
#include "emu/guard_table.h"
#include "game_sched_backend.h"
#include "so_host.h"

namespace {

constexpr int kPid = 2100000200;
constexpr int kRenderTid = 2100000201;
constexpr int kLogicTid = 2100000202;
constexpr int kOtherTid = 2100000203;
constexpr int kPeriodUs = 16666;

// Each test runs in a process of its own (ctest), so the library's
// process-wide platform description is loaded from this test's phone.
class EventsE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoHost& host = SoHost::Get();
        ASSERT_TRUE(host.Loaded()) << host.Error();
        mInstall = reinterpret_cast<GameSchedInstallSysCallTableFn>(dlsym(host.Handle(), "GameSchedInstallSysCallTable"));
        ASSERT_NE(nullptr, mInstall);
        const char* root = getenv("GAMESCHED_ROOT");
        ASSERT_NE(nullptr, root);
        mKernel = std::make_unique<emu::EmulatedKernel>(emu::SocDescription::Default(), root);
        ASSERT_TRUE(mKernel->InstallTree(std::string(GS_SOURCE_DIR) + "/config/odm", "/odm"));
        mKernel->AddThread(kPid, kPid, "game");
        mKernel->AddThread(kRenderTid, kPid, "RenderThread");
        mKernel->AddThread(kLogicTid, kPid, "GameLogic");
        mKernel->AddThread(kOtherTid, kPid, "Worker");
        ASSERT_EQ(0, mInstall(mKernel->Table()));
        mFeed = std::make_unique<emu::FrameFeed>(*mKernel, kRenderTid);
        mSched.reset(host.Create(kPid, kRenderTid));
        ASSERT_NE(nullptr, mSched);
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        mTimeUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    void TearDown() override
    {
        mSched.reset();
        if (mInstall != nullptr) {
            mInstall(emu::GuardTable());
        }
        mFeed.reset();
        mKernel.reset();
    }

    static emu::ThreadFrame Thread(int tid, int cpu, uint64_t util)
    {
        emu::ThreadFrame t;
        t.tid = tid;
        t.cpu = cpu;
        t.runningNs = 300000;
        t.waitingNs = 100000;
        t.util = util;
        t.wakeCnt = 4;
        t.related = true;
        const uint64_t instructions = 20000 * util;
        t.pmu = {{0x1, instructions}, {0x3, instructions / 2}, {0x5, instructions / 4}};
        return t;
    }

    // The render thread at a fixed load and the logic thread at logicUtil (0: not running).
    int Play(uint64_t logicUtil = 100)
    {
        emu::FrameActivity f;
        f.threads.push_back(Thread(kRenderTid, 4, 300));
        if (logicUtil > 0) {
            f.threads.push_back(Thread(kLogicTid, 5, logicUtil));
        }
        mFeed->Play(f);
        mTimeUs += kPeriodUs;
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mTimeUs;
        return mSched->Proceed(60, info, {});
    }

    void ToProfiling()
    {
        for (int i = 0; i < 301; ++i) {
            ASSERT_EQ(0, Play()) << i;
        }
    }

    void Mark()
    {
        mTraceMark = SoHost::SizeOf(SoHost::Get().TracePath());
        mLogMark = SoHost::SizeOf(SoHost::Get().LogPath());
    }
    std::vector<long long> Counter(const std::string& name) const
    {
        return SoHost::Counter(SoHost::ReadFrom(SoHost::Get().TracePath(), mTraceMark), name);
    }
    bool Logged(const std::string& text) const
    {
        return SoHost::ReadFrom(SoHost::Get().LogPath(), mLogMark).find(text) != std::string::npos;
    }
    uint32_t Vip(int tid) const
    {
        emu::ThreadState ts;
        EXPECT_TRUE(mKernel->GetThread(tid, ts));
        return ts.vip;
    }

    struct Deleter {
        void operator()(GameSchedInterface* s) const { delete s; }
    };
    GameSchedInstallSysCallTableFn mInstall = nullptr;
    std::unique_ptr<emu::EmulatedKernel> mKernel;
    std::unique_ptr<emu::FrameFeed> mFeed;
    std::unique_ptr<GameSchedInterface, Deleter> mSched;
    int64_t mTimeUs = 0;
    size_t mTraceMark = 0;
    size_t mLogMark = 0;
};

TEST_F(EventsE2eTest, TheTrackedThreadFollowsTheHeavierLogicThreadAndComesBack)
{
    ToProfiling();
    Mark();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(100));
    }
    auto tracked = Counter("TrackedTid");
    ASSERT_EQ(40u, tracked.size());
    EXPECT_EQ(kRenderTid, tracked.back());

    Mark();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0, Play(600));
    }
    tracked = Counter("TrackedTid");
    ASSERT_FALSE(tracked.empty());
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
    EXPECT_EQ(0u, Vip(kOtherTid));
    ASSERT_EQ(0, Play());
    EXPECT_EQ(0u, Vip(kOtherTid));
    mSched->SetSchedEvent("1,2100000203,oops");  // rejected whole
    ASSERT_EQ(0, Play());
    EXPECT_EQ(0u, Vip(kOtherTid));

    // Deleting the scheduler leaves no thread VIP.
    mSched.reset();
    EXPECT_EQ(0u, Vip(kRenderTid));
    EXPECT_EQ(0u, Vip(kLogicTid));
}

}  // namespace
