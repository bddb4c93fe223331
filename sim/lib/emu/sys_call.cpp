/*
 * Turns a Sys value into printable text by using it as an index into a name table.
 */
#include "emu/sys_call.h"

namespace emu {

const char* SysName(Sys call)
{
    static const char* const kNames[] = {
        "open",          "close",         "read",           "pread",         "write",
        "ioctl",         "mmap",          "munmap",         "perf_event_open", "sched_setaffinity",
        "sched_getaffinity", "sched_setscheduler", "sched_setattr", "sched_getattr", "setpriority",
        "getpriority",   "nprocs_conf",   "uevent_open_socket", "uevent_recv", "epoll_create",
        "epoll_ctl",     "epoll_wait",    "dlopen",         "dlsym",         "dlclose",
        "openat",        "fstat",         "fcntl",          "renameat",      "unlinkat",
        "getdents64",
    };
    // Catches a missing or extra name but not two swapped ones; the table must follow the order of
    // the enum.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<int>(Sys::Count), "one name per call");
    int i = static_cast<int>(call);
    // Sys::Count and values outside the enum give "?".
    return i >= 0 && i < static_cast<int>(Sys::Count) ? kNames[i] : "?";
}

}  // namespace emu
