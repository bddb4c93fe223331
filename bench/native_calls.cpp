/*
 * Sets up the descriptors that the timed calls run on, and gives each call a thin wrapper that
 * passes its result back unchecked. A failed file setup leaves mFileFd at -1 and a text in mError,
 * so Ready() has to be asked before the file calls are used.
 */
#include "native_calls.h"

#include <fcntl.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

NativeCalls::NativeCalls()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/gs_bench_XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // closing NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    mFileFd = mkstemp(name.data());
    if (mFileFd < 0) {
        mError = std::string("cannot create a temporary file: ") + std::strerror(errno);
        return;
    }
    mPath = name.data();
    static const char kText[] = "1804800\n";
    // The NUL is left out, so the file holds 8 bytes, exactly what Pread asks for.
    if (pwrite(mFileFd, kText, sizeof(kText) - 1, 0) != static_cast<ssize_t>(sizeof(kText) - 1)) {
        mError = std::string("cannot write the temporary file: ") + std::strerror(errno);
        close(mFileFd);
        // Ready() turns false, and the destructor does not close the descriptor a second time.
        mFileFd = -1;
        return;
    }

    // A software counter of this thread: no hardware access, no change to anything.
    struct perf_event_attr attr {};
    attr.type = PERF_TYPE_SOFTWARE;
    attr.size = sizeof(attr);
    attr.config = PERF_COUNT_SW_TASK_CLOCK;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // A refusal here is no error: mPerfFd is then negative and HasPerfEvent() is false.
    mPerfFd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

NativeCalls::~NativeCalls()
{
    if (mPerfFd >= 0) {
        close(mPerfFd);
    }
    if (mFileFd >= 0) {
        close(mFileFd);
        unlink(mPath.c_str());
    }
}

long NativeCalls::Pread()
{
    char buf[8];
    return static_cast<long>(pread(mFileFd, buf, sizeof(buf), 0));
}

long NativeCalls::Write()
{
    // Overwrites the seven digits and leaves the newline, so the file stays at 8 bytes however
    // often this runs.
    return static_cast<long>(pwrite(mFileFd, "1804800", 7, 0));
}

long NativeCalls::Ioctl()
{
    int left = 0;
    return ioctl(mFileFd, FIONREAD, &left);
}

long NativeCalls::PerfRead()
{
    uint64_t value = 0;
    return static_cast<long>(read(mPerfFd, &value, sizeof(value)));
}

long NativeCalls::SchedQuery()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set);
}

long NativeCalls::OpenClose()
{
    const int fd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    }
    return fd;
}

}  // namespace bench
