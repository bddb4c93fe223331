// The emulated performance-event client: a shared object exporting fluxaEvent
// and fluxaSetConfig that keeps the events switched on and the frequency
// limits in force, and records every call for the inspection functions of
// vendor_sim.h.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "vendor_sim.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kFreqLimitType = 3;
// Longer config lists are refused. The cap is below SIM_VENDOR_MAX_VALUES (64 against 128), so the
// record of an accepted list holds every entry.
constexpr int kMaxConfigCount = 64;

// One instance serves the whole library. Each exported function holds its mutex for the rest of
// its body, so another thread sees a call's effect and its record together.
struct State {
    std::mutex mutex;
    std::vector<SimFluxaCall> calls;
    // Ordered like limits below, so the index-based getters walk ids in ascending order. Switching
    // an event on twice still leaves one entry.
    std::set<int> events;
    std::map<int, int> limits;   // config id -> limit, non-zero only
    // Failures still to deliver: a positive number counts down, 0 means none, and a negative one
    // stays in force until it is set again or reset.
    int failCalls = 0;
    int failResult = -1;
};

State& S()
{
    static State* s = new State;  // outlives every caller, also at process exit
    return *s;
}

SimFluxaCall MakeCall(int op, int id, int count)
{
    SimFluxaCall c;
    // Zeroing the whole record gives unused ids and values a fixed content and leaves nvalues at 0
    // for calls without usable arrays.
    std::memset(&c, 0, sizeof(c));
    c.op = op;
    c.id = id;
    c.count = count;
    return c;
}

// True when an arranged failure decides this call.
bool TakeFailure(State& s, int& result)
{
    // After sim_fluxa_fail_calls(2, -5) the next two calls get -5 while the count goes 2, 1, 0,
    // and the third acts normally. A negative count is not decremented.
    if (s.failCalls == 0) {
        return false;
    }
    if (s.failCalls > 0) {
        --s.failCalls;
    }
    result = s.failResult;
    return true;
}

}  // namespace

// values[0] 0 switches the event on, -1 switches it off. 0 on success.
SIM_EXPORT int fluxaEvent(int id, const char* data, int count, int* values)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    SimFluxaCall call = MakeCall(SIM_FLUXA_EVENT, id, count);
    if (data != nullptr) {
        // At most 63 characters are copied. The last byte keeps the zero from MakeCall, so longer
        // text is still terminated.
        std::strncpy(call.data, data, SIM_VENDOR_MAX_DATA - 1);
    }
    if (values != nullptr && count > 0) {
        // The record keeps the count as passed but clips the copy: a count of 200 gives call.count
        // 200 and nvalues 128.
        call.nvalues = std::min(count, SIM_VENDOR_MAX_VALUES);
        std::memcpy(call.values, values, sizeof(int) * static_cast<size_t>(call.nvalues));
    }
    int result = -1;
    // TakeFailure comes first, so a call with bad arguments also uses up an arranged failure.
    // Without one, result stays -1 unless values[0] is 0 or -1; further values are only recorded.
    if (!TakeFailure(s, result) && values != nullptr && count >= 1) {
        if (values[0] == 0) {
            s.events.insert(id);
            result = 0;
        } else if (values[0] == -1) {
            s.events.erase(id);
            result = 0;
        }
    }
    call.result = result;
    s.calls.push_back(call);
    return result;
}

// Type 3: per-cluster frequency limits, limit 0 removes one. 0 on success.
SIM_EXPORT int fluxaSetConfig(int type, int count, const int* ids, const int* values)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    SimFluxaCall call = MakeCall(SIM_FLUXA_SET_CONFIG, type, count);
    if (ids != nullptr && values != nullptr && count > 0) {
        call.nvalues = std::min(count, SIM_VENDOR_MAX_VALUES);
        std::memcpy(call.ids, ids, sizeof(int) * static_cast<size_t>(call.nvalues));
        std::memcpy(call.values, values, sizeof(int) * static_cast<size_t>(call.nvalues));
    }
    int result = -1;
    if (!TakeFailure(s, result) && type == kFreqLimitType && ids != nullptr && values != nullptr && count > 0 &&
        count <= kMaxConfigCount) {
        // Entries apply in order, so a repeated id ends with its last value: ids {4, 4} with
        // values {900, 0} leave no limit for 4.
        for (int i = 0; i < count; ++i) {
            if (values[i] == 0) {
                s.limits.erase(ids[i]);
            } else {
                s.limits[ids[i]] = values[i];
            }
        }
        result = 0;
    }
    call.result = result;
    s.calls.push_back(call);
    return result;
}

SIM_EXPORT int sim_fluxa_call_count(void)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.calls.size());
}

SIM_EXPORT int sim_fluxa_get_call(int index, SimFluxaCall* out)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= s.calls.size()) {
        return -1;
    }
    *out = s.calls[static_cast<size_t>(index)];
    return 0;
}

SIM_EXPORT int sim_fluxa_active_event_count(void)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.events.size());
}

SIM_EXPORT int sim_fluxa_get_active_event(int index)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index < 0 || static_cast<size_t>(index) >= s.events.size()) {
        return -1;
    }
    auto it = s.events.begin();
    std::advance(it, index);
    return *it;
}

SIM_EXPORT int sim_fluxa_get_limit(int configId)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.limits.find(configId);
    return it == s.limits.end() ? 0 : it->second;
}

SIM_EXPORT int sim_fluxa_limit_count(void)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.limits.size());
}

SIM_EXPORT int sim_fluxa_get_limit_at(int index, int* configId, int* limit)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index < 0 || static_cast<size_t>(index) >= s.limits.size()) {
        return -1;
    }
    auto it = s.limits.begin();
    std::advance(it, index);
    if (configId != nullptr) {
        *configId = it->first;
    }
    if (limit != nullptr) {
        *limit = it->second;
    }
    return 0;
}

SIM_EXPORT void sim_fluxa_fail_calls(int n, int result)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replaces an earlier arrangement instead of adding to it. A result of 0 makes the affected
    // calls report success while changing nothing.
    s.failCalls = n;
    s.failResult = result;
}

SIM_EXPORT void sim_fluxa_reset(void)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.events.clear();
    s.limits.clear();
    s.failCalls = 0;
    s.failResult = -1;
}
