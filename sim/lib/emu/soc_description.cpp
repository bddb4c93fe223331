/*
 * Answers questions about CPU numbering from the domain list and builds the default description of
 * a virtual eight-CPU SoC. Default fills the frequency tables and device node paths first, because
 * the path map and the initial file texts are derived from them. The result is plain data:
 * RootFs::Populate writes systemFiles as they stand and makes the per-CPU files from domains,
 * which is why those are not listed here.
 */
#include "emu/soc_description.h"

#include <string>

namespace emu {

// Gives the highest CPU number plus one, not the number of entries: domains {0, 1} and {6} would
// give 7. No CPUs give 0. Populate relies on this to write the "0-7" range.
int SocDescription::CpuCount() const
{
    int n = 0;
    for (const auto& d : domains) {
        for (int c : d.cpus) {
            n = c + 1 > n ? c + 1 : n;
        }
    }
    return n;
}

// The first domain that lists the CPU wins. In the default description CPU 5 gives 1 and CPU 7
// gives 2.
int SocDescription::DomainOfCpu(int cpu) const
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

SocDescription SocDescription::Default()
{
    SocDescription s;
    // The entries are filled by position: CPUs, frequencies, capacity, governor, PMU name, PMU
    // type. A field inserted in the middle of the struct would shift the values after it.
    // Frequencies must ascend, since Populate takes the first and last as limits.
    s.domains = {
        {{0, 1, 2, 3},
         {307200, 441600, 556800, 672000, 787200, 902400, 1017600, 1113600, 1228800, 1344000, 1459200, 1555200,
          1670400, 1785600, 1900800, 2016000},
         325,
         "schedutil",
         "armv8_cortex_a510",
         8},
        {{4, 5, 6},
         {633600, 768000, 883200, 998400, 1113600, 1209600, 1324800, 1440000, 1555200, 1651200, 1766400, 1881600,
          1996800, 2112000, 2227200, 2342400, 2457600, 2572800, 2649600, 2745600},
         778,
         "schedutil",
         "armv9_cortex_a710",
         9},
        {{7},
         {787200, 921600, 1056000, 1171200, 1286400, 1401600, 1536000, 1651200, 1766400, 1881600, 1996800, 2131200,
          2246400, 2361600, 2476800, 2592000, 2707200, 2822400, 2918400, 2995200, 3091200, 3187200},
         1024,
         "schedutil",
         "armv9_cortex_x2",
         10},
    };
    // Both tables must ascend too, because front() and back() supply the minimum and maximum texts
    // further down.
    s.gpuFreqsMhz = {150, 265, 350, 400, 500, 600, 700, 800, 848};
    s.ddrFreqsKhz = {547000, 768000, 1017000, 1353000, 1555000, 1708000, 2092000, 2736000, 3196000};
    s.governors = {"schedutil", "walt", "performance", "powersave", "userspace"};
    // The two device node paths are set before the maps that copy them; assigned later, those
    // entries would hold empty strings.
    s.perfCtlPath = "/dev/qx_perf_ctrl";
    s.gpuDevPath = "/dev/mali0";

    // Shared by configPaths and systemFiles, so that the configured GPU paths and the created
    // files cannot drift apart.
    const std::string gpuDir = "/sys/class/devfreq/13000000.mali";
    // Each path named here also has an entry in systemFiles, so Populate creates the file that the
    // key points to. A new key needs its file added there as well.
    s.configPaths = {
        {"mDdrUpthreshMinPath", "/sys/class/devfreq/ddrfreq_up_threshold/min_freq"},
        {"mDdrUpthreshMaxPath", "/sys/class/devfreq/ddrfreq_up_threshold/max_freq"},
        {"mDdrMaxFreqPath", "/sys/class/devfreq/ddrfreq/max_freq"},
        {"mDdrMinFreqPath", "/sys/class/devfreq/ddrfreq/min_freq"},
        {"mDdrLatencyMinPath", "/sys/class/devfreq/ddrfreq_latency/min_freq"},
        {"mDdrLatencyMaxPath", "/sys/class/devfreq/ddrfreq_latency/max_freq"},
        {"mDdrGetBandwidthPath", "/sys/kernel/ddr_stat/cur_bandwidth"},
        {"mDdrGetCpuFluxPath", "/sys/kernel/ddr_stat/cpu_flux"},
        {"mDdrGetGpuFluxPath", "/sys/kernel/ddr_stat/gpu_flux"},
        {"mCpuCtlUclampMin", "/dev/cpuctl/top-app/cpu.uclamp.min"},
        {"mCpuCtlUclampMax", "/dev/cpuctl/top-app/cpu.uclamp.max"},
        {"mCpuCtlTasks", "/dev/cpuctl/top-app/tasks"},
        {"mCpuSetCgroupProcs", "/dev/cpuset/game/cgroup.procs"},
        {"mCpuCtlCgroupProcs", "/dev/cpuctl/top-app/cgroup.procs"},
        {"mCpuResetCgroupProcs", "/dev/cpuset/top-app/cgroup.procs"},
        {"mCpuSetTasks", "/dev/cpuset/game/tasks"},
        {"mCpuSetCpus", "/dev/cpuset/game/cpus"},
        {"mGpuCurFreqPath", gpuDir + "/cur_freq"},
        {"mGpuUserFreqPath", gpuDir + "/userspace/set_freq"},
        {"mBoostLimitPath", "/sys/kernel/perfhub/boost_limit"},
        {"mDdrCurFreqPath", "/sys/class/devfreq/ddrfreq/cur_freq"},
        {"mPerfCtlPath", s.perfCtlPath},
        {"mGpuDevPath", s.gpuDevPath},
        {"mChipTypePath", "/sys/devices/soc0/chip_type"},
        {"mDdrTypePath", "/sys/kernel/ddr_stat/max_freq_mhz"},
    };

    // DDR devfreq files in kHz, the unit of the DDR table; GPU files in Hz.
    const std::string ddrMin = std::to_string(s.ddrFreqsKhz.front());
    const std::string ddrMax = std::to_string(s.ddrFreqsKhz.back());
    // The table is in MHz, and six zeros appended as text turn it into Hz: 150 becomes "150000000"
    // and 848 becomes "848000000".
    const std::string gpuMin = std::to_string(s.gpuFreqsMhz.front()) + "000000";
    const std::string gpuMax = std::to_string(s.gpuFreqsMhz.back()) + "000000";
    // Some texts repeat the tables by hand and must be changed with them: cur_freq "1555000" is a
    // step of the DDR table, max_freq_mhz "3196" is its last entry in MHz, and the game cpuset
    // "0-7" covers the eight CPUs. The four zero bytes of memory_latency are built with an
    // explicit count, because a plain literal would end at the first zero. The map keeps one entry
    // per path, so a path listed twice loses one of its texts.
    s.systemFiles = {
        // Built-in paths of the device table.
        {"/sys/kernel/perfhub/cpuaffinity", ""},
        {"/dev/cpuset/tasks", ""},
        {"/sys/class/devfreq/ddrfreq_up_threshold/min_freq", ddrMin},
        {"/sys/class/devfreq/ddrfreq_up_threshold/max_freq", ddrMax},
        {"/sys/class/devfreq/ddrfreq/min_freq", ddrMin},
        {"/sys/class/devfreq/ddrfreq/max_freq", ddrMax},
        {"/sys/class/devfreq/ddrfreq/cur_freq", "1555000"},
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
        {"/sys/kernel/ddr_stat/cur_bandwidth", "0"},
        {"/sys/kernel/ddr_stat/cpu_flux", "0 0 0"},
        {"/sys/kernel/ddr_stat/gpu_flux", "0"},
        {"/sys/kernel/ddr_stat/max_freq_mhz", "3196"},
        {"/sys/kernel/perfhub/boost_limit", "0"},
        {"/sys/devices/soc0/chip_type", "QX8475 CS1"},
        {"/dev/cpuctl/top-app/cpu.uclamp.min", "0"},
        {"/dev/cpuctl/top-app/cpu.uclamp.max", "max"},
        // The cpu controller's root group, where a thread moved back from top-app goes.
        {"/dev/cpuctl/tasks", ""},
        {"/dev/cpuctl/top-app/tasks", ""},
        {"/dev/cpuctl/top-app/cgroup.procs", ""},
        {"/dev/cpuset/game/cgroup.procs", ""},
        {"/dev/cpuset/game/tasks", ""},
        {"/dev/cpuset/game/cpus", "0-7"},
        {"/dev/cpuset/top-app/cgroup.procs", ""},
        {"/dev/cpuset/top-app/tasks", ""},
        {gpuDir + "/cur_freq", gpuMin},
        {gpuDir + "/min_freq", gpuMin},
        {gpuDir + "/max_freq", gpuMax},
        {gpuDir + "/userspace/set_freq", gpuMin},
        // Device nodes: the content is never read; ioctls are served instead.
        {s.perfCtlPath, ""},
        {s.gpuDevPath, ""},
    };
    return s;
}

}  // namespace emu
