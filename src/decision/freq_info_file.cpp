/*
 * Holds one read-only descriptor and serves reads by absolute position, so calls depend on no
 * shared file offset.
 */
#include "decision/freq_info_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "platform/sys_calls.h"

FreqInfoFile::~FreqInfoFile()
{
    Close();
}

bool FreqInfoFile::Open(const std::string& devicePath)
{
    // Reopening would otherwise leak the earlier descriptor.
    Close();
    mFd = platform::sys::OpenRegular(devicePath, O_RDONLY | O_CLOEXEC);
    return mFd >= 0;
}

void FreqInfoFile::Close()
{
    if (mFd >= 0) {
        platform::sys::Close(mFd);
        mFd = -1;
    }
}

int64_t FreqInfoFile::ReadAt(uint64_t offset, void* out, size_t count)
{
    if (mFd < 0) {
        return -1;
    }
    // A larger offset would turn negative in the cast to a signed 64-bit off_t.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return 0;  // beyond any file
    }
    for (;;) {
        const ssize_t n = platform::sys::Pread(mFd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}
