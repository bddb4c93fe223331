// Follows, frame by frame, what the library does to the game's threads as
// the emulated kernel records it: the VIP priorities that mark its super
// thread (5) and key threads (2) in every game; in the yield game also the
// utilisation cap on the thread that yields often, and the little-core flag,
// VIP and group of the light, chatty thread beside the game's other related
// threads. Gives a few lines for the report.
#pragma once

#include <string>
#include <vector>

#include "emu/emulated_kernel.h"
#include "games/game_scenario.h"

namespace sim {

class ThreadWatch {
public:
    explicit ThreadWatch(const GameRun& run);

    bool Active() const { return !mRun.threads.empty(); }
    // After the library's frame call of frame n; tids are the threads' current ids.
    void Sample(const emu::EmulatedKernel& kernel, const std::vector<int>& tids, int frame);
    std::vector<std::string> Notes() const;
    // The one line on the super and key threads.
    std::string KeyThreadNote() const;

private:
    struct Track {
        int firstFlag = -1;      // first frame with the cap or the little-core flag
        int release = -1;        // first frame without it after that
        int flagged = 0;         // frames with it
        unsigned lastCap = 1024;
        unsigned minCap = 1024;
        unsigned maxCap = 0;
        std::vector<std::string> samples;
    };

    const GameRun& mRun;
    int mYield;
    int mChatty;
    Track mYieldTrack;
    Track mChattyTrack;
    // Per game thread: frames it held a VIP priority after the frame call, and the first.
    struct VipTrack {
        int frames = 0;
        int first = -1;
    };
    std::vector<unsigned> mMaxVip;   // per game thread
    std::vector<VipTrack> mSuper;    // VIP 5
    std::vector<VipTrack> mKey;      // VIP 2
    std::vector<VipTrack> mTracked;  // the thread whose PMU counters the library reads
    long long mPerfOpens = 0;
    int mTrackedTid = 0;
    std::vector<bool> mGrouped;      // per game thread: ever in a related-thread group
    int mFrames = 0;
};

}  // namespace sim
