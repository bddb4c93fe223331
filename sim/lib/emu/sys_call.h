// The system calls the emulated kernel serves, one per entry of the library's
// system-call table.
#pragma once

namespace emu {

enum class Sys {
    Open,
    Close,
    Read,
    Pread,
    Write,
    Ioctl,
    Mmap,
    Munmap,
    PerfEventOpen,
    SchedSetAffinity,
    SchedGetAffinity,
    SchedSetScheduler,
    SchedSetAttr,
    SchedGetAttr,
    SetPriority,
    GetPriority,
    NprocsConf,
    UeventOpenSocket,
    UeventRecv,
    EpollCreate,
    EpollCtl,
    EpollWait,
    DlOpen,
    DlSym,
    DlClose,
    OpenAt,
    Fstat,
    Fcntl,
    RenameAt,
    UnlinkAt,
    GetDents64,
    Count,
};

const char* SysName(Sys call);

}  // namespace emu
