/* System backend of zuvodizuvido.so: the table of operating-system calls the
 * library makes. On a phone nothing installs a table and every entry is the
 * real call. A simulator or a test installs its own table to run the library
 * against an emulated kernel.
 *
 * Every entry follows the convention of the call it replaces: the result it
 * documents, and -1 (or a null pointer) with errno set in the calling thread on
 * failure. Paths given to `open` are already mapped onto GAMESCHED_ROOT when
 * that variable is set; library paths given to `dlopen` are not mapped.
 *
 * Plain C, so that a host built separately from the library agrees on the
 * layout. New entries are only ever appended, and `size` tells the library how
 * much of the table the caller knows about. */
#ifndef GAME_SCHED_BACKEND_H
#define GAME_SCHED_BACKEND_H

#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GAME_SCHED_SYSCALL_TABLE_VERSION 3u

struct perf_event_attr;
struct epoll_event;
struct timespec;
struct stat;

struct GameSchedSysCallTable {
    /* sizeof(struct GameSchedSysCallTable) as the caller compiled it. */
    uint32_t size;
    /* GAME_SCHED_SYSCALL_TABLE_VERSION as the caller compiled it. */
    uint32_t version;

    /* Files and device nodes. */
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, int64_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, int64_t offset);
    int (*munmap)(void* addr, size_t length);

    /* Performance counters. */
    int (*perf_event_open)(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags);

    /* Scheduling. attr points to the kernel's 56-byte sched_attr record. */
    int (*sched_setaffinity)(pid_t tid, size_t setSize, const cpu_set_t* set);
    int (*sched_getaffinity)(pid_t tid, size_t setSize, cpu_set_t* set);
    int (*sched_setscheduler)(pid_t tid, int policy, const struct sched_param* param);
    int (*sched_setattr)(pid_t tid, void* attr, unsigned int flags);
    int (*sched_getattr)(pid_t tid, void* attr, unsigned int size, unsigned int flags);
    int (*setpriority)(int which, id_t who, int prio);
    /* As getpriority(2): -1 is a valid result; errno tells a failure apart. */
    int (*getpriority)(int which, id_t who);
    /* sysconf(_SC_NPROCESSORS_CONF). */
    long (*nprocs_conf)(void);

    /* Kernel uevents: a socket that receives hot-plug messages, and epoll. */
    int (*uevent_open_socket)(int bufSize, int passCred);
    ssize_t (*uevent_kernel_multicast_recv)(int socket, void* buffer, size_t length);
    int (*epoll_create)(int size);
    int (*epoll_ctl)(int epfd, int op, int fd, struct epoll_event* event);
    int (*epoll_wait)(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs);

    /* Run-time loading of the vendor service libraries. */
    void* (*dlopen)(const char* file, int mode);
    void* (*dlsym)(void* handle, const char* name);
    int (*dlclose)(void* handle);
    char* (*dlerror)(void);

    /* Version 2: time and waiting. A table too short for these entries, or
     * one that leaves them null, gets the real ones (reading a clock or
     * waiting changes nothing); the futex pair is taken only as a pair.
     * clock_gettime(2) for CLOCK_MONOTONIC, CLOCK_REALTIME and CLOCK_BOOTTIME. */
    int (*clock_gettime)(clockid_t clock, struct timespec* ts);
    /* As FUTEX_WAIT: blocks while *word holds expected, until futex_wake on
     * word or the absolute CLOCK_MONOTONIC deadline (null: none). 0 when
     * woken; -1 with EAGAIN (the word differed), ETIMEDOUT or EINTR. */
    int (*futex_wait)(uint32_t* word, uint32_t expected, const struct timespec* deadline);
    /* Wakes up to count threads waiting on word; returns how many. */
    int (*futex_wake)(uint32_t* word, int count);
    /* Version 3: files below an open directory, and what a descriptor is.
     * Paths given to openat, renameat and unlinkat are relative to the
     * directory descriptor and are not mapped. fcntl takes an int argument
     * (F_GETFL, F_SETFL, F_GETFD, F_SETFD). */
    int (*openat)(int dirFd, const char* path, int flags, mode_t mode);
    int (*fstat)(int fd, struct stat* st);
    int (*fcntl)(int fd, int cmd, int arg);
    int (*renameat)(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath);
    int (*unlinkat)(int dirFd, const char* path, int flags);
    ssize_t (*getdents64)(int dirFd, void* buf, size_t count);
};

/* Replaces the library's table with a copy of *table. The first
 * table->size bytes are taken; an entry the caller left null, or did not know
 * about, fails with ENOSYS rather than reaching the real system (the time
 * entries excepted, see above). A null table
 * restores the real calls. Returns 0, or -1 when size or version is not one
 * this library understands. Call it before the first scheduler is created;
 * threads already inside a call finish it on the table they started with. */
int GameSchedInstallSysCallTable(const struct GameSchedSysCallTable* table)
    __attribute__((visibility("default")));

typedef int (*GameSchedInstallSysCallTableFn)(const struct GameSchedSysCallTable* table);

#ifdef __cplusplus
}
#endif

#endif /* GAME_SCHED_BACKEND_H */
