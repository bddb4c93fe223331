// Loads the built zuvodizuvido.so the way the phone's host service does, once
// per test process, inside a private stand-in for the device: an empty root,
// a property file that turns the graphics trace tag on and names the vendor
// perf-lock library (which loads only where a test's emulated kernel serves
// it), and log and trace files that the tests read back.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emu/host_loader.h"
#include "game_sched_backend.h"
#include "game_sched_interface.h"
#include "vendor_services.h"

class SoHost {
public:
    using CreateFn = emu::LoadedLibrary::CreateFn;
    // The dump limits of the loaded library's properties.
    static constexpr int kDumpMaxFiles = 16;
    static constexpr int kDumpMaxKb = 64;

    static SoHost& Get()
    {
        static SoHost host;
        return host;
    }

    bool Loaded() const { return mHandle != nullptr && mCreate != nullptr; }
    const std::string& Error() const { return mError; }
    void* Handle() const { return mHandle; }

    GameSchedInterface* Create(int pid, int renderTid) { return mCreate(pid, renderTid); }

    std::map<int, std::string>* Map(const char* name)
    {
        return static_cast<std::map<int, std::string>*>(dlsym(mHandle, name));
    }

    // Everything written to the file since the given offset.
    static std::string ReadFrom(const std::string& path, size_t offset)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        return offset < all.size() ? all.substr(offset) : std::string();
    }
    static size_t SizeOf(const std::string& path) { return ReadFrom(path, 0).size(); }

    const std::string& LogPath() const { return mLogPath; }
    const std::string& TracePath() const { return mTracePath; }

    // Values of one trace counter, in the order written, from trace text.
    static std::vector<long long> Counter(const std::string& traceText, const std::string& name)
    {
        std::vector<long long> out;
        const std::string key = "|" + name + "|";
        std::istringstream in(traceText);
        std::string line;
        while (std::getline(in, line)) {
            size_t c = line.find("C|");
            if (c == std::string::npos) {
                continue;
            }
            size_t k = line.find(key, c);
            if (k != std::string::npos) {
                out.push_back(std::stoll(line.substr(k + key.size())));
            }
        }
        return out;
    }

private:
    ~SoHost()
    {
        // The library stays loaded until exit; its open files may go.
        if (!mDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(mDir, ec);
        }
    }

    SoHost()
    {
        mDir = emu::MakeTempDir("gs_e2e_");
        if (mDir.empty()) {
            mError = "mkdtemp failed";
            return;
        }
        const std::string root = mDir + "/root";
        mkdir(root.c_str(), 0700);
        const std::string props = mDir + "/build.prop";
        std::ofstream(props) << "debug.atrace.tags.enableflags=0x2\n"
                             << "ro.vendor.extension_library=" << emu::VendorServices::kPerfLockPath << "\n"
                             // Dump limits a test reaches in a few hundred frames.
                             << "persist.vendor.gamesched.dump_max_files=" << kDumpMaxFiles << "\n"
                             << "persist.vendor.gamesched.dump_max_kb=" << kDumpMaxKb << "\n";
        mLogPath = mDir + "/log.txt";
        mTracePath = mDir + "/trace.txt";
        setenv("GAMESCHED_ROOT", root.c_str(), 1);
        setenv("GAMESCHED_PROPERTIES", props.c_str(), 1);
        setenv("GAMESCHED_LOG", mLogPath.c_str(), 1);
        setenv("GAMESCHED_TRACE", mTracePath.c_str(), 1);

        emu::LoadedLibrary lib = emu::LoadGuarded(GS_SO_PATH);
        if (lib.handle == nullptr) {
            mError = lib.error;
            return;
        }
        mHandle = lib.handle;
        mCreate = lib.create;
        if (mCreate == nullptr) {
            mError = "CreateGameScheduler not exported";
        }
    }

    std::string mDir;
    std::string mLogPath;
    std::string mTracePath;
    std::string mError;
    void* mHandle = nullptr;
    CreateFn mCreate = nullptr;
};

// A TLV message of {type, value} records, 8 bytes each.
class TlvBuilder {
public:
    TlvBuilder(std::initializer_list<std::pair<int, int>> records) : mBytes(emu::TlvBytes(records)) {}
    TlvMsg Msg() const { return TlvMsg{static_cast<uint32_t>(mBytes.size()), mBytes.data()}; }

private:
    std::vector<uint8_t> mBytes;
};
