// The steps every host of this machine takes to run the built library: a
// private temporary directory for its stand-in device, the library loaded with
// the guard table installed before anything else runs, and TLV messages to
// configure it. Header-only, so that a host built without the emulated kernel
// can use it.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "emu/guard_table.h"
#include "emu/scratch_dir.h"
#include "game_sched_backend.h"
#include "game_sched_interface.h"

namespace emu {

struct LoadedLibrary {
    using CreateFn = GameSchedInterface* (*)(int, int);

    void* handle = nullptr;      // null when it could not be loaded or guarded
    CreateFn create = nullptr;   // null when the library does not export it
    std::string error;           // why handle is null
};

// Loads the library and installs the guard table, so that no scheduling call
// of the library reaches a thread of this machine.
inline LoadedLibrary LoadGuarded(const char* path)
{
    LoadedLibrary lib;
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* e = dlerror();
        lib.error = std::string("cannot load ") + path + ": " + (e != nullptr ? e : "dlopen failed");
        return lib;
    }
    auto install = reinterpret_cast<GameSchedInstallSysCallTableFn>(dlsym(handle, "GameSchedInstallSysCallTable"));
    if (install == nullptr || install(GuardTable()) != 0) {
        lib.error = "cannot install the system-call table";
        return lib;
    }
    lib.handle = handle;
    lib.create = reinterpret_cast<LoadedLibrary::CreateFn>(dlsym(handle, "CreateGameScheduler"));
    return lib;
}

// The bytes of a TLV message of {type, value} records, 8 bytes each.
inline std::vector<uint8_t> TlvBytes(std::initializer_list<std::pair<int, int>> records)
{
    std::vector<uint8_t> out;
    for (const auto& r : records) {
        uint8_t rec[8];
        const uint16_t type = static_cast<uint16_t>(r.first);
        const uint16_t len = 4;
        memcpy(rec, &type, 2);
        memcpy(rec + 2, &len, 2);
        memcpy(rec + 4, &r.second, 4);
        out.insert(out.end(), rec, rec + 8);
    }
    return out;
}

}  // namespace emu
