// Loads zuvodizuvido.so the way the phone's host service does: dlopen, the
// factory resolved by name, and the emulated kernel plugged in through the
// exported system-backend entry point before the first scheduler exists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game_sched_backend.h"
#include "game_sched_interface.h"

namespace sim {

class LibraryHost {
public:
    LibraryHost() = default;
    LibraryHost(const LibraryHost&) = delete;
    LibraryHost& operator=(const LibraryHost&) = delete;
    // The library stays loaded: its threads may outlive a scheduler by a moment.
    ~LibraryHost() = default;

    // The environment (root, properties, log) must be set before: the library
    // reads it once, at load.
    bool Load(const std::string& soPath, const GameSchedSysCallTable* table, std::string& error);
    GameSchedInterface* Create(int pid, int renderTid) const;

    // 8-byte type-length-value records, as a host builds them.
    static std::vector<uint8_t> Tlv(const std::vector<std::pair<int, int>>& records);

private:
    void* mHandle = nullptr;
    GameSchedInterface* (*mCreate)(int, int) = nullptr;
};

}  // namespace sim
