// The system-call table that routes the library's calls to the active
// emulated kernel. Without one every call fails with ENOSYS: nothing falls
// through to the real system.
#include <cerrno>

#include "emu/emulated_kernel.h"

namespace emu {

namespace {

// Forwards system calls to whichever emulated kernel is active at that moment. Nearly all the T
// functions get the kernel from K(), pass their arguments on unchanged and return its result. When
// there is no kernel, K() has already set ENOSYS, and the function only adds its own failure
// value. kTable gathers the functions and EmulatedKernel::Table() hands out its address. No kernel
// pointer is kept between calls, so a change of the active kernel also redirects a table handed
// out earlier.
EmulatedKernel* K()
{
    EmulatedKernel* k = EmulatedKernel::Active();
    if (k == nullptr) {
        errno = ENOSYS;
    }
    return k;
}

int TOpen(const char* path, int flags, mode_t mode)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Open(path, flags, mode) : -1;
}

int TClose(int fd)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Close(fd) : -1;
}

ssize_t TRead(int fd, void* buf, size_t count)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Read(fd, buf, count) : -1;
}

ssize_t TPread(int fd, void* buf, size_t count, int64_t offset)
{
    EmulatedKernel* k = K();
    // The kernel is tested first, so that ENOSYS wins when none is active. With one active, offset
    // -1 ends here with EINVAL and never reaches Pread, while offset 0 goes on.
    if (k != nullptr && offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return k != nullptr ? k->Pread(fd, buf, count, offset) : -1;
}

ssize_t TWrite(int fd, const void* buf, size_t count)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Write(fd, buf, count) : -1;
}

int TIoctl(int fd, unsigned long request, void* arg)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Ioctl(fd, request, arg) : -1;
}

void* TMmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset)
{
    EmulatedKernel* k = K();
    // Failure is the address -1, the value of MAP_FAILED, which callers of mmap compare with. A
    // null result would pass for a successful mapping.
    return k != nullptr ? k->Mmap(addr, length, prot, flags, fd, offset) : reinterpret_cast<void*>(-1);
}

int TMunmap(void* addr, size_t length)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Munmap(addr, length) : -1;
}

int TPerfEventOpen(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->PerfEventOpen(attr, pid, cpu, groupFd, flags) : -1;
}

int TSchedSetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->SchedSetAffinity(tid, setSize, set) : -1;
}

int TSchedGetAffinity(pid_t tid, size_t setSize, cpu_set_t* set)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->SchedGetAffinity(tid, setSize, set) : -1;
}

int TSchedSetScheduler(pid_t tid, int policy, const struct sched_param* param)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->SchedSetScheduler(tid, policy, param) : -1;
}

int TSchedSetAttr(pid_t tid, void* attr, unsigned int flags)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->SchedSetAttr(tid, attr, flags) : -1;
}

int TSchedGetAttr(pid_t tid, void* attr, unsigned int size, unsigned int flags)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->SchedGetAttr(tid, attr, size, flags) : -1;
}

int TSetPriority(int which, id_t who, int prio)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->SetPriority(which, who, prio) : -1;
}

// -1 is also a valid priority, so the result alone does not show a failure. A caller has to clear
// errno before the call and look at it afterwards.
int TGetPriority(int which, id_t who)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->GetPriority(which, who) : -1;
}

long TNprocsConf()
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->NprocsConf() : -1;
}

int TUeventOpenSocket(int bufSize, int passCred)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->UeventOpenSocket(bufSize, passCred) : -1;
}

ssize_t TUeventRecv(int socket, void* buffer, size_t length)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->UeventRecv(socket, buffer, length) : -1;
}

int TEpollCreate(int size)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->EpollCreate(size) : -1;
}

int TEpollCtl(int epfd, int op, int fd, struct epoll_event* event)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->EpollCtl(epfd, op, fd, event) : -1;
}

int TEpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->EpollWait(epfd, events, maxEvents, timeoutMs) : -1;
}

// Failure is null, as with dlopen. When no kernel is active, TDlError supplies the matching text.
void* TDlOpen(const char* file, int mode)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->DlOpen(file, mode) : nullptr;
}

void* TDlSym(void* handle, const char* name)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->DlSym(handle, name) : nullptr;
}

int TDlClose(void* handle)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->DlClose(handle) : -1;
}

// Asks Active() directly instead of K(), so fetching the message does not set ENOSYS. Without a
// kernel the text comes back on every call, whereas dlerror returns null once its error has been
// read.
char* TDlError()
{
    EmulatedKernel* k = EmulatedKernel::Active();
    // Static because the pointer outlives the call, and an array because a string literal does not
    // convert to the char* returned. All callers share this one buffer.
    static char none[] = "no emulated kernel is active";
    return k != nullptr ? k->DlError() : none;
}

int TClockGetTime(clockid_t clock, struct timespec* ts)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Clock().GetTime(clock, ts) : -1;
}

// The deadline goes to the same Clock() object that answers TClockGetTime and TFutexWake, so
// waits, wakes and time readings stay with one kernel's clock.
int TFutexWait(uint32_t* word, uint32_t expected, const struct timespec* deadline)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Clock().Wait(word, expected, deadline) : -1;
}

int TFutexWake(uint32_t* word, int count)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Clock().Wake(word, count) : -1;
}

int TOpenAt(int dirFd, const char* path, int flags, mode_t mode)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->OpenAt(dirFd, path, flags, mode) : -1;
}

int TFstat(int fd, struct stat* st)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Fstat(fd, st) : -1;
}

int TFcntl(int fd, int cmd, int arg)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->Fcntl(fd, cmd, arg) : -1;
}

int TRenameAt(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->RenameAt(oldDirFd, oldPath, newDirFd, newPath) : -1;
}

int TUnlinkAt(int dirFd, const char* path, int flags)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->UnlinkAt(dirFd, path, flags) : -1;
}

ssize_t TGetDents64(int dirFd, void* buf, size_t count)
{
    EmulatedKernel* k = K();
    return k != nullptr ? k->GetDents64(dirFd, buf, count) : -1;
}

// Filled by position, so the order must follow the fields of GameSchedSysCallTable. The compiler
// catches a swap only if the signatures differ: TClose and TEpollCreate both take and return an
// int, so exchanging them would build and send closes to EpollCreate. Entries left off the end
// would be null.
const GameSchedSysCallTable kTable = {
    sizeof(GameSchedSysCallTable),
    GAME_SCHED_SYSCALL_TABLE_VERSION,
    TOpen,
    TClose,
    TRead,
    TPread,
    TWrite,
    TIoctl,
    TMmap,
    TMunmap,
    TPerfEventOpen,
    TSchedSetAffinity,
    TSchedGetAffinity,
    TSchedSetScheduler,
    TSchedSetAttr,
    TSchedGetAttr,
    TSetPriority,
    TGetPriority,
    TNprocsConf,
    TUeventOpenSocket,
    TUeventRecv,
    TEpollCreate,
    TEpollCtl,
    TEpollWait,
    TDlOpen,
    TDlSym,
    TDlClose,
    TDlError,
    TClockGetTime,
    TFutexWait,
    TFutexWake,
    TOpenAt,
    TFstat,
    TFcntl,
    TRenameAt,
    TUnlinkAt,
    TGetDents64,
};

}  // namespace

// Each kernel object returns the same static table, which the caller must not free. It does not
// bind calls to this object: they go to the active kernel, even if that is another one.
const GameSchedSysCallTable* EmulatedKernel::Table() const
{
    return &kTable;
}

}  // namespace emu
