// One run of the report: a scenario at a target rate, played by every policy
// on the same frames, the library first; then whether the device was left
// as it was found.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/soc_model.h"
#include "runner/player.h"

namespace sim {

struct RunOptions {
    std::string socPath;
    std::string configDir;
    std::string soPath;
    std::string workDir;          // scratch space of this run
    uint64_t seed = 1;
    int frames = 0;               // 0: twenty seconds of play at the target rate
    bool realtime = false;
    bool trace = false;
    bool library = true;          // false: baselines only
    bool keepRecords = false;     // every frame, for the CSV and the plot
    std::vector<std::pair<int, int>> tunables;
};

struct RunRow {
    std::string policy;
    int frames = 0;
    int janky = 0;
    double seconds = 0;
    EnergyUj energy;

    double Fps() const { return seconds > 0 ? frames / seconds : 0.0; }
};

struct ScenarioResult {
    std::string scenario;
    int fps = 0;
    int frames = 0;
    uint64_t seed = 0;
    std::vector<RunRow> rows;
    bool libraryRan = false;
    bool neutral = false;
    std::vector<std::string> changes;   // what the device kept after the scheduler was deleted
    std::vector<std::string> errors;
    std::vector<std::string> notes;     // what the library did to the game's special threads
    int failedProceeds = 0;             // frames for which Proceed returned non-zero
    int infeasibleFrames = 0;           // frames even the oracle could not fit
    std::vector<PolicyRun> runs;        // with the frames, when asked for; not serialised

    const RunRow* Row(const std::string& policy) const;
};

constexpr int kDefaultSeconds = 20;

ScenarioResult RunScenario(const SocModel& soc, const RunOptions& options, const std::string& scenario, int fps);

// A line-based text form, so that a run can be played in a child process.
std::string Serialize(const ScenarioResult& r);
bool Deserialize(const std::string& text, ScenarioResult& r);

}  // namespace sim
