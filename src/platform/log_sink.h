// Where formatted log lines go. The default sink writes logcat "threadtime"
// lines to standard error or to the file named by GAMESCHED_LOG; on the device,
// without GAMESCHED_LOG, it hands them to liblog.
#pragma once

#include <sys/time.h>

#include <cstddef>

namespace platform {

class LogSink {
public:
    virtual ~LogSink() = default;
    // prio is a SchedLogPrio; msg is the formatted text without a line end.
    virtual void Write(int prio, const char* tag, const char* msg) = 0;
};

// Installs a sink for every later line; nullptr restores the default sink.
// The caller keeps the sink alive while it is installed.
void SetLogSink(LogSink* sink);

// Formats one logcat "threadtime" line ("MM-DD HH:MM:SS.mmm  PID  TID P TAG: msg"
// and a line end) into out; returns its length.
size_t FormatThreadTimeLine(char* out, size_t size, const struct timeval& tv, int pid, int tid, int prio,
                            const char* tag, const char* msg);

// The logcat priority letter of a SchedLogPrio: E, W, I or D.
char LogPrioLetter(int prio);

}  // namespace platform
