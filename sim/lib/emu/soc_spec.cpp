/*
 * Builds a second ready-made phone description, with its own frequency tables, governor and
 * statistics paths, and offers CPU lookups over the domain list. The limits written to the DDR and
 * GPU frequency files come from the ends of the tables, so tables and files agree from the start.
 * The units differ between the two: DDR entries are scaled from MHz to Hz on the way into the
 * files, while GPU entries are written unchanged. Code that reads or compares these files has to
 * keep that in mind.
 */
#include "emu/soc_spec.h"

#include <string>

namespace emu {

// The result is one more than the highest CPU number found, whatever the order of the domains or
// of the CPUs in them. A gap in the numbering still counts: CPUs 0, 1 and 4 would give 5. An empty
// domain list gives 0.
int SocSpec::CpuCount() const
{
    int n = 0;
    for (const auto& d : domains) {
        for (int c : d.cpus) {
            n = c + 1 > n ? c + 1 : n;
        }
    }
    return n;
}

// Returns a position in domains, so the index holds only as long as that list keeps its order. CPU
// 7 gives 2 in the default layout; a CPU that no domain lists gives -1.
int SocSpec::DomainOfCpu(int cpu) const
{
    for (size_t i = 0; i < domains.size(); ++i) {
        for (int c : domains[i].cpus) {
            if (c == cpu) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

namespace {

// Appends the zeros as text instead of multiplying, since the product can be too large for an int:
// 3196 MHz is 3196000000 Hz, above the 32-bit limit of 2147483647. The input must be a plain MHz
// figure.
std::string Hz(int mhz)
{
    return std::to_string(mhz) + "000000";
}

}  // namespace

SocSpec SocSpec::Default()
{
    SocSpec s;
    // Each domain starts with the "walt" governor, which must also be in the governors list below
    // to be a name that the description accepts.
    s.domains = {
        {{0, 1, 2, 3},
         {300000, 403200, 499200, 595200, 691200, 806400, 902400, 998400, 1094400, 1209600, 1305600, 1401600,
          1497600, 1612800, 1708800, 1804800},
         325,
         "walt",
         "armv8_cortex_a510",
         8},
        {{4, 5, 6},
         {710400, 844800, 960000, 1075200, 1209600, 1324800, 1440000, 1555200, 1670400, 1766400, 1881600,
          1996800, 2112000, 2227200, 2342400, 2419200},
         778,
         "walt",
         "armv8_cortex_a710",
         9},
        {{7},
         {844800, 960000, 1075200, 1190400, 1305600, 1420800, 1555200, 1670400, 1785600, 1900800, 2035200,
          2150400, 2265600, 2380800, 2496000, 2592000, 2688000, 2764800, 2841600},
         1024,
         "walt",
         "armv8_cortex_x2",
         10},
    };
    s.gpuFreqs = {220000, 285000, 348000, 401000, 475000, 550000, 615000, 680000, 720000, 818000};
    // The order matters here and in the GPU table: the first entry serves as the minimum and the
    // last as the maximum, and neither table may be empty.
    s.ddrFreqsMhz = {547, 768, 1017, 1353, 1555, 1708, 2092, 2736, 3196};
    s.governors = {"walt", "schedutil", "performance", "powersave", "userspace"};
    s.perfCtlPath = "/dev/qx_perf_ctrl";
    s.gpuDevPath = "/dev/mali0";

    // The keys are looked up by name, so their spelling is part of the contract. Each path listed
    // has a matching entry in systemFiles, and a path changed here must be changed there too.
    s.configPaths = {
        {"mDdrUpthreshMinPath", "/sys/class/devfreq/ddrfreq_up_threshold/min_freq"},
        {"mDdrUpthreshMaxPath", "/sys/class/devfreq/ddrfreq_up_threshold/max_freq"},
        {"mDdrMaxFreqPath", "/sys/class/devfreq/ddrfreq/max_freq"},
        {"mDdrMinFreqPath", "/sys/class/devfreq/ddrfreq/min_freq"},
        {"mDdrLatencyMinPath", "/sys/class/devfreq/ddrfreq_latency/min_freq"},
        {"mDdrLatencyMaxPath", "/sys/class/devfreq/ddrfreq_latency/max_freq"},
        {"mDdrGetBandwidthPath", "/sys/kernel/perfhub/ddr_bandwidth"},
        {"mDdrGetCpuFluxPath", "/sys/kernel/perfhub/ddr_cpu_flux"},
        {"mDdrGetGpuFluxPath", "/sys/kernel/perfhub/ddr_gpu_flux"},
        {"mCpuCtlUclampMin", "/dev/cpuctl/top-app/cpu.uclamp.min"},
        {"mCpuCtlUclampMax", "/dev/cpuctl/top-app/cpu.uclamp.max"},
        {"mCpuCtlTasks", "/dev/cpuctl/top-app/tasks"},
        {"mCpuSetCgroupProcs", "/dev/cpuset/game/cgroup.procs"},
        {"mCpuCtlCgroupProcs", "/dev/cpuctl/top-app/cgroup.procs"},
        {"mCpuResetCgroupProcs", "/dev/cpuset/top-app/cgroup.procs"},
        {"mCpuSetTasks", "/dev/cpuset/game/tasks"},
        {"mCpuSetCpus", "/dev/cpuset/game/cpus"},
        {"mGpuCurFreqPath", "/sys/class/devfreq/gpufreq/cur_freq"},
        {"mGpuUserFreqPath", "/sys/class/devfreq/gpufreq/userspace/set_freq"},
        {"mBoostLimitPath", "/sys/kernel/perfhub/boost_limit"},
        {"mDdrCurFreqPath", "/sys/class/devfreq/ddrfreq/cur_freq"},
        {"mPerfCtlPath", s.perfCtlPath},
        {"mGpuDevPath", s.gpuDevPath},
    };

    // Gives "547000000" for the first entry, and the line below gives "3196000000" for the last.
    const std::string ddrMin = Hz(s.ddrFreqsMhz.front());
    const std::string ddrMax = Hz(s.ddrFreqsMhz.back());
    // No scaling here, unlike the DDR limits: the table's 220000 and 818000 go into the files
    // digit for digit.
    const std::string gpuMin = std::to_string(s.gpuFreqs.front());
    const std::string gpuMax = std::to_string(s.gpuFreqs.back());
    // The current DDR frequency is picked by hand and should stay an entry of the DDR table, as
    // 1555 is now. The GPU instead starts at its minimum, for both the current and the userspace
    // frequency.
    s.systemFiles = {
        // Built-in paths of the device table.
        {"/sys/kernel/perfhub/cpuaffinity", ""},
        {"/dev/cpuset/tasks", ""},
        {"/sys/class/devfreq/ddrfreq_up_threshold/min_freq", ddrMin},
        {"/sys/class/devfreq/ddrfreq_up_threshold/max_freq", ddrMax},
        {"/sys/class/devfreq/ddrfreq/min_freq", ddrMin},
        {"/sys/class/devfreq/ddrfreq/max_freq", ddrMax},
        {"/sys/class/devfreq/ddrfreq/cur_freq", Hz(1555)},
        {"/sys/class/devfreq/ddrfreq_latency/min_freq", ddrMin},
        {"/sys/class/devfreq/ddrfreq_latency/max_freq", ddrMax},
        {"/dev/memory_latency", std::string(4, '\0')},
        {"/sys/kernel/eas/predl_enable", "0"},
        {"/sys/kernel/eas/predl_window_size", "4"},
        {"/sys/devices/platform/l3extension/control/mode", "0"},
        {"/proc/sys/walt/vezerav_ctrl_freq", "0"},
        {"/proc/sys/walt/vezerav_sync_freq", "0"},
        {"/proc/sys/walt/sched_auto_penalty", "0"},
        {"/sys/kernel/sched_penalty/parameters/fps", "0"},
        {"/sys/kernel/sched_penalty/parameters/scale_min_pertask", "0"},
        {"/sys/kernel/sched_penalty/parameters/target_pid", "0"},
        // Paths of the platform configuration.
        {"/sys/kernel/perfhub/ddr_bandwidth", "0"},
        {"/sys/kernel/perfhub/ddr_cpu_flux", "0 0 0"},
        {"/sys/kernel/perfhub/ddr_gpu_flux", "0"},
        {"/sys/kernel/perfhub/boost_limit", "0"},
        {"/dev/cpuctl/top-app/cpu.uclamp.min", "0"},
        {"/dev/cpuctl/top-app/cpu.uclamp.max", "max"},
        {"/dev/cpuctl/top-app/tasks", ""},
        {"/dev/cpuctl/top-app/cgroup.procs", ""},
        {"/dev/cpuset/game/cgroup.procs", ""},
        {"/dev/cpuset/game/tasks", ""},
        {"/dev/cpuset/game/cpus", "0-7"},
        {"/dev/cpuset/top-app/cgroup.procs", ""},
        {"/sys/class/devfreq/gpufreq/cur_freq", gpuMin},
        {"/sys/class/devfreq/gpufreq/min_freq", gpuMin},
        {"/sys/class/devfreq/gpufreq/max_freq", gpuMax},
        {"/sys/class/devfreq/gpufreq/userspace/set_freq", gpuMin},
        // Device nodes: the content is never read; ioctls are served instead.
        {s.perfCtlPath, ""},
        {s.gpuDevPath, ""},
    };
    return s;
}

}  // namespace emu
