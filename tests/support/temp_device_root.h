// A device root of its own for one test: a fresh directory that the root
// mapping points at while the object lives, with a writer for device paths.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/root_path.h"

class TempDeviceRoot {
public:
    explicit TempDeviceRoot(const std::string& tag)
        : mSaved(platform::RootPath()),
          mDir(std::filesystem::path(::testing::TempDir()) / ("gs_" + tag + "_" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directories(mDir);
        platform::testing::SetRoot(mDir.string());
    }

    ~TempDeviceRoot()
    {
        platform::testing::SetRoot(mSaved);
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }

    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    // The host path of a device path such as "/odm/etc/xml/x.xml".
    std::filesystem::path Host(const std::string& devicePath) const { return mDir / devicePath.substr(1); }

    void Write(const std::string& devicePath, const std::string& text) const
    {
        std::filesystem::path p = Host(devicePath);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    void Remove(const std::string& devicePath) const { std::filesystem::remove(Host(devicePath)); }

    const std::filesystem::path& Dir() const { return mDir; }

private:
    std::string mSaved;
    std::filesystem::path mDir;
};
