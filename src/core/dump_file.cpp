#include "core/dump_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "platform/sys_calls.h"

namespace {

constexpr mode_t kDumpMode = 0600;

int FdOf(void* cookie)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

ssize_t StreamWrite(void* cookie, const char* buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = platform::sys::Write(FdOf(cookie), buf + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A short count tells the stream that the write failed.
    return done > 0 ? static_cast<ssize_t>(done) : (size == 0 ? 0 : -1);
}

int StreamClose(void* cookie)
{
    return platform::sys::Close(FdOf(cookie));
}

}  // namespace

DumpFile::NameError DumpFile::MakeName(int64_t clockNs, char (&out)[kNameSize])
{
    out[0] = '\0';
    // One reading gives both the local time and the microseconds.
    const int64_t wallNs = platform::RealtimeNs();
    const time_t now = static_cast<time_t>(wallNs / platform::kNsPerSec);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return NameError::LocalTime;
    }
    char timeText[kTimeTextSize];
    if (strftime(timeText, sizeof(timeText), "%Y_%m_%d_%H_%M_%S", &local) == 0) {
        return NameError::Format;
    }
    const int n = snprintf(out, sizeof(out), "%s%s_%ld_%" PRId64 ".csv", kDir, timeText,
                           static_cast<long>(wallNs % platform::kNsPerSec / platform::kNsPerUs), clockNs);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(out)) {
        out[0] = '\0';
        return NameError::Format;
    }
    return NameError::None;
}

FILE* DumpFile::CreateNew(const std::string& devicePath)
{
    return Open(devicePath, O_EXCL);
}

FILE* DumpFile::CreateOrTruncate(const std::string& devicePath)
{
    return Open(devicePath, O_TRUNC);
}

FILE* DumpFile::Open(const std::string& devicePath, int extraFlags)
{
    const int fd = platform::sys::Open(devicePath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, kDumpMode);
    if (fd < 0) {
        return nullptr;
    }
    cookie_io_functions_t io{};
    io.write = StreamWrite;
    io.close = StreamClose;
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
    if (stream == nullptr) {
        const int err = errno;
        platform::sys::Close(fd);
        errno = err;
    }
    return stream;
}
