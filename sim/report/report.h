// The report: a table per run, the frames as CSV, and a PNG plot of frame
// rate and per-domain frequency over time (through gnuplot when present).
#pragma once

#include <string>
#include <vector>

#include "model/soc_model.h"
#include "runner/scenario_runner.h"

namespace sim {

std::string FormatRun(const ScenarioResult& r, const SocModel& soc);
// One line per policy over all runs: energy against the oracle and frames lost.
std::string FormatSummary(const std::vector<ScenarioResult>& results);

std::string CsvHeader(const SocModel& soc);
// Every kept frame of every policy of the run, one line each.
std::string CsvRows(const ScenarioResult& r, const SocModel& soc);

// Writes <dir>/<scenario>_<fps>.png; false with a message when gnuplot is
// missing or fails.
bool Plot(const ScenarioResult& r, const SocModel& soc, const std::string& dir, const std::string& scratch,
          std::string& message);
bool HaveGnuplot();

}  // namespace sim
