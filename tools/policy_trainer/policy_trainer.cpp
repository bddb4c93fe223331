// policy_trainer: learns the RL agent's policy table (freq_info.bin) for a SoC
// description on the virtual phone's model; see README.md.
//
//   policy_trainer [options] --out <freq_info.bin> [--text <table.txt>]
//
// Exit status: 0 done, 1 training failed, 2 wrong usage or an I/O error.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decision/freq_info_table.h"
#include "decision/freq_info_text.h"
#include "games/game_scenario.h"
#include "model/soc_model.h"
#include "policy_trainer_core.h"
#include "tool_cli.h"
#include "write_file.h"

namespace {

using tools::WriteFile;

constexpr int kOk = 0;
constexpr int kFailed = 1;
// Also the status for an SoC description that cannot be loaded and for an output that cannot be
// written, so kFailed is left to a Train that returned false.
constexpr int kUsage = tools::kExitUsage;

// File names the command line gives, kept apart from the training options. An empty text or
// samples path means that output was not asked for; out has no default because --out is required.
// The default SoC path is built on GS_SOURCE_DIR, which is set at build time.
struct Paths {
    std::string soc = std::string(GS_SOURCE_DIR) + "/config/soc/qx8475_energy_model.txt";
    std::string out;
    std::string text;
    std::string samples;
    std::vector<std::string> gameFiles;
};

// Makes the files' games known and adds them to the training games (only
// them when no --scenarios was given); "" or what was wrong.
std::string AddGameFiles(const std::vector<std::string>& files, bool scenariosGiven, trainer::TrainOptions& options)
{
    if (files.empty()) {
        return "";
    }
    // At this point the list still holds the default games main put there before parsing. They go,
    // so that the files' games are not mixed with them.
    if (!scenariosGiven) {
        options.scenarios.clear();
    }
    for (const std::string& file : files) {
        sim::GameDescription game;
        std::string error;
        if (!sim::LoadGameDescription(file, game, error)) {
            return "--scenario-file: " + error;
        }
        // Tested before AddGame, so a refused game is never registered. Games of earlier files are
        // registered by then, but the returned error ends the program.
        if (game.heldOut) {
            return "--scenario-file: " + file + ": " + game.name + " is a held-out game, never used for training";
        }
        sim::AddGame(game);
        // A name already in the list is not added again: it would be played twice in each pass,
        // and its frames would count double in the cells' shares.
        if (std::find(options.scenarios.begin(), options.scenarios.end(), game.name) == options.scenarios.end()) {
            options.scenarios.push_back(game.name);
        }
    }
    return "";
}

// The first thing wrong with the parsed options, or "" when nothing is. Game
// names are checked once every game is known; every output is tried here,
// before the training.
std::string Problem(const trainer::TrainOptions& options, const Paths& paths)
{
    for (const std::string& s : options.scenarios) {
        if (!sim::IsScenario(s)) {
            return "--scenarios: unknown scenario " + s;
        }
        // Held-out games show how a table does on games it has not seen.
        if (sim::IsHeldOut(s)) {
            return "--scenarios: " + s + " is a held-out game, never used for training";
        }
    }
    // Train refuses empty lists as well, but that would end with the status for failed training.
    // Caught here, they count as wrong usage.
    if (options.scenarios.empty()) {
        return "--scenarios: no game given";
    }
    if (options.fps.empty()) {
        return "--fps: no rate given";
    }
    // WithGapSteps reads one step per gap tile. The default tiles have 7 gap thresholds and so 8
    // tiles, which means steps after the eighth have no effect and missing ones count as 0.
    if (options.gapSteps.size() > 64) {
        return "--gap-steps: " + std::to_string(options.gapSteps.size()) + " steps, at most 64";
    }
    std::string error;
    // Optional outputs that were not asked for are skipped. A write can still fail after the
    // training, for example on a full disk, so main tests each WriteFile as well.
    for (const std::string* p : {&paths.out, &paths.text, &paths.samples}) {
        if (!p->empty() && !tools::CheckOutputPath(*p, error)) {
            return error;
        }
    }
    return "";
}

// Returns -1 to go on, otherwise the status to exit with.
int ParseArgs(int argc, char** argv, trainer::TrainOptions& options, Paths& paths)
{
    // The options are bound to the fields of options and paths, so whatever the caller set
    // beforehand stays in force when an option is not given. A list on the command line replaces
    // the preset one: --fps 90 trains 90 only, not 60, 120 and 90.
    CLI::App app{"Learns the RL agent's policy table (freq_info.bin) for a SoC description on the virtual "
                 "phone's model; see tools/policy_trainer/README.md."};
    tools::SetUpApp(app, "policy_trainer", "0 done, 1 training failed, 2 wrong usage or an I/O error");
    app.add_option("--out", paths.out, "the table to write")->required();
    app.add_option("--text", paths.text, "also its text form (the layout policy_table dump writes)");
    app.add_option("--soc", paths.soc, "SoC description (default config/soc/qx8475_energy_model.txt)");
    app.add_option("--scenarios", options.scenarios, "training games (default: the training set but the faults)")
        ->delimiter(',');
    app.add_option("--scenario-file", paths.gameFiles,
                   "also train on the game file F describes (repeatable; without --scenarios only the files' games)");
    app.add_option("--fps", options.fps, "one block per rate; the first is also the default block (default 60,120)")
        ->delimiter(',')
        ->check(CLI::Range(1, 144));
    app.add_option("--frames", options.frames, "frames per game (default: 20 s at the rate)")
        ->check(CLI::Range(10, 1000000));
    app.add_option("--seed", options.seed, "seed of the training games (default 7)")
        ->check(CLI::Range(0L, 0x7fffffffL));
    // With 0 the loop in Train does not run, and the table is the fit of the frames played under
    // the governor alone.
    app.add_option("--passes", options.passes, "closed-loop passes after the governor's (default 3)")
        ->check(CLI::Range(0, 20));
    app.add_option("--quantile", options.fit.quantile,
                   "share of a cell's frames that must make the deadline (default 0.95)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--deadline-share", options.deadlineShare,
                   "share of the period the CPU work may take (default 0.95)")
        ->check(CLI::Range(0.1, 2.0));
    app.add_option("--min-samples", options.fit.minSamples, "frames a cell needs to count (default 3)")
        ->check(CLI::Range(1, 100000));
    // The upper bound matches the map's cells, which are bytes; WithGapSteps also limits the sum
    // to 255.
    app.add_option("--gap-steps", options.gapSteps,
                   "indices added per tile of the frame-rate gap, at most 64 (default 0,0,1,2,3,5,8,10)")
        ->delimiter(',')
        ->check(CLI::Range(0, 255));
    app.add_option("--default-domain", options.defaultDomain, "the library's default CPU domain (default 1)")
        ->check(CLI::Range(0, 15));
    app.add_option("--game", options.gameId, "game id of the keyed blocks besides 0 (default 1)")
        ->check(CLI::Range(0, 0x7fffffff));
    // The transformer turns the word into the enum value before it is stored and refuses words
    // that are not in its map. A new mode needs an entry here as well as its branch in the trainer
    // and in the CSV header.
    app.add_option("--actuation", options.actuation,
                   "how the library applies the answers: cap (E_IDX_CGROUP_UCLAMP_CTL 1, the library's default) or "
                   "direct (0)")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, trainer::Actuation>{{"cap", trainer::Actuation::Cap},
                                                      {"direct", trainer::Actuation::Direct}},
            CLI::ignore_case));
    app.add_option("--target", options.target,
                   "what a frame's lowest setting is planned on: frame (its own work, default) or causal (the "
                   "previous frame's work grown by --margin)")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, trainer::Target>{{"frame", trainer::Target::Frame},
                                                   {"causal", trainer::Target::Causal}},
            CLI::ignore_case));
    app.add_option("--margin", options.margin, "--target causal: share added to the previous frame's work (default 0.2)")
        ->check(CLI::Range(0.0, 2.0));
    app.add_option("--cap-pct", options.capPct,
                   "cap mode: share of a state's capacity the library writes, the configuration's mUclampCapPct "
                   "(default 80)")
        ->check(CLI::Range(50, 150));
    app.add_option("--samples", paths.samples,
                   "CSV of the last pass's frames: rate, the ten inputs, the lowest index per domain (cap: the "
                   "lowest cap level)");
    // Zero or more is a status to exit with and is handed up unchanged; main applies the same rule
    // to the result of ParseArgs.
    const int parsed = tools::Parse(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }
    // The files come first because Problem asks IsScenario about every name, and --scenarios may
    // name a game that only a file describes. The count tells a list the user gave from main's
    // default list, which the contents of options.scenarios cannot show.
    std::string error = AddGameFiles(paths.gameFiles, app.count("--scenarios") > 0, options);
    if (error.empty()) {
        error = Problem(options, paths);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "policy_trainer: %s\n", error.c_str());
        return kUsage;
    }
    return -1;
}

}  // namespace

// Sets the defaults, parses, trains, then writes the table, the text form and the CSV in that
// order. A failure at a later output returns an error status although the earlier files are
// already written.
int main(int argc, char** argv)
{
    trainer::TrainOptions options;
    options.fps = {60, 120};
    // Must run before ParseArgs, which replaces or clears this list. Fault scenarios are only left
    // out of the default and can still be named with --scenarios; held-out games are refused there
    // too.
    for (const sim::ScenarioInfo& s : sim::Scenarios()) {
        if (!s.fault && !s.heldOut) {
            options.scenarios.push_back(s.name);
        }
    }
    Paths paths;
    const int parsed = ParseArgs(argc, argv, options, paths);
    if (parsed >= 0) {
        return parsed;
    }
    const std::string& socPath = paths.soc;
    const std::string& outPath = paths.out;
    const std::string& textPath = paths.text;
    const std::string& samplesPath = paths.samples;
    sim::SocModel soc;
    std::string error;
    if (!sim::SocModel::Load(socPath, soc, error)) {
        std::fprintf(stderr, "policy_trainer: %s: %s\n", socPath.c_str(), error.c_str());
        return kUsage;
    }
    // The parser accepts 0 to 15 since the number of domains is not known until the description is
    // loaded. With three domains, 0 to 2 pass here.
    if (options.defaultDomain >= static_cast<int>(soc.domains.size())) {
        std::fprintf(stderr, "policy_trainer: the SoC has no domain %d\n", options.defaultDomain);
        return kUsage;
    }
    trainer::PolicyTrainer t(soc, options);
    FreqInfoTable table;
    // Train also returns false when the finished table does not pass FreqInfoValidate, so no
    // output file is written from such a table.
    if (!t.Train(table, error)) {
        std::fprintf(stderr, "policy_trainer: %s\n", error.c_str());
        return kFailed;
    }
    const std::vector<uint8_t> bytes = FreqInfoEncode(table);
    if (!WriteFile(outPath, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "policy_trainer: cannot write %s: %s\n", outPath.c_str(), std::strerror(errno));
        return kUsage;
    }
    if (!textPath.empty()) {
        const std::string text = FreqInfoToText(table);
        if (!WriteFile(textPath, text.data(), text.size())) {
            std::fprintf(stderr, "policy_trainer: cannot write %s: %s\n", textPath.c_str(), std::strerror(errno));
            return kUsage;
        }
    }
    if (!samplesPath.empty()) {
        std::ostringstream csv;
        csv << "fps";
        for (int i = 0; i < trainer::kInputCount; ++i) {
            csv << ",in" << i;
        }
        // The header must match what Play puts in Sample::minIndex: one ladder level in cap mode,
        // one index per domain otherwise. Three domains in direct mode give fps, in0 to in9,
        // need0, need1, need2.
        if (options.actuation == trainer::Actuation::Cap) {
            csv << ",cap_level";
        } else {
            for (size_t d = 0; d < soc.domains.size(); ++d) {
                csv << ",need" << d;
            }
        }
        csv << "\n";
        // Train appends one sample list per rate in the order of options.fps, so r selects both
        // the list and its rate. Each list holds the frames of that rate's last pass alone.
        for (size_t r = 0; r < t.LastSamples().size(); ++r) {
            for (const trainer::Sample& s : t.LastSamples()[r]) {
                csv << options.fps[r];
                for (int v : s.inputs) {
                    csv << "," << v;
                }
                for (int v : s.minIndex) {
                    csv << "," << v;
                }
                csv << "\n";
            }
        }
        const std::string text = csv.str();
        if (!WriteFile(samplesPath, text.data(), text.size())) {
            std::fprintf(stderr, "policy_trainer: cannot write %s: %s\n", samplesPath.c_str(), std::strerror(errno));
            return kUsage;
        }
    }
    // The notes, one per rate, come after all the writes, so a run that fails on an output prints
    // just its error.
    for (const std::string& note : t.Notes()) {
        std::printf("%s\n", note.c_str());
    }
    std::printf("wrote %s (%zu bytes)\n", outPath.c_str(), bytes.size());
    return kOk;
}
