/*
 * Turns a parsed table into the series that the plot and the printed summary share. MakeView picks
 * columns by name according to the layout, brings them to microseconds, seconds and MHz, and marks
 * unusable cells as NaN while keeping one value per row. A simulator table is first cut down to a
 * single play. Summary then works from the finished View alone, so a new layout needs a case in
 * MakeView before its figures can be printed.
 */
#include "dump_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

namespace dumpview {

namespace {

// Columns beyond these counts belong to PMU events: one per event in a dump-only file, three per
// event in a profiling one.
constexpr size_t kDumpOnlyColumns = 17;
constexpr size_t kProfilingColumns = 45;
constexpr size_t kProfilingColumnsPerEvent = 3;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Infinity counts as missing just like NaN, since either would spoil a sum or mean it entered.
bool Valid(double v)
{
    return std::isfinite(v);
}

// Works on its own copy and keeps the length, so index i still means row i of the table. Missing
// cells stay in place as NaN instead of being removed.
std::vector<double> Scaled(std::vector<double> v, double factor)
{
    for (double& x : v) {
        x = Valid(x) ? x * factor : kNaN;
    }
    return v;
}

// Frequencies: a negative or zero value means "none chosen". CPU and DDR
// columns hold kHz; the GPU's hold MHz, the unit of its frequency table.
std::vector<double> Chosen(std::vector<double> freqs, double perMhz)
{
    // perMhz is how many of the column's units make one MHz: with 1000 a cell of 1804800 becomes
    // 1804.8, with 1 it is kept as it is.
    for (double& x : freqs) {
        x = Valid(x) && x > 0 ? x / perMhz : kNaN;
    }
    return freqs;
}

std::vector<double> Mhz(std::vector<double> khz)
{
    return Chosen(std::move(khz), 1000.0);
}

// A length that is not positive (the first frame of a dump is measured from
// whenever the scheduler last looked at the clock) is no frame length.
std::vector<double> Lengths(std::vector<double> us)
{
    for (double& x : us) {
        x = Valid(x) && x > 0 ? x : kNaN;
    }
    return us;
}

// MakeView uses this to drop frequency series that hold nothing but NaN.
bool AnyValid(const std::vector<double>& v)
{
    return std::any_of(v.begin(), v.end(), Valid);
}

// Seconds from the first row: the time stamps when they run forward,
// otherwise the summed frame lengths.
std::vector<double> TimeAxis(const std::vector<double>& stampsUs, const std::vector<double>& lenUs)
{
    // The axis is as long as lenUs, and stampsUs must have at least as many entries. With fewer
    // than two rows forward is false at once, so stampsUs[0] is not read for an empty table.
    const size_t n = lenUs.size();
    bool forward = n > 1 && Valid(stampsUs[0]);
    // One missing or backward stamp rejects the stamps for the whole axis, because mixing both
    // sources would make the time jump. Equal neighbours are accepted.
    for (size_t i = 1; forward && i < n; ++i) {
        forward = Valid(stampsUs[i]) && stampsUs[i] >= stampsUs[i - 1];
    }
    // The test of forward comes first, so n - 1 is not evaluated for an empty table. Stamps that
    // are all equal would put every frame at 0 s and therefore fall back to the lengths.
    forward = forward && stampsUs[n - 1] > stampsUs[0];
    std::vector<double> t(n, 0.0);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        if (forward) {
            t[i] = (stampsUs[i] - stampsUs[0]) / 1e6;
        } else {
            // Row 0 is the origin, so its own length is left out: lengths of 16000, 17000 and
            // 15000 us give 0, 0.017 and 0.032 s. A row without a length adds nothing and shares
            // the time of the row before it.
            if (i > 0 && Valid(lenUs[i]) && lenUs[i] > 0) {
                sum += lenUs[i];
            }
            t[i] = sum / 1e6;
        }
    }
    return t;
}

// Keeps a running sum over the last kRateWindow rows and divides the frame count by it, which
// weights long frames by their duration. Twenty frames of 16667 us sum to 333340 us, and 20 * 1e6
// / 333340 is about 60.0 fps. The first rows use as many frames as there are so far.
std::vector<double> RollingFps(const std::vector<double>& lenUs)
{
    std::vector<double> out(lenUs.size(), kNaN);
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < lenUs.size(); ++i) {
        if (Valid(lenUs[i]) && lenUs[i] > 0) {
            sum += lenUs[i];
            ++count;
        }
        // The window counts rows, not valid frames: at i = 20 row 0 leaves. The leaving row must
        // pass the same test as on entry, or sum and count would drift apart.
        if (i >= kRateWindow) {
            const double old = lenUs[i - kRateWindow];
            if (Valid(old) && old > 0) {
                sum -= old;
                --count;
            }
        }
        // Stays NaN while no row in the window has a length, which also avoids a division by zero.
        if (count > 0 && sum > 0) {
            out[i] = static_cast<double>(count) * 1e6 / sum;
        }
    }
    return out;
}

// Returns NaN when nothing is valid, which lets MakeView fall back to fpsHint. For an even count
// it takes the upper of the two middle values, so 30 and 60 give 60 and the result is a value that
// really occurs in the column.
double Median(std::vector<double> v)
{
    // NaN has to go before the sort, because it breaks the ordering std::sort requires.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !Valid(x); }), v.end());
    if (v.empty()) {
        return kNaN;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// When n is 0 the other fields are placeholder zeros and not measurements, so a caller must test n
// or know that a valid value exists.
struct Stats {
    size_t n = 0;
    double mean = 0, min = 0, max = 0, median = 0, p95 = 0, mode = 0;
};

Stats Describe(const std::vector<double>& values)
{
    std::vector<double> v;
    for (double x : values) {
        if (Valid(x)) {
            v.push_back(x);
        }
    }
    Stats s;
    s.n = v.size();
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    s.mean = sum / static_cast<double>(v.size());
    s.min = v.front();
    s.max = v.back();
    s.median = v[v.size() / 2];
    // Nearest rank, counted from 1 and then turned into an index: for 30 values ceil(28.5) is 29,
    // so v[28] is taken. The min keeps the index inside the vector.
    s.p95 = v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(0.95 * static_cast<double>(v.size()))) - 1)];
    std::map<double, size_t> counts;
    size_t best = 0;
    for (double x : v) {
        const size_t c = ++counts[x];
        // The values arrive in ascending order and only a strictly higher count replaces the mode,
        // so a tie goes to the smaller value: 300, 300, 500, 500 gives 300.
        if (c > best) {
            best = c;
            s.mode = x;
        }
    }
    return s;
}

// The format must hold exactly one conversion for a double. Text longer than the buffer is cut by
// snprintf.
std::string Fmt(const char* format, double a)
{
    char buf[96];
    snprintf(buf, sizeof(buf), format, a);
    return buf;
}

}  // namespace

// Lists distinct names in order of first appearance. A name that comes back after another play is
// found by the search and not added twice.
std::vector<std::string> Plays(const DumpTable& table)
{
    std::vector<std::string> plays;
    for (const std::string& p : table.playOf) {
        // Rows of a play come together: only a change of play needs the search.
        if ((plays.empty() || plays.back() != p) && std::find(plays.begin(), plays.end(), p) == plays.end()) {
            plays.push_back(p);
        }
    }
    return plays;
}

namespace {

// One play of the simulator's frames: its rows, in the file's order.
DumpTable PlayRows(const DumpTable& table, const std::string& wanted, std::string& shown)
{
    shown.clear();
    for (const std::string& p : Plays(table)) {
        // An empty wanted text is found at position 0 of any name, so without a choice the first
        // play is taken.
        if (p.find(wanted) != std::string::npos) {
            shown = p;
            break;
        }
    }
    // Only layout, columns and rows are filled. The copy's playOf stays empty, so it serves for
    // reading columns and cannot be split into plays again.
    DumpTable one;
    one.layout = table.layout;
    one.columns = table.columns;
    // Relies on playOf having an entry for each row. When no play matched, shown is empty and the
    // copy keeps its columns but gets no rows.
    for (size_t i = 0; i < table.rows.size() && !shown.empty(); ++i) {
        if (table.playOf[i] == shown) {
            one.rows.push_back(table.rows[i]);
        }
    }
    return one;
}

void SimulatorView(const DumpTable& all, const std::string& wanted, View& v)
{
    const DumpTable table = PlayRows(all, wanted, v.play);
    // The simulator's times are in milliseconds and the view's in microseconds: 16.5 ms becomes
    // 16500 us. present_ms gets the same factor because TimeAxis divides by 1e6.
    v.frameLenUs = Lengths(Scaled(table.Values("interval_ms"), 1000.0));
    v.timeS = TimeAxis(Scaled(table.Values("present_ms"), 1000.0), v.frameLenUs);
    v.fps = RollingFps(v.frameLenUs);
    v.targetFps = Median(table.Values("target_fps"));
    v.janky = table.Values("janky");
    // Every state column holds kHz, the GPU's too.
    for (const std::string& c : table.columns) {
        const std::string suffix = "_khz";
        // The length test keeps a column named just "_khz" out, as its series would have no name.
        // A column "gpu_khz" would yield the series "gpu".
        if (c.size() > suffix.size() && c.compare(c.size() - suffix.size(), suffix.size(), suffix) == 0) {
            v.freqsMhz.push_back({c.substr(0, c.size() - suffix.size()), Mhz(table.Values(c))});
        }
    }
}

}  // namespace

View MakeView(const DumpTable& table, double fpsHint, const std::string& play)
{
    View v;
    v.layout = table.layout;
    switch (table.layout) {
        case Layout::FrameDumpOnly:
        case Layout::FrameProfiling: {
            const bool profiling = table.layout == Layout::FrameProfiling;
            const size_t fixed = profiling ? kProfilingColumns : kDumpOnlyColumns;
            // The comparison guards the unsigned subtraction, which would wrap to a huge count for
            // a table narrower than the fixed part.
            const size_t extra = table.columns.size() > fixed ? table.columns.size() - fixed : 0;
            // A profiling dump of 51 columns has (51 - 45) / 3 = 2 events, a dump-only one of 19
            // columns has 19 - 17 = 2.
            v.pmuEvents = profiling ? extra / kProfilingColumnsPerEvent : extra;
            v.frameLenUs = Lengths(table.Values("frame interval(us)"));
            // The column holds the frame time stamp in microseconds, whatever its name says.
            v.timeS = TimeAxis(table.Values("timestamp(ns)"), v.frameLenUs);
            if (profiling) {
                // The column counts tenths of a frame per second: 598 means 59.8.
                v.fps = Scaled(table.Values("fps"), 0.1);
                v.targetFps = Median(table.Values("target fps"));
                v.marginUs = table.Values("margin(us)");
                v.boosted = table.Values("boosted count");
                v.freqsMhz.push_back({"chosen cpu freq", Mhz(table.Values("cpu freq"))});
                v.freqsMhz.push_back({"boost cpu freq", Mhz(table.Values("boost cpu freq"))});
                v.freqsMhz.push_back({"gpu top freq", Chosen(table.Values("gpu top freq"), 1.0)});
            } else {
                v.fps = RollingFps(v.frameLenUs);
            }
            // These columns carry the current frequency of CPU domains 0 to 2.
            for (int d = 0; d < 3; ++d) {
                v.freqsMhz.push_back({"domain " + std::to_string(d) + " current",
                                      Mhz(table.Values("limit freq cpu cluster" + std::to_string(d)))});
            }
            break;
        }
        case Layout::Simulator:
            SimulatorView(table, play, v);
            break;
        case Layout::RL:
            v.frameLenUs = Lengths(table.Values("frameLenUs"));
            // No stamps are taken from this layout. A vector of NaN makes TimeAxis sum the frame
            // lengths instead.
            v.timeS = TimeAxis(std::vector<double>(v.frameLenUs.size(), kNaN), v.frameLenUs);
            v.fps = Scaled(table.Values("rlfps"), 0.1);
            v.targetFps = Median(table.Values("targetFps"));
            v.freqsMhz.push_back({"gold chosen", Mhz(table.Values("goldFreq"))});
            v.freqsMhz.push_back({"prime chosen", Mhz(table.Values("primeFreq"))});
            v.freqsMhz.push_back({"gold max", Mhz(table.Values("goldFmax"))});
            v.freqsMhz.push_back({"prime max", Mhz(table.Values("primeFmax"))});
            break;
    }
    // The dump's own target wins. The hint is used only when the median is NaN or not positive,
    // and 0 remains when there is no hint either.
    if (!Valid(v.targetFps) || v.targetFps <= 0) {
        v.targetFps = fpsHint > 0 ? fpsHint : 0;
    }
    // Removes series without one valid value. Summary depends on this, as it describes each series
    // without testing for an empty result, and the plot numbers its columns by what is left.
    v.freqsMhz.erase(
        std::remove_if(v.freqsMhz.begin(), v.freqsMhz.end(), [](const Series& s) { return !AnyValid(s.values); }),
        v.freqsMhz.end());
    return v;
}

std::string Summary(const View& v, const std::string& title)
{
    std::string out = title + ": " + LayoutName(v.layout);
    if (v.layout == Layout::Simulator) {
        out += v.play.empty() ? ", no play of that name" : ", " + v.play;
    } else if (v.layout != Layout::RL) {
        out += ", " + std::to_string(v.pmuEvents) + " PMU event" + (v.pmuEvents == 1 ? "" : "s");
    }
    out += "\n";
    const size_t n = v.frameLenUs.size();
    const double seconds = v.timeS.empty() ? 0.0 : v.timeS.back();
    out += "frames: " + std::to_string(n) + " over " + Fmt("%.2f", seconds) + " s\n";
    // The heading and the frame count are still printed for an empty view. The figures below are
    // skipped.
    if (n == 0) {
        return out;
    }

    const Stats fps = Describe(v.fps);
    if (fps.n > 0) {
        out += "fps: mean " + Fmt("%.1f", fps.mean) + ", min " + Fmt("%.1f", fps.min) + ", max " +
               Fmt("%.1f", fps.max);
        out += v.targetFps > 0 ? " (target " + Fmt("%.0f", v.targetFps) + ")\n" : " (target not known)\n";
    }
    const Stats len = Describe(v.frameLenUs);
    if (len.n > 0) {
        out += "frame length (us): mean " + Fmt("%.0f", len.mean) + ", median " + Fmt("%.0f", len.median) +
               ", p95 " + Fmt("%.0f", len.p95) + ", max " + Fmt("%.0f", len.max);
        if (v.targetFps > 0) {
            // Lengths are whole microseconds: a frame on time at 60 fps lasts 16667 us.
            const double period = std::ceil(1e6 / v.targetFps);
            size_t over = 0;
            for (double x : v.frameLenUs) {
                // The comparison is strict: at 90 fps the period rounds up to 11112 us, so a frame
                // of 11112 is on time and one of 11113 is over.
                over += Valid(x) && x > period ? 1 : 0;
            }
            // The percentage is of the frames with a valid length, not of all rows. The enclosing
            // test has made sure that len.n is not zero.
            out += "; over the period: " + std::to_string(over) + " (" +
                   Fmt("%.1f", 100.0 * static_cast<double>(over) / static_cast<double>(len.n)) + "%)";
        }
        out += "\n";
    }
    // An empty vector leaves the line out, while a vector without a positive value prints 0. NaN
    // cells are not counted.
    if (!v.janky.empty()) {
        size_t janky = 0;
        for (double x : v.janky) {
            janky += Valid(x) && x > 0 ? 1 : 0;
        }
        out += "janky frames: " + std::to_string(janky) + "\n";
    }
    // Margins may be negative, so they are not filtered by sign as lengths are. An empty vector
    // gives n = 0 and no line.
    const Stats margin = Describe(v.marginUs);
    if (margin.n > 0) {
        out += "margin (us): mean " + Fmt("%.0f", margin.mean) + ", min " + Fmt("%.0f", margin.min) + ", max " +
               Fmt("%.0f", margin.max) + "\n";
    }
    if (!v.boosted.empty()) {
        size_t boosted = 0;
        for (double x : v.boosted) {
            boosted += Valid(x) && x > 0 ? 1 : 0;
        }
        out += "boosted frames: " + std::to_string(boosted) + "\n";
    }
    if (!v.freqsMhz.empty()) {
        out += "frequencies (MHz): mean, min, max, most frequent\n";
        for (const Series& s : v.freqsMhz) {
            const Stats f = Describe(s.values);
            char line[160];
            snprintf(line, sizeof(line), "  %-20s %8.1f %8.1f %8.1f %8.1f\n", s.name.c_str(), f.mean, f.min, f.max,
                     f.mode);
            out += line;
        }
    }
    return out;
}

}  // namespace dumpview
