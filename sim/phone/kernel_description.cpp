/*
 * Starts from the emulator's default description, replaces its CPU, GPU and DDR tables with the
 * model's, then writes the frequency files from those same tables so that both agree. Whatever the
 * model does not cover keeps its default. The GPU and DDR tables must each hold at least one
 * state, since their first and last entries become the limits.
 */
#include "phone/kernel_description.h"

#include <string>

namespace sim {

emu::SocDescription KernelDescription(const SocModel& soc)
{
    emu::SocDescription k = emu::SocDescription::Default();
    k.domains.clear();
    for (const CpuDomainModel& d : soc.domains) {
        emu::CpuDomainDescription e;
        e.cpus = d.cpus;
        for (const PerfState& s : d.ps) {
            e.freqsKhz.push_back(static_cast<int>(s.freqKhz));
        }
        e.capacity = d.capacity;
        e.governor = d.governor;
        e.cpuType = d.pmu;
        e.pmuType = d.pmuType;
        k.domains.push_back(e);
    }
    k.gpuFreqsMhz.clear();
    for (const PerfState& s : soc.gpu.ps) {
        // Whole MHz, the fraction dropped: 848500 kHz is listed as 848.
        k.gpuFreqsMhz.push_back(static_cast<int>(s.freqKhz / 1000));
    }
    k.ddrFreqsKhz.clear();
    for (const PerfState& s : soc.ddr.ps) {
        k.ddrFreqsKhz.push_back(static_cast<int>(s.freqKhz));
    }
    // The devfreq files follow the tables: DDR in kHz, GPU in Hz.
    const std::string ddrMin = std::to_string(soc.ddr.ps.front().freqKhz);
    const std::string ddrMax = std::to_string(soc.ddr.ps.back().freqKhz);
    for (const char* dir : {"/sys/class/devfreq/ddrfreq_up_threshold", "/sys/class/devfreq/ddrfreq",
                            "/sys/class/devfreq/ddrfreq_latency"}) {
        k.systemFiles[std::string(dir) + "/min_freq"] = ddrMin;
        k.systemFiles[std::string(dir) + "/max_freq"] = ddrMax;
    }
    const std::string gpuMin = std::to_string(soc.gpu.ps.front().freqKhz * 1000);
    const std::string gpuMax = std::to_string(soc.gpu.ps.back().freqKhz * 1000);
    auto gpuPath = k.configPaths.find("mGpuCurFreqPath");
    if (gpuPath != k.configPaths.end()) {
        // The files sit beside the configured current-frequency file: "/a/gpu/cur_freq" gives
        // "/a/gpu". Without that path no GPU file is written.
        const std::string dir = gpuPath->second.substr(0, gpuPath->second.rfind('/'));
        // The GPU starts at its top state, as the DDR does below.
        k.systemFiles[dir + "/cur_freq"] = gpuMax;
        k.systemFiles[dir + "/min_freq"] = gpuMin;
        k.systemFiles[dir + "/max_freq"] = gpuMax;
        // As devfreq's userspace governor shows it before anything is written:
        // until user space asks, the GPU keeps the frequency it has.
        k.systemFiles[dir + "/userspace/set_freq"] = "undefined";
    }
    k.systemFiles["/sys/class/devfreq/ddrfreq/cur_freq"] = ddrMax;
    k.systemFiles["/sys/kernel/ddr_stat/max_freq_mhz"] = std::to_string(soc.ddr.ps.back().freqKhz / 1000);
    // Last, so that a boot text replaces a value derived above for the same path.
    for (const auto& kv : soc.bootFiles) {
        k.systemFiles[kv.first] = kv.second;
    }
    return k;
}

}  // namespace sim
