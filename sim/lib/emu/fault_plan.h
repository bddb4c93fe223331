// Faults a test arranges: the next calls of a kind, optionally only for one
// file, thread or ioctl command, fail with a chosen errno.
#pragma once

#include <string>
#include <vector>

#include "emu/sys_call.h"

namespace emu {

struct Fault {
    static constexpr long long kAny = -1;

    Sys call;
    // errno of the failure. 0 makes a read or write transfer nothing and
    // return 0 instead of failing.
    int err;
    int times = 1;             // how many matching calls fail; -1: all of them
    std::string path;          // device path; empty: any
    long long target = kAny;   // tid for scheduling and perf calls, command for ioctls
};

class FaultPlan {
public:
    void Add(const Fault& f) { mFaults.push_back(f); }
    void Clear() { mFaults.clear(); }
    // The errno of the first matching fault, used up by this call; false when
    // the call goes ahead.
    bool Take(Sys call, const std::string& path, long long target, int& err);

private:
    std::vector<Fault> mFaults;
};

}  // namespace emu
