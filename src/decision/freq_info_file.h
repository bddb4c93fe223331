// The policy-table file on the device, read by position through the
// system-call table (which applies the root mapping when it opens).
#pragma once

#include <string>

#include "decision/freq_info_stream.h"

class FreqInfoFile : public FreqInfoStream::Source {
public:
    FreqInfoFile() = default;
    ~FreqInfoFile() override;

    FreqInfoFile(const FreqInfoFile&) = delete;
    FreqInfoFile& operator=(const FreqInfoFile&) = delete;

    // Opens a device path read-only.
    bool Open(const std::string& devicePath);
    void Close();
    int64_t ReadAt(uint64_t offset, void* out, size_t count) override;

private:
    int mFd = -1;
};
