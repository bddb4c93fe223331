// A log sink for tests: installs itself on construction, collects every line
// and restores the default sink on destruction.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log_sink.h"
#include "platform/sched_log.h"

// One captured line, held as owned strings so it stays readable after the caller's tag and msg
// buffers are gone.
struct LogLine {
    int prio;
    std::string tag;
    std::string msg;
};

class LogCapture final : public platform::LogSink {
public:
    LogCapture() { platform::SetLogSink(this); }
    ~LogCapture() override { platform::SetLogSink(nullptr); }

    void Write(int prio, const char* tag, const char* msg) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back({prio, tag, msg});
    }

    std::vector<LogLine> Lines() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        // Lines() hands back a copy made under the lock, so this loop runs unlocked; taking the
        // non-recursive mMutex here as well would deadlock.
        for (const auto& l : Lines()) {
            out.push_back(l.msg);
        }
        return out;
    }

    // Compares whole messages, so a trailing space in the logged text has to appear in msg too.
    size_t Count(const std::string& msg) const
    {
        auto m = Messages();
        return static_cast<size_t>(std::count(m.begin(), m.end(), msg));
    }

    bool Has(const std::string& msg) const { return Count(msg) > 0; }

    // The priority of the first line that is msg, -1 when none is.
    int PrioOf(const std::string& msg) const
    {
        for (const auto& l : Lines()) {
            if (l.msg == msg) {
                return l.prio;
            }
        }
        return -1;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<LogLine> mLines;
};

// Sets every module's log level for the scope of a test and restores it.
class ScopedLogLevel {
public:
    explicit ScopedLogLevel(int level)
    {
        // The levels are read before SetAllModuleLevel overwrites them.
        for (int m = 0; m < SchedLog::MODULE_COUNT; ++m) {
            mSaved[m] = SchedLog::GetLevel(m);
        }
        SchedLog::SetAllModuleLevel(level);
    }
    ~ScopedLogLevel()
    {
        for (int m = 0; m < SchedLog::MODULE_COUNT; ++m) {
            SchedLog::SetLevel(mSaved[m], m);
        }
    }

private:
    int mSaved[SchedLog::MODULE_COUNT];
};
