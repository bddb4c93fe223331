// What the virtual phone's kernel exposes: CPU domains with their frequency
// tables and capacities, GPU and DDR tables, the device nodes, and every
// system-wide kernel file with its initial text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace emu {

struct CpuDomainDescription {
    std::vector<int> cpus;        // CPU numbers, ascending
    std::vector<int> freqsKhz;    // ascending
    int capacity = 1024;          // of one CPU, 1024 for the biggest
    std::string governor;         // initial scaling_governor
    std::string cpuType;          // PMU name under /sys/bus/event_source/devices
    int pmuType = 0;              // the number in that PMU's type file
};

struct SocDescription {
    std::vector<CpuDomainDescription> domains;
    std::vector<int> gpuFreqsMhz;
    std::vector<int> ddrFreqsKhz;
    std::vector<std::string> governors;  // accepted by scaling_governor

    std::string perfCtlPath;      // the perf-control device node
    std::string gpuDevPath;       // the GPU driver's device node

    // Paths the platform configuration names, by configuration key
    // (mGpuCurFreqPath and so on, chip probing files included).
    std::map<std::string, std::string> configPaths;
    // Every system-wide file and its initial text (device paths).
    std::map<std::string, std::string> systemFiles;

    int CpuCount() const;
    // The domain index of a CPU, or -1.
    int DomainOfCpu(int cpu) const;

    // The virtual SoC of the shipped configuration set: 4 little, 3 middle and
    // 1 big CPU.
    static SocDescription Default();
};

}  // namespace emu
