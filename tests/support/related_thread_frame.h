// One game thread's frame on the emulated kernel, related to the render
// thread: a short run (the formula is not taught by frames this close to its
// prediction), the given load, and instructions on its CPU in proportion.
#pragma once

#include <cstdint>

#include "emu/frame_feed.h"

namespace testsupport {

inline emu::ThreadFrame RelatedThreadFrame(int tid, int cpu, uint64_t util)
{
    emu::ThreadFrame t;
    t.tid = tid;
    t.cpu = cpu;
    t.runningNs = 300000;
    t.waitingNs = 100000;
    t.util = util;
    t.wakeCnt = 4;
    t.related = true;
    const uint64_t instructions = 20000 * util;
    t.pmu = {{0x1, instructions}, {0x3, instructions / 2}, {0x5, instructions / 4}};
    return t;
}

}  // namespace testsupport
