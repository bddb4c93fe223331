// The virtual phone's SoC as the simulator sees it: CPU domains with their
// CPUs, capacities, per-domain speed figures and performance states (Linux
// Energy Model layout: frequency in kHz, power in uW at full use), a GPU and a
// DDR table. Loaded from a description file so that an integrator can enter
// a real device.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// One performance state. powerUw is the power of one CPU (or of the GPU, or
// of the memory) running flat out at this state; staticUw is what the domain
// leaks while it sits at this state's voltage, busy or not; idleUw is one
// clock-gated idle CPU at this state (read only where the domain has idle
// states).
struct PerfState {
    int64_t freqKhz = 0;
    int64_t powerUw = 0;
    int64_t staticUw = 0;
    int64_t idleUw = 0;
};

// Idle states of a CPU domain. Without them (enabled false) an idle CPU costs
// nothing and the domain pays its static power over every frame. With them an
// idle CPU is clock-gated (PerfState::idleUw) or, when its idle period leaves
// room for the exit latency and the target residency, power-collapsed; when
// every CPU of the domain is collapsed long enough, the domain is off and pays
// no static power.
struct IdleStates {
    bool enabled = false;
    int64_t collapseUw = 0;           // one power-collapsed CPU
    double collapseResidencyUs = 0;   // shortest idle period worth collapsing for
    double collapseExitUs = 0;        // added before the CPU's next work
    bool clusterOff = false;
    double offResidencyUs = 0;
    double offExitUs = 0;             // added, on top, before the domain's next work
};

struct CpuDomainModel {
    std::string name;
    std::vector<int> cpus;         // ascending
    int capacity = 1024;           // what the kernel advertises per CPU
    double ipc = 1.0;              // instructions retired per cycle
    double branchPenalty = 10.0;   // cycles lost per branch miss
    double memoryExposed = 0.3;    // share of a memory access's latency the core waits for
    std::string governor = "schedutil";
    std::string pmu;               // PMU name under /sys/bus/event_source/devices
    int pmuType = 0;
    std::vector<PerfState> ps;     // ascending frequency
    IdleStates idle;

    int64_t MaxKhz() const { return ps.empty() ? 0 : ps.back().freqKhz; }
    int64_t MinKhz() const { return ps.empty() ? 0 : ps.front().freqKhz; }
};

struct GpuModel {
    std::string name = "gpu";
    std::vector<PerfState> ps;
};

struct DdrModel {
    std::string name = "ddr";
    std::vector<PerfState> ps;     // powerUw: the memory's power at that step
    double bytesPerCycle = 16.0;   // peak MB/s per MHz
    double latencyBaseNs = 55.0;   // access latency: base + latencyScale / frequency(kHz)
    double latencyScale = 1.2e8;
    double accessEnergyLowPj = 6000.0;   // per 64-byte line at the lowest step
    double accessEnergyHighPj = 10000.0; // and at the highest, linear in frequency between

    // Access latency at step opp, in nanoseconds.
    double LatencyNs(int opp) const;
    // Peak bandwidth at step opp, MB/s.
    double BandwidthMBps(int opp) const;
    // Energy of moving one 64-byte line at step opp, pJ.
    double AccessEnergyPj(int opp) const;
};

struct SocModel {
    std::string name;
    std::vector<CpuDomainModel> domains;   // ascending capacity; the last is the biggest
    GpuModel gpu;
    DdrModel ddr;
    // Kernel files whose text the phone's init sets at boot (device path, text).
    std::vector<std::pair<std::string, std::string>> bootFiles;

    // The text a boot file holds, or fallback when the description sets none.
    std::string BootText(const std::string& path, const std::string& fallback) const;

    int CpuCount() const;
    // Domain of a CPU, or -1.
    int DomainOfCpu(int cpu) const;

    // Parses a description; false with a message naming the line on the first error.
    static bool Parse(const std::string& text, SocModel& out, std::string& error);
    static bool Load(const std::string& path, SocModel& out, std::string& error);
};

// Index of the lowest state of table at or above freqKhz; the top state when
// none is.
int OppAtLeast(const std::vector<PerfState>& table, int64_t freqKhz);
// Index of the highest state at or below freqKhz; the lowest state when none is.
int OppAtMost(const std::vector<PerfState>& table, int64_t freqKhz);

}  // namespace sim
