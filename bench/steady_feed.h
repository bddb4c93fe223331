// The same frame, every frame: the first one goes through the emulated
// kernel's frame feed (snapshots, frame message, DDR figures); after it only
// what a kernel accumulates moves on (scheduler statistics and PMU counts),
// so that the files the feed writes are not rewritten with the same text on
// every frame, which would cost more than the frame being measured.
#pragma once

#include "emu/emulated_kernel.h"
#include "emu/frame_feed.h"

namespace bench {

class SteadyFeed {
public:
    SteadyFeed(emu::EmulatedKernel& kernel, int renderTid, const emu::FrameActivity& frame);

    void Play();
    // The next Play goes through the full feed again (a new scheduler reads the snapshots afresh).
    void Restart() { mFirst = true; }

private:
    emu::EmulatedKernel& mKernel;
    emu::FrameFeed mFeed;
    emu::FrameActivity mFrame;
    bool mFirst = true;
};

}  // namespace bench
