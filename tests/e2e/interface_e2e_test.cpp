// The host's view: everything goes through dlopen, dlsym and the interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "so_host.h"

namespace {

// Ids that no thread of this machine has, so nothing real is ever addressed.
constexpr int kPid = 2100000000;
constexpr int kRenderTid = 2100000001;

// Each test gets its own scheduler, while the log and trace files belong to the host and are
// shared by every scheduler in the process. A test therefore reads only what was appended after
// its last mark.
class InterfaceE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoHost& host = SoHost::Get();
        // A fatal assertion in SetUp makes gtest skip the test body, so tests can use mSched
        // without a null check.
        ASSERT_TRUE(host.Loaded()) << host.Error();
        mSched.reset(host.Create(kPid, kRenderTid));
        ASSERT_NE(nullptr, mSched);
        MarkLogs();
    }

    void MarkLogs()
    {
        // The file sizes serve as read offsets: NewLog and NewTrace return what lies beyond them.
        // Marking again drops earlier output from view but deletes nothing.
        mLogMark = SoHost::SizeOf(SoHost::Get().LogPath());
        mTraceMark = SoHost::SizeOf(SoHost::Get().TracePath());
    }
    std::string NewLog() const { return SoHost::ReadFrom(SoHost::Get().LogPath(), mLogMark); }
    std::string NewTrace() const { return SoHost::ReadFrom(SoHost::Get().TracePath(), mTraceMark); }

    int Frame(int target, int64_t ts, int exempt = 0)
    {
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = ts;
        info.fpsLimitExempt = exempt;
        return mSched->Proceed(target, info, {{0, 0}, {0, 0}});
    }

    // The target the core used for one frame, from its "Target Fps" counter.
    long long UsedTarget(int target, int64_t ts, int exempt = 0)
    {
        // This moves the log mark too, so a later NewLog starts at this frame.
        MarkLogs();
        // An ASSERT would not compile here, because gtest's fatal assertions need a function
        // returning void.
        EXPECT_EQ(0, Frame(target, ts, exempt));
        auto values = SoHost::Counter(NewTrace(), "Target Fps");
        // A counter that is missing or written more than once gives -1, which no accepted target
        // equals, so the caller's comparison fails.
        return values.size() == 1 ? values[0] : -1;
    }

    struct Deleter {
        void operator()(GameSchedInterface* s) const { delete s; }
    };
    std::unique_ptr<GameSchedInterface, Deleter> mSched;
    size_t mLogMark = 0;
    size_t mTraceMark = 0;
};

TEST_F(InterfaceE2eTest, FactoryAndTheSevenMapsResolveByPlainName)
{
    SoHost& host = SoHost::Get();
    for (const char* name : {"targetLoad", "perfLockResource", "memoryParamResource", "cpuMaxFreqLimit", "threadName",
                             "unlimitFrequency", "taskSchedAttr"}) {
        std::map<int, std::string>* map = host.Map(name);
        ASSERT_NE(nullptr, map) << name;
        (*map)[1] = name;  // the host fills them in place
        // Looking the name up again shows that both lookups reach the same map, not a copy.
        EXPECT_EQ(name, (*host.Map(name))[1]);
        // The maps outlive this test in the loaded library, so the entry is taken out again.
        map->erase(1);
    }
    EXPECT_NE(host.Map("targetLoad"), host.Map("threadName"));
    // Nothing internal is reachable by name.
    EXPECT_EQ(nullptr, dlsym(host.Handle(), "_ZN13GameSchedulerC1Eii"));
}

TEST_F(InterfaceE2eTest, TargetsOutsideOneTo144AreRejected)
{
    // 0 and 145 lie just outside the range; the accepted frames below use its two ends, 144 and 1.
    for (int bad : {0, -1, 145}) {
        EXPECT_EQ(-1, Frame(bad, 1000000)) << bad;
    }
    EXPECT_NE(std::string::npos, NewLog().find("Invalid targetFps!!"));
    EXPECT_EQ(0, Frame(144, 1000000));
    EXPECT_EQ(0, Frame(1, 1016666));
}

TEST_F(InterfaceE2eTest, MaximumAndLimitClampTheTarget)
{
    // Before the first frame the batch only configures the store.
    TlvBuilder max90{{62, 90}};  // E_IDX_MAX_FRAME_PER_SECOND
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, max90.Msg()));
    EXPECT_EQ(90, UsedTarget(120, 1000000));
    EXPECT_EQ(90, UsedTarget(120, 1011111, 1));  // the maximum binds exempt frames too

    TlvBuilder limit60{{62, 120}, {63, 60}};  // E_IDX_MAX_FRAME_PER_SECOND, _LIMIT
    // Sent after frames have run, this batch must take effect on a live core. It raises the
    // maximum from 90 to 120, so the limit of 60 is what lowers the next target of 90.
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, limit60.Msg()));
    EXPECT_EQ(60, UsedTarget(90, 1022222));
    // Exemption skips the limit, and 90 is under the maximum of 120, so the target passes
    // unchanged.
    EXPECT_EQ(90, UsedTarget(90, 1033333, 1));
    EXPECT_EQ(60, UsedTarget(144, 1044444));  // first the maximum, then the limit
}

TEST_F(InterfaceE2eTest, TargetFpsSentBeforeTheFirstFrameReachesTheCore)
{
    TlvBuilder fps{{256, 90}};  // TLV_TARGET_FPS
    ASSERT_EQ(0, mSched->HandleTlvMsg(1, fps.Msg()));
    MarkLogs();
    ASSERT_EQ(0, Frame(60, 1000000));
    const std::string log = NewLog();
    EXPECT_EQ(std::string::npos, log.find("No User set FPS, use default")) << log;
    EXPECT_EQ(std::string::npos, log.find("FPS should be initialised by SetFps TLV MSG")) << log;

    // The same frame without a host rate: the core falls back to the frame's target.
    std::unique_ptr<GameSchedInterface, Deleter> other(SoHost::Get().Create(kPid, kRenderTid));
    // Both schedulers write to the same log, so the mark moves past the first one's output.
    MarkLogs();
    GameSchedInterface::FrameInfo info{};
    info.timestampUs = 1000000;
    ASSERT_EQ(0, other->Proceed(60, info, {}));
    const std::string log2 = NewLog();
    EXPECT_NE(std::string::npos, log2.find("No User set FPS, use default")) << log2;
    EXPECT_NE(std::string::npos, log2.find("FPS should be initialised by SetFps TLV MSG: 60->60")) << log2;
}

TEST_F(InterfaceE2eTest, RenderThreadChangedBeforeTheFirstFrameIsTrackedFromCreation)
{
    ASSERT_EQ(0, mSched->ChangeRenderTid(kRenderTid + 5));
    MarkLogs();
    ASSERT_EQ(0, Frame(60, 1000000));
    // The old and new ids are equal because the core starts with the changed id. A core created
    // with the original one would log kRenderTid after "from".
    const std::string expected = "GameSchedulerImpl::ChangeRenderTid - from " + std::to_string(kRenderTid + 5) +
                                 " to " + std::to_string(kRenderTid + 5);
    EXPECT_NE(std::string::npos, NewLog().find(expected)) << NewLog();
}

TEST_F(InterfaceE2eTest, StatusAnswersWaitForTheFirstFrame)
{
    // Recognisable values show that a query before the first frame leaves the caller's variables
    // untouched, rather than clearing them.
    std::string keyThreads = "host text 1", context = "host text 2", msg = "host text 3";
    GameSchedInterface::SchedInfo info{11, 12, 13, 14, 15};
    mSched->GetKeyThreadInfo(keyThreads);
    mSched->GetScheduleContext(context);
    mSched->GetSchedMsg(msg);
    mSched->GetSchedInfo(info);
    EXPECT_EQ("host text 1", keyThreads);
    EXPECT_EQ("host text 2", context);
    EXPECT_EQ("host text 3", msg);
    EXPECT_EQ(11, info.frameLenUs);
    EXPECT_EQ(15, info.keyThreadCount);

    ASSERT_EQ(0, Frame(60, 1000000));
    mSched->GetScheduleContext(context);
    EXPECT_EQ("12345678", context);  // nothing decided yet
    mSched->GetSchedInfo(info);
    EXPECT_EQ(1000, info.marginUs);
    // The count was 15 on entry, so 0 proves that the call now writes the structure.
    EXPECT_EQ(0, info.keyThreadCount);
}

TEST_F(InterfaceE2eTest, BadRoutingTypesAndEventIdsAreRejectedOnlyOnceTheCoreExists)
{
    TlvBuilder batch{{0, 2500}};  // E_IDX_BOOST_DELAY
    GameSchedInterface::TouchEventData data{2};
    // The same type and event id return 0 here and -1 after the first frame.
    EXPECT_EQ(0, mSched->HandleTlvMsg(9, batch.Msg()));
    EXPECT_EQ(0, mSched->HandleEvent(7, 10, data));
    ASSERT_EQ(0, Frame(60, 1000000));
    MarkLogs();
    EXPECT_EQ(-1, mSched->HandleTlvMsg(9, batch.Msg()));
    EXPECT_EQ(-1, mSched->HandleEvent(7, 10, data));
    EXPECT_EQ(-1, mSched->HandleEvent(-3, 10, data));
    const std::string log = NewLog();
    EXPECT_NE(std::string::npos, log.find("Not support tlv type: 9"));
    EXPECT_NE(std::string::npos, log.find("Bad event: 7"));
    EXPECT_NE(std::string::npos, log.find("Bad event: -3"));
    const uint8_t cut[] = {1, 0, 4};
    // Type 0 is accepted in other tests, so the rejection comes from the three-byte content.
    EXPECT_EQ(-1, mSched->HandleTlvMsg(0, TlvMsg{sizeof(cut), cut}));
    EXPECT_EQ(0, mSched->Pause());
    // Neither the rejected messages nor the pause stops the scheduler from taking the next frame.
    EXPECT_EQ(0, Frame(60, 1016666));
}

}  // namespace
