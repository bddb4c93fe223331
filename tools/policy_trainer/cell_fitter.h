// Turns per-frame samples into one agent's frequency map: for every tile cell
// of the agent's key inputs, the lowest frequency index that lets the chosen
// share of the cell's frames meet their deadline.
//
// Cells with too few frames take the value of a previous map when one is
// given, else the nearest cell above them along the first key input that has
// data; above the last cell with data the frequency grows in proportion to
// the load (the upper bounds of the tiles), up to the top index. A key line without any data copies the
// nearest line below it along the second key input, else the nearest above.
// Finally the map is made non-decreasing along each key input, so that more
// load or a larger frame-rate gap never asks for a lower frequency: along the
// load and then along the gap by the weighted closest non-decreasing fit
// (rounded up; a thin cell with a late frame does not lift every cell beyond
// it), then by running maxima for what the rounding left.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "library_inputs.h"

namespace trainer {

struct Sample {
    Inputs inputs{};
    std::vector<int> minIndex;   // per CPU domain: the lowest index at which the frame made its deadline
};

// Per input: ascending thresholds; empty means the input is not coded.
using TileThresholds = std::array<std::vector<int32_t>, kInputCount>;

struct FitOptions {
    double quantile = 0.95;   // share of a cell's frames that must meet the deadline
    int minSamples = 3;       // fewer frames leave the cell to the fallback
};

// Tile index of value: the position of the first threshold above it.
int TileOf(int value, const std::vector<int32_t>& thresholds);

// The map of the agent of domain over keys (one or two inputs, each with
// thresholds); freqsKhz are the domain's states, ascending.
// previous, when not empty, is a map of the same shape that fills cells
// without enough frames.
std::vector<uint8_t> FitMap(const std::vector<Sample>& samples, const TileThresholds& tiles,
                            const std::vector<int>& keys, int domain, const std::vector<int64_t>& freqsKhz,
                            const FitOptions& options,
                            const std::vector<uint8_t>& previous);

// The non-decreasing sequence closest to values in weighted least squares.
std::vector<double> Isotonic(const std::vector<double>& values, const std::vector<double>& weights);

// The map's cell for the given inputs.
size_t CellOf(const Inputs& inputs, const TileThresholds& tiles, const std::vector<int>& keys);

}  // namespace trainer
