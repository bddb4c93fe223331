// A phone whose numbers can be followed by hand: one domain of two CPUs at
// 1 GHz (1 W per busy CPU, 0.1 W static) and whatever faster states a test
// adds, a GPU at 500 MHz (2 W, 0.05 W static), memory at 1 GHz (0.3 W, 1 nJ
// per line, 100 ns).
#pragma once

#include <string>

inline std::string TinyPhone(const std::string& moreCpuStates = std::string())
{
    return "soc tiny\n"
           "cpu_domain one\n"
           "  cpus 0 1\n"
           "  capacity 1024\n"
           "  ipc 2.0\n"
           "  branch_penalty 10\n"
           "  memory_exposed 0.5\n"
           "  ps 1000000 1000000 100000\n" +
           moreCpuStates +
           "end\n"
           "gpu g\n"
           "  ps 500000 2000000 50000\n"
           "end\n"
           "ddr d\n"
           "  latency 100 0\n"
           "  access_energy_pj 1000 1000\n"
           "  ps 1000000 300000\n"
           "end\n";
}
