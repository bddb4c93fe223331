// Resolves a thread name to one thread id with the kernel's thread-by-name
// query. A name that several threads share is settled by a vote over the
// last queries, favouring the busiest thread whose activity stamp moves.
#pragma once

#include <cstdint>
#include <string>

#include "device/ioctl_device.h"

class TidGetHelper {
public:
    static constexpr int kVoteSlots = 120;

    // device is not owned and must outlive the resolver.
    TidGetHelper(int pid, int renderTid, bool appTask, const std::string& name, const IoctlDevice* device);
    TidGetHelper(const TidGetHelper&) = delete;
    TidGetHelper& operator=(const TidGetHelper&) = delete;

    // The thread the name stands for now, or -1.
    int GetTid();
    // 0 when tid is one of the threads of the related-thread snapshot, else -1.
    int CheckThreadRelative(int tid, const IoctlDevice::RenderRt& snapshot) const;
    void ChangeRenderTid(int tid) { mRenderTid = tid; }
    int GetRenderTid() const { return mRenderTid; }
    // The device's result, or -1 without a device.
    int SetVipNode(int tid, unsigned prio) const;

    const std::string& GetName() const { return mName; }
    bool IsAppTask() const { return mAppTask; }

private:
    // The candidate of a reply with several matches, or -1.
    int PickCandidate(const TaskInfo& now, const TaskInfo& before) const;
    int Vote(int candidate);

    int mPid;
    int mRenderTid;
    bool mAppTask;
    std::string mName;
    int mCachedTid = 0;
    TaskInfo mQuery[2];
    int mCurrent = 0;  // index of the buffer of the latest query
    int mVotes[kVoteSlots];
    int mVoteCount = 0;
    const IoctlDevice* mDevice;
};
