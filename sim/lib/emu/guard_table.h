// A system-call table for running the library on this machine without an
// emulated kernel: files, memory, epoll and the loader reach the real system;
// every call that would change a thread's scheduling, priority or affinity is
// refused with EPERM, and perf events and the uevent socket are unavailable.
// Header-only, so that a host that loads the built library can use it.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <linux/futex.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "game_sched_backend.h"

namespace emu {
namespace guard {

// Provides a table whose file, memory, epoll, loader, clock and futex calls go straight to the
// real system, while scheduling, priority, affinity, perf and uevent calls end in Refuse. Refuse
// sets errno and returns -1, so a refusal looks to the library like an ordinary failed system
// call. GuardTable() fills the table once from these functions, and LoadGuarded installs it right
// after loading the library, before it looks up CreateGameScheduler.
inline int Refuse(int err)
{
    errno = err;
    return -1;
}

inline int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
inline int Close(int fd) { return ::close(fd); }
inline ssize_t Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
inline ssize_t Pread(int fd, void* buf, size_t n, int64_t off) { return ::pread(fd, buf, n, static_cast<off_t>(off)); }
inline ssize_t Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
inline int Ioctl(int fd, unsigned long req, void* arg) { return ::ioctl(fd, req, arg); }
inline void* Mmap(void* addr, size_t len, int prot, int flags, int fd, int64_t off)
{
    return ::mmap(addr, len, prot, flags, fd, static_cast<off_t>(off));
}
inline int Munmap(void* addr, size_t len) { return ::munmap(addr, len); }
inline int PerfEventOpen(struct perf_event_attr*, pid_t, int, int, unsigned long) { return Refuse(EACCES); }
inline int SetAffinity(pid_t, size_t, const cpu_set_t*) { return Refuse(EPERM); }
// Refused although it only reads. The set is not written, so a caller must not use it after the
// -1.
inline int GetAffinity(pid_t, size_t, cpu_set_t*) { return Refuse(EPERM); }
inline int SetScheduler(pid_t, int, const struct sched_param*) { return Refuse(EPERM); }
inline int SetAttr(pid_t, void*, unsigned int) { return Refuse(EPERM); }
inline int GetAttr(pid_t, void*, unsigned int, unsigned int) { return Refuse(EPERM); }
inline int SetPriority(int, id_t, int) { return Refuse(EPERM); }
// -1 is also a valid priority, so only errno, here EPERM, tells the caller that this is a refusal.
inline int GetPriority(int, id_t) { return Refuse(EPERM); }
inline long NprocsConf() { return sysconf(_SC_NPROCESSORS_CONF); }
inline int UeventOpenSocket(int, int) { return Refuse(EACCES); }
// UeventOpenSocket never hands out a descriptor, so no socket passed here can have come from it;
// hence EBADF.
inline ssize_t UeventRecv(int, void*, size_t) { return Refuse(EBADF); }
// epoll_create1 takes no size, so the check that epoll_create makes is done here. Size 0 gives -1
// with EINVAL, while 1 and 64 create the same kind of instance.
inline int EpollCreate(int size) { return size > 0 ? ::epoll_create1(EPOLL_CLOEXEC) : Refuse(EINVAL); }
inline int EpollCtl(int epfd, int op, int fd, struct epoll_event* ev) { return ::epoll_ctl(epfd, op, fd, ev); }
inline int EpollWait(int epfd, struct epoll_event* ev, int n, int ms) { return ::epoll_wait(epfd, ev, n, ms); }
inline void* DlOpen(const char* file, int mode) { return ::dlopen(file, mode); }
inline void* DlSym(void* handle, const char* name) { return ::dlsym(handle, name); }
inline int DlClose(void* handle) { return ::dlclose(handle); }
inline char* DlError() { return ::dlerror(); }
// Reading the clock and waiting change nothing: the machine's own.
inline int ClockGetTime(clockid_t clock, struct timespec* ts) { return ::clock_gettime(clock, ts); }
// The bitset form is needed because it takes deadline as an absolute time, on the monotonic clock
// here; plain FUTEX_WAIT would read it as a duration. Matching any bit lets the ordinary wake in
// FutexWake end the wait. A null deadline waits without limit, and if *word no longer equals
// expected the call returns -1 with EAGAIN at once.
inline int FutexWait(uint32_t* word, uint32_t expected, const struct timespec* deadline)
{
    return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline,
                                      nullptr, FUTEX_BITSET_MATCH_ANY));
}
// Returns how many waiters were woken, 0 when there were none. The private flag must match the one
// in FutexWait, and it limits both to threads of this process.
inline int FutexWake(uint32_t* word, int count)
{
    return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0));
}
inline int OpenAt(int dirFd, const char* path, int flags, mode_t mode) { return ::openat(dirFd, path, flags, mode); }
inline int Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
inline int Fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
inline int RenameAt(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath)
{
    return ::renameat(oldDirFd, oldPath, newDirFd, newPath);
}
inline int UnlinkAt(int dirFd, const char* path, int flags) { return ::unlinkat(dirFd, path, flags); }
// Returns the bytes filled with variable-length records, 0 at the end of the directory. Each call
// continues from the descriptor's current position.
inline ssize_t GetDents64(int dirFd, void* buf, size_t n) { return ::syscall(SYS_getdents64, dirFd, buf, n); }

}  // namespace guard

// The static local is built on the first call, and the language makes that step thread-safe. Later
// calls return the same address, which stays valid while the host's code is loaded.
inline const GameSchedSysCallTable* GuardTable()
{
    static const GameSchedSysCallTable table = [] {
        // The braces zero the whole table, so a field without an assignment below would be a null
        // pointer, not a refusal. Fields are set by name, so their order here does not matter.
        GameSchedSysCallTable t{};
        t.size = sizeof(t);
        t.version = GAME_SCHED_SYSCALL_TABLE_VERSION;
        t.open = guard::Open;
        t.close = guard::Close;
        t.read = guard::Read;
        t.pread = guard::Pread;
        t.write = guard::Write;
        t.ioctl = guard::Ioctl;
        t.mmap = guard::Mmap;
        t.munmap = guard::Munmap;
        t.perf_event_open = guard::PerfEventOpen;
        t.sched_setaffinity = guard::SetAffinity;
        t.sched_getaffinity = guard::GetAffinity;
        t.sched_setscheduler = guard::SetScheduler;
        t.sched_setattr = guard::SetAttr;
        t.sched_getattr = guard::GetAttr;
        t.setpriority = guard::SetPriority;
        t.getpriority = guard::GetPriority;
        t.nprocs_conf = guard::NprocsConf;
        t.uevent_open_socket = guard::UeventOpenSocket;
        t.uevent_kernel_multicast_recv = guard::UeventRecv;
        t.epoll_create = guard::EpollCreate;
        t.epoll_ctl = guard::EpollCtl;
        t.epoll_wait = guard::EpollWait;
        t.dlopen = guard::DlOpen;
        t.dlsym = guard::DlSym;
        t.dlclose = guard::DlClose;
        t.dlerror = guard::DlError;
        t.clock_gettime = guard::ClockGetTime;
        t.futex_wait = guard::FutexWait;
        t.futex_wake = guard::FutexWake;
        t.openat = guard::OpenAt;
        t.fstat = guard::Fstat;
        t.fcntl = guard::Fcntl;
        t.renameat = guard::RenameAt;
        t.unlinkat = guard::UnlinkAt;
        t.getdents64 = guard::GetDents64;
        return t;
    }();
    return &table;
}

}  // namespace emu
