/*
 * Replays one stored frame, in full at first and then as increments to the kernel's counters.
 */
#include "steady_feed.h"

namespace bench {

SteadyFeed::SteadyFeed(emu::EmulatedKernel& kernel, int renderTid, const emu::FrameActivity& frame)
    : mKernel(kernel), mFeed(kernel, renderTid), mFrame(frame)
{
}

void SteadyFeed::Play()
{
    if (mFirst) {
        mFeed.Play(mFrame);
        mFirst = false;
        return;
    }
    mKernel.WithModel([this](emu::PerfCtlModel& m) {
        for (const emu::ThreadFrame& t : mFrame.threads) {
            emu::SchedStatEntry& s = m.schedStats[t.tid];
            // These are running totals, so each frame adds its share: after three plays with
            // runningNs of 5000, this path has added 15000.
            s.runningNs += t.runningNs;
            s.waitingNs += t.waitingNs;
            s.thirdNs += t.thirdNs;
        }
    });
    for (const emu::ThreadFrame& t : mFrame.threads) {
        for (const auto& kv : t.pmu) {
            mKernel.AddPerfCount(t.tid, t.cpu, kv.first, kv.second);
        }
    }
}

}  // namespace bench
