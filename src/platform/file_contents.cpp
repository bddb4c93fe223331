#include "platform/file_contents.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/sys_calls.h"

namespace platform {

namespace {

// O_NONBLOCK: a FIFO in the file's place must not hold the caller.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

FileRead ReadFileContents(const std::string& devicePath, std::string& out, size_t maxBytes)
{
    out.clear();
    const int fd = sys::Open(devicePath, kReadFlags);
    if (fd < 0) {
        return FileRead::CannotOpen;
    }
    bool ok = true;
    char buf[4096];
    while (true) {
        const ssize_t n = sys::Read(fd, buf, sizeof(buf));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (static_cast<size_t>(n) > maxBytes - out.size()) {
            ok = false;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    sys::Close(fd);
    if (!ok) {
        out.clear();
        return FileRead::CannotRead;
    }
    return FileRead::Ok;
}

bool IsReadableFile(const std::string& devicePath)
{
    const int fd = sys::Open(devicePath, kReadFlags);
    if (fd < 0) {
        return false;
    }
    // A directory fails with EISDIR, a FIFO or socket with ESPIPE.
    char c;
    const bool ok = sys::Pread(fd, &c, 1, 0) >= 0;
    sys::Close(fd);
    return ok;
}

}  // namespace platform
