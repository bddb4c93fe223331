// The emulated kernel's files: a real directory tree that stands for "/",
// filled with the kernel files of a SoC description, and the record of what
// it held at the start so that a test can ask what has changed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "emu/soc_description.h"

namespace emu {

struct FileChange {
    std::string path;       // device path
    bool existedBefore;
    bool existsNow;
    std::string before;
    std::string after;
};

class RootFs {
public:
    // rootDir empty: a fresh temporary directory, removed again on destruction.
    explicit RootFs(const std::string& rootDir = std::string());
    ~RootFs();
    RootFs(const RootFs&) = delete;
    RootFs& operator=(const RootFs&) = delete;

    const std::string& Root() const { return mRoot; }

    // The device path a caller means by path: the part below the root for a
    // root-mapped path, the path itself for an absolute device path. Empty
    // for a relative path or one that climbs out of the root.
    std::string DevicePathOf(const std::string& path) const;
    // Where a device path lives on the host.
    std::string HostPath(const std::string& devicePath) const;

    // Writes every file of the description and takes the starting picture.
    void Populate(const SocDescription& soc);
    // Takes the starting picture now.
    void Snapshot();

    void SetFile(const std::string& devicePath, const std::string& content);
    // Writes the file and takes it into the starting picture as written.
    void SetBootFile(const std::string& devicePath, const std::string& content);
    // A figure the kernel measures (a statistics file): written like any file
    // but never reported as a change, since no setting of the library made it.
    void SetMeasurement(const std::string& devicePath, const std::string& content);
    // The same, reading first and writing only when the bytes differ.
    void SetMeasurementIfChanged(const std::string& devicePath, const std::string& content);
    bool Exists(const std::string& devicePath) const;
    // The file's bytes, or empty when it does not exist.
    std::string Content(const std::string& devicePath) const;
    void Remove(const std::string& devicePath);
    void MakeDir(const std::string& devicePath);
    // Copies every file under hostDir to the same place below devicePrefix.
    // False when hostDir is not a directory.
    bool CopyTree(const std::string& hostDir, const std::string& devicePrefix);

    // The file's text in the starting picture; false when it did not exist then.
    bool InitialContent(const std::string& devicePath, std::string& content) const;
    // Every file whose existence or content differs from the starting picture.
    std::vector<FileChange> Changes() const;

private:
    std::map<std::string, std::string> ReadTree() const;

    std::string mRoot;
    bool mOwned = false;
    std::map<std::string, std::string> mInitial;
    std::set<std::string> mMeasurements;
};

}  // namespace emu
