// Draws a view as a PNG with gnuplot: frame rate, frame length, margin (when
// the dump has one) and the frequencies over time, one panel each.
#pragma once

#include <string>

#include "dump_view.h"

namespace dumpview {

// The gnuplot on PATH, or the empty text.
std::string FindGnuplot();

// false with the reason in message; message names the PNG on success.
bool PlotPng(const View& view, const std::string& title, const std::string& pngPath, const std::string& gnuplot,
             std::string& message);

}  // namespace dumpview
