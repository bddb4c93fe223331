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

    enum class NameError {
        None,
        LocalTime,  // the local time could not be read
        Format,     // the name did not fit its buffer
    };

    // "/data/vendor/perflog/<local time>_<usec>_<clockNs>.csv" into out[kNameSize].
    // Only numbers of ours go into the name, so it cannot leave the directory.
    static NameError MakeName(int64_t clockNs, char (&out)[kNameSize]);

    // A new file that nobody else may read: created 0600, never through a
    // symbolic link, and never a file that already exists. Null with errno set
    // on failure.
    static FILE* CreateNew(const std::string& devicePath);
    // As CreateNew, but an existing file of that name is truncated and reused.
    static FILE* CreateOrTruncate(const std::string& devicePath);

private:
    static FILE* Open(const std::string& devicePath, int extraFlags);
};
