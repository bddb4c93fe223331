// Runs the library against the emulated kernel for the scope of a test: the
// kernel's table is installed and the root mapping points at its directory;
// both are undone on destruction (the real calls come back).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu/emulated_kernel.h"
#include "game_sched_backend.h"
#include "platform/root_path.h"

class EmulatedKernelEnv {
public:
    explicit EmulatedKernelEnv(const emu::SocDescription& soc = emu::SocDescription::Default())
        : mKernel(std::make_unique<emu::EmulatedKernel>(soc))
    {
        EXPECT_EQ(GameSchedInstallSysCallTable(mKernel->Table()), 0);
        platform::testing::SetRoot(mKernel->Root());
    }
    ~EmulatedKernelEnv()
    {
        platform::testing::SetRoot(std::string());
        GameSchedInstallSysCallTable(nullptr);
    }
    EmulatedKernelEnv(const EmulatedKernelEnv&) = delete;
    EmulatedKernelEnv& operator=(const EmulatedKernelEnv&) = delete;

    emu::EmulatedKernel& Kernel() { return *mKernel; }

private:
    std::unique_ptr<emu::EmulatedKernel> mKernel;
};
