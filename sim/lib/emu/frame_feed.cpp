/*
 * Turns the description of one frame into the state the emulated kernel reports afterwards. Play
 * first works out the CPU utilisations and the two thread snapshots in local variables, then
 * writes them to the kernel's model together with the scheduler times. After that it sets the DDR
 * measurements and charges the PMU counts. Scheduler times add up over frames, while snapshots,
 * utilisations and flux figures replace those of the frame before.
 */
#include "emu/frame_feed.h"

#include <algorithm>
#include <string>

#include "emu/emulated_kernel.h"

namespace emu {

FrameFeed::FrameFeed(EmulatedKernel& kernel, int renderTid) : mKernel(kernel), mRenderTid(renderTid) {}

void FrameFeed::Play(const FrameActivity& frame)
{
    std::array<uint64_t, 8> cpuUtil{};
    if (frame.cpuUtil) {
        cpuUtil = *frame.cpuUtil;
    } else {
        for (const ThreadFrame& t : frame.threads) {
            // A CPU number outside the eight slots adds to no utilisation. Two threads with 700
            // and 500 on one CPU sum to 1200 and are stored as 1024.
            if (t.cpu >= 0 && static_cast<size_t>(t.cpu) < cpuUtil.size()) {
                cpuUtil[static_cast<size_t>(t.cpu)] = std::min(kFullUtil, cpuUtil[static_cast<size_t>(t.cpu)] + t.util);
            }
        }
    }

    // The render thread leads the related snapshot; the others keep the order given.
    std::vector<ThreadUtilEntry> related;
    // The render thread is listed whatever its related mark says, and this separate pass puts it
    // first wherever it stands in the frame.
    for (const ThreadFrame& t : frame.threads) {
        if (t.tid == mRenderTid) {
            related.push_back({t.tid, t.util, t.wakeCnt});
        }
    }
    for (const ThreadFrame& t : frame.threads) {
        if (t.tid != mRenderTid && t.related) {
            related.push_back({t.tid, t.util, t.wakeCnt});
        }
    }
    std::vector<ThreadUtilEntry> heavy;
    for (const ThreadFrame& t : frame.threads) {
        if (t.util > 0) {
            heavy.push_back({t.tid, t.util, t.wakeCnt});
        }
    }
    std::stable_sort(heavy.begin(), heavy.end(), [](const ThreadUtilEntry& a, const ThreadUtilEntry& b) {
        // Equal utilisation falls back to the lower thread id, so the order does not depend on how
        // the test listed the threads.
        return a.util != b.util ? a.util > b.util : a.tid < b.tid;
    });
    // Cutting happens after ordering, so the entries dropped are the last related threads and,
    // below, the least busy ones.
    if (related.size() > static_cast<size_t>(kSnapshotEntries)) {
        related.resize(kSnapshotEntries);
    }
    if (heavy.size() > static_cast<size_t>(kSnapshotEntries)) {
        heavy.resize(kSnapshotEntries);
    }

    mKernel.WithModel([&](PerfCtlModel& m) {
        for (const ThreadFrame& t : frame.threads) {
            SchedStatEntry& s = m.schedStats[t.tid];
            // The times are running totals: frames of 3 ms and 4 ms leave 7 ms. The flag is not a
            // total and takes this frame's value.
            s.runningNs += t.runningNs;
            s.waitingNs += t.waitingNs;
            s.thirdNs += t.thirdNs;
            s.flag = t.schedFlag;
        }
        m.dqDurationNs = frame.dqDurationNs;
        m.cpuUtil = cpuUtil;
        m.relatedThreads[mRenderTid] = related;
        m.heavyThreads[mRenderTid] = heavy;
        m.cpuFlux = frame.cpuFlux;
        m.gpuFlux = frame.gpuFlux;
    });
    // Writes a figure to the file the SoC configuration names under the key. A key that is missing
    // or has an empty path is skipped, so a configuration without DDR files still plays.
    auto figure = [this](const char* key, const std::string& text) {
        const auto& paths = mKernel.Soc().configPaths;
        auto it = paths.find(key);
        if (it != paths.end() && !it->second.empty()) {
            mKernel.SetMeasurement(it->second, text);
        }
    };
    // The CPU file holds three readings; the reader averages the first and the third.
    const std::string cpu = std::to_string(frame.cpuFlux);
    figure("mDdrGetCpuFluxPath", cpu + " " + cpu + " " + cpu);
    figure("mDdrGetGpuFluxPath", std::to_string(frame.gpuFlux));
    figure("mDdrGetBandwidthPath", std::to_string(frame.curBandwidth));
    for (const ThreadFrame& t : frame.threads) {
        for (const auto& kv : t.pmu) {
            mKernel.AddPerfCount(t.tid, t.cpu, kv.first, kv.second);
        }
    }
    ++mFrames;
}

uint64_t FrameFeed::TotalRunningNs(int tid) const
{
    uint64_t v = 0;
    mKernel.WithModel([&](PerfCtlModel& m) {
        auto it = m.schedStats.find(tid);
        // A thread that has no statistics yet counts as 0 ns; find is used so that asking does not
        // create an entry.
        v = it != m.schedStats.end() ? it->second.runningNs : 0;
    });
    return v;
}

FrameActivity FrameFeed::RenderOnly(int renderTid, int cpu, uint64_t runningNs, uint64_t waitingNs, uint64_t util,
                                    uint64_t instructions)
{
    FrameActivity f;
    ThreadFrame t;
    t.tid = renderTid;
    t.cpu = cpu;
    t.runningNs = runningNs;
    t.waitingNs = waitingNs;
    t.util = util;
    t.wakeCnt = 1;
    // The halves and quarters are integer divisions: 1001 instructions give 500 and 250.
    t.pmu = {{0x1, instructions}, {0x3, instructions / 2}, {0x5, instructions / 4}};
    f.threads.push_back(t);
    return f;
}

}  // namespace emu
