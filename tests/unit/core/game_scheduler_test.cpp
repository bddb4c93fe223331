/*
 * Checks the facade in front of the scheduler core, before and after the core exists. Creating a
 * GameScheduler only loads platform values into the tunable defaults; the first Proceed creates
 * the core, and until then a render thread or frame rate is held in the facade and handed over
 * later. After that, calls are passed on and the core's result comes back. TLV messages are parsed
 * whole, then routed by message type. Platform and tunable values are static, so the fixture saves
 * them before a test and puts them back after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_test_peer.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "tunable_snapshot.h"

namespace {

// Builds a TLV buffer of {type, value} records.
class TlvBuffer {
public:
    TlvBuffer(std::initializer_list<std::pair<int, int>> records)
    {
        for (const auto& r : records) {
            Add(r.first, r.second);
        }
    }
    // Each record is 8 bytes in host byte order: a 2-byte type, a 2-byte length that is 4 here,
    // and the 4-byte value. On a little-endian machine {7, 500} becomes 07 00 04 00 F4 01 00 00. A
    // type must fit in 16 bits, or the cast cuts it.
    void Add(int type, int value)
    {
        uint8_t rec[8];
        const uint16_t t = static_cast<uint16_t>(type);
        const uint16_t len = 4;
        memcpy(rec, &t, 2);
        memcpy(rec + 2, &len, 2);
        memcpy(rec + 4, &value, 4);
        mBytes.insert(mBytes.end(), rec, rec + 8);
    }
    // Appends bytes with no framing, which is how a test makes a malformed message.
    void AddRaw(std::initializer_list<uint8_t> bytes) { mBytes.insert(mBytes.end(), bytes); }
    // The message points into mBytes, so it is valid only while this buffer lives and until the
    // next Add or AddRaw, which may move the storage.
    TlvMsg Msg() const { return TlvMsg{static_cast<uint32_t>(mBytes.size()), mBytes.data()}; }

private:
    std::vector<uint8_t> mBytes;
};

// The facade over the process-wide tunable table and platform description,
// both restored after every test. Process and thread ids are ones that no
// thread of this machine has.
class GameSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The platform and a tunable object are created before anything is saved, so whatever they
        // set up in the static members is part of what gets restored.
        Platform::Instance();
        Tunable t;
        mDefaults = TunableSnapshot(TunableSnapshot::Of::Defaults);
        mSavedTunableIdx = Tunable::GetTunableIdx();
        mSavedTunableFps = Tunable::GetTunableFps();
        // TearDown reads these back by position, so both lists must keep the same order. The
        // boolean members are stored as 0 or 1.
        mSavedPlatform = {Platform::mSupportVipThread,    Platform::mGpuAIEnable,    Platform::mGpuTargetLoad,
                          Platform::mSupportCpuBoundDetect, Platform::mSupportAbnFrameDetect,
                          Platform::mSupportRealTime,      Platform::mDefultMaxBindcoreNum, Platform::mUseRtg,
                          Platform::mFavorLittleEnable,    Platform::mSupportYieldThreadDetect};
    }

    void TearDown() override
    {
        // The facade and its core go before the static values they work with are changed under
        // them.
        mFacade.reset();
        Platform::mSupportVipThread = mSavedPlatform[0];
        Platform::mGpuAIEnable = mSavedPlatform[1] != 0;
        Platform::mGpuTargetLoad = mSavedPlatform[2];
        Platform::mSupportCpuBoundDetect = mSavedPlatform[3];
        Platform::mSupportAbnFrameDetect = mSavedPlatform[4];
        Platform::mSupportRealTime = mSavedPlatform[5];
        Platform::mDefultMaxBindcoreNum = mSavedPlatform[6];
        Platform::mUseRtg = mSavedPlatform[7];
        Platform::mFavorLittleEnable = mSavedPlatform[8];
        Platform::mSupportYieldThreadDetect = mSavedPlatform[9] != 0;
        Platform::mOwnTunableDefaults.clear();
        Tunable t;
        // The defaults come back first, because Reset then copies them into the current values.
        mDefaults.Restore();
        t.Reset();
        Tunable::SetTunableIdx(mSavedTunableIdx);
        Tunable::SetTunableFps(mSavedTunableFps);
    }

    // Builds the facade alone; there is no core until Frame is called. The peer is rebuilt with it
    // because it refers to this one facade.
    GameScheduler& Make(int pid = 2100000000, int renderTid = 2100000001)
    {
        mFacade = std::make_unique<GameScheduler>(pid, renderTid);
        mPeer = std::make_unique<GameSchedulerTestPeer>(*mFacade);
        return *mFacade;
    }

    int Frame(int targetFps = 60, int64_t ts = 1000000)
    {
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = ts;
        return mFacade->Proceed(targetFps, info, {});
    }

    // Needs a core, so a frame must have been sent first: before that Impl() is null and is
    // dereferenced here.
    GameSchedulerImplTestPeer Core() { return GameSchedulerImplTestPeer(*mPeer->Impl()); }

    TunableSnapshot mDefaults;
    std::vector<int> mSavedPlatform;
    int mSavedTunableIdx = 0;
    int mSavedTunableFps = 0;
    std::unique_ptr<GameScheduler> mFacade;
    std::unique_ptr<GameSchedulerTestPeer> mPeer;
};

TEST_F(GameSchedulerTest, CreationTakesThePhonesTunableDefaultsInOrderAndAHostValueStillWins)
{
    // The same index is listed twice, with 0 and then 1. Entries are applied in order, so 1
    // remains.
    Platform::mOwnTunableDefaults = {{E_IDX_FPS_MIN_LOSS, 0}, {E_IDX_MARGIN_MIN, 1000}, {E_IDX_FPS_MIN_LOSS, 1}};
    Tunable t;
    Make();
    EXPECT_EQ(1, t.GetDefaultParameter(E_IDX_FPS_MIN_LOSS));  // the later entry wins
    EXPECT_EQ(1, t.GetParameter(E_IDX_FPS_MIN_LOSS));
    EXPECT_EQ(1000, t.GetDefaultParameter(E_IDX_MARGIN_MIN));
    EXPECT_EQ(8, t.GetParameter(E_IDX_FPS_MAX_LOSS));  // one it does not name keeps the table's
    // A host value sent after creation replaces the current value, 1000 by 500, although the phone
    // supplied the default.
    TlvBuffer tlv{{E_IDX_MARGIN_MIN, 500}};
    ASSERT_EQ(0, mFacade->HandleTlvMsg(0, tlv.Msg()));
    EXPECT_EQ(500, t.GetParameter(E_IDX_MARGIN_MIN));
}

TEST_F(GameSchedulerTest, CreationTakesTenDefaultsFromThePlatformAndLogsTheVersion)
{
    Platform::mSupportVipThread = 1;
    Platform::mGpuAIEnable = true;
    Platform::mGpuTargetLoad = 75;
    Platform::mSupportCpuBoundDetect = 1;
    Platform::mSupportAbnFrameDetect = 1;
    Platform::mSupportRealTime = 1;
    Platform::mDefultMaxBindcoreNum = 3;
    Platform::mUseRtg = 1;
    Platform::mFavorLittleEnable = 1;
    Platform::mSupportYieldThreadDetect = true;
    Tunable t;
    // Creation resets current values as well as loading defaults: 3000 must be back at the table's
    // 2000 afterwards.
    t.SetParameter(E_IDX_BOOST_DELAY, 3000);  // any current value returns to its default

    LogCapture log;
    Make();
    const struct {
        int index;
        int64_t expected;
    } cases[] = {
        {E_IDX_SUPPORT_VIP_THREAD, 1}, {E_IDX_GPU_AI_ENABLE, 1},  {E_IDX_GPU_TARGET_LOAD, 75},
        {E_IDX_SUPPORT_CPU_BOUND_DETECT, 1}, {E_IDX_AB_FRAME_DETECT_ENABLE, 1}, {E_IDX_SUPPORT_REALTIME, 1},
        {E_IDX_MAX_BINDCORE_NUM, 3}, {E_IDX_USE_RTG, 1}, {E_IDX_FAVOR_LITTLE_ENABLE, 1},
        {E_IDX_SUPPORT_YIELD_THREAD_DETECT, 1},
    };
    // Both copies are checked, since a new default has no effect on a running scheduler until it
    // also becomes the current value.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, t.GetDefaultParameter(c.index)) << c.index;
        EXPECT_EQ(c.expected, t.GetParameter(c.index)) << c.index;
    }
    EXPECT_EQ(2000, t.GetParameter(E_IDX_BOOST_DELAY));

    // One matching line among all those logged is enough. rfind with position 0 matches only at
    // the start of the message, so the line has to begin with the version.
    bool versionLine = false;
    for (const auto& l : log.Lines()) {
        // The version is news, not an error.
        versionLine |= l.prio == LOG_PRIO_INFO && l.msg.rfind("version[" GS_PROJECT_VERSION "@", 0) == 0 &&
                       l.msg.find("], date:[") != std::string::npos;
    }
    EXPECT_TRUE(versionLine);
}

TEST_F(GameSchedulerTest, CallsBeforeTheFirstFrameSucceedAndLeaveOutputsAlone)
{
    GameScheduler& s = Make();
    GameSchedInterface::TouchEventData data{3};
    // With no core there is nobody to judge the id, so the call succeeds; once a core exists, an
    // id outside the enumeration gives -1.
    EXPECT_EQ(0, s.HandleEvent(5, 10, data));  // even an id the core would reject
    EXPECT_EQ(0, s.Pause());
    // Recognisable contents, so that a call which cleared or filled its output would be noticed.
    // The numbers in the SchedInfo below serve the same purpose.
    std::string a = "keep-a", b = "keep-b", c = "keep-c";
    s.GetKeyThreadInfo(a);
    s.GetScheduleContext(b);
    s.GetSchedMsg(c);
    EXPECT_EQ("keep-a", a);
    EXPECT_EQ("keep-b", b);
    EXPECT_EQ("keep-c", c);
    GameSchedInterface::SchedInfo info{1, 2, 3, 4, 5};
    s.GetSchedInfo(info);
    EXPECT_EQ(1, info.frameLenUs);
    EXPECT_EQ(5, info.keyThreadCount);
    s.Debug("setpara:0:100");
    s.SetSystemParameter(60);
    s.SetSchedEvent("1,1234");
    s.UnlimitFrequency({1, 100});
    // None of the calls above creates the core; that is left to Proceed.
    EXPECT_EQ(nullptr, mPeer->Impl());
}

TEST_F(GameSchedulerTest, FirstFrameCreatesTheCoreWithTheLatestRenderThread)
{
    // The render threads named are the game's, as the kernel lists them.
    EmulatedKernelEnv env;
    // The core accepts a render thread only if it belongs to the game's process, so these are
    // listed under it, and 2100000300 is placed under another process to be refused.
    for (int tid : {2100000000, 2100000001, 2100000100, 2100000200}) {
        env.Kernel().AddThread(tid, 2100000000, "game");
    }
    env.Kernel().AddThread(2100000300, 2100000299, "other");
    GameScheduler& s = Make(2100000000, 2100000001);
    // No core exists yet, so the id is only recorded and success is returned.
    EXPECT_EQ(0, s.ChangeRenderTid(2100000100));
    EXPECT_EQ(2100000100, mPeer->RenderTid());
    ASSERT_EQ(nullptr, mPeer->Impl());
    LogCapture log;
    // The core is built with the recorded id and then told the same id once more, which is why the
    // log line names 2100000100 on both sides.
    EXPECT_EQ(0, Frame());
    ASSERT_NE(nullptr, mPeer->Impl());
    EXPECT_EQ(2100000100, Core().RenderTid());
    EXPECT_EQ(2100000100, Core().TrackedTid());
    EXPECT_TRUE(log.Has("GameSchedulerImpl::ChangeRenderTid - from 2100000100 to 2100000100"));
    EXPECT_EQ(STATE_TRAINING, Core().State());

    // Later changes reach the core.
    EXPECT_EQ(0, s.ChangeRenderTid(2100000200));
    EXPECT_EQ(2100000200, Core().RenderTid());
    EXPECT_EQ(2100000200, Core().TrackedTid());
    // The facade stores the id before passing it on. After a refusal the two therefore differ: 0
    // in the facade, 2100000200 still in the core.
    EXPECT_EQ(-1, s.ChangeRenderTid(0));
    EXPECT_EQ(0, mPeer->RenderTid());  // the facade records whatever it was given
    EXPECT_EQ(2100000200, Core().RenderTid());
    // A thread of another process is refused by the core.
    EXPECT_EQ(-1, s.ChangeRenderTid(2100000300));
    EXPECT_EQ(2100000200, Core().RenderTid());
    // The core must go before the local emulated kernel, which would otherwise be destroyed first.
    mFacade.reset();
}

TEST_F(GameSchedulerTest, InvalidFirstTargetStillCreatesTheCore)
{
    GameScheduler& s = Make();
    // The core is created before the target is judged, so a rejected frame still leaves one
    // behind, in its initial state.
    EXPECT_EQ(-1, Frame(0));
    GameSchedulerImpl* core = mPeer->Impl();
    ASSERT_NE(nullptr, core);
    EXPECT_EQ(STATE_INIT, Core().State());
    EXPECT_EQ(0, Frame(60));
    EXPECT_EQ(core, mPeer->Impl());  // later frames reuse it
    // Starts at -1 throughout, so the values read below can only have been written by the core.
    GameSchedInterface::SchedInfo info{-1, -1, -1, -1, -1};
    s.GetSchedInfo(info);
    EXPECT_EQ(1000, info.marginUs);
    EXPECT_EQ(0, info.keyThreadCount);
}

TEST_F(GameSchedulerTest, TargetFpsBeforeTheFirstFrameScalesAndBecomesTheUserRate)
{
    GameScheduler& s = Make();
    Tunable& t = mPeer->TunableStore();
    // Read before the message, to show that the rate scales the tunables at once, without waiting
    // for a core.
    const int64_t unscaled = t.GetParameter(E_IDX_COMPOSE_TIME_THRES);
    TlvBuffer tlv{{TLV_TARGET_FPS, 95}, {E_IDX_BOOST_DELAY, 1500}};
    EXPECT_EQ(0, s.HandleTlvMsg(0, tlv.Msg()));
    EXPECT_EQ(90, mPeer->PendingFps());  // standardised
    EXPECT_EQ(1500, t.GetParameter(E_IDX_BOOST_DELAY));
    EXPECT_NE(unscaled, t.GetParameter(E_IDX_COMPOSE_TIME_THRES));

    LogCapture log;
    // The frame's target of 60 does not replace the host's rate: the core starts with the pending
    // 90 and so does not report a missing user rate.
    ASSERT_EQ(0, Frame(60));
    EXPECT_FALSE(log.Has("No User set FPS, use default"));
    EXPECT_TRUE(Core().UserFpsSet());
    EXPECT_EQ(90, Core().UserFps());

    // With a core, a frame rate goes to the core and not to the pending value.
    TlvBuffer later{{TLV_TARGET_FPS, 120}};
    EXPECT_EQ(0, s.HandleTlvMsg(1, later.Msg()));
    EXPECT_TRUE(log.Has("Set target fps by 1"));
    EXPECT_EQ(120, Core().UserFps());
    EXPECT_EQ(90, mPeer->PendingFps());
}

TEST_F(GameSchedulerTest, TunableIndexIsRecordedWithTheRawRate)
{
    GameScheduler& s = Make();
    // The rate kept beside the index is the raw 100 from the message, not a standardised one.
    TlvBuffer tlv{{TLV_TUNABLE_IDX, 12}, {TLV_TARGET_FPS, 100}};
    EXPECT_EQ(0, s.HandleTlvMsg(0, tlv.Msg()));
    EXPECT_EQ(12, Tunable::GetTunableIdx());
    EXPECT_EQ(100, Tunable::GetTunableFps());

    // The non-tunable keys never reach the store as parameters.
    LogCapture log;
    // An index without a rate records 0 as its rate and does not keep the 100 of the previous
    // message.
    TlvBuffer again{{TLV_TUNABLE_IDX, 13}};
    EXPECT_EQ(0, s.HandleTlvMsg(0, again.Msg()));
    EXPECT_EQ(13, Tunable::GetTunableIdx());
    EXPECT_EQ(0, Tunable::GetTunableFps());
    for (const auto& m : log.Messages()) {
        EXPECT_EQ(std::string::npos, m.find("SetParameter")) << m;
    }
}

TEST_F(GameSchedulerTest, ResetFlagCountsOnlyWithValueOne)
{
    GameScheduler& s = Make();
    ASSERT_EQ(0, Frame());
    Tunable& t = mPeer->TunableStore();
    struct Case {
        int resetValue;
        bool resets;
    } cases[] = {{1, true}, {2, false}, {0, false}, {-1, false}};
    // Only the value 1 resets, so 1234 returns to 2000 in that case alone. The other record of the
    // message is applied after the reset; in the reverse order the 9000000 would be lost with it.
    for (const Case& c : cases) {
        t.SetParameter(E_IDX_BOOST_DELAY, 1234);
        TlvBuffer tlv{{TLV_RESET_PARAMS, c.resetValue}, {E_IDX_BOOST_TIMEOUT, 9000000}};
        EXPECT_EQ(0, s.HandleTlvMsg(0, tlv.Msg()));
        EXPECT_EQ(c.resets ? 2000 : 1234, t.GetParameter(E_IDX_BOOST_DELAY)) << c.resetValue;
        EXPECT_EQ(9000000, t.GetParameter(E_IDX_BOOST_TIMEOUT)) << c.resetValue;
    }
}

TEST_F(GameSchedulerTest, RoutingTypesWithACore)
{
    GameScheduler& s = Make();
    ASSERT_EQ(0, Frame());
    Tunable& t = mPeer->TunableStore();
    LogCapture log;

    // Types 1 and 2 require a frame rate. Without one the whole message is refused, so the boost
    // delay stays at 2000.
    TlvBuffer noFps{{E_IDX_BOOST_DELAY, 1700}};
    EXPECT_EQ(-1, s.HandleTlvMsg(1, noFps.Msg()));
    EXPECT_EQ(-1, s.HandleTlvMsg(2, noFps.Msg()));
    EXPECT_EQ(2u, log.Count("No Fps in msg"));
    EXPECT_EQ(2000, t.GetParameter(E_IDX_BOOST_DELAY));  // nothing applied

    TlvBuffer reset{{TLV_TARGET_FPS, 90}, {E_IDX_BOOST_DELAY, 1700}};
    EXPECT_EQ(0, s.HandleTlvMsg(2, reset.Msg()));
    EXPECT_EQ(90, Core().UserFps());
    EXPECT_EQ(1700, t.GetParameter(E_IDX_BOOST_DELAY));

    log.Clear();
    // The index is recorded before the message type is looked at, so it changes to 21 even though
    // the call fails and the delay stays at 1700.
    TlvBuffer unknown{{TLV_TUNABLE_IDX, 21}, {E_IDX_BOOST_DELAY, 1800}};
    EXPECT_EQ(-1, s.HandleTlvMsg(7, unknown.Msg()));
    EXPECT_TRUE(log.Has("Not support tlv type: 7"));
    EXPECT_EQ(21, Tunable::GetTunableIdx());             // applied before routing
    EXPECT_EQ(1700, t.GetParameter(E_IDX_BOOST_DELAY));  // the batch is not
}

TEST_F(GameSchedulerTest, MalformedTlvChangesNothing)
{
    GameScheduler& s = Make();
    Tunable& t = mPeer->TunableStore();
    TlvBuffer tlv{{E_IDX_BOOST_DELAY, 1500}, {TLV_TARGET_FPS, 90}};
    // Three bytes cannot hold even the 4-byte type and length. The two complete records before
    // them are dropped too, because nothing is applied until the whole message has been parsed.
    tlv.AddRaw({1, 0, 4});  // a cut record
    LogCapture log;
    EXPECT_EQ(-1, s.HandleTlvMsg(0, tlv.Msg()));
    EXPECT_TRUE(log.Has("Fail to parse tlv"));
    EXPECT_EQ(2000, t.GetParameter(E_IDX_BOOST_DELAY));
    EXPECT_EQ(0, mPeer->PendingFps());
}

TEST_F(GameSchedulerTest, EventIdsOutsideTheEnumerationAreRejected)
{
    GameScheduler& s = Make();
    ASSERT_EQ(0, Frame());
    LogCapture log;
    GameSchedInterface::TouchEventData data{3};
    // The ids just past both ends of the range. The same call without a core would return 0.
    EXPECT_EQ(-1, s.HandleEvent(2, 30, data));
    EXPECT_EQ(-1, s.HandleEvent(-1, 30, data));
    EXPECT_TRUE(log.Has("Bad event: 2"));
    EXPECT_TRUE(log.Has("Bad event: -1"));
}

TEST_F(GameSchedulerTest, PauseReachesTheCore)
{
    GameScheduler& s = Make();
    // One frame creates the core and leaves it in training, so this also shows that a pause leads
    // to prepare from there and not only from profiling.
    ASSERT_EQ(0, Frame());
    LogCapture log;
    EXPECT_EQ(0, s.Pause());
    EXPECT_TRUE(log.Has("GameSchedulerImpl::Pause"));
    EXPECT_EQ(STATE_PREPARE, Core().State());
}

}  // namespace
