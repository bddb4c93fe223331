// The report in JSON for scripts: every run with its rows and the library's
// plays, and the summaries of each set, in the same figures as the tables.
#pragma once

#include <string>
#include <vector>

#include "model/soc_model.h"
#include "runner/scenario_runner.h"

namespace sim {

// A JSON document: {"soc", "domains", "runs": [...], "summaries": {...}}.
// Figures that do not exist (no oracle row, nothing profiled) are null.
std::string ReportJson(const std::vector<ScenarioResult>& results, const SocModel& soc);

}  // namespace sim
