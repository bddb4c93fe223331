/*
 * Turns the text lines of a trace file into AtraceMark records. ReadAtraceFile hands each line to
 * ParseAtraceLine, which looks for the marker tag, takes the thread and the stamp from the text
 * before it and the payload from the text after it. Lines that do not parse are dropped without a
 * message.
 */
#include "report/atrace_text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace sim {

namespace {

const char kMarkWrite[] = ": tracing_mark_write: ";

// The whole string must be one number that fits. strtoll lets a sign or leading blanks through, so
// callers test the range themselves; out is written only on success.
bool ToInt(const std::string& s, int64_t& out)
{
    if (s.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    out = v;
    return true;
}

// "sec.usec" in ns.
bool ToStamp(const std::string& s, int64_t& ns)
{
    const size_t dot = s.find('.');
    int64_t sec = 0, usec = 0;
    // Exactly six characters must follow the dot, so that they count microseconds: "12.000345"
    // gives 12000345000 ns. The bound on sec keeps the product and the sum below within int64_t.
    if (dot == std::string::npos || s.size() - dot - 1 != 6 || !ToInt(s.substr(0, dot), sec) ||
        !ToInt(s.substr(dot + 1), usec) || sec < 0 || usec < 0 || sec > INT64_MAX / 1000000000 - 1) {
        return false;
    }
    ns = sec * 1000000000 + usec * 1000;
    return true;
}

}  // namespace

bool ParseAtraceLine(const std::string& line, AtraceMark& out)
{
    const size_t mark = line.find(kMarkWrite);
    if (mark == std::string::npos) {
        return false;
    }
    const size_t first = line.find_first_not_of(' ');
    const size_t firstEnd = line.find(' ', first);
    const size_t stampStart = line.rfind(' ', mark);
    if (first == std::string::npos || firstEnd == std::string::npos || stampStart == std::string::npos ||
        stampStart < firstEnd) {
        return false;
    }
    // The thread: "name-tid", where the name may hold dashes itself.
    const std::string thread = line.substr(first, firstEnd - first);
    const size_t dash = thread.rfind('-');
    int64_t tid = 0;
    // out.timeNs is set here, before the payload is checked, so out may be half filled when the
    // function returns false.
    if (dash == std::string::npos || !ToInt(thread.substr(dash + 1), tid) || tid < 0 || tid > INT32_MAX ||
        !ToStamp(line.substr(stampStart + 1, mark - stampStart - 1), out.timeNs)) {
        return false;
    }
    out.tid = static_cast<int>(tid);
    const std::string payload = line.substr(mark + sizeof(kMarkWrite) - 1);
    if (payload.size() < 2 || payload[1] != '|') {
        return false;
    }
    const size_t pidEnd = payload.find('|', 2);
    // The caller passes the same record for line after line, so what an earlier marker left must
    // go.
    out.name.clear();
    out.value = 0;
    switch (payload[0]) {
    case 'B':
        if (pidEnd == std::string::npos) {
            return false;
        }
        out.kind = AtraceMark::Kind::Begin;
        out.name = payload.substr(pidEnd + 1);
        return true;
    case 'E':
        out.kind = AtraceMark::Kind::End;
        return true;
    case 'C': {
        // Searching from the end lets a counter's name hold '|' itself: "C|12|a|b|7" gives the
        // name "a|b" and the value 7. With no name field, as in "C|12|7", both searches meet at
        // the same bar and the line is refused.
        const size_t valueStart = payload.rfind('|');
        if (pidEnd == std::string::npos || valueStart <= pidEnd ||
            !ToInt(payload.substr(valueStart + 1), out.value)) {
            return false;
        }
        out.kind = AtraceMark::Kind::Counter;
        out.name = payload.substr(pidEnd + 1, valueStart - pidEnd - 1);
        return true;
    }
    default:
        return false;
    }
}

std::vector<AtraceMark> ReadAtraceFile(const std::string& path)
{
    std::vector<AtraceMark> marks;
    std::ifstream in(path);
    std::string line;
    AtraceMark m;
    while (std::getline(in, line)) {
        if (ParseAtraceLine(line, m)) {
            marks.push_back(m);
        }
    }
    return marks;
}

}  // namespace sim
