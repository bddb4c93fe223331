#include "platform/sched_log.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "platform/android_backend.h"
#include "platform/environment.h"
#include "platform/log_sink.h"

const char kLogTag[] = "GameScheduler";
const char kLogTagGpuPeriod[] = "LimitGpuPeriod";

// One initialiser per module: an entry missing after MODULE_COUNT grows would not start at
// DEFAULT_LEVEL.
std::atomic<int> SchedLog::mLevel[SchedLog::MODULE_COUNT] = {
    {DEFAULT_LEVEL}, {DEFAULT_LEVEL}, {DEFAULT_LEVEL}, {DEFAULT_LEVEL},
    {DEFAULT_LEVEL}, {DEFAULT_LEVEL}, {DEFAULT_LEVEL},
};

void SchedLog::SetLevel(int level, int module)
{
    // The unsigned cast folds both bounds into one test: -1 becomes a huge value and is refused
    // just like 7.
    if (static_cast<unsigned>(module) >= MODULE_COUNT) {
        return;
    }
    mLevel[module].store(level, std::memory_order_relaxed);
}

void SchedLog::SetAllModuleLevel(int level)
{
    for (auto& l : mLevel) {
        l.store(level, std::memory_order_relaxed);
    }
}

int SchedLog::GetLevel(int module)
{
    if (static_cast<unsigned>(module) >= MODULE_COUNT) {
        return -1;
    }
    return mLevel[module].load(std::memory_order_relaxed);
}

namespace platform {

char LogPrioLetter(int prio)
{
    switch (prio) {
        case LOG_PRIO_ERROR: return 'E';
        case LOG_PRIO_WARN: return 'W';
        case LOG_PRIO_INFO: return 'I';
        default: return 'D';
    }
}

size_t FormatThreadTimeLine(char* out, size_t size, const struct timeval& tv, int pid, int tid, int prio,
                            const char* tag, const char* msg)
{
    // The cut below writes at size - 2, which would wrap around for a smaller buffer.
    if (size < 2) {
        return 0;
    }
    struct tm tmv {};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tmv);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &tmv);
    int n = snprintf(out, size, "%s.%03ld %5d %5d %c %-8s: %s\n", stamp, static_cast<long>(tv.tv_usec / 1000), pid,
                     tid, LogPrioLetter(prio), tag, msg);
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    if (static_cast<size_t>(n) >= size) {
        // With size 10 and a 60-character line, snprintf leaves 9 characters and '\0' at index 9;
        // index 8 becomes the line end and 9 is returned.
        out[size - 2] = '\n';  // a cut line still ends its line
        return size - 1;
    }
    return static_cast<size_t>(n);
}

namespace {

// logcat "threadtime": MM-DD HH:MM:SS.mmm  PID  TID P TAG     : message
class ThreadTimeSink : public LogSink {
public:
    ThreadTimeSink()
    {
        const std::string& path = Env().logFile;
        if (!path.empty()) {
            mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
        if (mFd < 0) {
            mFd = STDERR_FILENO;
        }
    }

    void Write(int prio, const char* tag, const char* msg) override
    {
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        char line[4200];
        size_t len = FormatThreadTimeLine(line, sizeof(line), tv, static_cast<int>(getpid()),
                                          static_cast<int>(syscall(SYS_gettid)), prio, tag, msg);
        // One write per line keeps lines from several threads whole.
        ssize_t ignored = ::write(mFd, line, len);
        (void)ignored;
    }

private:
    int mFd = -1;
};

#ifdef __ANDROID__
class LogcatSink : public LogSink {
public:
    void Write(int prio, const char* tag, const char* msg) override { android::LogWrite(prio, tag, msg); }
};
#endif

LogSink& DefaultSink()
{
#ifdef __ANDROID__
    // On the device lines go to logcat unless a log file is named.
    if (Env().logFile.empty()) {
        static LogcatSink logcat;
        return logcat;
    }
#endif
    static ThreadTimeSink sink;
    return sink;
}

std::atomic<LogSink*> g_sink{nullptr};
// Writers hold it shared while they use the sink, so that replacing a sink
// waits for lines a background thread is still handing to it.
std::shared_mutex g_sinkMutex;

}  // namespace

void SetLogSink(LogSink* sink)
{
    // Waits until writers have left the old sink, so the caller may destroy that one after the
    // return. A sink must not call this from its own Write, which runs under the shared lock.
    std::unique_lock<std::shared_mutex> lock(g_sinkMutex);
    g_sink.store(sink, std::memory_order_release);
}

}  // namespace platform

void SchedLog::Write(int prio, const char* tag, const char* fmt, ...)
{
    // The Android log truncates a payload near 4 KiB; so do we.
    char msg[4068];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // n is the length the full text would have had and can exceed the buffer, so the stored length
    // is measured instead.
    size_t len = strnlen(msg, sizeof(msg));
    // logcat drops the trailing line ends of a message.
    while (len > 0 && msg[len - 1] == '\n') {
        msg[--len] = '\0';
    }
    // Shared, so several threads can be inside the same sink at once.
    std::shared_lock<std::shared_mutex> lock(platform::g_sinkMutex);
    platform::LogSink* sink = platform::g_sink.load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink->Write(prio, tag, msg);
    } else {
        platform::DefaultSink().Write(prio, tag, msg);
    }
}
