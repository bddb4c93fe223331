/*
 * Fills a system-call table with functions that pass their arguments unchanged to an inner table
 * and, on a metered thread, record the call's kind and duration. Wrap must run before the table is
 * used, as the forwarders find the inner table through a global. Except for futex wakes, the
 * recording is done by a Metered guard that lives as long as the forwarded call. The switch and
 * the counts belong to the thread, so other threads pass through uncounted and Take returns the
 * caller's share. Perf descriptors, paths and detail counts are shared between threads, behind
 * atomics or a mutex.
 */
#include "kernel_meter.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "alloc_counter.h"
#include "callgrind_toggle.h"

namespace bench {

namespace {

// The table's entries are plain functions without a context argument, so the inner table has to be
// a global. One table can be wrapped at a time; a second Wrap redirects the functions for those
// who hold the first.
const GameSchedSysCallTable* g_inner = nullptr;
GameSchedSysCallTable g_table{};
std::string g_root;

// Off on a new thread, so a thread the library starts is not counted unless it switches metering
// on itself.
thread_local bool t_metering = false;
thread_local FrameCalls t_calls;

// Descriptors the kernel handed out for perf events, so that a read on one is
// told apart from a file read.
constexpr int kMaxFd = 1 << 16;
// Indexed by descriptor, and false at start as a static. Relaxed order is enough since a flag
// guards no other data. Descriptors from 65536 up are not tracked, and reads on them count as file
// reads.
std::atomic<bool> g_perfFd[kMaxFd];

// A plain bool read without the lock, so it must be set before other threads use the table.
bool g_detail = false;
std::mutex g_detailMutex;
std::map<int, std::string> g_fdPath;            // every open, any thread
std::map<std::string, uint64_t> g_detailCounts;  // "kind path" -> metered calls

// Runs for opens on unmetered threads too, because a later metered call may use a descriptor that
// was opened elsewhere. A failed open has nothing to note.
void NoteOpen(int fd, const char* path)
{
    if (!g_detail || fd < 0) {
        return;
    }
    std::string p = path != nullptr ? path : "";
    // With the root "/emu", "/emu/dev/x" is kept as "/dev/x"; an empty root leaves paths as they
    // are.
    if (!g_root.empty() && p.compare(0, g_root.size(), g_root) == 0) {
        p.erase(0, g_root.size());
    }
    std::lock_guard<std::mutex> lock(g_detailMutex);
    // Overwrites the entry of a closed file whose number the kernel has handed out again. Close
    // does not remove entries.
    g_fdPath[fd] = p;
}

// A given path is used as the label and the descriptor is then ignored; otherwise the descriptor
// is looked up. With neither, as for munmap, the label is the kind followed by a space.
void NoteCall(CallKind kind, int fd, const char* path)
{
    std::string where;
    if (path != nullptr) {
        where = path;
        if (!g_root.empty() && where.compare(0, g_root.size(), g_root) == 0) {
            where.erase(0, g_root.size());
        }
    }
    std::lock_guard<std::mutex> lock(g_detailMutex);
    // A descriptor that was not noted at its open, 17 say, is listed as "fd 17".
    if (path == nullptr && fd >= 0) {
        auto it = g_fdPath.find(fd);
        where = it != g_fdPath.end() ? it->second : "fd " + std::to_string(fd);
    }
    ++g_detailCounts[std::string(CallKindName(kind)) + " " + where];
}

// Times one forwarded call when the calling thread is metered.
class Metered {
public:
    // Remembers whether the thread was metered at the start, so that the destructor undoes just
    // what was done here. Guards must not nest: the end of the inner one would resume allocation
    // counting and flip collection while the outer call is still running.
    Metered(CallKind kind, int fd = -1, const char* path = nullptr) : mOn(t_metering)
    {
        if (!mOn) {
            return;
        }
        AllocCounter::SetCounting(false);
        // This flips the collection state instead of setting it, so it needs exactly one partner
        // in the destructor.
        GS_BENCH_TOGGLE_COLLECT();
        ++t_calls.calls[static_cast<size_t>(kind)];
        // Read before the detail is noted, so that the string and map work of NoteCall falls into
        // the handler's time and not the library's.
        mStart = std::chrono::steady_clock::now();
        if (g_detail) {
            NoteCall(kind, fd, path);
        }
    }
    ~Metered()
    {
        if (!mOn) {
            return;
        }
        // The clock is read first, so the bookkeeping below is not charged to the handler. Calls
        // of 300 and 500 ns in one frame add up to 800.
        const auto end = std::chrono::steady_clock::now();
        t_calls.handlerNs += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - mStart).count());
        GS_BENCH_TOGGLE_COLLECT();
        // Switches counting on without looking at its former state: a metered thread is expected
        // to be counting allocations as well.
        AllocCounter::SetCounting(true);
    }
    Metered(const Metered&) = delete;
    Metered& operator=(const Metered&) = delete;

private:
    bool mOn;
    std::chrono::steady_clock::time_point mStart;
};

// The range check comes first, as a failed open may hand in -1 and a large descriptor would index
// past the array.
bool IsPerfFd(int fd) { return fd >= 0 && fd < kMaxFd && g_perfFd[fd].load(std::memory_order_relaxed); }

int Open(const char* path, int flags, mode_t mode)
{
    int fd;
    {
        Metered m(CallKind::Open, -1, path);
        fd = g_inner->open(path, flags, mode);
    }
    NoteOpen(fd, path);
    return fd;
}

int Close(int fd)
{
    Metered m(CallKind::Close, fd);
    // Cleared before the real close. Once that returns, another thread may get the same number for
    // a new perf event, and clearing then would wipe out its mark.
    if (fd >= 0 && fd < kMaxFd) {
        g_perfFd[fd].store(false, std::memory_order_relaxed);
    }
    return g_inner->close(fd);
}

ssize_t Read(int fd, void* buf, size_t count)
{
    // The table has one read entry for both uses, so the kind is decided by the mark PerfEventOpen
    // left; the summary prices the two differently.
    Metered m(IsPerfFd(fd) ? CallKind::PerfRead : CallKind::FileRead, fd);
    return g_inner->read(fd, buf, count);
}

ssize_t Pread(int fd, void* buf, size_t count, int64_t offset)
{
    Metered m(CallKind::Pread, fd);
    return g_inner->pread(fd, buf, count, offset);
}

ssize_t Write(int fd, const void* buf, size_t count)
{
    Metered m(CallKind::Write, fd);
    return g_inner->write(fd, buf, count);
}

int Ioctl(int fd, unsigned long request, void* arg)
{
    Metered m(CallKind::Ioctl, fd);
    return g_inner->ioctl(fd, request, arg);
}

void* Mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset)
{
    Metered m(CallKind::Mmap, fd);
    return g_inner->mmap(addr, length, prot, flags, fd, offset);
}

int Munmap(void* addr, size_t length)
{
    // Unmapping names no descriptor, so it has just its kind to be listed by, the same one as
    // mmap.
    Metered m(CallKind::Mmap);
    return g_inner->munmap(addr, length);
}

int PerfEventOpen(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags)
{
    int fd;
    {
        Metered m(CallKind::PerfOpen, -1, "perf_event_open");
        fd = g_inner->perf_event_open(attr, pid, cpu, groupFd, flags);
    }
    // A failed open returns a negative number and leaves no mark.
    if (fd >= 0 && fd < kMaxFd) {
        g_perfFd[fd].store(true, std::memory_order_relaxed);
    }
    // Counters have no path, so they share this name and their reads add up on one line of the
    // detail.
    NoteOpen(fd, "perf event");
    return fd;
}

int SchedSetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set)
{
    // Scheduling calls name a thread, not a descriptor, so the call's own name is passed as the
    // path. The detail then tells them apart while the counts keep them under one kind.
    Metered m(CallKind::Sched, -1, "sched_setaffinity");
    return g_inner->sched_setaffinity(tid, setSize, set);
}

int SchedGetAffinity(pid_t tid, size_t setSize, cpu_set_t* set)
{
    Metered m(CallKind::Sched, -1, "sched_getaffinity");
    return g_inner->sched_getaffinity(tid, setSize, set);
}

int SchedSetScheduler(pid_t tid, int policy, const struct sched_param* param)
{
    Metered m(CallKind::Sched, -1, "sched_setscheduler");
    return g_inner->sched_setscheduler(tid, policy, param);
}

int SchedSetAttr(pid_t tid, void* attr, unsigned int flags)
{
    Metered m(CallKind::Sched, -1, "sched_setattr");
    return g_inner->sched_setattr(tid, attr, flags);
}

int SchedGetAttr(pid_t tid, void* attr, unsigned int size, unsigned int flags)
{
    Metered m(CallKind::Sched, -1, "sched_getattr");
    return g_inner->sched_getattr(tid, attr, size, flags);
}

int SetPriority(int which, id_t who, int prio)
{
    Metered m(CallKind::Sched, -1, "setpriority");
    return g_inner->setpriority(which, who, prio);
}

int GetPriority(int which, id_t who)
{
    Metered m(CallKind::Sched, -1, "getpriority");
    return g_inner->getpriority(which, who);
}

int OpenAt(int dirFd, const char* path, int flags, mode_t mode)
{
    int fd;
    {
        Metered m(CallKind::Open, -1, path);
        fd = g_inner->openat(dirFd, path, flags, mode);
    }
    // The path is noted as given, without that of the directory behind dirFd.
    NoteOpen(fd, path);
    return fd;
}

int Fstat(int fd, struct stat* st)
{
    // The name takes precedence over the descriptor, so the detail has one line for fstat on
    // whatever file.
    Metered m(CallKind::Other, fd, "fstat");
    return g_inner->fstat(fd, st);
}

int Fcntl(int fd, int cmd, int arg)
{
    Metered m(CallKind::Other, fd, "fcntl");
    return g_inner->fcntl(fd, cmd, arg);
}

int RenameAt(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath)
{
    Metered m(CallKind::Other, oldDirFd, "renameat");
    return g_inner->renameat(oldDirFd, oldPath, newDirFd, newPath);
}

int UnlinkAt(int dirFd, const char* path, int flags)
{
    Metered m(CallKind::Other, dirFd, "unlinkat");
    return g_inner->unlinkat(dirFd, path, flags);
}

ssize_t GetDents64(int dirFd, void* buf, size_t count)
{
    Metered m(CallKind::Other, dirFd, "getdents64");
    return g_inner->getdents64(dirFd, buf, count);
}

long NprocsConf()
{
    Metered m(CallKind::Other, -1, "nprocs_conf");
    return g_inner->nprocs_conf();
}

int UeventOpenSocket(int bufSize, int passCred)
{
    Metered m(CallKind::Other, -1, "uevent_open_socket");
    return g_inner->uevent_open_socket(bufSize, passCred);
}

ssize_t UeventRecv(int socket, void* buffer, size_t length)
{
    Metered m(CallKind::Other, -1, "uevent_recv");
    return g_inner->uevent_kernel_multicast_recv(socket, buffer, length);
}

int EpollCreate(int size)
{
    Metered m(CallKind::Other, -1, "epoll_create");
    return g_inner->epoll_create(size);
}

int EpollCtl(int epfd, int op, int fd, struct epoll_event* event)
{
    Metered m(CallKind::Other, -1, "epoll_ctl");
    return g_inner->epoll_ctl(epfd, op, fd, event);
}

int EpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs)
{
    // Time spent blocked here counts as handler time like any other, and so is not taken for the
    // library's own.
    Metered m(CallKind::Other, -1, "epoll_wait");
    return g_inner->epoll_wait(epfd, events, maxEvents, timeoutMs);
}

void* DlOpen(const char* file, int mode)
{
    Metered m(CallKind::Other, -1, "dlopen");
    return g_inner->dlopen(file, mode);
}

void* DlSym(void* handle, const char* name)
{
    Metered m(CallKind::Other, -1, "dlsym");
    return g_inner->dlsym(handle, name);
}

int DlClose(void* handle)
{
    Metered m(CallKind::Other, -1, "dlclose");
    return g_inner->dlclose(handle);
}

char* DlError()
{
    Metered m(CallKind::Other, -1, "dlerror");
    return g_inner->dlerror();
}

int ClockGetTime(clockid_t clock, struct timespec* ts)
{
    // Counts readings the library makes through the table. The meter's own readings go straight to
    // steady_clock and do not show up here.
    Metered m(CallKind::Clock, -1, "clock_gettime");
    return g_inner->clock_gettime(clock, ts);
}

int FutexWait(uint32_t* word, uint32_t expected, const struct timespec* deadline)
{
    Metered m(CallKind::Other, -1, "futex_wait");
    return g_inner->futex_wait(word, expected, deadline);
}

// A wake's time is kept apart from the handlers': it is the real call's.
int FutexWake(uint32_t* word, int count)
{
    if (!t_metering) {
        return g_inner->futex_wake(word, count);
    }
    // Done by hand instead of by a Metered guard because the time goes to wakeNs. Allocation
    // counting stays as it is, and the wake is not added to the detail list.
    GS_BENCH_TOGGLE_COLLECT();
    ++t_calls.calls[static_cast<size_t>(CallKind::Wake)];
    const auto start = std::chrono::steady_clock::now();
    const int r = g_inner->futex_wake(word, count);
    const auto end = std::chrono::steady_clock::now();
    t_calls.wakeNs += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    GS_BENCH_TOGGLE_COLLECT();
    return r;
}

}  // namespace

// The names serve as row labels in the summary and as the first part of the detail keys. The
// switch has no default, which lets a compiler warn when a new kind lacks a name.
const char* CallKindName(CallKind kind)
{
    switch (kind) {
        case CallKind::Open: return "open";
        case CallKind::Close: return "close";
        case CallKind::FileRead: return "read";
        case CallKind::PerfRead: return "perf read";
        case CallKind::Pread: return "pread";
        case CallKind::Write: return "write";
        case CallKind::Ioctl: return "ioctl";
        case CallKind::Mmap: return "mmap/munmap";
        case CallKind::PerfOpen: return "perf_event_open";
        case CallKind::Sched: return "scheduling";
        case CallKind::Other: return "other";
        case CallKind::Wake: return "monitor notify";
        case CallKind::Clock: return "clock read";
        case CallKind::Count: break;
    }
    return "?";
}

// Includes wakes and clock readings, since the meter reads the clock around those as well.
uint64_t FrameCalls::Total() const
{
    uint64_t n = 0;
    for (uint64_t c : calls) {
        n += c;
    }
    return n;
}

FrameCalls& FrameCalls::operator+=(const FrameCalls& other)
{
    for (size_t k = 0; k < calls.size(); ++k) {
        calls[k] += other.calls[k];
    }
    handlerNs += other.handlerNs;
    wakeNs += other.wakeNs;
    return *this;
}

// Returns a static table, so the pointer stays valid for the whole program; the inner table is
// borrowed.
const GameSchedSysCallTable* KernelMeter::Wrap(const GameSchedSysCallTable* inner, const std::string& root)
{
    g_inner = inner;
    g_root = root;
    // Starting from zeros leaves an entry that is not assigned below null, so a new table entry
    // needs both a forwarder and a line here.
    g_table = GameSchedSysCallTable{};
    g_table.size = sizeof(GameSchedSysCallTable);
    g_table.version = GAME_SCHED_SYSCALL_TABLE_VERSION;
    g_table.open = Open;
    g_table.close = Close;
    g_table.read = Read;
    g_table.pread = Pread;
    g_table.write = Write;
    g_table.ioctl = Ioctl;
    g_table.mmap = Mmap;
    g_table.munmap = Munmap;
    g_table.perf_event_open = PerfEventOpen;
    g_table.sched_setaffinity = SchedSetAffinity;
    g_table.sched_getaffinity = SchedGetAffinity;
    g_table.sched_setscheduler = SchedSetScheduler;
    g_table.sched_setattr = SchedSetAttr;
    g_table.sched_getattr = SchedGetAttr;
    g_table.setpriority = SetPriority;
    g_table.getpriority = GetPriority;
    g_table.nprocs_conf = NprocsConf;
    g_table.uevent_open_socket = UeventOpenSocket;
    g_table.uevent_kernel_multicast_recv = UeventRecv;
    g_table.epoll_create = EpollCreate;
    g_table.epoll_ctl = EpollCtl;
    g_table.epoll_wait = EpollWait;
    g_table.dlopen = DlOpen;
    g_table.dlsym = DlSym;
    g_table.dlclose = DlClose;
    g_table.dlerror = DlError;
    g_table.clock_gettime = ClockGetTime;
    g_table.futex_wait = FutexWait;
    g_table.futex_wake = FutexWake;
    g_table.openat = OpenAt;
    g_table.fstat = Fstat;
    g_table.fcntl = Fcntl;
    g_table.renameat = RenameAt;
    g_table.unlinkat = UnlinkAt;
    g_table.getdents64 = GetDents64;
    return &g_table;
}

// Leaves the counts alone; they add up over several metered stretches until Take.
void KernelMeter::SetMetering(bool on) { t_metering = on; }

bool KernelMeter::Metering() { return t_metering; }

// Needs no lock, as the counts belong to the calling thread, and must be called on the thread that
// was metered.
FrameCalls KernelMeter::Take()
{
    FrameCalls c = t_calls;
    t_calls = FrameCalls{};
    return c;
}

void KernelMeter::SetDetail(bool on) { g_detail = on; }

std::map<std::string, uint64_t> KernelMeter::TakeDetail()
{
    std::lock_guard<std::mutex> lock(g_detailMutex);
    std::map<std::string, uint64_t> out;
    // The swap hands over the counts and leaves an empty map in one step under the lock. Unlike
    // Take, this covers the calls of every metered thread.
    out.swap(g_detailCounts);
    return out;
}

}  // namespace bench
