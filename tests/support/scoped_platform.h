// A platform description that loaded nothing, for tests that set the members
// they need by hand; every member is put back on destruction.
#pragma once

#include "config/platform.h"
#include "emu/emulated_kernel.h"
#include "log_capture.h"

class ScopedEmptyPlatform {
public:
    ScopedEmptyPlatform()
    {
        platform_config::testing::ResetPlatform();
        LogCapture quiet;  // the load's report is not what these tests look at
        Platform::Instance();
        // The load looks for its files through the kernel; those calls are
        // set-up, not what a test counts.
        if (emu::EmulatedKernel* kernel = emu::EmulatedKernel::Active()) {
            kernel->ClearRecords();
        }
    }
    ~ScopedEmptyPlatform() { platform_config::testing::ResetPlatform(); }
    ScopedEmptyPlatform(const ScopedEmptyPlatform&) = delete;
    ScopedEmptyPlatform& operator=(const ScopedEmptyPlatform&) = delete;
};
