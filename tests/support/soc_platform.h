// The emulated kernel's SoC as the platform description would have read it
// from sysfs and the configuration files, for tests and fuzz targets that set
// the platform by hand instead of loading it.
#pragma once

#include <cstdint>
#include <string>

#include "config/platform.h"
#include "emu/soc_description.h"

// Replaces the CPU domains with the SoC's: CPUs, mask, frequency table,
// governor and PMU type of each.
inline void DescribeSocCpuDomains(const emu::SocDescription& soc)
{
    Platform::mCpuDomains.clear();
    for (const auto& d : soc.domains) {
        CpuDomainDescript c;
        c.numOfCpus = static_cast<int32_t>(d.cpus.size());
        for (int cpu : d.cpus) {
            c.cpuMask |= 1u << cpu;
            c.cpuIds.push_back(cpu);
        }
        c.freqs.assign(d.freqsKhz.begin(), d.freqsKhz.end());
        c.numOfFreqs = static_cast<int32_t>(c.freqs.size());
        c.scalingGovernor = d.governor;
        c.cpuType = d.cpuType;
        Platform::mCpuDomains.push_back(c);
    }
}

// The path the SoC gives for a configuration key, or "" when it has none.
inline std::string SocConfigPath(const emu::SocDescription& soc, const char* key)
{
    auto it = soc.configPaths.find(key);
    return it == soc.configPaths.end() ? std::string() : it->second;
}
