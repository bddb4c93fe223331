// Under callgrind (--collect-atstart=no), only the library's own work is
// collected: the measured frame calls, less the emulated kernel's handlers.
// Elsewhere the macro costs a few instructions that do nothing.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define GS_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define GS_BENCH_TOGGLE_COLLECT() ((void)0)
#endif
