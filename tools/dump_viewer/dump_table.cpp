/*
 * Turns the text of a comma-separated dump into a table of numbers that can be fetched by column
 * name. LoadDump reads the whole file and hands it to ParseDump, which picks the layout from the
 * start of the first line, takes the column names from that line and converts the rest row by row.
 * Cells that are no finite number become NaN, and rows with the wrong number of cells are counted
 * and left out, so each stored row has one value per column. Column and Values rely on that.
 */
#include "dump_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace dumpview {

namespace {

// The first columns tell the layouts apart.
const char kDumpOnlyStart[] = "timestamp(ns),frame interval(us),bandwidth,running time(us),waiting time(us)";
// Both frame dump layouts begin with the same two columns and part at the third, bandwidth or
// running time(us), so a shorter prefix could not tell them apart.
const char kProfilingStart[] = "timestamp(ns),frame interval(us),running time(us),pred running time(us)";
const char kRLStart[] = "targetFps,rlfps,frameLenUs,";
const char kSimulatorStart[] = "scenario,target_fps,policy,frame,present_ms,duration_ms,interval_ms,janky,";

// Cuts at every comma, with no regard for quotes. Empty cells are kept: "a,,b" gives three cells,
// and an empty line gives one empty cell.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Stops at one cell more than kMaxColumns, which is enough for the caller to see that the line
    // is too wide without splitting all of it.
    while (out.size() <= kMaxColumns) {
        const size_t comma = line.find(',', start);
        out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

double Number(const std::string& cell)
{
    if (cell.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would spoil a good cell.
    errno = 0;
    char* end = nullptr;
    const double v = strtod(cell.c_str(), &end);
    // The whole cell has to be the number: "12ms" stops at the m and gives NaN, and so do "inf"
    // and "1e999".
    if (end == cell.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return v;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

const char* LayoutName(Layout layout)
{
    switch (layout) {
        case Layout::FrameDumpOnly:
            return "frame dump, dump-only layout";
        case Layout::FrameProfiling:
            return "frame dump, profiling layout";
        case Layout::RL:
            return "RL dump";
        case Layout::Simulator:
            return "simulator frames";
    }
    return "?";
}

int DumpTable::Column(const std::string& name) const
{
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The result has one entry per row even for an unknown column, which comes back all NaN. Column
// tells that case from a column of unreadable cells.
std::vector<double> DumpTable::Values(const std::string& name) const
{
    const int c = Column(name);
    std::vector<double> out(rows.size(), std::numeric_limits<double>::quiet_NaN());
    if (c < 0) {
        return out;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        out[i] = rows[i][static_cast<size_t>(c)];
    }
    return out;
}

// When this returns false after the header, the table may already hold the rows read so far, so
// use it only on true.
bool ParseDump(const std::string& text, DumpTable& table, std::string& error)
{
    table = DumpTable();
    std::istringstream in(text);
    std::string line;
    bool haveHeader = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > kMaxLineBytes) {
            error = "a line is longer than " + std::to_string(kMaxLineBytes) + " bytes";
            return false;
        }
        // The header has to be the very first line; a blank line ahead of it is refused, while
        // blank lines further down are skipped.
        if (!haveHeader) {
            if (StartsWith(line, kDumpOnlyStart)) {
                table.layout = Layout::FrameDumpOnly;
            } else if (StartsWith(line, kProfilingStart)) {
                table.layout = Layout::FrameProfiling;
            } else if (StartsWith(line, kRLStart)) {
                table.layout = Layout::RL;
            } else if (StartsWith(line, kSimulatorStart)) {
                table.layout = Layout::Simulator;
            } else {
                error = "the first line is not the header of a frame dump, an RL dump or the simulator's frames";
                return false;
            }
            table.columns = Split(line);
            if (table.columns.size() > kMaxColumns) {
                error = "more than " + std::to_string(kMaxColumns) + " columns";
                return false;
            }
            haveHeader = true;
            continue;
        }
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> cells = Split(line);
        if (cells.size() != table.columns.size()) {
            // A row cut short by a full disk or a stopped device.
            ++table.skippedLines;
            continue;
        }
        // Tested after the cell count, so skipped lines do not use up the row limit.
        if (table.rows.size() >= kMaxRows) {
            error = "more than " + std::to_string(kMaxRows) + " rows";
            return false;
        }
        std::vector<double> row;
        row.reserve(cells.size());
        for (const std::string& c : cells) {
            row.push_back(Number(c));
        }
        // Text cells such as the scenario turn into NaN in the row, so the label is built from the
        // raw cells. One is added per stored row, keeping playOf and rows in step. Cells a, 60, p
        // and a last cell 7 give "a @ 60 fps, seed 7: p".
        if (table.layout == Layout::Simulator) {
            // The header starts with scenario, target_fps and policy, and ends with seed.
            table.playOf.push_back(cells[0] + " @ " + cells[1] + " fps, seed " + cells.back() + ": " + cells[2]);
        }
        table.rows.push_back(std::move(row));
    }
    // Reached only when not a single line was read, as any first line is either taken as header or
    // refused.
    if (!haveHeader) {
        error = "the file is empty";
        return false;
    }
    return true;
}

bool LoadDump(const std::string& path, DumpTable& table, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file does not set badbit, so it passes here and ParseDump reports it.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return ParseDump(text.str(), table, error);
}

}  // namespace dumpview
