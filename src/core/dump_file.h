// The CSV files the scheduler writes under /data/vendor/perflog/: the name of a
// new dump, and a buffered stdio stream whose writes and close go through the
// system-call table, so that an emulated kernel sees them like any other file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class DumpFile {
public:
    static constexpr const char* kDir = "/data/vendor/perflog/";
    static constexpr size_t kTimeTextSize = 50;
    static constexpr size_t kNameSize = 128;
    // Limits of the directory and of one file, each a property that overrides
    // a default generous enough for hours of dumping.
    static constexpr const char* kMaxFilesProperty = "persist.vendor.gamesched.dump_max_files";
    static constexpr const char* kMaxKbProperty = "persist.vendor.gamesched.dump_max_kb";
    static constexpr long kDefaultMaxFiles = 200;
    static constexpr long kDefaultMaxKb = 256 * 1024;

    enum class NameError {
        None,
        LocalTime,  // the local time could not be read
        Format,     // the name did not fit its buffer
    };

    // "/data/vendor/perflog/<local time>_<usec>_<clockNs>.csv" into out[kNameSize].
    // Only numbers of ours go into the name, so it cannot leave the directory.
    static NameError MakeName(int64_t clockNs, char (&out)[kNameSize]);

    // A new file that nobody else may read, created 0600 in the dump
    // directory: never through a symbolic link (of the directory or the
    // file), never a file that already exists, and only while the directory
    // holds fewer dumps than its limit. Null with errno set on failure.
    static FILE* CreateNew(const std::string& devicePath);
    // A new file as CreateNew, written under a temporary name that replaces
    // the file of devicePath when the stream is closed, so that whatever
    // stood there (a link, a FIFO) is neither followed nor changed.
    static FILE* Replace(const std::string& devicePath);

private:
    static FILE* Open(const std::string& devicePath, bool replace);
};
