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
};

// Frames of the rolling rate of layouts that carry no rate of their own.
constexpr size_t kRateWindow = 20;

// fpsHint: the target rate when the dump does not carry one (0: none).
View MakeView(const DumpTable& table, double fpsHint);
std::string Summary(const View& view, const std::string& title);

}  // namespace dumpview
