// What the run measured, kept by the benchmarks as they finish, and the table
// printed at the end of the run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "kernel_meter.h"

namespace bench {

// The measured frames of one state.
struct StateResult {
    std::string state;
    uint64_t frames = 0;
    uint64_t totalNs = 0;   // inside Proceed, as the host sees it
    FrameCalls kernel;      // the calls made from inside Proceed and their handlers' time
    AllocCount allocs;
    uint64_t logLines = 0;
    uint64_t failedFrames = 0;
    // Per frame: its time less its handlers' and wake-ups' time, and its calls. A
    // frame that the machine preempted stands out here and not in a median.
    std::vector<int64_t> outsideHandlersNs;
    std::vector<uint32_t> callsInFrame;
    std::map<std::string, uint64_t> detail;  // with --detail: calls by kind and path
    std::map<std::string, uint64_t> logs;    // with --detail: log lines by text
};

// Real calls on this machine, ns each.
struct NativeCost {
    double pread = 0;
    double write = 0;
    double ioctl = 0;
    double perfRead = 0;    // 0: no perf event could be opened here
    double sched = 0;
    double openClose = 0;
    double clockRead = 0;
    double wake = 0;        // notify_one to a thread asleep on a condition variable, its CPU idle
};

class Summary {
public:
    static Summary& Instance();

    void SetState(const StateResult& result);
    void SetNative(const char* what, double ns);

    // The real cost of one call of a kind, from the calls measured in this run.
    // The monitor notifies are real calls already: their time in the frame is their cost.
    double CostOf(CallKind kind) const;
    // The library's own time in one frame of a state: the frame's time less the
    // handlers' and less the meters' own clock readings; the mean over the
    // frames, and the median frame's.
    double OwnNsPerFrame(const StateResult& r) const;
    double MedianOwnNs(const StateResult& r) const;
    double KernelCostPerFrame(const StateResult& r) const;

    void Print(std::ostream& out) const;

private:
    std::vector<StateResult> mStates;
    NativeCost mNative;
};

}  // namespace bench
