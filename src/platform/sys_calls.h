// The library's only road to the operating system. Every call goes through one
// table of function pointers whose entries are the real calls until a backend
// (an emulated kernel) installs its own with GameSchedInstallSysCallTable.
// Nothing outside src/platform/ calls the system directly.
#pragma once

#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "game_sched_backend.h"

namespace platform {

// The kernel's sched_attr record exchanged by sched_setattr/sched_getattr.
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
    uint32_t sched_util_min;
    uint32_t sched_util_max;
};
static_assert(sizeof(SchedAttr) == 56, "sched_attr is 56 bytes");
static_assert(offsetof(SchedAttr, sched_flags) == 8, "sched_attr layout");
static_assert(offsetof(SchedAttr, sched_nice) == 16, "sched_attr layout");
static_assert(offsetof(SchedAttr, sched_priority) == 20, "sched_attr layout");
static_assert(offsetof(SchedAttr, sched_util_min) == 48, "sched_attr layout");
static_assert(offsetof(SchedAttr, sched_util_max) == 52, "sched_attr layout");

constexpr uint64_t kSchedFlagKeepPolicy = 0x08;
constexpr uint64_t kSchedFlagKeepParams = 0x10;
constexpr uint64_t kSchedFlagUtilClampMin = 0x20;
constexpr uint64_t kSchedFlagUtilClampMax = 0x40;

namespace sys {

// Opens a device path: the root mapping is applied here and only here.
int Open(const std::string& devicePath, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Pread(int fd, void* buf, size_t count, off_t offset);
ssize_t Write(int fd, const void* buf, size_t count);
int Ioctl(int fd, unsigned long request, void* arg);
void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int Munmap(void* addr, size_t length);

int PerfEventOpen(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags);

int SchedSetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set);
int SchedGetAffinity(pid_t tid, size_t setSize, cpu_set_t* set);
int SchedSetScheduler(pid_t tid, int policy, const struct sched_param* param);
int SchedSetAttr(pid_t tid, SchedAttr* attr, unsigned int flags);
int SchedGetAttr(pid_t tid, SchedAttr* attr, unsigned int size, unsigned int flags);
int SetPriority(int which, id_t who, int prio);
int GetPriority(int which, id_t who);
long NprocsConf();

int UeventOpenSocket(int bufSize, bool passCred);
ssize_t UeventKernelMulticastRecv(int socket, void* buffer, size_t length);
int EpollCreate(int size);
int EpollCtl(int epfd, int op, int fd, struct epoll_event* event);
int EpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs);

// Library paths are not mapped.
void* DlOpen(const char* file, int mode);
void* DlSym(void* handle, const char* name);
int DlClose(void* handle);
const char* DlError();

// Time and waiting: a backend that owns the clock owns these too.
int ClockGetTime(clockid_t clock, struct timespec* ts);
int FutexWait(uint32_t* word, uint32_t expected, const struct timespec* deadline);
int FutexWake(uint32_t* word, int count);
// Relative to an open directory; names are not mapped.
int OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0);
int Fstat(int fd, struct stat* st);
int Fcntl(int fd, int cmd, int arg);
int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName);
int UnlinkAt(int dirFd, const char* name, int flags);
ssize_t GetDents64(int dirFd, void* buf, size_t count);

// Opens an outside file that must be a regular one, without blocking on
// anything else (a FIFO): EINVAL for another type. OpenRegularAt also never
// follows a symbolic link and refuses a file with more than one link (EMLINK).
int OpenRegular(const std::string& devicePath, int flags, mode_t mode = 0);
int OpenRegularAt(int dirFd, const char* name, int flags, mode_t mode = 0);

// Whether tid is a thread of process pid: the kernel lists it among the
// process's tasks (/proc/<pid>/task/<tid>).
bool IsThreadOf(int pid, int tid);

// The table of the real calls, for a backend that forwards part of its work.
const GameSchedSysCallTable& RealTable();

}  // namespace sys

}  // namespace platform
