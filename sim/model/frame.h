// The records of one frame on the virtual phone: the work the game asks for,
// the operating point a policy chose, and what came of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class ThreadRole { Logic, Render, Worker, Background };

struct GameThread {
    int tid = 0;
    std::string name;
    ThreadRole role = ThreadRole::Background;
    uint32_t wakeups = 0;      // wake-ups per frame the kernel reports; 0: what its role usually does
};

// One thread's share of a frame, as the PMU would count it.
struct ThreadWork {
    double instructions = 0;
    double cacheMisses = 0;    // accesses that go to DDR
    double branchMisses = 0;
    // Time the thread gives the CPU up with sched_yield while it spins for
    // other threads. The kernel counts it as running time and in its
    // utilisation; the frame's timing leaves it out (the thread only waits).
    double yieldUs = 0;
};

struct FrameWork {
    std::vector<ThreadWork> threads;   // one per game thread, in the game's order
    double gpuCycles = 0;
    double gpuBytes = 0;               // the GPU's DDR traffic
};

// What a policy sets for one frame. Indices are performance states of the
// SoC model's tables; domainOf places each game thread on a CPU domain.
struct OperatingPoint {
    std::vector<int> cpuOpp;
    int gpuOpp = 0;
    int ddrOpp = 0;
    std::vector<int> domainOf;
};

struct EnergyUj {
    std::vector<double> domains;
    double gpu = 0;
    double ddr = 0;

    double Total() const;
    void Add(const EnergyUj& other);
};

struct ThreadRun {
    int domain = -1;
    int cpu = -1;
    double runUs = 0;       // on the CPU
    double waitUs = 0;      // runnable behind another thread of the same CPU
    double stallUs = 0;     // part of runUs spent waiting for memory
    double cycles = 0;
    double stallCycles = 0;
};

struct FrameOutcome {
    std::vector<ThreadRun> threads;
    std::vector<double> cpuBusyUs;   // by CPU number
    double gpuUs = 0;
    double durationUs = 0;           // the slowest thread or the GPU
    double intervalUs = 0;           // until the next frame starts: the period, or the duration if longer
    bool janky = false;              // durationUs over the period
    double ddrDemandMBps = 0;
    double congestion = 1;           // memory latency factor from the DDR load
    EnergyUj energy;
};

}  // namespace sim
