// The library's trace markers as its trace file holds them: systrace text
// lines ("  name-tid (pid) [000] .... sec.usec: tracing_mark_write: B|pid|name",
// "E|pid", "C|pid|name|value").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct AtraceMark {
    enum class Kind { Begin, End, Counter };
    Kind kind = Kind::Begin;
    int64_t timeNs = 0;   // the stamp, to the microsecond the text carries
    int tid = 0;
    std::string name;     // Begin and Counter
    int64_t value = 0;    // Counter
};

// One line; false for a comment, a line of another kind or a damaged one.
bool ParseAtraceLine(const std::string& line, AtraceMark& out);
// Every marker of a trace file, in the file's order; empty when it cannot be read.
std::vector<AtraceMark> ReadAtraceFile(const std::string& path);

}  // namespace sim
