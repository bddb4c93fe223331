// The virtual phone for core tests: the emulated kernel with the shipped
// configuration set under /odm, and the platform description loaded from it.
// Everything is put back on destruction, so declare it before any core.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/platform.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"

class EmulatedPhone {
public:
    EmulatedPhone()
    {
        EXPECT_TRUE(mEnv.Kernel().InstallTree(std::string(GS_SOURCE_DIR) + "/config/odm", "/odm"));
        LogCapture quiet;  // the load's report is not what these tests look at
        platform_config::testing::ReloadPlatform();
    }
    ~EmulatedPhone() { platform_config::testing::ResetPlatform(); }
    EmulatedPhone(const EmulatedPhone&) = delete;
    EmulatedPhone& operator=(const EmulatedPhone&) = delete;

    emu::EmulatedKernel& Kernel() { return mEnv.Kernel(); }

private:
    EmulatedKernelEnv mEnv;
};
