// The emulated vendor perf-lock service: a shared object exporting
// perf_lock_acq and perf_lock_rel that keeps the locks a real service would
// apply and records every call for the inspection functions of vendor_sim.h.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "vendor_sim.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxListLength = 256;  // longer lists are refused, as a service bounds its input

struct Lock {
    int duration;
    std::vector<int> values;
};

struct State {
    std::mutex mutex;
    std::vector<SimPerfLockCall> calls;
    std::map<int, Lock> held;
    int nextHandle = 1;
    int failAcquisitions = 0;
};

State& S()
{
    static State* s = new State;  // outlives every caller, also at process exit
    return *s;
}

SimPerfLockCall MakeCall(int op, int handle, int duration, const int* list, int count)
{
    SimPerfLockCall c;
    std::memset(&c, 0, sizeof(c));
    c.op = op;
    c.handle = handle;
    c.duration = duration;
    c.count = count;
    if (list != nullptr && count > 0) {
        c.nvalues = std::min(count, SIM_VENDOR_MAX_VALUES);
        std::memcpy(c.values, list, sizeof(int) * static_cast<size_t>(c.nvalues));
    }
    return c;
}

}  // namespace

// A new lock (handle 0 or a handle not held) or a changed list for a held one.
// -1 for an empty or oversized list, or when failures are arranged.
SIM_EXPORT int perf_lock_acq(int handle, int duration, int list[], int count)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    SimPerfLockCall call = MakeCall(SIM_PERF_LOCK_ACQ, handle, duration, list, count);
    int result = -1;
    if (s.failAcquisitions != 0) {
        if (s.failAcquisitions > 0) {
            --s.failAcquisitions;
        }
    } else if (list != nullptr && count > 0 && count <= kMaxListLength && duration >= 0) {
        int h = handle;
        if (h <= 0 || s.held.count(h) == 0) {
            h = s.nextHandle++;
        }
        s.held[h] = Lock{duration, std::vector<int>(list, list + count)};
        result = h;
    }
    call.result = result;
    s.calls.push_back(call);
    return result;
}

// 0 when the handle was held, else -1.
SIM_EXPORT int perf_lock_rel(int handle)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    SimPerfLockCall call = MakeCall(SIM_PERF_LOCK_REL, handle, 0, nullptr, 0);
    call.result = s.held.erase(handle) == 1 ? 0 : -1;
    s.calls.push_back(call);
    return call.result;
}

SIM_EXPORT int sim_perflock_call_count(void)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.calls.size());
}

SIM_EXPORT int sim_perflock_get_call(int index, SimPerfLockCall* out)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= s.calls.size()) {
        return -1;
    }
    *out = s.calls[static_cast<size_t>(index)];
    return 0;
}

SIM_EXPORT int sim_perflock_held_count(void)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.held.size());
}

SIM_EXPORT int sim_perflock_get_held(int index, int* handle, int* values, int maxValues, int* count)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index < 0 || static_cast<size_t>(index) >= s.held.size()) {
        return -1;
    }
    auto it = s.held.begin();
    std::advance(it, index);
    if (handle != nullptr) {
        *handle = it->first;
    }
    int n = static_cast<int>(it->second.values.size());
    if (count != nullptr) {
        *count = n;
    }
    if (values != nullptr && maxValues > 0) {
        std::copy_n(it->second.values.begin(), std::min(n, maxValues), values);
    }
    return 0;
}

SIM_EXPORT void sim_perflock_fail_acquisitions(int n)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAcquisitions = n;
}

SIM_EXPORT void sim_perflock_reset(void)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.held.clear();
    s.nextHandle = 1;
    s.failAcquisitions = 0;
}
