// The process environment that points the library at a PC stand-in for the
// device. Read once, on first use; nothing outside this folder calls getenv.
#pragma once

#include <string>

namespace platform {

struct Environment {
    std::string root;        // GAMESCHED_ROOT: prefix for every absolute device path
    std::string properties;  // GAMESCHED_PROPERTIES: build.prop-style property file
    std::string logFile;     // GAMESCHED_LOG: log sink file instead of standard error
    std::string traceFile;   // GAMESCHED_TRACE: trace sink file instead of trace_marker
};

const Environment& Env();

}  // namespace platform
