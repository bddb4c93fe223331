/*
 * Loads the two emulated vendor libraries once per process, looks up their exports by name and
 * uses them in two ways. The service entry points go to an emulated kernel as plain addresses,
 * while the inspection functions are called here and their C records turned into vectors and
 * strings. The libraries hold the calls, locks, events and limits, so kernels registered with them
 * share that state, and it lasts until Reset(). If loading fails, mLoaded stays false, Error()
 * tells why, and the methods that need the libraries do nothing or return empty results.
 */
#include "vendor_services.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>

#include "emu/emulated_kernel.h"
#include "vendor_sim.h"

#ifndef GS_SIM_PERFLOCK_SO
#error "GS_SIM_PERFLOCK_SO names the built emulated perf-lock library"
#endif
#ifndef GS_SIM_FLUXA_SO
#error "GS_SIM_FLUXA_SO names the built emulated performance-event client"
#endif

namespace emu {

// Addresses from both libraries. The void* ones are only handed on to a kernel, so they need no
// type. The others are called here, and their signatures must match vendor_sim.h, because the cast
// in Bind checks nothing.
struct VendorServices::Api {
    void* perfLockAcq = nullptr;
    void* perfLockRel = nullptr;
    void* fluxaEvent = nullptr;
    void* fluxaSetConfig = nullptr;

    int (*plCallCount)() = nullptr;
    int (*plGetCall)(int, SimPerfLockCall*) = nullptr;
    int (*plHeldCount)() = nullptr;
    int (*plGetHeld)(int, int*, int*, int, int*) = nullptr;
    void (*plFail)(int) = nullptr;
    void (*plReset)() = nullptr;

    int (*fxCallCount)() = nullptr;
    int (*fxGetCall)(int, SimFluxaCall*) = nullptr;
    int (*fxActiveCount)() = nullptr;
    int (*fxGetActive)(int) = nullptr;
    int (*fxGetLimit)(int) = nullptr;
    int (*fxLimitCount)() = nullptr;
    int (*fxGetLimitAt)(int, int*, int*) = nullptr;
    void (*fxFail)(int, int) = nullptr;
    void (*fxReset)() = nullptr;
};

namespace {

// Fn is deduced from the field, so the address from dlsym is cast to exactly that field's function
// type.
template <typename Fn>
void Bind(Fn& fn, void* p)
{
    fn = reinterpret_cast<Fn>(p);
}

}  // namespace

const char* VendorServices::PerfLockHostPath()
{
    return GS_SIM_PERFLOCK_SO;
}

const char* VendorServices::FluxaClientHostPath()
{
    return GS_SIM_FLUXA_SO;
}

VendorServices& VendorServices::Instance()
{
    static VendorServices* services = new VendorServices;  // the libraries stay loaded for the process
    return *services;
}

void* VendorServices::Sym(void* lib, const char* name)
{
    void* p = lib != nullptr ? dlsym(lib, name) : nullptr;
    // Only the first missing symbol is kept. The lookups carry on after it, and the constructor
    // turns a non-empty mError into mLoaded = false.
    if (p == nullptr && mError.empty()) {
        mError = std::string("missing symbol ") + name;
    }
    return p;
}

VendorServices::VendorServices() : mApi(new Api)
{
    // RTLD_NOW makes unresolved functions fail here rather than at their first call. RTLD_LOCAL
    // keeps the exports out of the global scope, so they are reached by handle through Sym.
    mPerfLockLib = dlopen(PerfLockHostPath(), RTLD_NOW | RTLD_LOCAL);
    mFluxaLib = dlopen(FluxaClientHostPath(), RTLD_NOW | RTLD_LOCAL);
    if (mPerfLockLib == nullptr || mFluxaLib == nullptr) {
        const char* e = dlerror();
        mError = e != nullptr ? e : "cannot load the emulated vendor libraries";
        return;
    }
    Api& a = *mApi;
    a.perfLockAcq = Sym(mPerfLockLib, "perf_lock_acq");
    a.perfLockRel = Sym(mPerfLockLib, "perf_lock_rel");
    a.fluxaEvent = Sym(mFluxaLib, "fluxaEvent");
    a.fluxaSetConfig = Sym(mFluxaLib, "fluxaSetConfig");
    Bind(a.plCallCount, Sym(mPerfLockLib, "sim_perflock_call_count"));
    Bind(a.plGetCall, Sym(mPerfLockLib, "sim_perflock_get_call"));
    Bind(a.plHeldCount, Sym(mPerfLockLib, "sim_perflock_held_count"));
    Bind(a.plGetHeld, Sym(mPerfLockLib, "sim_perflock_get_held"));
    Bind(a.plFail, Sym(mPerfLockLib, "sim_perflock_fail_acquisitions"));
    Bind(a.plReset, Sym(mPerfLockLib, "sim_perflock_reset"));
    Bind(a.fxCallCount, Sym(mFluxaLib, "sim_fluxa_call_count"));
    Bind(a.fxGetCall, Sym(mFluxaLib, "sim_fluxa_get_call"));
    Bind(a.fxActiveCount, Sym(mFluxaLib, "sim_fluxa_active_event_count"));
    Bind(a.fxGetActive, Sym(mFluxaLib, "sim_fluxa_get_active_event"));
    Bind(a.fxGetLimit, Sym(mFluxaLib, "sim_fluxa_get_limit"));
    Bind(a.fxLimitCount, Sym(mFluxaLib, "sim_fluxa_limit_count"));
    Bind(a.fxGetLimitAt, Sym(mFluxaLib, "sim_fluxa_get_limit_at"));
    Bind(a.fxFail, Sym(mFluxaLib, "sim_fluxa_fail_calls"));
    Bind(a.fxReset, Sym(mFluxaLib, "sim_fluxa_reset"));
    // Set last: true means every pointer in Api was found, which is why the other methods test
    // mLoaded and no single pointer.
    mLoaded = mError.empty();
}

void VendorServices::RegisterWith(EmulatedKernel& kernel, bool perfLock, bool fluxaClient) const
{
    if (!mLoaded) {
        return;
    }
    if (perfLock) {
        kernel.RegisterLibrary(kPerfLockPath,
                               {{"perf_lock_acq", mApi->perfLockAcq}, {"perf_lock_rel", mApi->perfLockRel}});
    }
    if (fluxaClient) {
        kernel.RegisterLibrary(kFluxaClientName,
                               {{"fluxaEvent", mApi->fluxaEvent}, {"fluxaSetConfig", mApi->fluxaSetConfig}});
    }
}

void VendorServices::Reset() const
{
    if (mLoaded) {
        mApi->plReset();
        mApi->fxReset();
    }
}

std::vector<PerfLockCall> VendorServices::PerfLockCalls() const
{
    std::vector<PerfLockCall> out;
    if (!mLoaded) {
        return out;
    }
    // The count and each copy take the library's lock separately. A Reset() on another thread in
    // between makes plGetCall fail, and the loop ends with what it has.
    int n = mApi->plCallCount();
    for (int i = 0; i < n; ++i) {
        SimPerfLockCall c;
        if (mApi->plGetCall(i, &c) != 0) {
            break;
        }
        PerfLockCall r;
        r.op = c.op;
        r.handle = c.handle;
        r.duration = c.duration;
        r.count = c.count;
        r.values.assign(c.values, c.values + c.nvalues);
        r.result = c.result;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<HeldPerfLock> VendorServices::HeldLocks() const
{
    std::vector<HeldPerfLock> out;
    if (!mLoaded) {
        return out;
    }
    int n = mApi->plHeldCount();
    for (int i = 0; i < n; ++i) {
        HeldPerfLock h;
        int count = 0;
        int values[SIM_VENDOR_MAX_VALUES];
        if (mApi->plGetHeld(i, &h.handle, values, SIM_VENDOR_MAX_VALUES, &count) != 0) {
            break;
        }
        // plGetHeld reports the full length but fills at most 128 entries. A lock of 200 values
        // gives count 200, and without the clip this copy would run past the array.
        h.values.assign(values, values + (count < SIM_VENDOR_MAX_VALUES ? count : SIM_VENDOR_MAX_VALUES));
        out.push_back(std::move(h));
    }
    return out;
}

void VendorServices::FailPerfLockAcquisitions(int n) const
{
    if (mLoaded) {
        mApi->plFail(n);
    }
}

std::vector<FluxaCall> VendorServices::FluxaCalls() const
{
    std::vector<FluxaCall> out;
    if (!mLoaded) {
        return out;
    }
    int n = mApi->fxCallCount();
    for (int i = 0; i < n; ++i) {
        SimFluxaCall c;
        if (mApi->fxGetCall(i, &c) != 0) {
            break;
        }
        FluxaCall r;
        r.op = c.op;
        r.id = c.id;
        r.data = c.data;
        r.count = c.count;
        // nvalues also counts the values of an event call, whose ids were not filled in; copying
        // them would report zeros as config ids.
        if (c.op == SIM_FLUXA_SET_CONFIG) {
            r.ids.assign(c.ids, c.ids + c.nvalues);
        }
        r.values.assign(c.values, c.values + c.nvalues);
        r.result = c.result;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<int> VendorServices::ActiveEvents() const
{
    std::vector<int> out;
    if (!mLoaded) {
        return out;
    }
    int n = mApi->fxActiveCount();
    for (int i = 0; i < n; ++i) {
        out.push_back(mApi->fxGetActive(i));
    }
    return out;
}

int VendorServices::Limit(int configId) const
{
    return mLoaded ? mApi->fxGetLimit(configId) : 0;
}

void VendorServices::FailFluxaCalls(int n, int result) const
{
    if (mLoaded) {
        mApi->fxFail(n, result);
    }
}

// Locks come first, then events, then limits, each in ascending order, with lines such as "perf
// lock 1 held: 5 7". The result is also empty when the libraries are not loaded, so check Loaded()
// before reading it as no changes.
std::vector<std::string> VendorServices::Changes() const
{
    std::vector<std::string> out;
    if (!mLoaded) {
        return out;
    }
    for (const auto& h : HeldLocks()) {
        std::string line = "perf lock " + std::to_string(h.handle) + " held:";
        for (int v : h.values) {
            line += " " + std::to_string(v);
        }
        out.push_back(line);
    }
    for (int id : ActiveEvents()) {
        out.push_back("performance event " + std::to_string(id) + " on");
    }
    int n = mApi->fxLimitCount();
    for (int i = 0; i < n; ++i) {
        int id = 0;
        int limit = 0;
        if (mApi->fxGetLimitAt(i, &id, &limit) == 0) {
            out.push_back("frequency limit " + std::to_string(id) + " = " + std::to_string(limit));
        }
    }
    return out;
}

}  // namespace emu
