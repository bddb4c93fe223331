// Follows, frame by frame, what the library does to the game's special
// threads as the emulated kernel records it: the utilisation cap on the
// thread that yields often, and the little-core flag, VIP and group of the
// light, chatty thread beside the game's other related threads. Gives a few
// lines for the report.
#pragma once

#include <string>
#include <vector>

#include "emu/emulated_kernel.h"
#include "games/game_scenario.h"

namespace sim {

class ThreadWatch {
public:
    explicit ThreadWatch(const GameRun& run);

    bool Active() const { return mYield >= 0 || mChatty >= 0; }
    // After the library's frame call of frame n; tids are the threads' current ids.
    void Sample(const emu::EmulatedKernel& kernel, const std::vector<int>& tids, int frame);
    std::vector<std::string> Notes() const;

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
    std::vector<unsigned> mMaxVip;   // per game thread
    std::vector<bool> mGrouped;      // per game thread: ever in a related-thread group
    int mFrames = 0;
};

}  // namespace sim
