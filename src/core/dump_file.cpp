#include "core/dump_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/clock.h"
#include "platform/properties.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"

namespace {

constexpr mode_t kDumpMode = 0600;
constexpr const char kTempSuffix[] = ".tmp";

long PropertyOr(const char* key, long fallback)
{
    const std::string text = platform::GetProperty(key, "");
    char* end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    return !text.empty() && end != nullptr && *end == '\0' && v > 0 ? v : fallback;
}

// The open stream: its file, and for a replacement the directory and the two names.
struct Stream {
    int fd = -1;
    int dirFd = -1;
    std::string temp;
    std::string name;
    bool failed = false;
    uint64_t written = 0;
    uint64_t limit = 0;
    bool full = false;
    bool atLineStart = true;
};

// Whole rows only, up to the size limit; what comes after is dropped, once logged.
ssize_t StreamWrite(void* cookie, const char* buf, size_t size)
{
    Stream& s = *static_cast<Stream*>(cookie);
    if (s.full) {
        return static_cast<ssize_t>(size);
    }
    size_t take = size;
    if (s.written + size > s.limit) {
        const size_t room = static_cast<size_t>(s.limit - s.written);
        take = 0;
        for (size_t i = room; i > 0; --i) {
            if (buf[i - 1] == '\n') {
                take = i;
                break;
            }
        }
        // A row already begun is finished, a little beyond the limit.
        const void* end = take == 0 && !s.atLineStart ? memchr(buf, '\n', size) : nullptr;
        if (end != nullptr) {
            take = static_cast<size_t>(static_cast<const char*>(end) - buf) + 1;
        }
        if (take == 0 && !s.atLineStart) {
            take = size;
        } else {
            s.full = true;
            GS_LOGE(LOG_MOD_CORE, "Dump file reached its size limit of %" PRIu64 " bytes, later rows are dropped",
                    s.limit);
        }
    }
    size_t done = 0;
    while (done < take) {
        const ssize_t n = platform::sys::Write(s.fd, buf + done, take - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    s.written += done;
    if (done > 0) {
        s.atLineStart = buf[done - 1] == '\n';
    }
    if (done < take) {
        s.failed = true;
        // A short count tells the stream that the write failed.
        return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    return static_cast<ssize_t>(size);
}

int StreamClose(void* cookie)
{
    std::unique_ptr<Stream> s(static_cast<Stream*>(cookie));
    int ret = platform::sys::Close(s->fd);
    if (s->dirFd >= 0) {
        // A replacement that was not written whole leaves the old file as it was.
        if (ret != 0 || s->failed ||
            platform::sys::RenameAt(s->dirFd, s->temp.c_str(), s->dirFd, s->name.c_str()) != 0) {
            const int err = errno;
            platform::sys::UnlinkAt(s->dirFd, s->temp.c_str(), 0);
            errno = err;
            ret = -1;
        }
        platform::sys::Close(s->dirFd);
    }
    return ret;
}

// The directory itself must not be a symbolic link.
int OpenDir(const std::string& dir)
{
    return platform::sys::Open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Dumps already in the directory (regular entries ending in ".csv"), or -1.
long CountDumps(int dirFd)
{
    alignas(8) char buf[4096];
    long count = 0;
    for (;;) {
        const ssize_t n = platform::sys::GetDents64(dirFd, buf, sizeof(buf));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return count;
        }
        // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
        constexpr size_t kReclenAt = 16;
        constexpr size_t kTypeAt = 18;
        constexpr size_t kNameAt = 19;
        constexpr unsigned char kRegular = 8;  // DT_REG
        for (size_t at = 0; at + kNameAt < static_cast<size_t>(n);) {
            uint16_t reclen = 0;
            memcpy(&reclen, buf + at + kReclenAt, sizeof(reclen));
            if (reclen <= kNameAt || at + reclen > static_cast<size_t>(n)) {
                return -1;
            }
            const char* name = buf + at + kNameAt;
            const size_t len = strnlen(name, reclen - kNameAt);
            if (static_cast<unsigned char>(buf[at + kTypeAt]) == kRegular && len > 4 &&
                memcmp(name + len - 4, ".csv", 4) == 0) {
                ++count;
            }
            at += reclen;
        }
    }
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
    return Open(devicePath, false);
}

FILE* DumpFile::Replace(const std::string& devicePath)
{
    return Open(devicePath, true);
}

FILE* DumpFile::Open(const std::string& devicePath, bool replace)
{
    const size_t slash = devicePath.rfind('/');
    if (slash == std::string::npos || slash + 1 >= devicePath.size()) {
        errno = EINVAL;
        return nullptr;
    }
    auto s = std::make_unique<Stream>();
    s->name = devicePath.substr(slash + 1);
    // A limit beyond what 64 bits count is no limit; its product must not wrap to a small one.
    const uint64_t kb = static_cast<uint64_t>(PropertyOr(kMaxKbProperty, kDefaultMaxKb));
    s->limit = kb > UINT64_MAX / 1024 ? UINT64_MAX : kb * 1024;
    const int dirFd = OpenDir(devicePath.substr(0, slash));
    if (dirFd < 0) {
        return nullptr;
    }
    int err = 0;
    if (!replace) {
        const long limit = PropertyOr(kMaxFilesProperty, kDefaultMaxFiles);
        const long held = CountDumps(dirFd);
        if (held >= limit) {
            GS_LOGE(LOG_MOD_CORE, "Dump directory holds %ld dumps, its limit: no new dump", held);
            err = EDQUOT;
        } else if (held < 0) {
            err = errno;
        }
    }
    if (err == 0) {
        if (replace) {
            s->temp = s->name + kTempSuffix;
            // A stale temporary name (of a crash, or planted) is only a name: removing it touches no file.
            platform::sys::UnlinkAt(dirFd, s->temp.c_str(), 0);
        }
        const char* name = replace ? s->temp.c_str() : s->name.c_str();
        s->fd = platform::sys::OpenRegularAt(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDumpMode);
        err = s->fd < 0 ? errno : 0;
    }
    if (err != 0) {
        platform::sys::Close(dirFd);
        errno = err;
        return nullptr;
    }
    if (replace) {
        s->dirFd = dirFd;
    } else {
        platform::sys::Close(dirFd);
    }
    cookie_io_functions_t io{};
    io.write = StreamWrite;
    io.close = StreamClose;
    FILE* stream = fopencookie(s.get(), "w", io);
    if (stream == nullptr) {
        err = errno;
        platform::sys::Close(s->fd);
        if (s->dirFd >= 0) {
            platform::sys::UnlinkAt(s->dirFd, s->temp.c_str(), 0);
            platform::sys::Close(s->dirFd);
        }
        errno = err;
        return nullptr;
    }
    s.release();  // owned by the stream until its close
    return stream;
}
