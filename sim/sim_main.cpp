// phone_sim: plays synthetic games on the virtual phone with zuvodizuvido.so
// and with the baseline policies on the same frames, and prints the report.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emu/scratch_dir.h"
#include "games/game_scenario.h"
#include "model/soc_model.h"
#include "report/perfetto_trace_writer.h"
#include "report/report.h"
#include "report/report_json.h"
#include "runner/suite.h"
#include "tool_cli.h"
#include "tunable_names.h"
#include "write_file.h"

#ifndef GS_FREQ_INFO_BIN
// The build may define this path itself; the guard keeps the file compiling when it does not.
#define GS_FREQ_INFO_BIN ""
#endif
#ifndef GS_SM8350_FREQ_INFO_BIN
#define GS_SM8350_FREQ_INFO_BIN ""
#endif

namespace {

// Accepts a decimal number only when the whole string is used and the value lies within lo and hi,
// both included. On failure out keeps its old value, so callers can preset it.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& out)
{
    // Without this test an empty string would pass as 0, since strtoll stops at once on the
    // terminator.
    if (s.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise be
    // taken for one of this number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    // For "12x" the end pointer stops at the x, and for a lone "-" it stays at the start; both
    // leave a character over and are refused.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// Bounds both the width of one range and the length of the whole list.
constexpr size_t kMaxSeeds = 1000;

// "1-5", "3" or "1,4,9-10": the seeds in the order given, each once.
bool ParseSeeds(const std::string& s, std::vector<uint64_t>& out)
{
    out.clear();
    // An empty piece in the middle, as in "1,,2", fails in ParseInt, while a single comma at the
    // end yields no further piece and is accepted.
    std::istringstream in(s);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        // The first dash splits the piece, so "9-10" gives 9 and 10. A piece such as "-5" has
        // nothing before its dash and is refused, which rules out negative seeds.
        const size_t dash = piece.find('-');
        long long lo = 0, hi = 0;
        if (dash == std::string::npos) {
            if (!ParseInt(piece, 0, INT64_MAX, lo)) {
                return false;
            }
            // A single seed is treated as a range of one, so the loop below serves both forms.
            hi = lo;
        } else if (!ParseInt(piece.substr(0, dash), 0, INT64_MAX, lo) ||
                   !ParseInt(piece.substr(dash + 1), lo, INT64_MAX, hi) ||
                   static_cast<unsigned long long>(hi - lo) >= kMaxSeeds) {
            // The second number is parsed with the first as its lower limit, so "5-1" fails. The
            // width is tested before the loop runs: 0-999 differs by 999 and passes, 0-1000 is
            // refused without being expanded.
            return false;
        }
        for (long long v = lo; v <= hi; ++v) {
            if (std::find(out.begin(), out.end(), static_cast<uint64_t>(v)) == out.end()) {
                out.push_back(static_cast<uint64_t>(v));
            }
            // Catches lists that grow too long over several ranges; the call fails as soon as the
            // 1001st different seed is added, leaving out partly filled.
            if (out.size() > kMaxSeeds) {
                return false;
            }
        }
    }
    return !out.empty();
}

// Cuts at commas and drops empty pieces, so ",a,,b" gives a and b. Spaces are kept: "a, b" gives a
// second name that begins with a space and will not match.
std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        if (!piece.empty()) {
            out.push_back(piece);
        }
    }
    return out;
}

// The CPUs this process may run on (a reading only), else the online ones.
int UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask honours a limit set on this process, which the count of online CPUs does
    // not show. The call can fail when the machine has more CPUs than the fixed-size set holds,
    // hence the fallback below.
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell; one CPU is then assumed, so the job count is always
    // at least 1.
    return cpus > 0 ? static_cast<int>(cpus) : 1;
}

// The phones the source tree describes: the SoC file and the configuration
// set of each, and the policy table this build made from the text trained
// for that phone, which stands in when the set carries no table of its own.
struct Phone {
    // The SoC and configuration paths begin with a slash because main appends them to the source
    // directory. The built table's path is used as it stands.
    const char* name;
    const char* soc;
    const char* config;
    const char* builtTable;
};
// The order matters: main takes the second entry when --phone is not given.
const Phone kPhones[] = {
    {"qx8475", "/config/soc/qx8475_energy_model.txt", "/config", GS_FREQ_INFO_BIN},
    {"sm8350", "/config/sm8350/soc/sm8350_energy_model.txt", "/config/sm8350", GS_SM8350_FREQ_INFO_BIN},
};

// Wrong usage: the message, and where to read the usage.
int Fail(const std::string& message)
{
    // Only prints and hands back the status; it does not exit, so callers have to return its
    // value.
    fprintf(stderr, "phone_sim: %s\nRun with --help for more information.\n", message.c_str());
    return tools::kExitUsage;
}

// A directory the run writes into, made when missing.
bool MakeOutputDir(const std::string& option, std::string& path, std::string& error)
{
    // An existing directory is no error here, so the same output directory can be used again.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // A directory that already exists may still be read-only, which only the access test shows.
    // The error code adds its reason to the message when there is one.
    if (ec || !std::filesystem::is_directory(path, ec) || access(path.c_str(), W_OK) != 0) {
        error = option + " " + path + ": cannot make or write the directory" + (ec ? ": " + ec.message() : "");
        return false;
    }
    // Made absolute so that the path stays valid from any working directory; it is changed only on
    // success.
    path = std::filesystem::absolute(path, ec).string();
    return true;
}

// Everything the command line says, as given.
struct Args {
    std::string scenarioList;
    bool scenarioGiven = false;
    std::vector<std::string> scenarioFiles;
    std::string set = "all";
    // Left empty when not given, in which case main plays 60 and 120.
    std::string fps;
    int seconds = 0;
    int frames = 0;
    // Used only when --seeds was not given or came before --seed.
    uint64_t seed = 1;
    std::string seeds;
    bool seedsGiven = false;      // "--seeds ''" is a mistake, not no list
    bool summaryOnly = false;
    std::string library;
    // Ends up true only when --no-library comes after the last --library, since ParseArgs
    // overwrites the flag's raw value.
    bool noLibrary = false;
    std::vector<std::string> tunables;
    std::vector<std::string> debug;
    std::string policyTable;
    std::string keep;
    std::string json;
    std::string phone;
    bool list = false;
};

// Returns -1 to go on, otherwise the status to exit with.
int ParseArgs(int argc, char** argv, Args& a, sim::SuiteOptions& options)
{
    // Values that need no further work are bound straight to the suite options; those that main
    // must check, split or combine go to Args first.
    CLI::App app{"Plays synthetic games on the virtual phone with zuvodizuvido.so and with the baseline policies "
                 "on the same frames, and prints the report (see sim/README.md)."};
    tools::SetUpApp(app, "phone_sim",
                    "0 every run played and the device was left as found, 1 a run failed, 2 wrong usage or an "
                    "output that cannot be written, 3 a library play left the device changed");
    app.get_formatter()->column_width(30);
    // Given twice, a value option takes the last, as it always did.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto repeatable = [](CLI::Option* o) {
        // Undoes the take-last default for this option. Each occurrence takes exactly one value,
        // so a word after it is not swallowed as a second one.
        o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    };
    CLI::Option* scenario = app.add_option("--scenario", a.scenarioList, "scenarios to play, comma separated (default: all; --list names them)")
        ->type_name("LIST");
    CLI::Option* files = app.add_option("--scenario-file", a.scenarioFiles,
                                        "play the game that file F describes (sim/games/scenarios/README.md); "
                                        "repeatable; without --scenario only the files' games are played; a game "
                                        "named like a built-in one replaces it")
                             ->type_name("F");
    repeatable(files);
    app.add_option("--set", a.set, "training, held-out or all (default): only the scenarios of that set")
        ->type_name("SET");
    app.add_option("--fps", a.fps, "target frame rates, comma separated (default: 60,120)")->type_name("LIST");
    // The range is checked only for a value that was given; the preset 0 remains to mean "not
    // given", which the run options read as the default length.
    app.add_option("--seconds", a.seconds, "seconds of play per run at the target rate (default: 10)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--frames", a.frames, "frames per run (overrides --seconds)")->check(CLI::Range(1, 1000000));
    // The upper end is the same as for the entries of --seeds, so both options accept the same
    // seeds.
    CLI::Option* seed =
        app.add_option("--seed", a.seed, "seed of the synthetic games (default: 1)")
            ->check(CLI::Range(static_cast<uint64_t>(0), static_cast<uint64_t>(INT64_MAX)));
    CLI::Option* seedList = app.add_option("--seeds", a.seeds,
                   "play every run once per seed: a list of seeds and ranges such as 1-5 or 1,4,9-10; the "
                   "summaries give the mean and spread")
        ->type_name("LIST");
    app.add_flag("--summary", a.summaryOnly, "print only the summaries, not a table per run");
    app.add_flag("--realtime", options.run.realtime,
                 "pace frames on the wall clock; the library keeps the machine's clock (a run takes as long as "
                 "it plays)");
    app.add_option("--csv", options.csvPath, "write every frame of every policy to FILE")->type_name("FILE");
    app.add_option("--json", a.json, "write the report (every run and the summaries) to FILE as JSON")
        ->type_name("FILE");
    app.add_option("--plot", options.plotDir, "write a PNG per run into DIR (needs gnuplot)")->type_name("DIR");
    app.add_option("--perfetto", options.perfettoPath,
                   "write a Perfetto trace of every play to FILE (open it at ui.perfetto.dev)")
        ->type_name("FILE");
    // The default is already in the variable: main sets it before parsing.
    app.add_option("--jobs", options.jobs,
                   "plays at a time, each a child process (default: the CPUs this process may use)")
        ->check(CLI::Range(1, 256));
    CLI::Option* tunable = app.add_option("--tunable", a.tunables,
                                          "send tunable parameter E_IDX_NAME (or index I) with value V before the "
                                          "first frame (repeatable; docs/tunables.md lists them)")
                               ->type_name("E_IDX_NAME=V");
    repeatable(tunable);
    CLI::Option* debug = app.add_option("--debug", a.debug,
                                        "send the debug command CMD after the first frame (repeatable); with "
                                        "--keep, the files it writes are kept under DIR/runN-ROW/perflog")
                             ->type_name("CMD");
    repeatable(debug);
    CLI::Option* noLibrary = app.add_flag("--no-library", a.noLibrary, "baselines only");
    CLI::Option* library = app.add_option("--library", a.library,
                   "ways of playing the library, comma separated (default: library,library-rl,library-fusion)")
        ->type_name("LIST");
    app.add_option("--policy-table", a.policyTable,
                   "the RL policy table freq_info.bin the phone carries (default: the configuration set's own, "
                   "else the one this build made for the phone)")
        ->type_name("F");
    app.add_flag("--trace", options.run.trace, "switch the library's trace markers on (kept with --keep)");
    app.add_option("--keep", a.keep,
                   "keep each play's files (library log, properties, result) under DIR/runN-ROW, ROW the library "
                   "row or baselines")
        ->type_name("DIR");
    app.add_option("--so", options.run.soPath, "the library (default: the one this build made)")->type_name("PATH");
    app.add_option("--phone", a.phone,
                   "sm8350 (default): the measured phone of config/sm8350 (its SoC file and configuration set); "
                   "qx8475: the synthetic phone of config/")
        ->type_name("NAME");
    app.add_option("--soc", options.run.socPath, "SoC and energy model (default: the phone's)")->type_name("FILE");
    app.add_option("--config", options.run.configDir,
                   "configuration set whose odm/ tree the phone carries (default: the phone's)")
        ->type_name("DIR");
    app.add_flag("--list", a.list, "list the scenarios and exit");
    // The status is held back until the order of options has been worked out below.
    const int parsed = tools::Parse(app, argc, argv);
    a.scenarioGiven = scenario->count() > 0;
    // Of --seed and --seeds, and of --library and --no-library, the last
    // given wins, as options given later always did.
    auto last = [&app](const CLI::Option* o) {
        // Gives the position of the option's last occurrence, counted from 1, or 0 when it is
        // absent. For "--seed 3 --seeds 1-5" the positions are 1 and 2, so the list wins; turned
        // round, the single seed does.
        const std::vector<CLI::Option*>& order = app.parse_order();
        for (size_t i = order.size(); i > 0; --i) {
            if (order[i - 1] == o) {
                return static_cast<int>(i);
            }
        }
        return 0;
    };
    // With neither option given both sides are 0 and the comparison is false, so the preset single
    // seed is used.
    a.seedsGiven = last(seedList) > last(seed);
    a.noLibrary = last(noLibrary) > last(library);
    return parsed;
}

}  // namespace

// Resolves the arguments into run options and a job list, refuses bad input before anything is
// played, then runs the suite, prints the report and turns the outcome into the exit status. Later
// steps depend on earlier ones: games from files must be added before scenario names are checked,
// and the configuration directory must be known before its policy table is looked for.
int main(int argc, char** argv)
{
    sim::SuiteOptions options;
    options.jobs = UsableCpus();
    Args a;
    const int parsed = ParseArgs(argc, argv, a, options);
    if (parsed >= 0) {
        return parsed;
    }
    // Answered before any scenario file is read, so games given with --scenario-file are not
    // loaded for the list.
    if (a.list) {
        for (const auto& s : sim::Scenarios()) {
            printf("%-10s %-9s %s\n", s.name.c_str(), sim::SetName(s.heldOut), s.summary.c_str());
        }
        return 0;
    }

    // The measured phone unless told otherwise; --soc and --config replace
    // the phone's own files.
    const Phone* phone = &kPhones[1];
    if (!a.phone.empty()) {
        // Cleared first so that a name matching no entry is noticed after the loop.
        phone = nullptr;
        for (const Phone& p : kPhones) {
            phone = a.phone == p.name ? &p : phone;
        }
        if (phone == nullptr) {
            return Fail("--phone " + a.phone + ": --phone takes qx8475 or sm8350");
        }
    }
    // The two paths are replaced separately: with --soc alone the phone's configuration set still
    // applies, and the phone also goes on choosing the built policy table.
    if (options.run.socPath.empty()) {
        options.run.socPath = std::string(GS_SOURCE_DIR) + phone->soc;
    }
    if (options.run.configDir.empty()) {
        options.run.configDir = std::string(GS_SOURCE_DIR) + phone->config;
    }
    if (options.run.soPath.empty()) {
        options.run.soPath = GS_SO_PATH;
    }
    options.run.seconds = a.seconds;
    options.run.frames = a.frames;

    std::vector<std::string> fileGames;
    for (const std::string& path : a.scenarioFiles) {
        sim::GameDescription game;
        std::string error;
        if (!sim::LoadGameDescription(path, game, error)) {
            return Fail("--scenario-file: " + error);
        }
        sim::AddGame(game);
        // Two files that describe a game of the same name give one entry, so it is not played
        // twice.
        if (std::find(fileGames.begin(), fileGames.end(), game.name) == fileGames.end()) {
            fileGames.push_back(game.name);
        }
    }
    if (a.set != "training" && a.set != "held-out" && a.set != "all") {
        return Fail("--set " + a.set + ": --set takes training, held-out or all");
    }
    // The run options start with way 0 in the list; without clearing it, --no-library would still
    // play the library.
    options.run.variants.clear();
    if (!a.noLibrary) {
        const std::vector<std::string> names =
            a.library.empty() ? std::vector<std::string>() : Split(a.library);
        // Runs only when no list was given and then takes every way; the loop over names below has
        // nothing to do in that case.
        for (size_t v = 0; a.library.empty() && v < sim::LibraryVariants().size(); ++v) {
            options.run.variants.push_back(static_cast<int>(v));
        }
        for (const std::string& name : names) {
            const int k = sim::LibraryVariantIndex(name);
            if (k < 0) {
                return Fail("--library " + a.library + ": unknown way of playing the library " + name);
            }
            // A way named twice is played once, at its first place in the list.
            if (std::find(options.run.variants.begin(), options.run.variants.end(), k) ==
                options.run.variants.end()) {
                options.run.variants.push_back(k);
            }
        }
        // Reached for a list such as ",", which is not empty itself but splits into no names.
        if (options.run.variants.empty()) {
            return Fail("--library '" + a.library + "': --library takes a list such as library,library-rl");
        }
    }
    std::vector<int> rates = {60, 120};
    if (!a.fps.empty()) {
        rates.clear();
        for (const std::string& s : Split(a.fps)) {
            long long n = 0;
            if (!ParseInt(s, 1, 144, n)) {
                return Fail("--fps " + a.fps + ": a target frame rate is 1 to 144: " + s);
            }
            rates.push_back(static_cast<int>(n));
        }
    }
    // A list of one seed lets the job loop treat both options alike; ParseSeeds empties it first,
    // so this seed does not stay beside a given list.
    std::vector<uint64_t> seeds = {a.seed};
    if (a.seedsGiven) {
        if (!ParseSeeds(a.seeds, seeds)) {
            return Fail("--seeds '" + a.seeds +
                        "': --seeds takes seeds and ranges such as 1-5 or 1,4,9-10 (at most 1000)");
        }
    }
    for (const std::string& t : a.tunables) {
        tools::TunableSetting setting;
        std::string error;
        if (!tools::ParseTunableSetting(t, setting, error)) {
            return Fail("--tunable " + t + ": " + error);
        }
        // Settings are kept in the order given, including several for the same index.
        options.run.tunables.push_back({setting.index, static_cast<int>(setting.value)});
    }
    for (const std::string& d : a.debug) {
        if (d.empty()) {
            return Fail("--debug '': --debug takes a command such as dumpcsv:1");
        }
        options.run.debug.push_back(d);
    }

    // Three cases: the named scenarios followed by any file games not yet among them, the file
    // games alone, or every known scenario. For example, --scenario a,b with a file game c plays
    // a, b and c.
    std::vector<std::string> scenarios;
    if (a.scenarioGiven) {
        scenarios = Split(a.scenarioList);
        for (const std::string& name : fileGames) {
            if (std::find(scenarios.begin(), scenarios.end(), name) == scenarios.end()) {
                scenarios.push_back(name);
            }
        }
    } else if (!fileGames.empty()) {
        scenarios = fileGames;
    } else {
        for (const auto& s : sim::Scenarios()) {
            scenarios.push_back(s.name);
        }
    }
    // Names are checked after the files were loaded, so --scenario may also name a game that comes
    // from a file.
    for (const std::string& s : scenarios) {
        if (!sim::IsScenario(s)) {
            return Fail("--scenario " + a.scenarioList + ": unknown scenario " + s);
        }
    }
    if (a.set != "all") {
        const bool heldOut = a.set == "held-out";
        // Drops the scenarios whose held-out mark differs from the wanted one and keeps the order
        // of the rest.
        scenarios.erase(std::remove_if(scenarios.begin(), scenarios.end(),
                                       [&](const std::string& s) { return sim::IsHeldOut(s) != heldOut; }),
                        scenarios.end());
        if (scenarios.empty()) {
            return Fail("--set " + a.set + ": no scenario of the set " + a.set + " to play");
        }
    }
    // Passing an error code makes the file tests below return false for a missing path instead of
    // throwing.
    std::error_code ec;
    if (a.policyTable.empty()) {
        // The configuration set's own table goes with its tree; without one the
        // phone gets the table this build made, when there is one.
        const std::string own = options.run.configDir + "/odm/etc/xml/freq_info.bin";
        const std::string built = phone->builtTable;
        // The built table is taken only when the set has none. If the set has its own, the option
        // stays empty, which stands for leaving the set's tree as it is.
        if (!built.empty() && !std::filesystem::is_regular_file(own, ec) &&
            std::filesystem::is_regular_file(built, ec)) {
            options.run.policyTable = built;
        }
    } else if (!std::filesystem::is_regular_file(a.policyTable, ec)) {
        // A table named by the user must exist, whereas a missing built table is passed over
        // without a message.
        return Fail("--policy-table " + a.policyTable + ": no policy table " + a.policyTable);
    } else {
        options.run.policyTable = a.policyTable;
    }

    sim::SocModel soc;
    std::string error;
    if (!sim::SocModel::Load(options.run.socPath, soc, error)) {
        return Fail("--soc: " + error);
    }
    // Every output is tried before the first frame is played.
    if (!options.perfettoPath.empty() && !sim::PerfettoAvailable()) {
        return Fail("--perfetto: this build writes no Perfetto trace (no protobuf)");
    }
    // Each option name ends in a space because the error text is appended directly to it.
    const std::pair<const char*, const std::string*> files[] = {
        {"--csv ", &options.csvPath}, {"--json ", &a.json}, {"--perfetto ", &options.perfettoPath}};
    for (const auto& [option, path] : files) {
        if (!path->empty() && !tools::CheckOutputPath(*path, error)) {
            return Fail(option + error);
        }
    }
    // Directories are created only after the other options were accepted, so a mistake in those
    // leaves no new directory behind.
    if ((!a.keep.empty() && !MakeOutputDir("--keep", a.keep, error)) ||
        (!options.plotDir.empty() && !MakeOutputDir("--plot", options.plotDir, error))) {
        return Fail(error);
    }
    // A directory given with --keep holds the run files and survives; the temporary one is removed
    // at the end.
    if (!a.keep.empty()) {
        options.run.workDir = a.keep;
    } else {
        options.run.workDir = emu::MakeTempDir("phone_sim_");
        if (options.run.workDir.empty()) {
            fprintf(stderr, "phone_sim: cannot make a scratch directory: %s\n", strerror(errno));
            return 2;
        }
    }

    // Each child replaces this with the seed of its own job.
    options.run.seed = seeds.front();
    options.seedInNames = seeds.size() > 1;
    std::vector<sim::SuiteJob> jobs;
    // Seeds vary slowest and rates fastest. Two seeds, three scenarios and two rates make 12 jobs,
    // the first two being the first scenario at both rates under the first seed. The results come
    // back in this order.
    for (uint64_t s : seeds) {
        for (const std::string& name : scenarios) {
            for (int fps : rates) {
                jobs.push_back({name, fps, s});
            }
        }
    }
    // Also decides below whether the device's state counts towards the exit status.
    const bool library = !options.run.variants.empty();
    std::string seedText;
    for (uint64_t s : seeds) {
        seedText += (seedText.empty() ? "" : ",") + std::to_string(s);
    }
    // The number of runs counts jobs, not child processes; each job may need several of those.
    printf("phone_sim: %s, %zu runs, %s %s, %s\n", soc.name.c_str(), jobs.size(), seeds.size() > 1 ? "seeds" : "seed",
           seedText.c_str(), library ? options.run.soPath.c_str() : "baselines only");
    if (library) {
        std::string ways;
        for (int v : options.run.variants) {
            ways += (ways.empty() ? "" : ", ") + sim::LibraryVariants()[static_cast<size_t>(v)].name;
        }
        printf("library played as %s; RL policy table: %s\n", ways.c_str(),
               options.run.policyTable.empty() ? "the configuration set's own, if any" : options.run.policyTable.c_str());
    }
    printf("energy in joules; loss = target - achieved fps; janky = frames over the period\n");
    // Capture is the share of the possible saving that a row reaches: with schedutil at 100 J, the
    // oracle at 60 J and a row at 70 J it is 30 / 40 = 0.75.
    printf("prof = the profiled frames, from frame %d (the library trains before); capture = (schedutil - row) /\n"
           "(schedutil - oracle) over them\n\n",
           sim::kTrainingFrames + 1);
    // Progress goes to a terminal only, so that logs and pipes get the report alone.
    if (isatty(STDERR_FILENO) == 1) {
        const auto start = std::chrono::steady_clock::now();
        options.onRunEnded = [start](const sim::SuiteJob& job, size_t ended, size_t total) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            fprintf(stderr, "phone_sim: [%zu/%zu] %s @ %d fps, seed %llu played (%.1f s)\n", ended, total,
                    job.scenario.c_str(), job.fps, static_cast<unsigned long long>(job.seed), s);
        };
    }
    std::vector<std::string> messages;
    // Returns after the plays have been gathered and the CSV, trace and plots attempted; what it
    // has to say about those files is collected in messages and printed after the tables.
    std::vector<sim::ScenarioResult> results = sim::RunSuite(soc, options, jobs, messages);

    bool allNeutral = true;
    bool anyError = false;
    for (const sim::ScenarioResult& r : results) {
        if (!a.summaryOnly) {
            fputs(sim::FormatRun(r, soc).c_str(), stdout);
            fputs("\n", stdout);
        }
        for (const std::string& e : r.errors) {
            if (a.summaryOnly) {
                printf("%s @ %d fps, seed %llu: error: %s\n", r.scenario.c_str(), r.fps,
                       static_cast<unsigned long long>(r.seed), e.c_str());
            }
        }
        // A run with baselines only has no library play to judge and leaves this true.
        allNeutral = allNeutral && (!library || r.Neutral());
        anyError = anyError || !r.errors.empty();
    }
    // A single run needs no summary beside its table, unless the summary is all that was asked
    // for.
    if (results.size() > 1 || a.summaryOnly) {
        fputs(sim::FormatSummary(results).c_str(), stdout);
    }
    if (!a.json.empty()) {
        const std::string doc = sim::ReportJson(results, soc);
        if (tools::WriteFile(a.json, doc.data(), doc.size())) {
            messages.push_back("report: " + a.json);
        } else {
            messages.push_back("cannot write " + a.json);
            anyError = true;
        }
    }
    std::set<std::string> seen;
    for (const std::string& m : messages) {
        // The set only remembers what was printed; walking the vector keeps the messages in their
        // order of arrival, and one that several plots report alike appears once.
        if (seen.insert(m).second) {
            printf("%s\n", m.c_str());
        }
    }
    if (a.keep.empty()) {
        // The error code form does not throw, so trouble while removing the scratch directory
        // cannot change the exit status.
        std::filesystem::remove_all(options.run.workDir, ec);
    } else {
        printf("run files kept under %s\n", options.run.workDir.c_str());
    }
    // A failed run outranks a changed device: when both happen the status is 1, and 3 is returned
    // only if every run went without errors.
    if (anyError) {
        return 1;
    }
    return allNeutral ? 0 : 3;
}
