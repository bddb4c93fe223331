// A system-call table with only open and close filled in: every other entry
// fails with ENOSYS once installed.
#pragma once

#include "game_sched_backend.h"

inline GameSchedSysCallTable OpenCloseTable(int (*open)(const char*, int, mode_t), int (*close)(int))
{
    GameSchedSysCallTable t{};
    t.size = sizeof(t);
    t.version = GAME_SCHED_SYSCALL_TABLE_VERSION;
    t.open = open;
    t.close = close;
    return t;
}
