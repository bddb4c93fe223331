// The emulated kernel made the machine's kernel for a fuzzing process: its
// system-call table installed and its root mapped, the shipped configuration
// set under /odm, and a game process of a main thread, a render thread and
// some workers. The kernel counts calls but records none, so that millions of
// inputs do not pile up records.
#pragma once

#include <string>

#include "emu/emulated_kernel.h"
#include "game_sched_backend.h"
#include "platform/root_path.h"

namespace fuzz {

// The system calls and the device root go to the kernel; the installer's result.
inline int AttachKernel(emu::EmulatedKernel& kernel)
{
    const int ret = GameSchedInstallSysCallTable(kernel.Table());
    platform::testing::SetRoot(kernel.Root());
    return ret;
}

// Undoes AttachKernel; whatever still needs the kernel must be gone first.
inline void DetachKernel()
{
    GameSchedInstallSysCallTable(nullptr);
    platform::testing::SetRoot(std::string());
}

// Attaches the kernel with the shipped configuration and the game's threads
// {pid "game"}, {renderTid "RenderThread"} and `workers` threads "worker"
// numbered on from renderTid. The platform description is the caller's to load.
inline void AttachShippedKernel(emu::EmulatedKernel& kernel, int pid, int renderTid, int workers)
{
    AttachKernel(kernel);
    kernel.InstallTree(GS_SOURCE_DIR "/config/odm", "/odm");
    kernel.AddThread(pid, pid, "game");
    kernel.AddThread(renderTid, pid, "RenderThread");
    for (int tid = renderTid + 1; tid <= renderTid + workers; ++tid) {
        kernel.AddThread(tid, pid, "worker");
    }
    kernel.SetRecording(false);
}

}  // namespace fuzz
