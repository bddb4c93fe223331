/*
 * Opens the library, looks up its two entry points and hands it the system-call table; Create then
 * makes schedulers through the factory kept from Load. Tlv packs the settings for their messages.
 */
#include "phone/library_host.h"

#include <dlfcn.h>

#include <cstring>

namespace sim {

bool LibraryHost::Load(const std::string& soPath, const GameSchedSysCallTable* table, std::string& error)
{
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call during a run.
    mHandle = dlopen(soPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
        // Read once and kept: dlerror clears its message when called.
        const char* why = dlerror();
        error = "cannot load " + soPath + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    mCreate = reinterpret_cast<GameSchedInterface* (*)(int, int)>(dlsym(mHandle, "CreateGameScheduler"));
    auto install =
        reinterpret_cast<GameSchedInstallSysCallTableFn>(dlsym(mHandle, "GameSchedInstallSysCallTable"));
    if (mCreate == nullptr || install == nullptr) {
        error = soPath + " lacks CreateGameScheduler or GameSchedInstallSysCallTable";
        return false;
    }
    if (install(table) != 0) {
        error = soPath + " refused the emulated kernel's system-call table";
        return false;
    }
    return true;
}

GameSchedInterface* LibraryHost::Create(int pid, int renderTid) const
{
    return mCreate != nullptr ? mCreate(pid, renderTid) : nullptr;
}

std::vector<uint8_t> LibraryHost::Tlv(const std::vector<std::pair<int, int>>& records)
{
    std::vector<uint8_t> out;
    for (const auto& r : records) {
        uint8_t rec[8];
        const uint16_t type = static_cast<uint16_t>(r.first);
        // Counts the value alone, not the 4-byte header. In little-endian order {0, 20000} becomes
        // 00 00 04 00 20 4E 00 00.
        const uint16_t len = 4;
        const int32_t value = r.second;
        memcpy(rec, &type, 2);
        memcpy(rec + 2, &len, 2);
        memcpy(rec + 4, &value, 4);
        out.insert(out.end(), rec, rec + 8);
    }
    return out;
}

}  // namespace sim
