/*
 * Sends the library's system calls through a table of function pointers that a backend can replace
 * while threads are running. Each thin public wrapper loads the current table through T() and
 * calls one entry; the default table leads to libc or to raw system calls. Install copies a
 * backend's table, fills its gaps and publishes the copy with one atomic store, so the wrappers
 * need no lock. The checks at the end (regular files, thread membership) are built on the wrappers
 * and therefore see the same backend.
 */
#include "platform/sys_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/root_path.h"

// Every entry of the table, in declaration order.
#define GS_SYSCALL_ENTRIES(X) \
    X(open)                   \
    X(close)                  \
    X(read)                   \
    X(pread)                  \
    X(write)                  \
    X(ioctl)                  \
    X(mmap)                   \
    X(munmap)                 \
    X(perf_event_open)        \
    X(sched_setaffinity)      \
    X(sched_getaffinity)      \
    X(sched_setscheduler)     \
    X(sched_setattr)          \
    X(sched_getattr)          \
    X(setpriority)            \
    X(getpriority)            \
    X(nprocs_conf)            \
    X(uevent_open_socket)     \
    X(uevent_kernel_multicast_recv) \
    X(epoll_create)           \
    X(epoll_ctl)              \
    X(epoll_wait)             \
    X(dlopen)                 \
    X(dlsym)                  \
    X(dlclose)                \
    X(dlerror)                \
    X(clock_gettime)          \
    X(futex_wait)             \
    X(futex_wake)             \
    X(openat)                 \
    X(fstat)                  \
    X(fcntl)                  \
    X(renameat)               \
    X(unlinkat)               \
    X(getdents64)

namespace platform {
namespace sys {

namespace {

// ---- The real calls ------------------------------------------------------

int RealOpen(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int RealClose(int fd)
{
    return ::close(fd);
}

ssize_t RealRead(int fd, void* buf, size_t count)
{
    return ::read(fd, buf, count);
}

ssize_t RealPread(int fd, void* buf, size_t count, int64_t offset)
{
    return ::pread(fd, buf, count, static_cast<off_t>(offset));
}

ssize_t RealWrite(int fd, const void* buf, size_t count)
{
    return ::write(fd, buf, count);
}

int RealIoctl(int fd, unsigned long request, void* arg)
{
    return ::ioctl(fd, request, arg);
}

void* RealMmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, static_cast<off_t>(offset));
}

int RealMunmap(void* addr, size_t length)
{
    return ::munmap(addr, length);
}

int RealPerfEventOpen(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags)
{
    // syscall returns long; a descriptor or -1 fits in int, and errno is set as for a libc call.
    return static_cast<int>(::syscall(SYS_perf_event_open, attr, pid, cpu, groupFd, flags));
}

int RealSchedSetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set)
{
    return ::sched_setaffinity(tid, setSize, set);
}

int RealSchedGetAffinity(pid_t tid, size_t setSize, cpu_set_t* set)
{
    return ::sched_getaffinity(tid, setSize, set);
}

int RealSchedSetScheduler(pid_t tid, int policy, const struct sched_param* param)
{
    return ::sched_setscheduler(tid, policy, param);
}

// These two calls have no libc wrapper; their numbers differ between the phone and a PC.
#if defined(__aarch64__)
static_assert(SYS_sched_setattr == 274 && SYS_sched_getattr == 275, "aarch64 sched_setattr/sched_getattr");
#elif defined(__x86_64__)
static_assert(SYS_sched_setattr == 314 && SYS_sched_getattr == 315, "x86_64 sched_setattr/sched_getattr");
#endif

int RealSchedSetAttr(pid_t tid, void* attr, unsigned int flags)
{
    return static_cast<int>(::syscall(SYS_sched_setattr, tid, attr, flags));
}

int RealSchedGetAttr(pid_t tid, void* attr, unsigned int size, unsigned int flags)
{
    // size tells the kernel how many bytes attr can take.
    return static_cast<int>(::syscall(SYS_sched_getattr, tid, attr, size, flags));
}

#ifdef __GLIBC__
using PriorityWhich = __priority_which_t;
#else
using PriorityWhich = int;
#endif

int RealSetPriority(int which, id_t who, int prio)
{
    // glibc declares the first parameter as an enum in C++, which an int does not convert to by
    // itself; elsewhere the cast changes nothing.
    return ::setpriority(static_cast<PriorityWhich>(which), who, prio);
}

int RealGetPriority(int which, id_t who)
{
    // -1 is also a valid nice value, so a caller that must tell it from a failure clears errno
    // before the call and looks at it afterwards.
    return ::getpriority(static_cast<PriorityWhich>(which), who);
}

long RealNprocsConf()
{
    // Counts the configured processors, including those that are offline at the moment.
    return ::sysconf(_SC_NPROCESSORS_CONF);
}

// The kernel's uevent multicast group on a netlink socket.
int RealUeventOpenSocket(int bufSize, int passCred)
{
    int s = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (s < 0) {
        return -1;
    }
    // The forced size needs privilege; without it the ordinary limit applies.
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bufSize, sizeof(bufSize)) < 0) {
        (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof(bufSize));
    }
    // With passCred 0 the kernel attaches no sender credentials, and RealUeventRecv then refuses
    // each message for lack of them.
    int on = passCred != 0 ? 1 : 0;
    (void)::setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    struct sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    // Port 0 lets the kernel choose a unique port id for this socket.
    addr.nl_pid = 0;
    // nl_groups is a bit mask, one bit for a group; all 32 bits set subscribes to groups 1 to 32.
    addr.nl_groups = 0xffffffffu;
    if (::bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) < 0) {
        // close may overwrite errno, so the reason bind failed is kept across it.
        int err = errno;
        ::close(s);
        errno = err;
        return -1;
    }
    return s;
}

// Receives one uevent; messages that do not come from the kernel (a user
// process, a unicast, a non-root sender) are dropped with EIO.
ssize_t RealUeventRecv(int socket, void* buffer, size_t length)
{
    struct iovec iov {};
    iov.iov_base = buffer;
    iov.iov_len = length;
    struct sockaddr_nl addr {};
    // Ancillary data starts with a cmsghdr, so the raw bytes need its alignment; CMSG_SPACE adds
    // the header and padding to the size of the credentials.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    struct msghdr hdr {};
    // recvmsg writes the sender's netlink address here, and the checks below depend on it.
    hdr.msg_name = &addr;
    hdr.msg_namelen = sizeof(addr);
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    hdr.msg_control = control;
    hdr.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(socket, &hdr, 0);
    // A failure keeps the errno of recvmsg; with nothing received there is no sender to check.
    if (n <= 0) {
        return n;
    }
    // The payload is already in the caller's buffer at this point, so after an EIO result its
    // contents must not be used.
    struct cmsghdr* c = CMSG_FIRSTHDR(&hdr);
    if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) {
        errno = EIO;
        return -1;
    }
    struct ucred cred {};
    // Copied out instead of read through a cast pointer, which would depend on the alignment of
    // the control data.
    memcpy(&cred, CMSG_DATA(c), sizeof(cred));
    // The kernel sends from port 0 to a multicast group. A message from a process bound to port
    // 1234 has nl_pid 1234 and is dropped even if that process runs as root; nl_groups 0 marks a
    // unicast.
    if (cred.uid != 0 || addr.nl_groups == 0 || addr.nl_pid != 0) {
        errno = EIO;
        return -1;
    }
    return n;
}

int RealEpollCreate(int size)
{
    // Linux ignores the value of size but still requires it to be above zero.
    return ::epoll_create(size);
}

int RealEpollCtl(int epfd, int op, int fd, struct epoll_event* event)
{
    return ::epoll_ctl(epfd, op, fd, event);
}

int RealEpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs)
{
    // A timeout of -1 waits without limit, and 0 returns at once with whatever is ready.
    return ::epoll_wait(epfd, events, maxEvents, timeoutMs);
}

void* RealDlOpen(const char* file, int mode)
{
    return ::dlopen(file, mode);
}

void* RealDlSym(void* handle, const char* name)
{
    return ::dlsym(handle, name);
}

int RealDlClose(void* handle)
{
    return ::dlclose(handle);
}

char* RealDlError()
{
    // Reading the message also clears it: a second call with no new failure in between returns
    // null.
    return ::dlerror();
}

int RealClockGetTime(clockid_t clock, struct timespec* ts)
{
    return ::clock_gettime(clock, ts);
}

// Sleeps only while *word still equals expected; otherwise it returns -1 with EAGAIN at once, so a
// change made just before the call is not missed. A null deadline waits without limit, and a
// passed one gives ETIMEDOUT. Wakes may come without a change, so callers check their condition
// again.
int RealFutexWait(uint32_t* word, uint32_t expected, const struct timespec* deadline)
{
    // The bitset form takes an absolute CLOCK_MONOTONIC deadline.
    return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline,
                                      nullptr, FUTEX_BITSET_MATCH_ANY));
}

int RealFutexWake(uint32_t* word, int count)
{
    // Uses the private flag like the wait, since the two must agree to meet on the same word; the
    // word may therefore be shared only by threads of this process. The result is the number of
    // waiters woken.
    return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0));
}

int RealOpenAt(int dirFd, const char* path, int flags, mode_t mode)
{
    return ::openat(dirFd, path, flags, mode);
}

int RealFstat(int fd, struct stat* st)
{
    return ::fstat(fd, st);
}

int RealFcntl(int fd, int cmd, int arg)
{
    return ::fcntl(fd, cmd, arg);
}

int RealRenameAt(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath)
{
    return ::renameat(oldDirFd, oldPath, newDirFd, newPath);
}

int RealUnlinkAt(int dirFd, const char* path, int flags)
{
    return ::unlinkat(dirFd, path, flags);
}

ssize_t RealGetDents64(int dirFd, void* buf, size_t count)
{
    // Returns the bytes filled with directory records, 0 at the end of the directory, or -1.
    return static_cast<ssize_t>(::syscall(SYS_getdents64, dirFd, buf, count));
}

// The initialisers are matched by position, so their order must follow the struct. The compiler
// does not catch every mix-up: RealRead and RealGetDents64 have the same signature and could be
// swapped unnoticed. Being constexpr, the table is ready before any dynamic initialiser makes a
// call.
constexpr GameSchedSysCallTable kRealTable = {
    sizeof(GameSchedSysCallTable),
    GAME_SCHED_SYSCALL_TABLE_VERSION,
    RealOpen,
    RealClose,
    RealRead,
    RealPread,
    RealWrite,
    RealIoctl,
    RealMmap,
    RealMunmap,
    RealPerfEventOpen,
    RealSchedSetAffinity,
    RealSchedGetAffinity,
    RealSchedSetScheduler,
    RealSchedSetAttr,
    RealSchedGetAttr,
    RealSetPriority,
    RealGetPriority,
    RealNprocsConf,
    RealUeventOpenSocket,
    RealUeventRecv,
    RealEpollCreate,
    RealEpollCtl,
    RealEpollWait,
    RealDlOpen,
    RealDlSym,
    RealDlClose,
    RealDlError,
    RealClockGetTime,
    RealFutexWait,
    RealFutexWake,
    RealOpenAt,
    RealFstat,
    RealFcntl,
    RealRenameAt,
    RealUnlinkAt,
    RealGetDents64,
};

// ---- Entries a backend left out: fail instead of reaching the real system --

template <typename Fn>
struct Unsupported;

// Takes an entry's pointer type apart, so that the stub has exactly the signature of the entry it
// stands in for. A left-out close, for instance, becomes a function of one int that returns -1
// with ENOSYS.
template <typename R, typename... Args>
struct Unsupported<R (*)(Args...)> {
    static R Call(Args...)
    {
        errno = ENOSYS;
        // if constexpr drops the branch that does not apply; the cast of -1 would not compile for
        // a pointer result.
        if constexpr (std::is_pointer<R>::value) {
            return nullptr;
        } else {
            return static_cast<R>(-1);
        }
    }
};

// mmap reports failure with MAP_FAILED, not null.
void* UnsupportedMmap(void*, size_t, int, int, int, int64_t)
{
    errno = ENOSYS;
    return MAP_FAILED;
}

char* UnsupportedDlError()
{
    // The array is writable because the entry returns char*. The same text comes back on each
    // call, so with this stub a non-null result does not by itself show that something failed.
    static char text[] = "system call table has no dlopen";
    return text;
}

// Never null: it points at kRealTable or at a copy owned by InstalledTables.
std::atomic<const GameSchedSysCallTable*> g_table{&kRealTable};

// Installed tables stay alive: a thread may still be inside a call on one.
std::mutex g_installMutex;
std::vector<std::unique_ptr<GameSchedSysCallTable>>& InstalledTables()
{
    // Allocated once and never deleted, so the tables also outlive static destruction, when other
    // threads may still be making calls.
    static auto* tables = new std::vector<std::unique_ptr<GameSchedSysCallTable>>();
    return *tables;
}

inline const GameSchedSysCallTable& T()
{
    // The acquire pairs with the release store in Install, so a thread that sees a new table also
    // sees its entries filled in. The table is loaded anew for each call: a descriptor opened
    // through one table may be closed through the next if an install falls between.
    return *g_table.load(std::memory_order_acquire);
}

// Returns 0 on success, or -1 for a table it refuses, in which case the current one stays in use.
// The caller's struct is only read during the call, but the functions it points to must stay
// loaded, since threads may still be inside them after a later install.
int Install(const GameSchedSysCallTable* table)
{
    if (table == nullptr) {
        // Going back to the real calls frees nothing; earlier copies stay in InstalledTables.
        g_table.store(&kRealTable, std::memory_order_release);
        return 0;
    }
    constexpr size_t kHeader = offsetof(GameSchedSysCallTable, open);
    // The size is tested first, so version is read only when the table is large enough to hold it.
    // Any version but 0 is accepted; which entries are taken depends on the size alone.
    if (table->size < kHeader || table->version == 0) {
        return -1;
    }
    // make_unique zeroes the struct, so an entry missing from GS_SYSCALL_ENTRIES would stay null
    // and crash when called. A new entry must be added to that list as well as to kRealTable.
    auto copy = std::make_unique<GameSchedSysCallTable>();
    copy->size = sizeof(GameSchedSysCallTable);
    copy->version = GAME_SCHED_SYSCALL_TABLE_VERSION;
    // The backend's own idea of the struct's size. An entry is read only if it lies wholly within
    // it: a table that ends right after dlerror gets stubs from clock_gettime onwards, while bytes
    // beyond the entries known here are ignored.
    const size_t known = table->size;
#define GS_COPY_ENTRY(name)                                                                     \
    if (offsetof(GameSchedSysCallTable, name) + sizeof(copy->name) <= known &&                  \
        table->name != nullptr) {                                                               \
        copy->name = table->name;                                                               \
    } else {                                                                                    \
        copy->name = &Unsupported<decltype(GameSchedSysCallTable::name)>::Call;                 \
    }
    GS_SYSCALL_ENTRIES(GS_COPY_ENTRY)
#undef GS_COPY_ENTRY
    // A backend that does not give the time entries (an older one, or one
    // that left them out) keeps the machine's clock and waits: they change
    // nothing, and a monitor whose waits failed at once would spin.
    if (copy->clock_gettime == &Unsupported<decltype(GameSchedSysCallTable::clock_gettime)>::Call) {
        copy->clock_gettime = kRealTable.clock_gettime;
    }
    // Wait and wake are replaced as a pair even if only one is absent, because a thread asleep in
    // one implementation would not be woken by the other.
    if (copy->futex_wait == &Unsupported<decltype(GameSchedSysCallTable::futex_wait)>::Call ||
        copy->futex_wake == &Unsupported<decltype(GameSchedSysCallTable::futex_wake)>::Call) {
        copy->futex_wait = kRealTable.futex_wait;
        copy->futex_wake = kRealTable.futex_wake;
    }
    // The general stub returns null for a pointer result, which a caller comparing with MAP_FAILED
    // would take for a mapping.
    if (copy->mmap == &Unsupported<decltype(GameSchedSysCallTable::mmap)>::Call) {
        copy->mmap = UnsupportedMmap;
    }
    if (copy->dlerror == &Unsupported<decltype(GameSchedSysCallTable::dlerror)>::Call) {
        copy->dlerror = UnsupportedDlError;
    }
    // Serialises installs, so the vector is changed by one thread at a time and the last install
    // wins.
    std::lock_guard<std::mutex> lock(g_installMutex);
    g_table.store(copy.get(), std::memory_order_release);
    // Moving the unique_ptr, now or when the vector grows, leaves the table at its address, so the
    // published pointer stays valid.
    InstalledTables().push_back(std::move(copy));
    return 0;
}

}  // namespace

int Open(const std::string& devicePath, int flags, mode_t mode)
{
    // Only the path handed to the table carries the root prefix. The string is a local because
    // c_str must stay valid throughout the call.
    std::string path = MapPath(devicePath);
    return T().open(path.c_str(), flags, mode);
}

int Close(int fd)
{
    return T().close(fd);
}

ssize_t Read(int fd, void* buf, size_t count)
{
    return T().read(fd, buf, count);
}

ssize_t Pread(int fd, void* buf, size_t count, off_t offset)
{
    // The table uses a 64-bit offset, so its signature does not depend on the width of off_t in a
    // given build.
    return T().pread(fd, buf, count, static_cast<int64_t>(offset));
}

ssize_t Write(int fd, const void* buf, size_t count)
{
    return T().write(fd, buf, count);
}

int Ioctl(int fd, unsigned long request, void* arg)
{
    return T().ioctl(fd, request, arg);
}

void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return T().mmap(addr, length, prot, flags, fd, static_cast<int64_t>(offset));
}

int Munmap(void* addr, size_t length)
{
    return T().munmap(addr, length);
}

int PerfEventOpen(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags)
{
    return T().perf_event_open(attr, pid, cpu, groupFd, flags);
}

int SchedSetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set)
{
    return T().sched_setaffinity(tid, setSize, set);
}

int SchedGetAffinity(pid_t tid, size_t setSize, cpu_set_t* set)
{
    return T().sched_getaffinity(tid, setSize, set);
}

int SchedSetScheduler(pid_t tid, int policy, const struct sched_param* param)
{
    return T().sched_setscheduler(tid, policy, param);
}

int SchedSetAttr(pid_t tid, SchedAttr* attr, unsigned int flags)
{
    return T().sched_setattr(tid, attr, flags);
}

int SchedGetAttr(pid_t tid, SchedAttr* attr, unsigned int size, unsigned int flags)
{
    return T().sched_getattr(tid, attr, size, flags);
}

int SetPriority(int which, id_t who, int prio)
{
    return T().setpriority(which, who, prio);
}

int GetPriority(int which, id_t who)
{
    return T().getpriority(which, who);
}

long NprocsConf()
{
    return T().nprocs_conf();
}

int UeventOpenSocket(int bufSize, bool passCred)
{
    // The table takes an int here, so the bool becomes exactly 0 or 1.
    return T().uevent_open_socket(bufSize, passCred ? 1 : 0);
}

ssize_t UeventKernelMulticastRecv(int socket, void* buffer, size_t length)
{
    return T().uevent_kernel_multicast_recv(socket, buffer, length);
}

int EpollCreate(int size)
{
    return T().epoll_create(size);
}

int EpollCtl(int epfd, int op, int fd, struct epoll_event* event)
{
    return T().epoll_ctl(epfd, op, fd, event);
}

int EpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs)
{
    return T().epoll_wait(epfd, events, maxEvents, timeoutMs);
}

void* DlOpen(const char* file, int mode)
{
    // Unlike Open, this passes the name on without MapPath, so a configured root does not apply to
    // libraries.
    return T().dlopen(file, mode);
}

void* DlSym(void* handle, const char* name)
{
    return T().dlsym(handle, name);
}

int DlClose(void* handle)
{
    return T().dlclose(handle);
}

const char* DlError()
{
    return T().dlerror();
}

int ClockGetTime(clockid_t clock, struct timespec* ts)
{
    return T().clock_gettime(clock, ts);
}

int FutexWait(uint32_t* word, uint32_t expected, const struct timespec* deadline)
{
    // The deadline is an absolute CLOCK_MONOTONIC time, not a duration.
    return T().futex_wait(word, expected, deadline);
}

int FutexWake(uint32_t* word, int count)
{
    return T().futex_wake(word, count);
}

int OpenAt(int dirFd, const char* name, int flags, mode_t mode)
{
    // The name is not mapped through the root: a relative one starts at dirFd, which already lies
    // wherever Open led. An absolute one would ignore dirFd and the root alike.
    return T().openat(dirFd, name, flags, mode);
}

int Fstat(int fd, struct stat* st)
{
    return T().fstat(fd, st);
}

int Fcntl(int fd, int cmd, int arg)
{
    return T().fcntl(fd, cmd, arg);
}

int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName)
{
    return T().renameat(oldDirFd, oldName, newDirFd, newName);
}

int UnlinkAt(int dirFd, const char* name, int flags)
{
    return T().unlinkat(dirFd, name, flags);
}

ssize_t GetDents64(int dirFd, void* buf, size_t count)
{
    return T().getdents64(dirFd, buf, count);
}

namespace {

// Only a regular file: anything else (a FIFO, a device, a socket) could block
// or act on open or read. The descriptor is opened without blocking, checked,
// then made blocking again; linkLimit 0 allows any link count.
int CheckRegular(int fd, int flags, nlink_t linkLimit)
{
    // The open's errno is still in place for the caller. From here on the function owns fd: it
    // returns it or closes it.
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    int err = 0;
    // The chain stops at the first failed check, and err keeps its reason: EINVAL for something
    // other than a regular file, EMLINK for too many links. With linkLimit 1 a file with two hard
    // links is refused.
    if (Fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (linkLimit != 0 && st.st_nlink > linkLimit) {
        err = EMLINK;
    } else if ((flags & O_NONBLOCK) == 0) {
        // The current flags are read first so that only O_NONBLOCK is cleared and others, such as
        // O_APPEND, survive. A caller that asked for O_NONBLOCK skips this step and keeps it.
        const int now = Fcntl(fd, F_GETFL, 0);
        if (now < 0 || Fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
            err = errno;
        }
    }
    if (err != 0) {
        Close(fd);
        // Set after Close, which may change errno itself.
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenRegular(const std::string& devicePath, int flags, mode_t mode)
{
    // CheckRegular gets the caller's own flags, without the added O_NONBLOCK, so it can tell
    // whether blocking mode has to be restored.
    return CheckRegular(Open(devicePath, flags | O_NONBLOCK, mode), flags, 0);
}

int OpenRegularAt(int dirFd, const char* name, int flags, mode_t mode)
{
    // O_NOFOLLOW makes the open fail when name is a symbolic link, and the link limit of 1 refuses
    // a file that has a second name elsewhere.
    return CheckRegular(OpenAt(dirFd, name, flags | O_NONBLOCK | O_NOFOLLOW, mode), flags, 1);
}

bool IsThreadOf(int pid, int tid)
{
    if (pid < 1 || tid < 1) {
        return false;
    }
    // errno is put back at the end, so this query can be made between a failed call and the
    // reading of its error.
    const int saved = errno;
    // The kernel lists a thread only under its own process, so IsThreadOf(100, 105) holds if
    // /proc/100/task/105 opens as a directory. The answer describes that moment only: the thread
    // may exit right afterwards. An open that fails for another reason also gives false.
    const int fd = Open("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        Close(fd);
    }
    errno = saved;
    return fd >= 0;
}

const GameSchedSysCallTable& RealTable()
{
    // Gives the real calls whatever table is installed, so using it bypasses the current backend.
    return kRealTable;
}

}  // namespace sys
}  // namespace platform

// C linkage and default visibility export the function under its plain name, so a backend outside
// the library can find it. A null table restores the real calls.
extern "C" __attribute__((visibility("default"))) int GameSchedInstallSysCallTable(
    const struct GameSchedSysCallTable* table)
{
    return platform::sys::Install(table);
}
