/*
 * Drives threads that sleep on a virtual clock and checks the exact instant and order in which
 * they wake. Once the clock is started, the test's own thread moves time through RunNext,
 * AdvanceTo or a timed Wait, while Sleeper threads block in Wait and note how each wait ended.
 * Tests with sleepers call WaitForWaiters before moving time, so the threads are already blocked.
 * They call Settle before reading the notes, because a thread writes them after its wait returns.
 */
#include "emu/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kStart = 50000 * kMs;
// Differs from kStart so that a mix-up of wall and monotonic time shows; about 1.8e18 ns, which
// still fits int64_t.
constexpr int64_t kWall = 1798761600LL * 1000 * kMs;

// Splits nanoseconds into seconds and remainder: kStart + 5 ms is 50005000000, giving tv_sec 50
// and tv_nsec 5000000. Expects ns >= 0, as a negative value would leave a negative tv_nsec.
struct timespec At(int64_t ns)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

int64_t Read(const emu::VirtualClock& c, clockid_t id)
{
    struct timespec ts {};
    EXPECT_EQ(c.GetTime(id, &ts), 0);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A thread that waits on its word with the given deadlines in turn and notes
// the virtual instant and the result of each wait.
class Sleeper {
public:
    Sleeper(emu::VirtualClock& clock, std::vector<int64_t> deadlines) : mClock(clock), mDeadlines(std::move(deadlines))
    {
        // Started in the constructor's body, when the other members already exist, since the
        // thread uses them at once.
        mThread = std::thread([this] {
            for (int64_t d : mDeadlines) {
                const struct timespec ts = At(d);
                // Nothing changes mWord from 0, so the comparison holds and the wait ends by a
                // wake or its deadline.
                const int r = mClock.Wait(&mWord, 0, &ts);
                // Saved before the lock and Now(), which may overwrite errno.
                const int err = errno;
                std::lock_guard<std::mutex> lock(mMutex);
                mWoke.push_back(mClock.Now());
                // errno means something only after a failure, so a successful wait is noted as 0.
                mResults.push_back(r == 0 ? 0 : err);
            }
        });
    }
    // Blocks until every deadline in the list has been waited out, so a test must end all the
    // waits before the Sleeper leaves scope.
    ~Sleeper() { mThread.join(); }
    std::vector<int64_t> Woke()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mWoke;
    }
    std::vector<int> Results()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mResults;
    }
    uint32_t* Word() { return &mWord; }

private:
    emu::VirtualClock& mClock;
    std::vector<int64_t> mDeadlines;
    uint32_t mWord = 0;
    std::mutex mMutex;
    std::vector<int64_t> mWoke;
    std::vector<int> mResults;
    std::thread mThread;
};

TEST(VirtualClock, ClocksReadTheVirtualTimeOnceStarted)
{
    emu::VirtualClock c;
    EXPECT_FALSE(c.Virtual());
    struct timespec real {};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &real), 0);
    EXPECT_GE(c.Now(), static_cast<int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec);  // the machine's until started
    c.Start(kStart, kWall);
    EXPECT_TRUE(c.Virtual());
    EXPECT_EQ(Read(c, CLOCK_MONOTONIC), kStart);
    EXPECT_EQ(Read(c, CLOCK_BOOTTIME), kStart);
    EXPECT_EQ(Read(c, CLOCK_REALTIME), kWall);
    c.AdvanceTo(kStart + 7 * kMs);
    EXPECT_EQ(Read(c, CLOCK_MONOTONIC), kStart + 7 * kMs);
    EXPECT_EQ(Read(c, CLOCK_REALTIME), kWall + 7 * kMs);
    c.AdvanceTo(kStart);  // never backwards
    EXPECT_EQ(c.Now(), kStart + 7 * kMs);
    struct timespec ts {};
    errno = 0;
    EXPECT_EQ(c.GetTime(CLOCK_PROCESS_CPUTIME_ID, &ts), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(VirtualClock, AWaitThatCannotBlockReturnsAtOnce)
{
    emu::VirtualClock c;
    c.Start(kStart, kWall);
    uint32_t word = 3;
    errno = 0;
    EXPECT_EQ(c.Wait(&word, 2, nullptr), -1);  // the word moved
    EXPECT_EQ(errno, EAGAIN);
    const struct timespec now = At(kStart);
    // The word does match here, so the result comes from the deadline; one equal to the current
    // time already counts as expired.
    EXPECT_EQ(c.Wait(&word, 3, &now), -1);  // the deadline is not in the future
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(c.Waiters(), 0u);
}

TEST(VirtualClock, ThreadsRunAtTheirDeadlinesOneAtATimeInOrder)
{
    emu::VirtualClock c;
    c.Start(kStart, kWall);
    Sleeper a(c, {kStart + 5 * kMs, kStart + 9 * kMs});
    Sleeper b(c, {kStart + 5 * kMs, kStart + 6 * kMs});
    // The threads start on their own schedule; without this RunNext could find no waiter yet.
    ASSERT_TRUE(c.WaitForWaiters(2, std::chrono::seconds(10)));
    // Nothing is due before 5 ms; the clock stays where the driver put it.
    EXPECT_FALSE(c.RunNext(kStart + 5 * kMs - 1));
    EXPECT_EQ(c.Now(), kStart);
    EXPECT_EQ(c.NextDeadline(), kStart + 5 * kMs);
    std::vector<int64_t> ran;
    while (c.RunNext(kStart + 8 * kMs)) {
        ran.push_back(c.Now());
    }
    // Both at 5 ms (the earlier wait first), then b at 6 ms; a's 9 ms is not due.
    EXPECT_EQ(ran, (std::vector<int64_t>{kStart + 5 * kMs, kStart + 5 * kMs, kStart + 6 * kMs}));
    EXPECT_EQ(c.NextDeadline(), kStart + 9 * kMs);
    c.AdvanceTo(kStart + 20 * kMs);
    EXPECT_EQ(c.Now(), kStart + 20 * kMs);
    // Three runs from the loop plus a's 9 ms deadline, passed inside AdvanceTo.
    EXPECT_EQ(c.DeadlineRuns(), 4);
    c.Settle();
    EXPECT_EQ(a.Woke(), (std::vector<int64_t>{kStart + 5 * kMs, kStart + 9 * kMs}));
    EXPECT_EQ(b.Woke(), (std::vector<int64_t>{kStart + 5 * kMs, kStart + 6 * kMs}));
    EXPECT_EQ(a.Results(), (std::vector<int>{ETIMEDOUT, ETIMEDOUT}));
}

TEST(VirtualClock, AWakeEndsAWaitAndSettleWaitsUntilTheThreadWaitsAgain)
{
    emu::VirtualClock c;
    c.Start(kStart, kWall);
    // The first deadline is too far off to be reached, so that wait can end only by the wake
    // below.
    Sleeper s(c, {emu::VirtualClock::kNever - 1, kStart + 30 * kMs});
    ASSERT_TRUE(c.WaitForWaiters(1, std::chrono::seconds(10)));
    uint32_t other = 0;
    EXPECT_EQ(c.Wake(&other, 1), 0);  // another word wakes nobody
    EXPECT_EQ(c.Wake(s.Word(), 1), 1);
    c.Settle();
    EXPECT_EQ(c.Waiters(), 1u);  // back in its second wait
    EXPECT_EQ(c.NextDeadline(), kStart + 30 * kMs);
    EXPECT_EQ(s.Results(), std::vector<int>{0});
    EXPECT_EQ(s.Woke(), std::vector<int64_t>{kStart});  // woken, no time passed
    c.AdvanceTo(kStart + 30 * kMs);
    c.Settle();
    EXPECT_EQ(s.Results(), (std::vector<int>{0, ETIMEDOUT}));
}

TEST(VirtualClock, TheDriversOwnTimedWaitIsTimePassing)
{
    emu::VirtualClock c;
    c.Start(kStart, kWall);
    Sleeper s(c, {kStart + 4 * kMs});
    ASSERT_TRUE(c.WaitForWaiters(1, std::chrono::seconds(10)));
    uint32_t word = 0;
    const struct timespec until = At(kStart + 10 * kMs);
    errno = 0;
    // The word matches, so this wait lasts the full 10 ms and passes the sleeper's 4 ms deadline.
    EXPECT_EQ(c.Wait(&word, 0, &until), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(c.Now(), kStart + 10 * kMs);
    c.Settle();
    EXPECT_EQ(s.Woke(), std::vector<int64_t>{kStart + 4 * kMs});  // ran at its own deadline on the way
}

TEST(VirtualClock, AThreadThatEndsIsNotWaitedFor)
{
    emu::VirtualClock c;
    c.Start(kStart, kWall);
    {
        // The inner scope joins the thread before Settle is called, so Settle meets a clock whose
        // one sleeper has gone.
        Sleeper s(c, {kStart + 1 * kMs});
        ASSERT_TRUE(c.WaitForWaiters(1, std::chrono::seconds(10)));
        EXPECT_TRUE(c.RunNext(kStart + 1 * kMs));  // it ends after this wait
    }
    c.Settle();
    EXPECT_FALSE(c.RunNext(kStart + 100 * kMs));
}

}  // namespace
