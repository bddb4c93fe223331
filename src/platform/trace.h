// System trace markers. Sections and counters are written only while the
// graphics tag (bit value 2) of debug.atrace.tags.enableflags is on; the check
// comes before any text is built. On the device, without GAMESCHED_TRACE, the
// tags and the markers go through the platform's atrace.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr uint64_t ATRACE_TAG_GRAPHICS = 1ULL << 1;

uint64_t TraceEnabledTags();

inline bool TraceGraphicsOn()
{
    return (TraceEnabledTags() & ATRACE_TAG_GRAPHICS) != 0;
}

void TraceBeginBody(const char* name);
void TraceEndBody();
void TraceIntBody(const char* name, int64_t value);

namespace testing {
// Re-reads the enabled tags from the properties. Tests only.
void ReloadTraceTags();
// Sends later markers to a systrace text file (empty: trace_marker). Tests only.
void SetTraceFile(const std::string& path);
}  // namespace testing

// Ends the section it began, if it began one.
class ScopedTrace {
public:
    explicit ScopedTrace(const char* name) : mOn(TraceGraphicsOn())
    {
        if (mOn) {
            TraceBeginBody(name);
        }
    }
    ~ScopedTrace()
    {
        if (mOn) {
            TraceEndBody();
        }
    }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    bool mOn;
};

}  // namespace platform

#define GS_TRACE_BEGIN(name)                     \
    do {                                         \
        if (platform::TraceGraphicsOn()) {       \
            platform::TraceBeginBody(name);      \
        }                                        \
    } while (0)
#define GS_TRACE_END()                           \
    do {                                         \
        if (platform::TraceGraphicsOn()) {       \
            platform::TraceEndBody();            \
        }                                        \
    } while (0)
#define GS_TRACE_INT(name, value)                                        \
    do {                                                                 \
        if (platform::TraceGraphicsOn()) {                               \
            platform::TraceIntBody((name), static_cast<int64_t>(value)); \
        }                                                                \
    } while (0)
#define GS_TRACE_CONCAT_(a, b) a##b
#define GS_TRACE_CONCAT(a, b) GS_TRACE_CONCAT_(a, b)
#define GS_TRACE_SCOPE(name) platform::ScopedTrace GS_TRACE_CONCAT(gsTraceScope_, __LINE__)(name)
