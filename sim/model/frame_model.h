// The frame-time and energy model of the virtual phone.
//
// A thread's time on a CPU of domain d at frequency f with the memory at step
// m: (instructions / ipc_d + branch misses x penalty_d) / f + cache misses x
// latency(m) x exposed_d x congestion. Threads placed on one domain share its
// online CPUs, longest first onto the least busy CPU; a thread that shares a
// CPU takes as long as everything on that CPU. The GPU takes its cycles at its
// frequency. A frame lasts as long as its slowest thread or the GPU (the game
// runs logic, render and GPU as a pipeline, one frame per stage), and is
// janky when that exceeds the period. The game paces itself to the target:
// the next frame starts one period after this one, or when this one is done
// if that is later (triple buffering), so a late frame stretches the
// interval by its overrun.
//
// Energy of a frame: for each domain, the busy time of each CPU times the
// power of its state plus the domain's static power over the frame's
// interval; the GPU likewise; the memory's power over the interval plus the
// energy of every line moved. A domain with idle states (IdleDomainEnergyUj)
// also pays for its idle CPUs and saves its static power while it is off.
#pragma once

#include <vector>

#include "model/frame.h"
#include "model/soc_model.h"

namespace sim {

class FrameModel {
public:
    explicit FrameModel(const SocModel& soc);

    const SocModel& Soc() const { return mSoc; }

    // Memory latency factor for the frame's DDR traffic at step ddrOpp.
    double Congestion(const FrameWork& work, int ddrOpp, double periodUs) const;
    double DemandMBps(const FrameWork& work, double periodUs) const;
    // A thread's time on one CPU of the domain, without waiting.
    double RunUs(const ThreadWork& w, int domain, int opp, int ddrOpp, double congestion) const;
    double StallUs(const ThreadWork& w, int domain, int ddrOpp, double congestion) const;
    double GpuUs(const FrameWork& work, int gpuOpp) const;

    // Shares a domain's online CPUs among threads (indices into runUs):
    // longest first onto the least busy CPU, ties to the lower CPU. Fills
    // cpuOf (per listed thread) and busy (per online CPU of the domain, in
    // CPU order). False when the domain has no online CPU.
    bool Pack(int domain, const std::vector<int>& threads, const std::vector<double>& runUs,
              const std::vector<bool>& online, std::vector<int>& cpuOf, std::vector<double>& busy) const;

    // Runs a frame. online is by CPU number; a thread placed on a domain
    // without an online CPU is moved to the nearest domain that has one.
    FrameOutcome Run(const FrameWork& work, const OperatingPoint& op, double periodUs,
                     const std::vector<bool>& online) const;

    // Energy of a domain that keeps busy CPUs (busyUs, summed) at state opp
    // over intervalUs; a domain with no online CPU costs nothing.
    double DomainEnergyUj(int domain, int opp, double busyUs, double intervalUs, bool powered) const;
    // Energy of a domain with idle states (SocModel IdleStates) over one
    // frame: busyUs is the work of each online CPU of the domain, all of it
    // from the frame's start. A CPU collapses when its idle period up to the
    // next frame (intervalUs less its work and its exit) is at least the
    // target residency, or when it has no work; the domain is off when every
    // CPU is collapsed and its last work (with both exits) leaves the off
    // state's residency. Fills exitUs per CPU: the latency before its work.
    double IdleDomainEnergyUj(int domain, int opp, const std::vector<double>& busyUs, double intervalUs,
                              std::vector<double>& exitUs) const;
    // The same over cpus entries (at most 64) without allocating; exitUs may be null.
    double IdleDomainEnergyUj(int domain, int opp, const double* busyUs, size_t cpus, double intervalUs,
                              double* exitUs) const;
    // The idle states a domain's CPUs take over a frame, from each CPU's work
    // (the rule of IdleDomainEnergyUj), and the price of one window of that
    // frame at one state: each CPU's work in the window, the part of its exit
    // (from the frame's start) and of its idle time (after its exit and all
    // its work, to the frame's end) in the window, and the static power while
    // the domain is up.
    static constexpr size_t kMaxIdleCpus = 64;
    struct IdlePlan {
        size_t cpus = 0;
        bool collapsed[kMaxIdleCpus] = {};
        double exitUs[kMaxIdleCpus] = {};
        double idleFromUs[kMaxIdleCpus] = {};   // after its exit and all its work
        double intervalUs = 0;
        bool off = false;
        double upUs = 0;   // the domain is up from the frame's start until then
    };
    IdlePlan PlanIdle(int domain, const double* busyUs, size_t cpus, double intervalUs) const;
    double IdleWindowUj(int domain, int opp, const IdlePlan& plan, const double* workUs, double fromUs,
                        double toUs) const;
    double GpuEnergyUj(int opp, double busyUs, double intervalUs) const;
    double DdrEnergyUj(int opp, double lines, double intervalUs) const;
    static double Lines(const FrameWork& work);

    // A frame whose operating point changes while it runs: segment i runs
    // from startUs (from the frame's start; the first at 0) at op until the
    // next one starts. Each segment does the share of the frame's work that
    // its time allows at its state (every thread and the GPU progress alike),
    // the last one finishes it; energy is each segment's share of its busy
    // energy plus its static power over its own time (the last one's until
    // the next frame starts). On a domain with idle states the idle states
    // come from each CPU's work over the whole frame, and each segment prices
    // its own time at its state.
    struct Segment {
        double startUs = 0;
        OperatingPoint op;
    };
    FrameOutcome RunSegments(const FrameWork& work, const std::vector<Segment>& segments, double periodUs,
                             const std::vector<bool>& online) const;

    // Time from this frame's start to the next one's.
    static double IntervalUs(double durationUs, double periodUs);
    static bool Janky(double durationUs, double periodUs);

private:
    // Each online CPU's work of a domain in one segment (its share of whole).
    std::vector<double> SegmentWork(size_t domain, const FrameOutcome& whole, double share,
                                    const std::vector<bool>& online) const;

    const SocModel& mSoc;
};

}  // namespace sim
