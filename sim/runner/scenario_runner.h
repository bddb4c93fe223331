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

// The library is played several ways, each a row of its own: its default
// (load-versus-deadline) rule, the RL policy table, and the two fused. A way
// is the tunable parameters it sends before any of --tunable.
struct LibraryVariant {
    std::string name;
    std::vector<std::pair<int, int>> tunables;
};
const std::vector<LibraryVariant>& LibraryVariants();
// The index of the named way, or -1.
int LibraryVariantIndex(const std::string& name);

struct RunOptions {
    std::string socPath;
    std::string configDir;
    std::string soPath;
    std::string workDir;          // scratch space of this run
    std::string policyTable;      // a freq_info.bin to put into the phone's /odm; empty: the set's own, if any
    uint64_t seed = 1;
    int frames = 0;               // 0: seconds of play at the target rate
    int seconds = 0;              // 0: kDefaultSeconds
    bool realtime = false;
    bool trace = false;
    // Ways of playing the library (indices into LibraryVariants()). A process
    // can load the library once, so the suite plays each in a child of its own.
    std::vector<int> variants = {0};
    bool baselines = true;        // the performance, schedutil, adpf and oracle rows
    bool keepRecords = false;     // every frame, for the CSV and the plot
    std::vector<std::pair<int, int>> tunables;
    std::vector<std::string> debug;   // debug commands sent after the first frame
};

struct RunRow {
    std::string policy;
    int frames = 0;
    int janky = 0;
    double seconds = 0;
    EnergyUj energy;
    FrameSpan profiled;           // the frames the library decides (from kTrainingFrames on)

    double Fps() const { return seconds > 0 ? frames / seconds : 0.0; }
};

// One play of the library: how it ended and what it said about itself.
struct LibraryPlay {
    std::string policy;                 // the row's name
    bool neutral = false;
    std::vector<std::string> changes;   // what the device kept after the scheduler was deleted
    int failedProceeds = 0;             // frames for which Proceed returned non-zero
    // Shares of profiled frames decided by the RL table and by the load rule
    // (the scheduler's own statistics, read with GetScheduleContext before the
    // end), -1 when it gave none.
    int rlShare = -1;
    int loadShare = -1;
    // What the monitors did at their deadlines (virtual time; 0 on the wall clock).
    long long timeOutBoosts = 0;        // late frames the frame monitor boosted
    long long boostSteps = 0;           // of those, boosts that changed the phone
    long long gpuChecks = 0;            // late frames the GPU frame monitor checked
    bool timeOutPause = false;          // 500 time-outs in a row paused the scheduler
    // The library's trace markers of this play, when they were switched on
    // (where the suite kept them; not part of the text form).
    std::string traceFile;
};

struct ScenarioResult {
    std::string scenario;
    int fps = 0;
    int frames = 0;
    uint64_t seed = 0;
    std::vector<RunRow> rows;
    std::vector<LibraryPlay> plays;     // one per way the library was played
    std::vector<std::string> errors;
    std::vector<std::string> notes;     // what the library (its default row) did to the game's threads
    int infeasibleFrames = 0;           // frames even the oracle could not fit
    std::vector<PolicyRun> runs;        // with the frames, when asked for

    const RunRow* Row(const std::string& policy) const;
    bool LibraryRan() const { return !plays.empty(); }
    bool Neutral() const;               // every play left the device as it found it
    bool HeldOut() const;
};

constexpr int kDefaultSeconds = 10;

ScenarioResult RunScenario(const SocModel& soc, const RunOptions& options, const std::string& scenario, int fps);

// A line-based text form, so that a run can be played in a child process
// (with the frames when they were kept).
std::string Serialize(const ScenarioResult& r);
bool Deserialize(const std::string& text, ScenarioResult& r);
// Adds the rows, plays, notes and frames of another part of the same run;
// the library's rows stay first, in the order of LibraryVariants().
void Merge(ScenarioResult& into, ScenarioResult&& part);

}  // namespace sim
