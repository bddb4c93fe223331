// Runs the report's runs side by side, each way of playing the library and the
// baselines of a run in a child process of its own: the library reads its
// device root once per process and an emulated kernel serves one process, so
// every play gets a fresh phone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/soc_model.h"
#include "runner/scenario_runner.h"

namespace sim {

struct SuiteJob {
    std::string scenario;
    int fps = 60;
    uint64_t seed = 1;
};

struct SuiteOptions {
    RunOptions run;                 // workDir: the suite's scratch directory
    int jobs = 1;                   // child processes at a time
    std::string csvPath;            // empty: no CSV
    std::string plotDir;            // empty: no plot
    std::string perfettoPath;       // empty: no Perfetto trace
    bool seedInNames = false;       // plots are named by seed too (a suite of several seeds)
};

// Results in the order of jobs, each with the rows of all its parts. A part
// whose child fails shows as an error.
std::vector<ScenarioResult> RunSuite(const SocModel& soc, const SuiteOptions& options, const std::vector<SuiteJob>& jobs,
                                     std::vector<std::string>& messages);

}  // namespace sim
