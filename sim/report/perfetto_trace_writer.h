// A Perfetto trace of a suite (ui.perfetto.dev opens it): every play is a
// process of its own on the phone's virtual clock, with a track of its
// frames, counter tracks of each CPU domain's, the GPU's and the memory's
// frequency and of the energy per frame, a track per game thread showing on
// which CPU domain it ran, and, for a library row, the library's own trace
// markers and counters.
#pragma once

#include <string>
#include <vector>

#include "model/soc_model.h"
#include "runner/scenario_runner.h"

namespace sim {

// False when this build has no writer (it needs the protobuf library).
bool PerfettoAvailable();

// Whether path can be written, before a long run; false with a message.
bool PerfettoPathWritable(const std::string& path, std::string& error);

// The runs' kept frames and each library play's trace file (LibraryPlay::
// traceFile; libraryMarkers false leaves them out). False with a message
// when the file cannot be written.
bool WritePerfettoTrace(const std::string& path, const std::vector<ScenarioResult>& results, const SocModel& soc,
                        bool seedInNames, bool libraryMarkers, std::string& error);

}  // namespace sim
