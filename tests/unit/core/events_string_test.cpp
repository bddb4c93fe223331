// String-coded scheduling events: VIP threads and the jerk frequency switch.
#include <string>
#include <vector>

#include "events_fixture.h"

namespace {

// Covers events written as comma-separated numbers: the first field is a set of bits (1 for VIP
// threads, 2 for the jerk switch, 3 for both) and the rest are arguments. HandleSchedEvent parses
// a text and updates the applied set, ApplySchedEvents carries that set out as a profiled frame
// would, and the resets undo it. The helpers wrap these calls in the lock and check results both
// in the core and on the virtual phone. The fixture starts the core in SetUp, so each test begins
// with an empty set.
constexpr int kJerkEvent = 4610;

class EventsStringTest : public EventsTwoThreadsTest {
protected:
    void SetUp() override
    {
        EventsTwoThreadsTest::SetUp();
        StartCore();
    }

    void Event(const std::string& text)
    {
        Locked([&] {
            mImpl->HandleSchedEvent(text);
            return 0;
        });
    }
    void Apply()
    {
        Locked([&] {
            mImpl->ApplySchedEvents();
            return 0;
        });
    }
    void ApplyAt(int fpsX10)
    {
        // Writes the target and the measured rate straight into the core, so no frames need
        // playing. The rate is in tenths: 559 means 55.9 frames per second.
        mEv->TargetFps() = 60;
        mEv->FpsX10() = fpsX10;
        Apply();
    }

    // VIP by the mechanism this platform uses.
    bool IsVip(int tid)
    {
        emu::ThreadState ts;
        EXPECT_TRUE(K().GetThread(tid, ts));
        const bool vipState = mEv->Manager().SupportVip() ? ts.vip == DeviceController::VIP_PRIO_RENDER : ts.nice < 0;
        // The manager's own list and the thread's real state must agree on every query, so a
        // bookkeeping slip fails here, whichever test is running.
        EXPECT_EQ(vipState, Listed(mEv->Manager().GetVipThreads(), tid)) << tid;
        return vipState;
    }

    // Returns a list instead of a flag so that an event acquired twice would show up as two
    // entries.
    std::vector<int> JerkEvents()
    {
        std::vector<int> out;
        for (int id : Vendor().ActiveEvents()) {
            if (id == kJerkEvent) {
                out.push_back(id);
            }
        }
        return out;
    }
};

TEST_F(EventsStringTest, VipThreadsOnEveryProfiledFrameUntilSwitchedOff)
{
    Event("1,1234,5678");
    EXPECT_EQ(1, mEv->AppliedEvents());
    // The bits stay in front of the thread ids in the stored list.
    EXPECT_EQ((std::vector<int>{1, kA, kB}), mEv->EventVipTids());
    EXPECT_FALSE(IsVip(kA));  // nothing happens before a profiled frame
    Apply();
    EXPECT_TRUE(IsVip(kA));
    EXPECT_TRUE(IsVip(kB));

    // Lost in between (by a reset of the thread's placement): the next frame gives it back.
    Locked([&] { return mEv->Manager().DelVipThread(kA); });
    EXPECT_FALSE(IsVip(kA));
    Apply();
    EXPECT_TRUE(IsVip(kA));

    Event("1,0");
    EXPECT_EQ(0, mEv->AppliedEvents());
    EXPECT_FALSE(IsVip(kA));
    EXPECT_FALSE(IsVip(kB));
    Apply();
    EXPECT_FALSE(IsVip(kA));
    EXPECT_FALSE(IsVip(kB));
}

TEST_F(EventsStringTest, ASingleFieldClearsTheSetWithoutUndoingIt)
{
    Event("1,1234,5678");
    Apply();
    ASSERT_TRUE(IsVip(kA));
    // 3 would be both known bits, but without a second field it is not taken as a set: the result
    // is 0, not 3.
    Event("3");
    EXPECT_EQ(0, mEv->AppliedEvents());
    EXPECT_TRUE(IsVip(kA));
    EXPECT_TRUE(IsVip(kB));
    Locked([&] { return mEv->Manager().DelVipThread(kA); });
    Apply();  // no longer applied: not given back
    EXPECT_FALSE(IsVip(kA));

    // An empty text has no fields either.
    Event("2,1");
    ASSERT_EQ(2, mEv->AppliedEvents());
    Event("");
    EXPECT_EQ(0, mEv->AppliedEvents());
}

TEST_F(EventsStringTest, AMalformedTextChangesNothing)
{
    Event("1,1234,5678");
    Apply();
    // Each text has one flaw: an empty field, trailing characters, a wrong separator, or a number
    // too big for an int. The last one needs its explicit length of 4, because a plain literal
    // would end at the embedded null and become "1".
    const std::vector<std::string> bad = {
        "1,0x", "1,abc", "1,,0",  "1,0,",          ",1,0", "x",    "1;0",    "--1,0",
        "+,0",  "1,0 5", "1,0.0", "1,99999999999", "1,-",  "1,\t", "1,0\n", std::string("1\0,0", 4),
    };
    for (const std::string& text : bad) {
        LogCapture log;
        ScopedLogLevel level(2);
        Event(text);
        EXPECT_EQ(1, mEv->AppliedEvents()) << text;
        EXPECT_EQ((std::vector<int>{1, kA, kB}), mEv->EventVipTids()) << text;
        // Several of the texts begin like "1,0"; had that part been acted on, kA would have lost
        // its VIP state.
        EXPECT_TRUE(IsVip(kA)) << text;
        bool reported = false;
        for (const auto& l : log.Lines()) {
            reported |= l.prio == LOG_PRIO_ERROR && l.msg.find("Bad sched event") == 0;
        }
        EXPECT_TRUE(reported) << text;
    }
    // Blanks around a number and signs are still numbers.
    Event(" 1 , +0 ");
    EXPECT_EQ(0, mEv->AppliedEvents());
    EXPECT_FALSE(IsVip(kA));
    // The two ends of the int range are still valid numbers, so the text is accepted.
    Event("1,-2147483648,2147483647");
    EXPECT_EQ(1, mEv->AppliedEvents());
}

TEST_F(EventsStringTest, OnlyTheKnownBitsAreAppliedSoAResetStillUndoesThem)
{
    // All bits set: VIP threads and the jerk switch, nothing else.
    Event("-1,1234");
    EXPECT_EQ(3, mEv->AppliedEvents());
    ApplyAt(300);
    EXPECT_TRUE(IsVip(kA));
    EXPECT_TRUE(mEv->JerkFreqswitch());
    EXPECT_EQ(std::vector<int>{kJerkEvent}, JerkEvents());
    // 12 is 8 + 4, neither of them a known bit, so the applied set stays at 3 instead of being
    // replaced by 0.
    Event("12,1");  // bits without a meaning
    EXPECT_EQ(3, mEv->AppliedEvents());

    Locked([&] {
        mImpl->CommonReset();
        return 0;
    });
    EXPECT_EQ(0, mEv->AppliedEvents());
    EXPECT_FALSE(mEv->JerkFreqswitch());
    EXPECT_TRUE(JerkEvents().empty());
    EXPECT_FALSE(IsVip(kA));
}

TEST_F(EventsStringTest, JerkSwitchFollowsTheFrameRateAroundTargetMinusFive)
{
    LogCapture log;
    ScopedLogLevel level(0);  // the switch lines are written whatever the level
    Event("2,1");
    struct Step {
        int fpsX10;
        bool on;
    };
    // On up to 55.9 and off from 56.0. The switch changes three times: on at the first 559, off at
    // the second 560 and on again at 551, which gives the two on lines and one off line counted
    // below.
    const Step steps[] = {
        {600, false}, {560, false}, {559, true}, {550, true}, {400, true}, {559, true}, {560, false}, {551, true},
    };
    for (const Step& s : steps) {
        ApplyAt(s.fpsX10);
        EXPECT_EQ(s.on, mEv->JerkFreqswitch()) << s.fpsX10;
        EXPECT_EQ(s.on, !JerkEvents().empty()) << s.fpsX10;
    }
    size_t on = 0;
    size_t off = 0;
    for (const auto& l : log.Lines()) {
        if (l.prio == LOG_PRIO_DEBUG) {
            on += l.msg == "mJerkFreqswitch 1";
            off += l.msg == "mJerkFreqswitch 0";
        }
    }
    EXPECT_EQ(2u, on);
    EXPECT_EQ(1u, off);

    Event("2,0");
    EXPECT_FALSE(mEv->JerkFreqswitch());
    EXPECT_TRUE(JerkEvents().empty());
    EXPECT_TRUE(log.Has("mJerkFreqswitch off"));
    ApplyAt(300);
    EXPECT_FALSE(mEv->JerkFreqswitch());  // no longer applied
}

TEST_F(EventsStringTest, SchedEventResetUndoesTheFlaggedEventsOnly)
{
    Event("3,1234");
    ApplyAt(300);
    ASSERT_TRUE(IsVip(kA));
    ASSERT_TRUE(mEv->JerkFreqswitch());
    // The argument uses the same bits as the first field: 2 undoes the jerk switch and leaves the
    // VIP thread alone, and 1 then does the reverse.
    mImpl->SchedEventReset(2);
    EXPECT_FALSE(mEv->JerkFreqswitch());
    EXPECT_TRUE(IsVip(kA));
    mImpl->SchedEventReset(1);
    EXPECT_FALSE(IsVip(kA));
    EXPECT_EQ(3, mEv->AppliedEvents());  // the set itself is the caller's
}

}  // namespace
