// The phone's own scheduler and governors, as every policy but the oracle and
// performance runs on them:
// - placement, energy-aware: each thread, heaviest first (VIP threads before
//   all), goes to the smallest domain where its utilisation fits with 25 %
//   headroom and a CPU is free, within its allowed CPUs; a pipeline task's
//   domain is taken as given, a related-thread group's preferred domain is
//   the smallest it may use, a favour-little thread takes the smallest domain
//   with a free CPU;
// - CPU frequency, schedutil as Linux 6.8 and later estimate it: per CPU
//   max(uclamp.min, min(1.25 x util, uclamp.max)) with the run queue's
//   clamps (the highest of its tasks'), so the floor and the ceiling take no
//   headroom; the highest CPU's figure, as a share of the domain's capacity,
//   of its top frequency, rounded up to a state; raised at once, lowered at
//   most once per 10 ms; then a direct request replaces the governor's
//   choice, a floor raises it and a cap lowers it;
// - GPU, simple_ondemand-like: above 90 % busy the top state, else the
//   frequency that would make it 87.5 % busy; a userspace frequency wins;
// - DDR, the phone's memory governors: the lowest step whose 60 % carries
//   the last frame's traffic (bandwidth), or, when a CPU spent at least 20 %
//   of its busy time stalled on memory, the step that maps to that CPU's
//   frequency (memory latency), whichever is higher; raised by a floor or a
//   bandwidth vote, lowered by a cap.
//
// Utilisation is the kernel's: 1024 is the biggest CPU busy at its top
// frequency; a thread's estimate follows its last frame up at once and decays
// by a quarter per frame.
#pragma once

#include <cstddef>
#include <vector>

#include "governors/controls.h"
#include "model/frame.h"
#include "model/frame_model.h"

namespace sim {

class KernelGovernor {
public:
    KernelGovernor(const FrameModel& model, size_t threads);

    OperatingPoint Decide(const Controls& controls, double nowUs);
    void Observe(const OperatingPoint& op, const FrameOutcome& out);

    // Thread utilisations after the last frame (the kernel's unit).
    const std::vector<double>& ThreadUtil() const { return mUtilEst; }
    // Utilisation of each CPU in the last frame.
    const std::vector<double>& CpuUtil() const { return mCpuUtil; }

    std::vector<int> Place(const Controls& controls) const;
    // The phone as it booted: every CPU online, nothing imposed but the
    // top-app group's clamps that the description's boot files set.
    static Controls Neutral(const SocModel& soc, size_t threads);
    static constexpr const char* kTopAppUclampMin = "/dev/cpuctl/top-app/cpu.uclamp.min";
    static constexpr const char* kTopAppUclampMax = "/dev/cpuctl/top-app/cpu.uclamp.max";

    static constexpr double kHeadroom = 1.25;
    static constexpr double kDownRateLimitUs = 10000.0;
    // Share of a CPU's busy time stalled on memory above which the memory
    // latency governor votes.
    static constexpr double kStallRatio = 0.2;

    // A task as schedutil sees it on a run queue (the kernel's unit).
    struct CpuTask {
        double util;
        double uclampMin;
        double uclampMax;
    };
    // Tasks shared among cpus run queues, heaviest first onto the least
    // loaded; the highest performance level one of them asks for.
    static double DomainPerf(std::vector<CpuTask> tasks, size_t cpus);

private:
    // The memory latency governor's step for the last frame (0: no vote).
    int StallVote(const OperatingPoint& op, const FrameOutcome& out) const;
    double Clamped(size_t t, const Controls& c) const;
    int CpuOpp(size_t d, const Controls& c, const std::vector<int>& placement, double nowUs);

    const FrameModel& mModel;
    std::vector<double> mUtilEst;
    std::vector<double> mCpuUtil;
    std::vector<int> mLastOpp;        // governor's own choice per domain
    std::vector<double> mLastChangeUs;
    int mGpuOpp;
    int mDdrOpp;
    double mLastGpuLoad = 0;          // percent
    double mLastDemandMBps = 0;
    bool mObserved = false;
};

}  // namespace sim
