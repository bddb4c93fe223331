// The host's frequency-unlimit requests: counting, activation, and the end of
// the period in the frame loop, all on the scheduler's own clock.
#include <string>
#include <vector>

#include "events_fixture.h"

namespace {

constexpr int kKey = 7;
constexpr long kWindowNs = 2000000000;  // 2 s
constexpr long kHoldNs = 1000000000;    // 1 s

class EventsUnlimitTest : public EventsCoreTest {
protected:
    void SetUp() override
    {
        EventsCoreTest::SetUp();
        StartCore();
        Configure("1,2000000000,3,50,1000000000");
    }

    // Enabled, window (ns), required count, threshold, hold time (ns), read
    // as the per-game set-up reads them.
    void Configure(const std::string& text)
    {
        unlimitFrequency[kKey] = text;
        mTunable.SetParameter(E_IDX_UNLIMIT_FREQUENCY, kKey);
        Locked([&] {
            mImpl->SetSystemParameter(60);
            return 0;
        });
    }

    void Request(std::vector<int> list = {1, 80})
    {
        Locked([&] {
            mImpl->UnlimitFrequency(list);
            return 0;
        });
    }

    bool BoostHeld()
    {
        for (const auto& h : Vendor().HeldLocks()) {
            if (h.values == std::vector<int>{0x40C00000, 1}) {
                return true;
            }
        }
        return false;
    }

    // A frame whose host time stamp is far from the scheduler's clock.
    void FrameAt(int64_t timestampUs)
    {
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = timestampUs;
        bool cpu = false;
        bool gpu = false;
        Locked([&] { return mImpl->Proceed(60, info, cpu, gpu); });
    }
};

TEST_F(EventsUnlimitTest, TheSetUpReadsTheFiveSettings)
{
    EXPECT_TRUE(mEv->UnlimitEnabled());
    EXPECT_EQ(kWindowNs, mEv->UnlimitWindowNs());
    EXPECT_EQ(3, mEv->UnlimitCount());
    EXPECT_EQ(50, mEv->UnlimitThreshold());
    EXPECT_EQ(kHoldNs, mEv->UnlimitHold());
}

TEST_F(EventsUnlimitTest, TheFourthRequestInsideTheWindowUnlimits)
{
    LogCapture log;
    ScopedLogLevel level(2);
    for (int call = 1; call <= 3; ++call) {
        Request();
        EXPECT_EQ(call, mEv->UnlimitCalls());
        EXPECT_FALSE(mEv->UnlimitActive());
    }
    Request({1, 50});  // the threshold itself qualifies
    EXPECT_TRUE(mEv->UnlimitActive());
    EXPECT_EQ(0, mEv->UnlimitCalls());
    EXPECT_TRUE(log.Has("UnlimitFrequency success"));
    EXPECT_TRUE(BoostHeld());
    EXPECT_EQ(mEv->UnlimitLastCall(), mEv->UnlimitStart());

    // While active a request only moves the last-call time.
    const int64_t start = mEv->UnlimitStart();
    log.Clear();
    Request();
    Request();
    EXPECT_EQ(0, mEv->UnlimitCalls());
    EXPECT_EQ(start, mEv->UnlimitStart());
    EXPECT_GE(mEv->UnlimitLastCall(), start);
    EXPECT_FALSE(log.Has("UnlimitFrequency success"));
}

TEST_F(EventsUnlimitTest, AFourthRequestAfterTheWindowFailsAndCountingStartsOver)
{
    LogCapture log;
    ScopedLogLevel level(2);
    Request();
    Request();
    Request();
    mEv->UnlimitWindowStart() -= kWindowNs + 1;  // the window has closed
    Request();
    EXPECT_TRUE(log.Has("UnlimitFrequency failed"));
    EXPECT_FALSE(log.Has("UnlimitFrequency success"));
    EXPECT_FALSE(mEv->UnlimitActive());
    EXPECT_FALSE(BoostHeld());
    EXPECT_EQ(0, mEv->UnlimitCalls());

    // A new window opens with the next request.
    Request();
    EXPECT_EQ(1, mEv->UnlimitCalls());
    EXPECT_GE(mEv->UnlimitWindowStart(), mEv->UnlimitLastCall());
    Request();
    Request();
    Request();
    EXPECT_TRUE(mEv->UnlimitActive());
}

TEST_F(EventsUnlimitTest, TheWindowClosingMidCountDropsTheCount)
{
    Request();
    Request();
    mEv->UnlimitWindowStart() -= kWindowNs + 1;
    Request();
    EXPECT_EQ(0, mEv->UnlimitCalls());
    Request();
    EXPECT_EQ(1, mEv->UnlimitCalls());
}

TEST_F(EventsUnlimitTest, IgnoredRequests)
{
    struct Case {
        const char* name;
        bool enabled;
        std::vector<int> list;
    };
    const Case cases[] = {
        {"disabled", false, {1, 80}}, {"empty", true, {}}, {"one element", true, {80}},
        {"below threshold", true, {1, 49}}, {"negative", true, {1, -80}},
    };
    for (const Case& c : cases) {
        mEv->UnlimitEnabled() = c.enabled;
        for (int i = 0; i < 5; ++i) {
            Request(c.list);
        }
        EXPECT_EQ(0, mEv->UnlimitCalls()) << c.name;
        EXPECT_EQ(0, mEv->UnlimitLastCall()) << c.name;
        EXPECT_FALSE(mEv->UnlimitActive()) << c.name;
    }
    // A disabled configuration is what an unset key gives.
    unlimitFrequency.erase(kKey);
    Configure("");
    EXPECT_FALSE(mEv->UnlimitEnabled());
}

TEST_F(EventsUnlimitTest, ACountLoweredBelowTheCountedCallsStillDecides)
{
    Request();
    Request();
    Request();
    ASSERT_EQ(3, mEv->UnlimitCalls());
    Configure("1,2000000000,2,50,1000000000");
    Request();
    EXPECT_TRUE(mEv->UnlimitActive());
    EXPECT_EQ(0, mEv->UnlimitCalls());
}

TEST_F(EventsUnlimitTest, ThePeriodRunsOnTheSchedulerClockNotOnFrameTime)
{
    LogCapture log;
    ScopedLogLevel level(2);
    for (int i = 0; i < 4; ++i) {
        Request();
    }
    ASSERT_TRUE(mEv->UnlimitActive());
    // Host time stamps an hour ahead of the clock do not end the period.
    const int64_t hostUs = mEv->NowNs() / 1000 + 3600LL * 1000000;
    FrameAt(hostUs);
    FrameAt(hostUs + 16666);
    EXPECT_TRUE(mEv->UnlimitActive());

    // Three seconds in, the last request half a hold ago: still held.
    mEv->UnlimitStart() -= 3000000000LL;
    mEv->UnlimitLastCall() -= kHoldNs / 2;
    FrameAt(hostUs + 2 * 16666);
    EXPECT_TRUE(mEv->UnlimitActive());
    EXPECT_TRUE(BoostHeld());

    // The last request more than a hold ago: the frame ends the period and
    // counts its length in milliseconds.
    mEv->UnlimitLastCall() -= kHoldNs;
    FrameAt(hostUs + 3 * 16666);
    EXPECT_FALSE(mEv->UnlimitActive());
    EXPECT_FALSE(BoostHeld());
    EXPECT_EQ(1, mEv->UnlimitTimes());
    EXPECT_GE(mEv->UnlimitTotal(), 3000);
    EXPECT_LT(mEv->UnlimitTotal(), 3000 + 1000);
    EXPECT_TRUE(log.Has("UnlimitFrequency limitfrequency success"));

    // Counting starts from nothing for the next period.
    Request();
    EXPECT_EQ(1, mEv->UnlimitCalls());
}

}  // namespace
