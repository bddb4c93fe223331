// Writing a tool's output file whole or not at all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tools {

// Writes beside the target and renames, so a failed run leaves no half file.
inline bool WriteFile(const std::string& path, const void* data, size_t size)
{
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace tools
