// A scheduler dump read into memory (or the simulator's frames, phone_sim
// --csv): which of the layouts it is, its
// column names and its rows as numbers. A dump is outside input: lines and
// the table are bounded, and a cell that is not a number reads as NaN.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dumpview {

enum class Layout {
    FrameDumpOnly,   // "dumpcsv" 1: measurements only
    FrameProfiling,  // "dumpcsv" 2: measurements and the decision of every profiled frame
    RL,              // "dumpdata" 1: the RL agent's inputs and answers
    Simulator,       // phone_sim --csv: every frame of every play
};

const char* LayoutName(Layout layout);

struct DumpTable {
    Layout layout = Layout::FrameDumpOnly;
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;  // each as wide as columns
    size_t skippedLines = 0;                // rows with another number of cells
    // The simulator's frames: each row's play, "SCENARIO @ FPS fps, seed N: POLICY".
    std::vector<std::string> playOf;

    // Index of the column, or -1.
    int Column(const std::string& name) const;
    // The column's values, NaN where the dump has none.
    std::vector<double> Values(const std::string& name) const;
};

constexpr size_t kMaxLineBytes = 1 << 16;
constexpr size_t kMaxColumns = 1024;
constexpr size_t kMaxRows = 4000000;

// Reads path; false with the reason in error when it is not a dump of ours.
bool LoadDump(const std::string& path, DumpTable& table, std::string& error);
// The same for text already in memory.
bool ParseDump(const std::string& text, DumpTable& table, std::string& error);

}  // namespace dumpview
