// The library's trace file as the simulator reads it back.
#include <gtest/gtest.h>

#include "report/atrace_text.h"

namespace {

using Kind = sim::AtraceMark::Kind;

// One input line and the mark expected from it; when ok is false the fields after it are fillers
// that are not compared.
struct LineCase {
    const char* line;
    bool ok;
    Kind kind;
    int64_t ns;
    // Taken from the number after the thread's name, 4242 in the first row, and not from the 777
    // in brackets.
    int tid;
    const char* name;
    int64_t value;
};

TEST(AtraceText, LinesOfTheLibrarysTraceFile)
{
    // Seconds with six decimals become nanoseconds: 1.016666 gives 1016666000. A begin mark's name
    // keeps later bars ("a|b c"), and a counter's name keeps its trailing space. Rejected rows
    // include a fraction of one digit, a value with trailing letters, a missing name or value, an
    // unknown mark letter, and a time whose nanoseconds (about 1e26) overflow int64_t.
    const LineCase cases[] = {
        {"  gamesched-4242 (  777) [000] .... 1.016666: tracing_mark_write: B|777|Predict", true, Kind::Begin,
         1016666000, 4242, "Predict", 0},
        {"  gamesched-4242 (  777) [000] .... 1.016666: tracing_mark_write: B|777|a|b c", true, Kind::Begin,
         1016666000, 4242, "a|b c", 0},
        {"  gamesched-12 (  777) [000] .... 12.000001: tracing_mark_write: E|777", true, Kind::End, 12000001000,
         12, "", 0},
        {"  gamesched-12 (  777) [000] .... 2.500000: tracing_mark_write: C|777|rl fpsloss |-35", true,
         Kind::Counter, 2500000000, 12, "rl fpsloss ", -35},
        // A dash in the thread's name.
        {"  Job.Worker-0-99 (  777) [000] .... 3.000000: tracing_mark_write: C|777|x|5", true, Kind::Counter,
         3000000000, 99, "x", 5},
        {"# tracer: nop", false, Kind::Begin, 0, 0, "", 0},
        {"", false, Kind::Begin, 0, 0, "", 0},
        {"  gamesched-12 (  777) [000] .... 2.5: tracing_mark_write: E|777", false, Kind::Begin, 0, 0, "", 0},
        {"  gamesched-x (  777) [000] .... 2.500000: tracing_mark_write: E|777", false, Kind::Begin, 0, 0, "", 0},
        {"  gamesched-12 (  777) [000] .... 2.500000: tracing_mark_write: C|777|x|12z", false, Kind::Begin, 0, 0,
         "", 0},
        {"  gamesched-12 (  777) [000] .... 2.500000: tracing_mark_write: C|777|x", false, Kind::Begin, 0, 0, "",
         0},
        {"  gamesched-12 (  777) [000] .... 2.500000: tracing_mark_write: B|777", false, Kind::Begin, 0, 0, "", 0},
        {"  gamesched-12 (  777) [000] .... 2.500000: tracing_mark_write: X|777|y", false, Kind::Begin, 0, 0, "",
         0},
        {"  gamesched-12 (  777) [000] .... 99999999999999999.000000: tracing_mark_write: E|7", false, Kind::Begin,
         0, 0, "", 0},
    };
    for (const LineCase& c : cases) {
        // Adds the input line to any failure message, as the rows share the same checks.
        SCOPED_TRACE(c.line);
        // A new mark for each row, so no field can pass on a value left by the row before.
        sim::AtraceMark m;
        // A wrong verdict ends the whole test, not just this row.
        ASSERT_EQ(sim::ParseAtraceLine(c.line, m), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.timeNs, c.ns);
        EXPECT_EQ(m.tid, c.tid);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.value, c.value);
    }
}

}  // namespace
