// The emulated vendor services as a test or the simulator sees them. The two
// emulated libraries are real shared objects; this loads them once per
// process, serves them through an emulated kernel's dlopen under the names
// the scheduler asks for, and reads back what they received and hold.
#pragma once

#include <string>
#include <vector>

namespace emu {

class EmulatedKernel;

struct PerfLockCall {
    enum Op { Acquire = 1, Release = 2 };
    int op = 0;
    int handle = 0;
    int duration = 0;
    int count = 0;
    std::vector<int> values;
    int result = 0;
};

struct HeldPerfLock {
    int handle = 0;
    std::vector<int> values;
};

struct FluxaCall {
    enum Op { Event = 1, SetConfig = 2 };
    int op = 0;
    int id = 0;              // event id, or config type
    std::string data;        // events only
    int count = 0;
    std::vector<int> ids;    // config ids
    std::vector<int> values;
    int result = 0;
};

class VendorServices {
public:
    // The library path a device's "ro.vendor.extension_library" names, and the
    // name the performance-event client is loaded by.
    static constexpr const char* kPerfLockPath = "/vendor/lib64/libqxperf_ext.so";
    static constexpr const char* kFluxaClientName = "libvantorperf_client.so";

    // Loads both shared objects on first use; they stay loaded.
    static VendorServices& Instance();

    bool Loaded() const { return mLoaded; }
    const std::string& Error() const { return mError; }
    // Where the built shared objects are on this machine.
    static const char* PerfLockHostPath();
    static const char* FluxaClientHostPath();

    // Makes the libraries reachable through the kernel's dlopen by the names above.
    void RegisterWith(EmulatedKernel& kernel, bool perfLock = true, bool fluxaClient = true) const;

    // Forgets every call, lock, event, limit and arranged failure.
    void Reset() const;

    std::vector<PerfLockCall> PerfLockCalls() const;
    std::vector<HeldPerfLock> HeldLocks() const;
    // The next n acquisitions fail (n < 0: all until Reset).
    void FailPerfLockAcquisitions(int n) const;

    std::vector<FluxaCall> FluxaCalls() const;
    std::vector<int> ActiveEvents() const;
    // The limit in force for a config id (0: none).
    int Limit(int configId) const;
    // The next n client calls return result (n < 0: all until Reset).
    void FailFluxaCalls(int n, int result) const;

    // What a neutral device would not hold: one line per held lock, event
    // switched on and frequency limit in force.
    std::vector<std::string> Changes() const;

private:
    VendorServices();
    void* Sym(void* lib, const char* name);

    bool mLoaded = false;
    std::string mError;
    void* mPerfLockLib = nullptr;
    void* mFluxaLib = nullptr;

    struct Api;
    Api* mApi = nullptr;
};

}  // namespace emu
