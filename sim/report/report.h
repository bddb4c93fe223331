// The report: a table per run, the frames as CSV, and PNG figures of each
// run and of the suite (through gnuplot when present).
#pragma once

#include <string>
#include <vector>

#include "model/soc_model.h"
#include "runner/scenario_runner.h"

namespace sim {

// A table per run: the whole run, and the energy over the profiled frames
// with the share of the oracle's saving over schedutil that each row captures.
std::string FormatRun(const ScenarioResult& r, const SocModel& soc);
// One line per policy over all runs of a set: energy against the oracle and
// frames lost, over the whole runs and over the profiled frames. Runs of
// several seeds give the mean and the standard deviation over the seeds of
// each set's totals.
std::string FormatSummary(const std::vector<ScenarioResult>& results);
// (schedutil - row) / (schedutil - oracle): 1 for the oracle, 0 for
// schedutil; NaN when the oracle saves nothing over schedutil.
double CaptureShare(double row, double schedutil, double oracle);

std::string CsvHeader(const SocModel& soc);
// Every kept frame of every policy of the run, one line each.
std::string CsvRows(const ScenarioResult& r, const SocModel& soc);

// Writes <dir>/<scenario>_<fps>.png (<scenario>_<fps>_seed<N>.png with
// seedInName); false with a message when gnuplot is missing or fails.
bool Plot(const ScenarioResult& r, const SocModel& soc, const std::string& dir, const std::string& scratch,
          bool seedInName, std::string& message);
// Writes <dir>/summary.png: energy against janky frames per policy, per set.
bool PlotSummary(const std::vector<ScenarioResult>& results, const std::string& dir, const std::string& scratch,
                 std::string& message);
bool HaveGnuplot();

}  // namespace sim
