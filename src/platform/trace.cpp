/*
 * Writes the begin, end and counter markers of a trace. The enabled tags are read once and cached;
 * the marker bodies do not check them, so callers test the tags first. On Android markers go to
 * atrace unless a trace file is named. Otherwise each one is formatted in a stack buffer and
 * handed to a shared writer, created on first use, which writes to a systrace text file or to the
 * kernel's trace_marker.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/android_backend.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/properties.h"
#include "platform/root_path.h"

namespace platform {

namespace {

// All bits set means "not read yet". ReadTags turns that value into 0, so a cached result can't be
// mistaken for it.
constexpr uint64_t kTagsUnread = ~0ULL;
std::atomic<uint64_t> g_tags{kTagsUnread};

uint64_t ReadTags()
{
#ifdef __ANDROID__
    uint64_t t = android::TraceTags();
    return t == kTagsUnread ? 0 : t;
#else
    // The value is parsed as hexadecimal, with or without 0x: "0x2" gives 2, the graphics bit.
    // Text without digits gives 0, and so does an overflow, which strtoull reports as all bits
    // set.
    std::string v = GetProperty("debug.atrace.tags.enableflags", "0");
    char* end = nullptr;
    unsigned long long t = strtoull(v.c_str(), &end, 16);
    if (end == v.c_str() || t == kTagsUnread) {
        return 0;
    }
    return t;
#endif
}

// Perfetto reads the systrace text format; a bare marker file it does not.
class TraceWriter {
public:
    explicit TraceWriter(const std::string& file)
    {
        if (!file.empty()) {
            mFd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            mTextFile = mFd >= 0;
            if (mTextFile) {
                static const char header[] = "# tracer: nop\n#\n";
                ssize_t ignored = ::write(mFd, header, sizeof(header) - 1);
                (void)ignored;
            }
            // A named file that can't be opened does not fall back to trace_marker; mFd stays -1
            // and Emit drops the markers.
            return;
        }
        // The first path that opens is used. If neither does, markers are dropped silently.
        for (const char* p : {"/sys/kernel/tracing/trace_marker", "/sys/kernel/debug/tracing/trace_marker"}) {
            mFd = ::open(MapPath(p).c_str(), O_WRONLY | O_CLOEXEC);
            if (mFd >= 0) {
                break;
            }
        }
    }

    ~TraceWriter()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void Emit(const char* payload, int len)
    {
        if (mFd < 0 || len <= 0) {
            return;
        }
        // The kernel adds the thread and time to what trace_marker receives, so the payload goes
        // out bare. A text file needs the whole line built here.
        if (!mTextFile) {
            ssize_t ignored = ::write(mFd, payload, static_cast<size_t>(len));
            (void)ignored;
            return;
        }
        // The library's own clock, so that the stamps share the time of its
        // deadlines and frame stamps whichever backend owns the clock.
        const int64_t ns = MonotonicNs();
        char line[600];
        // The stamp is seconds and six digits of microseconds: 1,234,567,890 ns prints as
        // 1.234567.
        int n = snprintf(line, sizeof(line),
                         "  gamesched-%ld (%5d) [000] .... %" PRId64 ".%06" PRId64 ": tracing_mark_write: %.*s\n",
                         static_cast<long>(syscall(SYS_gettid)), static_cast<int>(getpid()), ns / kNsPerSec,
                         (ns % kNsPerSec) / kNsPerUs, len, payload);
        if (n > 0) {
            // snprintf returns the length it wanted, not what it stored, so the count is held to
            // the 599 characters that fit.
            size_t l = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
            ssize_t ignored = ::write(mFd, line, l);
            (void)ignored;
        }
    }

private:
    int mFd = -1;
    bool mTextFile = false;
};

std::atomic<TraceWriter*> g_writer{nullptr};
std::mutex g_writerMutex;

// The writer lives until the library is unloaded, and its descriptor goes with it.
struct WriterOwner {
    WriterOwner() = default;
    WriterOwner(const WriterOwner&) = delete;
    WriterOwner& operator=(const WriterOwner&) = delete;
    ~WriterOwner() { delete g_writer.exchange(nullptr, std::memory_order_acq_rel); }
};
WriterOwner g_writerOwner;

// The acquire load pairs with the release store, so a thread that sees the pointer also sees the
// opened descriptor. The second load, under the mutex, keeps two first callers from creating two
// writers.
TraceWriter& Writer()
{
    TraceWriter* w = g_writer.load(std::memory_order_acquire);
    if (w == nullptr) {
        std::lock_guard<std::mutex> lock(g_writerMutex);
        w = g_writer.load(std::memory_order_acquire);
        if (w == nullptr) {
            w = new TraceWriter(Env().traceFile);  // g_writerOwner deletes it at unload
            g_writer.store(w, std::memory_order_release);
        }
    }
    return *w;
}

#ifdef __ANDROID__
// On the device markers go through atrace unless a trace file is named.
std::atomic<bool> g_traceFileNamed{!Env().traceFile.empty()};
bool SystemTrace()
{
    return !g_traceFileNamed.load(std::memory_order_relaxed);
}
#endif

void EmitFormatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void EmitFormatted(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // A marker of 600 characters returns 600 but only 511 were stored; without the cut Emit would
    // read past buf.
    if (n >= static_cast<int>(sizeof(buf))) {
        n = sizeof(buf) - 1;
    }
    Writer().Emit(buf, n);
}

}  // namespace

// Threads racing on the first call may each read the tags, which needs no lock. Later property
// changes go unnoticed until ReloadTraceTags.
uint64_t TraceEnabledTags()
{
    uint64_t t = g_tags.load(std::memory_order_relaxed);
    if (t == kTagsUnread) {
        t = ReadTags();
        g_tags.store(t, std::memory_order_relaxed);
    }
    return t;
}

void TraceBeginBody(const char* name)
{
#ifdef __ANDROID__
    if (SystemTrace()) {
        android::TraceBegin(name);
        return;
    }
#endif
    // Process 1234 and name Draw give "B|1234|Draw"; a null name becomes empty text.
    EmitFormatted("B|%d|%s", static_cast<int>(getpid()), name != nullptr ? name : "");
}

// The marker carries no name: it closes the latest section open on the calling thread, so sections
// must nest within a thread.
void TraceEndBody()
{
#ifdef __ANDROID__
    if (SystemTrace()) {
        android::TraceEnd();
        return;
    }
#endif
    EmitFormatted("E|%d", static_cast<int>(getpid()));
}

void TraceIntBody(const char* name, int64_t value)
{
#ifdef __ANDROID__
    if (SystemTrace()) {
        android::TraceInt(name, value);
        return;
    }
#endif
    EmitFormatted("C|%d|%s|%" PRId64, static_cast<int>(getpid()), name != nullptr ? name : "", value);
}

namespace testing {

void ReloadTraceTags()
{
    g_tags.store(ReadTags(), std::memory_order_relaxed);
}

void SetTraceFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    // The previous writer may still be in use by another thread; it is kept.
    static std::vector<std::unique_ptr<TraceWriter>> retired;
    TraceWriter* old = g_writer.load(std::memory_order_acquire);
    if (old != nullptr) {
        // Ownership moves to the retired list, leaving g_writerOwner to delete only the current
        // writer.
        retired.emplace_back(old);
    }
    g_writer.store(new TraceWriter(path), std::memory_order_release);
#ifdef __ANDROID__
    // An empty path sends markers back through atrace.
    g_traceFileNamed.store(!path.empty(), std::memory_order_relaxed);
#endif
}

}  // namespace testing

}  // namespace platform
