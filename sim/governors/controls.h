// What a policy or the library can impose on the phone's own scheduler and
// governors: per-thread placement limits and utilisation clamps, per-domain
// frequency requests, GPU and memory requests, and which CPUs are online.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct ThreadControls {
    uint64_t allowedCpus = ~0ull;   // affinity, cpuset and pins together
    int uclampMin = 0;              // 0..1024
    int uclampMax = 1024;
    int forcedDomain = -1;          // a pipeline task's domain
    int minDomain = -1;             // a related-thread group's preferred domain
    bool favorLittle = false;
    int vip = 0;                    // placed before the others, higher first
};

struct DomainControls {
    int64_t directKhz = 0;   // run exactly here (rounded up to a state); 0: the governor decides
    int64_t floorKhz = 0;    // at least
    int64_t capKhz = 0;      // at most; 0: no cap
};

struct Controls {
    std::vector<ThreadControls> threads;
    std::vector<DomainControls> domains;
    std::vector<bool> online;       // by CPU number
    int64_t gpuFixedKhz = 0;        // userspace frequency; 0: the GPU governor decides
    int64_t gpuFloorKhz = 0;
    int64_t gpuCapKhz = 0;
    int64_t ddrFloorKhz = 0;
    int64_t ddrCapKhz = 0;
    int64_t ddrVoteMBps = 0;        // a bandwidth vote: at least the step that carries it
};

}  // namespace sim
