/*
 * Looks up the threads of one name through the device and settles on one id. GetTid fills two
 * reply buffers in turn, so that PickCandidate can compare the latest reply with the one before. A
 * single match is returned at once; with several, the candidate goes to Vote, which answers from
 * its 120th vote on. For a name that is not an app task the id is then cached, which ends the
 * queries.
 */
#include "threads/tid_get_helper.h"

#include <algorithm>
#include <cstring>

namespace {

// The kernel's count, limited to the entries the record can hold.
int ValidCount(const TaskInfo& info)
{
    return std::min(std::max(info.count, 0), kTaskInfoEntries);
}

}  // namespace

TidGetHelper::TidGetHelper(int pid, int renderTid, bool appTask, const std::string& name,
                           const IoctlDevice* device)
    : mPid(pid), mRenderTid(renderTid), mAppTask(appTask), mName(name), mDevice(device)
{
    // A zero count marks a reply as empty, so the first comparison finds no earlier threads.
    memset(mQuery, 0, sizeof(mQuery));
    memset(mVotes, 0, sizeof(mVotes));
}

int TidGetHelper::GetTid()
{
    if (mCachedTid != 0) {
        return mCachedTid;
    }
    // Taken before the flip, while mCurrent still names the previous reply.
    const TaskInfo& before = mQuery[mCurrent];
    mCurrent ^= 1;
    TaskInfo& now = mQuery[mCurrent];
    memset(&now, 0, sizeof(now));
    // A system thread may live in any process.
    now.pid = mAppTask ? mPid : -1;
    memcpy(now.name, mName.data(), std::min(mName.size(), sizeof(now.name)));
    if (mDevice == nullptr || mDevice->GetTidByName(&now) != 0) {
        return -1;
    }
    int count = ValidCount(now);
    if (count == 0) {
        return -1;
    }
    if (count == 1) {
        if (!mAppTask) {
            mCachedTid = now.tasks[0].tid;
        }
        return now.tasks[0].tid;
    }
    int candidate = PickCandidate(now, before);
    if (candidate == -1) {
        return -1;
    }
    return Vote(candidate);
}

int TidGetHelper::PickCandidate(const TaskInfo& now, const TaskInfo& before) const
{
    int count = ValidCount(now);
    int beforeCount = ValidCount(before);
    int best = -1;
    uint64_t bestRank = 0;
    for (int i = 0; i < count; ++i) {
        const TaskInfoEntry& e = now.tasks[i];
        // A thread missing from the previous reply counts as changed.
        bool changed = true;
        if (beforeCount > 0) {
            for (int j = 0; j < beforeCount; ++j) {
                if (before.tasks[j].tid == e.tid) {
                    changed = before.tasks[j].changeStamp != e.changeStamp;
                    break;
                }
            }
        }
        // Strictly greater keeps the first of equals: ranks 5, 9, 9 pick the second entry. The -1
        // test lets a rank of 0 win too.
        if (changed && (best == -1 || e.rankValue > bestRank)) {
            best = i;
            bestRank = e.rankValue;
        }
    }
    return best == -1 ? -1 : now.tasks[best].tid;
}

int TidGetHelper::Vote(int candidate)
{
    mVotes[mVoteCount % kVoteSlots] = candidate;
    ++mVoteCount;
    // The ring must be full first; an unused slot holds 0 and would count as a vote for id 0.
    if (mVoteCount < kVoteSlots) {
        return -1;
    }
    // Only the slot position and "enough votes" matter; keep the counter bounded.
    if (mVoteCount >= 2 * kVoteSlots) {
        // At 240 the counter drops to 120; both give slot 0, so the ring goes on without a jump.
        mVoteCount -= kVoteSlots;
    }
    // Distinct ids in order of first appearance, so that a tie goes to the one found first.
    int ids[kVoteSlots];
    int votes[kVoteSlots];
    int distinct = 0;
    for (int i = 0; i < kVoteSlots; ++i) {
        int k = 0;
        while (k < distinct && ids[k] != mVotes[i]) {
            ++k;
        }
        if (k == distinct) {
            ids[distinct] = mVotes[i];
            votes[distinct] = 0;
            ++distinct;
        }
        ++votes[k];
    }
    int winner = ids[0];
    int winnerVotes = votes[0];
    for (int k = 1; k < distinct; ++k) {
        if (votes[k] > winnerVotes) {
            winner = ids[k];
            winnerVotes = votes[k];
        }
    }
    if (!mAppTask && winner > 0) {
        mCachedTid = winner;
    }
    return winner;
}

int TidGetHelper::CheckThreadRelative(int tid, const IoctlDevice::RenderRt& snapshot) const
{
    // Also catches the -1 of an unresolved GetTid.
    if (tid <= 0) {
        return -1;
    }
    for (const IoctlDevice::ThreadUtil& t : snapshot.utils) {
        if (t.tid != 0 && t.tid == tid) {
            return 0;
        }
    }
    return -1;
}

int TidGetHelper::SetVipNode(int tid, unsigned prio) const
{
    return mDevice == nullptr ? -1 : mDevice->SetVipNode(tid, prio);
}
