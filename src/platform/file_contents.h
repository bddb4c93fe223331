// Whole files read through the system-call table, so that a configuration
// file meets the same kernel (and the same faults) as every other file.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The configuration files are a few kilobytes; anything near this is not one.
constexpr size_t kMaxConfigFileBytes = 1 << 20;

enum class FileRead { Ok, CannotOpen, CannotRead };

// The whole file at a device path into out (left empty unless Ok); a file of
// more than maxBytes cannot be read.
FileRead ReadFileContents(const std::string& devicePath, std::string& out, size_t maxBytes = kMaxConfigFileBytes);

// True when the device path names a file that reads from an offset: a
// regular file, not a directory, FIFO or socket.
bool IsReadableFile(const std::string& devicePath);

}  // namespace platform
