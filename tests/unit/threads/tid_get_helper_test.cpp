/*
 * Checks how a thread name is resolved to an id through name queries to an emulated kernel. A
 * single match is returned at once. When threads share a name, a query votes for the busiest
 * thread whose stamp has moved, and the winner is given only when 120 votes are held; until then,
 * as on failure, the result is -1. App resolvers query their own process on every call, while
 * system resolvers search all processes and keep the answer they found.
 */
#include "threads/tid_get_helper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "policy_test_env.h"

namespace {

using namespace policy_test;

class TidGetHelperTest : public PolicyKernelTest {
protected:
    // Leaves out other ioctls, so that the indexes and counts used in the tests refer to name
    // queries alone.
    std::vector<emu::IoctlRecord> Queries()
    {
        std::vector<emu::IoctlRecord> out;
        for (const auto& r : K().Ioctls()) {
            if (r.name == "GetTidByName") {
                out.push_back(r);
            }
        }
        return out;
    }
};

TEST_F(TidGetHelperTest, OneMatchIsTheThreadAndOnlyASystemThreadIsCached)
{
    TidGetHelper app(kGamePid, kRenderTid, true, "GameWorker", mIoctl.get());
    EXPECT_EQ(app.GetTid(), kWorkerTid);
    EXPECT_EQ(app.GetTid(), kWorkerTid);
    TidGetHelper sys(kGamePid, kRenderTid, false, "surfaceflinger", mIoctl.get());
    EXPECT_EQ(sys.GetTid(), kSystemTid);
    EXPECT_EQ(sys.GetTid(), kSystemTid);
    EXPECT_EQ(sys.GetTid(), kSystemTid);

    auto q = Queries();
    ASSERT_EQ(q.size(), 3u) << "two app queries, one system query";
    EXPECT_EQ(q[0].fields["pid"], kGamePid);
    // Index 2 is the only query of the system resolver: its two later calls were answered from the
    // kept id.
    EXPECT_EQ(q[2].fields["pid"], -1) << "a system thread is searched in every process";
}

TEST_F(TidGetHelperTest, SendsAtMostSixtyFourBytesOfTheName)
{
    const std::string longName(100, 'n');
    TidGetHelper h(kGamePid, 0, true, longName, mIoctl.get());
    EXPECT_EQ(h.GetTid(), -1);
    // A name of exactly 64 bytes fills the field completely, and the length sent is still 64, with
    // no byte set aside for a terminator.
    TidGetHelper exact(kGamePid, 0, true, std::string(64, 'e'), mIoctl.get());
    exact.GetTid();
    auto q = Queries();
    ASSERT_EQ(q.size(), 2u);
    for (const auto& r : q) {
        EXPECT_EQ(r.fields.at("nameLength"), 64);
    }
    // The name field takes bytes 4 to 67 of the request, so byte 68 is the first one after it and
    // must remain untouched by the 100-byte name.
    EXPECT_EQ(std::string(q[0].in.begin() + 4, q[0].in.begin() + 68), std::string(64, 'n'));
    EXPECT_EQ(q[0].in[68], 0) << "nothing written past the name field";
}

TEST_F(TidGetHelperTest, NoMatchAFailedQueryAndNoDeviceGiveMinusOne)
{
    TidGetHelper none(kGamePid, 0, true, "NoSuchThread", mIoctl.get());
    EXPECT_EQ(none.GetTid(), -1);
    // The fault hits one query only. The same helper's next call reaches the kernel and finds the
    // thread, which would not happen if the -1 had been kept.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(perfctl::CMD_GET_TID_BY_NAME)});
    TidGetHelper failing(kGamePid, 0, false, "surfaceflinger", mIoctl.get());
    EXPECT_EQ(failing.GetTid(), -1);
    EXPECT_EQ(failing.GetTid(), kSystemTid) << "a failed query is not cached";
    TidGetHelper detached(kGamePid, 0, true, "GameWorker", nullptr);
    EXPECT_EQ(detached.GetTid(), -1);
    // Without a device, VIP requests fail the same way as name queries.
    EXPECT_EQ(detached.SetVipNode(kWorkerTid, 5), -1);
}

// Three threads of one name: every query sees all three move, and the busiest
// differs from query to query. The first 119 calls only vote.
TEST_F(TidGetHelperTest, ASharedNameIsSettledByTheMajorityOfTheLastVotes)
{
    const int a = 5001, b = 5002, c = 5003;
    TidGetHelper h(kGamePid, 0, true, "Job", mIoctl.get());
    // Of every 12 calls, a wins 7, b wins 4 and c wins 1. Ten such rounds make 120 calls, hence
    // 70, 40 and 10 votes.
    auto winnerOfCall = [&](int i) { return i % 12 < 7 ? a : (i % 12 < 11 ? b : c); };
    for (int i = 0; i < 120; ++i) {
        // Starts at 1 and rises on each call, so all three threads count as moved and the load
        // alone decides the vote.
        uint64_t stamp = static_cast<uint64_t>(i) + 1;
        int w = winnerOfCall(i);
        Reply("Job", {{a, w == a ? 90u : 10u, stamp}, {b, w == b ? 90u : 10u, stamp}, {c, w == c ? 90u : 10u, stamp}});
        int got = h.GetTid();
        if (i < 119) {
            ASSERT_EQ(got, -1) << "call " << i;
        } else {
            EXPECT_EQ(got, a) << "70 votes for a, 40 for b, 10 for c";
        }
    }
    // The ring keeps the last 120 votes: 60 more for b tip the balance.
    int got = 0;
    // These votes overwrite the oldest 60 slots. With the 20 that b keeps in the newer half it
    // reaches 80, against 35 for a.
    for (int i = 0; i < 60; ++i) {
        uint64_t stamp = 1000 + static_cast<uint64_t>(i);
        Reply("Job", {{a, 1u, stamp}, {b, 99u, stamp}, {c, 1u, stamp}});
        got = h.GetTid();
    }
    // Slots 0..59 now hold b; a keeps 35 of slots 60..119, b 20, c 5.
    EXPECT_EQ(got, b);
}

TEST_F(TidGetHelperTest, OnEqualVotesTheIdFoundFirstWins)
{
    const int a = 5001, b = 5002;
    TidGetHelper h(kGamePid, 0, true, "Job", mIoctl.get());
    int got = 0;
    for (int i = 0; i < 120; ++i) {
        uint64_t stamp = static_cast<uint64_t>(i) + 1;
        bool forB = i < 60;  // b is cast into the first slots
        Reply("Job", {{a, forB ? 1u : 9u, stamp}, {b, forB ? 9u : 1u, stamp}});
        got = h.GetTid();
    }
    // Both have 60 votes. The winner is b, whose votes fill slots 0 to 59, although a comes first
    // in every reply.
    EXPECT_EQ(got, b);
}

TEST_F(TidGetHelperTest, OnlyThreadsWhoseStampMovedAreCandidates)
{
    const int a = 5001, b = 5002, c = 5003;
    TidGetHelper h(kGamePid, 0, false, "Job", mIoctl.get());
    const int anyProcess = -1;
    // First query: nothing before it, so the busiest of all (a) gets the vote.
    Reply("Job", {{a, 100u, 7u}, {b, 50u, 1u}}, anyProcess);
    // A vote was cast, but one vote out of 120 gives no answer yet.
    EXPECT_EQ(h.GetTid(), -1);
    // a stands still: b (moved) and c (new) compete, b is busier.
    // Identical replies in between give no candidate and cast no vote.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(h.GetTid(), -1);
    }
    int got = 0;
    // The first query's vote for a plus these 119 make 120, so the answer appears at i = 118. Had
    // the 200 idle calls voted, it would have come much earlier.
    for (int i = 0; i < 119; ++i) {
        uint64_t stamp = 2 + static_cast<uint64_t>(i);
        // With a load of 100, a would win each round, but its stamp stays at 7 and keeps it out; b
        // beats c by 50 to 10.
        Reply("Job", {{a, 100u, 7u}, {b, 50u, stamp}, {c, 10u, 1u + stamp}}, anyProcess);
        got = h.GetTid();
        if (i < 118) {
            ASSERT_EQ(got, -1) << i;
        }
    }
    EXPECT_EQ(got, b) << "119 votes for b, 1 for a";
    // A system resolver keeps the winner.
    long long queries = Queries().size();
    EXPECT_EQ(h.GetTid(), b);
    EXPECT_EQ(static_cast<long long>(Queries().size()), queries);
}

TEST_F(TidGetHelperTest, AReplyCountBeyondTheRecordIsCutToItsEntries)
{
    int forcedCount = 0;
    uint64_t stamp = 0;
    // Replaces the reply to a name query with a completely filled record and a count chosen by the
    // test. The captures are by reference, so forcedCount can change between calls.
    KernelTamper tamper(K(), [&](unsigned long cmd, void* arg) {
        if (cmd != perfctl::CMD_GET_TID_BY_NAME) {
            return;
        }
        TaskInfo* info = static_cast<TaskInfo*>(arg);
        info->count = forcedCount;
        ++stamp;
        for (int i = 0; i < kTaskInfoEntries; ++i) {
            // The load equals the index and every stamp moves on each query, so the last entry
            // that is looked at wins the vote.
            info->tasks[i] = {6000 + i, 0, static_cast<uint64_t>(i), stamp};
        }
    });
    TidGetHelper h(kGamePid, 0, false, "GameWorker", mIoctl.get());
    forcedCount = -7;
    EXPECT_EQ(h.GetTid(), -1);
    forcedCount = 1000000;
    // These 119 calls and the one below make exactly 120 votes. If the reply with count -7 had
    // also voted, the last pass of this loop would already return an id.
    for (int i = 0; i < 119; ++i) {
        ASSERT_EQ(h.GetTid(), -1);
    }
    EXPECT_EQ(h.GetTid(), 6000 + kTaskInfoEntries - 1) << "the busiest of the entries the record holds";
}

TEST_F(TidGetHelperTest, RelativeCheckLooksAtEveryEntryOfTheSnapshot)
{
    TidGetHelper h(kGamePid, kRenderTid, true, "GameWorker", mIoctl.get());
    IoctlDevice::RenderRt rt = Snapshot({kRenderTid});
    // Puts the worker far behind the single entry that threadNum announces; it must still be
    // found.
    rt.utils[20].tid = kWorkerTid;
    rt.threadNum = 1;  // the count is not what is looked at
    struct Case {
        int tid;
        int expected;
    };
    for (Case c : std::vector<Case>{{kRenderTid, 0}, {kWorkerTid, 0}, {kUnrelatedTid, -1}, {0, -1}, {-1, -1}}) {
        EXPECT_EQ(h.CheckThreadRelative(c.tid, rt), c.expected) << c.tid;
    }
}

TEST_F(TidGetHelperTest, FollowsTheRenderThreadAndForwardsVipNodes)
{
    TidGetHelper h(kGamePid, kRenderTid, true, "GameWorker", mIoctl.get());
    EXPECT_EQ(h.GetRenderTid(), kRenderTid);
    // The new id is taken over without asking the kernel about it.
    h.ChangeRenderTid(4242);
    EXPECT_EQ(h.GetRenderTid(), 4242);
    EXPECT_EQ(h.SetVipNode(kWorkerTid, 5), 0);
    EXPECT_EQ(Thread(kWorkerTid).vip, 5u);
    EXPECT_EQ(h.SetVipNode(9999, 5), -1) << "an unknown thread";
}

}  // namespace
