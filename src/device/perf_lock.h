// Client of the vendor perf-lock library, whose path the system property
// "ro.vendor.extension_library" names. A perf lock is a list of resource/value
// pairs that the vendor service applies until the lock is released.
#pragma once

class PerfLock {
public:
    // Loads the library and looks up its two functions; either may be missing.
    PerfLock();
    ~PerfLock();
    PerfLock(const PerfLock&) = delete;
    PerfLock& operator=(const PerfLock&) = delete;

    // The new lock's handle as the library returns it, or -1 without the library.
    int PerfLockAcq(int handle, int duration, int* list, int count);
    // The library's result, or -1 without the library.
    int PerfLockRel(int handle);

private:
    using AcqFunc = int (*)(int handle, int duration, int list[], int count);
    using RelFunc = int (*)(int handle);

    AcqFunc mPerfLockAcq = nullptr;
    RelFunc mPerfLockRel = nullptr;
    void* mLibHandle = nullptr;
};
