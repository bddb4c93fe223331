// What the viewer shows of a dump: time, frame rate, frame length, margin and
// the frequencies, whatever the layout, and the summary printed of them.
#pragma once

#include <string>
#include <vector>

#include "dump_table.h"

namespace dumpview {

struct Series {
    std::string name;
    std::vector<double> values;
};

struct View {
    Layout layout = Layout::FrameDumpOnly;
    size_t pmuEvents = 0;          // frame dumps: columns beyond the fixed ones
    double targetFps = 0;          // 0: not known
    std::vector<double> timeS;     // from the first row
    std::vector<double> fps;
    std::vector<double> frameLenUs;
    std::vector<double> marginUs;  // empty: the layout has none
    std::vector<double> boosted;   // empty: the layout has none
    std::vector<Series> freqsMhz;  // chosen and running frequencies
    std::string play;              // the simulator's frames: the play shown, empty if none matched
    std::vector<double> janky;     // the simulator's frames: 1 for a frame over the period
};

// Frames of the rolling rate of layouts that carry no rate of their own.
constexpr size_t kRateWindow = 20;

// fpsHint: the target rate when the dump does not carry one (0: none).
// Of the simulator's frames the view shows one play: the first of the file,
// or the first one whose text ("SCENARIO @ FPS fps, seed N: POLICY") holds play.
View MakeView(const DumpTable& table, double fpsHint, const std::string& play = "");
// The simulator's plays in the order of the file (empty for a dump).
std::vector<std::string> Plays(const DumpTable& table);
std::string Summary(const View& view, const std::string& title);

}  // namespace dumpview
