// Moves the emulated kernel's per-frame figures along as a game plays: for
// each frame the test (or the simulator) describes what every thread did, and
// the feed turns it into what the kernel reports from then on -
//   - cumulative scheduler statistics (running, waiting, third time) that grow
//     by each frame's share, and the flag byte of the next reply;
//   - the frame message: the dequeue duration and one utilisation per CPU;
//   - the related-thread snapshot of the render thread (the render thread
//     first, then the threads marked related, in the order given) and the
//     highest-thread snapshot (the busiest threads, heaviest first);
//   - PMU counts charged to the thread on the CPU it ran on;
//   - the DDR flux and bandwidth of the frame, in the DDR statistics files.
// Call Play before the library's frame call that should see the frame.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace emu {

class EmulatedKernel;

// What one thread did during one frame.
struct ThreadFrame {
    int tid = 0;
    int cpu = 0;                       // where it ran: its PMU counts and utilisation go there
    uint64_t runningNs = 0;            // added to the cumulative scheduler statistics
    uint64_t waitingNs = 0;
    uint64_t thirdNs = 0;
    uint64_t util = 0;                 // 1024: one CPU busy for the whole frame
    uint32_t wakeCnt = 0;
    bool related = true;               // listed in the related-thread snapshot
    uint8_t schedFlag = 1;             // flag of its scheduler-statistics reply; 0 asks for re-placement
    std::map<uint64_t, uint64_t> pmu;  // raw event number -> count in this frame
};

struct FrameActivity {
    uint64_t dqDurationNs = 0;
    std::vector<ThreadFrame> threads;
    // The frame message's utilisation per CPU number. Unset: the utilisations
    // of the threads that ran on each CPU, summed and capped at 1024.
    std::optional<std::array<uint64_t, 8>> cpuUtil;
    // DDR figures of the frame, in the statistics files the configuration names.
    int cpuFlux = 0;
    int gpuFlux = 0;
    int curBandwidth = 0;
};

class FrameFeed {
public:
    static constexpr int kSnapshotEntries = 21;
    static constexpr uint64_t kFullUtil = 1024;

    FrameFeed(EmulatedKernel& kernel, int renderTid);

    void Play(const FrameActivity& frame);

    int Frames() const { return mFrames; }
    // The running time the kernel reports for a thread so far (ns).
    uint64_t TotalRunningNs(int tid) const;

    // A frame of the render thread alone on cpu: running and waiting times,
    // its utilisation and the instruction count of raw event 0x1 (with the
    // two issue counts 0x3 and 0x5 at half and a quarter of it).
    static FrameActivity RenderOnly(int renderTid, int cpu, uint64_t runningNs, uint64_t waitingNs, uint64_t util,
                                    uint64_t instructions);

private:
    EmulatedKernel& mKernel;
    int mRenderTid;
    int mFrames = 0;
};

}  // namespace emu
