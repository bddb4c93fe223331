// phone_sim: plays synthetic games on the virtual phone with zuvodizuvido.so
// and with the baseline policies on the same frames, and prints the report.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "games/game_scenario.h"
#include "model/soc_model.h"
#include "report/perfetto_trace_writer.h"
#include "report/report.h"
#include "runner/suite.h"

#ifndef GS_FREQ_INFO_BIN
#define GS_FREQ_INFO_BIN ""
#endif
#ifndef GS_SM8350_FREQ_INFO_BIN
#define GS_SM8350_FREQ_INFO_BIN ""
#endif

namespace {

const char kUsage[] =
    "usage: phone_sim [options]\n"
    "  --scenario LIST   scenarios to play, comma separated (default: all; --list names them)\n"
    "  --scenario-file F play the game that file F describes (sim/games/scenarios/README.md);\n"
    "                    repeatable; without --scenario only the files' games are played;\n"
    "                    a game named like a built-in one replaces it\n"
    "  --set SET         training, held-out or all (default): only the scenarios of that set\n"
    "  --fps LIST        target frame rates, comma separated (default: 60,120)\n"
    "  --seconds N       seconds of play per run at the target rate (default: 10)\n"
    "  --frames N        frames per run (overrides --seconds)\n"
    "  --seed N          seed of the synthetic games (default: 1)\n"
    "  --seeds LIST      play every run once per seed: a list of seeds and ranges such\n"
    "                    as 1-5 or 1,4,9-10; the summaries give the mean and spread\n"
    "  --summary         print only the summaries, not a table per run\n"
    "  --realtime        pace frames on the wall clock; the library keeps the machine's\n"
    "                    clock (a run takes as long as it plays)\n"
    "  --csv FILE        write every frame of every policy to FILE\n"
    "  --plot DIR        write a PNG per run into DIR (needs gnuplot)\n"
    "  --perfetto FILE   write a Perfetto trace of every play to FILE (open it at ui.perfetto.dev)\n"
    "  --jobs N          plays at a time, each a child process (default: the CPUs this\n"
    "                    process may use)\n"
    "  --tunable I=V     send tunable parameter I with value V before the first frame (repeatable)\n"
    "  --debug CMD       send the debug command CMD after the first frame (repeatable); with\n"
    "                    --keep, the files it writes are kept under DIR/runN/perflog\n"
    "  --library LIST    ways of playing the library, comma separated (default:\n"
    "                    library,library-rl,library-fusion)\n"
    "  --no-library      baselines only\n"
    "  --policy-table F  the RL policy table freq_info.bin the phone carries (default: the\n"
    "                    configuration set's own, else the one this build made for the phone)\n"
    "  --trace           switch the library's trace markers on (kept with --keep)\n"
    "  --keep DIR        keep each run's files (library log, properties) under DIR\n"
    "  --so PATH         the library (default: the one this build made)\n"
    "  --phone NAME      sm8350 (default): the measured phone of config/sm8350 (its SoC file\n"
    "                    and configuration set); qx8475: the synthetic phone of config/\n"
    "  --soc FILE        SoC and energy model (default: the phone's)\n"
    "  --config DIR      configuration set whose odm/ tree the phone carries (default: the phone's)\n"
    "  --list            list the scenarios and exit\n";

bool ParseInt(const std::string& s, long long lo, long long hi, long long& out)
{
    if (s.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

constexpr size_t kMaxSeeds = 1000;

// "1-5", "3" or "1,4,9-10": the seeds in the order given, each once.
bool ParseSeeds(const std::string& s, std::vector<uint64_t>& out)
{
    out.clear();
    std::istringstream in(s);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        const size_t dash = piece.find('-');
        long long lo = 0, hi = 0;
        if (dash == std::string::npos) {
            if (!ParseInt(piece, 0, INT64_MAX, lo)) {
                return false;
            }
            hi = lo;
        } else if (!ParseInt(piece.substr(0, dash), 0, INT64_MAX, lo) ||
                   !ParseInt(piece.substr(dash + 1), lo, INT64_MAX, hi) ||
                   static_cast<unsigned long long>(hi - lo) >= kMaxSeeds) {
            return false;
        }
        for (long long v = lo; v <= hi; ++v) {
            if (std::find(out.begin(), out.end(), static_cast<uint64_t>(v)) == out.end()) {
                out.push_back(static_cast<uint64_t>(v));
            }
            if (out.size() > kMaxSeeds) {
                return false;
            }
        }
    }
    return !out.empty();
}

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
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<int>(cpus) : 1;
}

// The phones the source tree describes: the SoC file and the configuration
// set of each, and the policy table this build made from the text trained
// for that phone, which stands in when the set carries no table of its own.
struct Phone {
    const char* name;
    const char* soc;
    const char* config;
    const char* builtTable;
};
const Phone kPhones[] = {
    {"qx8475", "/config/soc/qx8475_energy_model.txt", "/config", GS_FREQ_INFO_BIN},
    {"sm8350", "/config/sm8350/soc/sm8350_energy_model.txt", "/config/sm8350", GS_SM8350_FREQ_INFO_BIN},
};

int Fail(const std::string& message)
{
    fprintf(stderr, "phone_sim: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    sim::SuiteOptions options;
    options.run.soPath = GS_SO_PATH;
    // The measured phone unless told otherwise.
    const Phone& defaultPhone = kPhones[1];
    options.run.socPath = std::string(GS_SOURCE_DIR) + defaultPhone.soc;
    options.run.configDir = std::string(GS_SOURCE_DIR) + defaultPhone.config;
    options.jobs = UsableCpus();
    options.run.variants.clear();
    for (size_t v = 0; v < sim::LibraryVariants().size(); ++v) {
        options.run.variants.push_back(static_cast<int>(v));
    }
    bool policyTableGiven = false;
    std::string builtTable = defaultPhone.builtTable;
    std::string set = "all";
    std::vector<std::string> scenarios;
    for (const auto& s : sim::Scenarios()) {
        scenarios.push_back(s.name);
    }
    std::vector<int> rates = {60, 120};
    std::string keep;
    bool scenariosGiven = false;
    bool summaryOnly = false;
    std::vector<uint64_t> seeds;
    std::vector<std::string> fileGames;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--list") {
            for (const auto& s : sim::Scenarios()) {
                printf("%-10s %-9s %s\n", s.name.c_str(), sim::SetName(s.heldOut), s.summary.c_str());
            }
            return 0;
        } else if (a == "--scenario" && value(v)) {
            scenarios = Split(v);
            scenariosGiven = true;
        } else if (a == "--scenario-file" && value(v)) {
            sim::GameDescription game;
            std::string error;
            if (!sim::LoadGameDescription(v, game, error)) {
                fprintf(stderr, "phone_sim: %s\n", error.c_str());
                return 2;
            }
            sim::AddGame(game);
            if (std::find(fileGames.begin(), fileGames.end(), game.name) == fileGames.end()) {
                fileGames.push_back(game.name);
            }
        } else if (a == "--set" && value(v)) {
            if (v != "training" && v != "held-out" && v != "all") {
                return Fail("--set takes training, held-out or all");
            }
            set = v;
        } else if (a == "--library" && value(v)) {
            options.run.variants.clear();
            for (const std::string& name : Split(v)) {
                const int k = sim::LibraryVariantIndex(name);
                if (k < 0) {
                    return Fail("unknown way of playing the library " + name);
                }
                if (std::find(options.run.variants.begin(), options.run.variants.end(), k) ==
                    options.run.variants.end()) {
                    options.run.variants.push_back(k);
                }
            }
            if (options.run.variants.empty()) {
                return Fail("--library takes a list such as library,library-rl");
            }
        } else if (a == "--policy-table" && value(v)) {
            options.run.policyTable = v;
            policyTableGiven = true;
        } else if (a == "--seconds" && value(v) && ParseInt(v, 1, 3600, n)) {
            options.run.seconds = static_cast<int>(n);
        } else if (a == "--fps" && value(v)) {
            rates.clear();
            for (const std::string& s : Split(v)) {
                if (!ParseInt(s, 1, 144, n)) {
                    return Fail("a target frame rate is 1 to 144: " + s);
                }
                rates.push_back(static_cast<int>(n));
            }
        } else if (a == "--frames" && value(v) && ParseInt(v, 1, 1000000, n)) {
            options.run.frames = static_cast<int>(n);
        } else if (a == "--seed" && value(v) && ParseInt(v, 0, INT64_MAX, n)) {
            seeds = {static_cast<uint64_t>(n)};
        } else if (a == "--seeds" && value(v)) {
            if (!ParseSeeds(v, seeds)) {
                return Fail("--seeds takes seeds and ranges such as 1-5 or 1,4,9-10 (at most 1000): " + v);
            }
        } else if (a == "--summary") {
            summaryOnly = true;
        } else if (a == "--jobs" && value(v) && ParseInt(v, 1, 256, n)) {
            options.jobs = static_cast<int>(n);
        } else if (a == "--tunable" && value(v)) {
            size_t eq = v.find('=');
            long long idx = 0, val = 0;
            // The numbered set, and the library's own options from 1000 on.
            if (eq == std::string::npos || !ParseInt(v.substr(0, eq), 0, 1005, idx) || (idx > 107 && idx < 1000) ||
                !ParseInt(v.substr(eq + 1), INT32_MIN, INT32_MAX, val)) {
                return Fail("--tunable takes INDEX=VALUE with an index 0 to 107 or 1000 to 1005");
            }
            options.run.tunables.push_back({static_cast<int>(idx), static_cast<int>(val)});
        } else if (a == "--debug" && value(v)) {
            if (v.empty()) {
                return Fail("--debug takes a command such as dumpcsv:1");
            }
            options.run.debug.push_back(v);
        } else if (a == "--realtime") {
            options.run.realtime = true;
        } else if (a == "--no-library") {
            options.run.variants.clear();
        } else if (a == "--trace") {
            options.run.trace = true;
        } else if (a == "--csv" && value(v)) {
            options.csvPath = v;
        } else if (a == "--plot" && value(v)) {
            options.plotDir = v;
        } else if (a == "--perfetto" && value(v)) {
            std::string why;
            if (!sim::PerfettoAvailable() || !sim::PerfettoPathWritable(v, why)) {
                return Fail(sim::PerfettoAvailable() ? why : "this build writes no Perfetto trace (no protobuf)");
            }
            options.perfettoPath = v;
        } else if (a == "--keep" && value(v)) {
            keep = v;
        } else if (a == "--so" && value(v)) {
            options.run.soPath = v;
        } else if (a == "--phone" && value(v)) {
            const Phone* phone = nullptr;
            for (const Phone& p : kPhones) {
                phone = v == p.name ? &p : phone;
            }
            if (phone == nullptr) {
                return Fail("--phone takes qx8475 or sm8350");
            }
            options.run.socPath = std::string(GS_SOURCE_DIR) + phone->soc;
            options.run.configDir = std::string(GS_SOURCE_DIR) + phone->config;
            builtTable = phone->builtTable;
        } else if (a == "--soc" && value(v)) {
            options.run.socPath = v;
        } else if (a == "--config" && value(v)) {
            options.run.configDir = v;
        } else {
            return Fail("bad option " + a);
        }
    }

    if (!scenariosGiven && !fileGames.empty()) {
        scenarios = fileGames;
    } else if (scenariosGiven) {
        for (const std::string& name : fileGames) {
            if (std::find(scenarios.begin(), scenarios.end(), name) == scenarios.end()) {
                scenarios.push_back(name);
            }
        }
    }
    for (const std::string& s : scenarios) {
        if (!sim::IsScenario(s)) {
            return Fail("unknown scenario " + s);
        }
    }
    if (set != "all") {
        const bool heldOut = set == "held-out";
        scenarios.erase(std::remove_if(scenarios.begin(), scenarios.end(),
                                       [&](const std::string& s) { return sim::IsHeldOut(s) != heldOut; }),
                        scenarios.end());
        if (scenarios.empty()) {
            return Fail("no scenario of the set " + set + " to play");
        }
    }
    std::error_code ec;
    if (!policyTableGiven) {
        // The configuration set's own table goes with its tree; without one the
        // phone gets the table this build made, when there is one.
        const std::string own = options.run.configDir + "/odm/etc/xml/freq_info.bin";
        if (!builtTable.empty() && !std::filesystem::is_regular_file(own, ec) &&
            std::filesystem::is_regular_file(builtTable, ec)) {
            options.run.policyTable = builtTable;
        }
    } else if (!std::filesystem::is_regular_file(options.run.policyTable, ec)) {
        return Fail("no policy table " + options.run.policyTable);
    }

    sim::SocModel soc;
    std::string error;
    if (!sim::SocModel::Load(options.run.socPath, soc, error)) {
        fprintf(stderr, "phone_sim: %s\n", error.c_str());
        return 2;
    }
    if (!keep.empty()) {
        std::filesystem::create_directories(keep, ec);
        options.run.workDir = std::filesystem::absolute(keep, ec).string();
    } else {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/phone_sim_XXXXXX";
        std::vector<char> dir(tmpl.begin(), tmpl.end());
        dir.push_back('\0');
        if (mkdtemp(dir.data()) == nullptr) {
            fprintf(stderr, "phone_sim: cannot make a scratch directory: %s\n", strerror(errno));
            return 2;
        }
        options.run.workDir = dir.data();
    }
    if (!options.plotDir.empty()) {
        std::filesystem::create_directories(options.plotDir, ec);
        options.plotDir = std::filesystem::absolute(options.plotDir, ec).string();
    }

    if (seeds.empty()) {
        seeds = {options.run.seed};
    }
    options.run.seed = seeds.front();
    options.seedInNames = seeds.size() > 1;
    std::vector<sim::SuiteJob> jobs;
    for (uint64_t seed : seeds) {
        for (const std::string& s : scenarios) {
            for (int fps : rates) {
                jobs.push_back({s, fps, seed});
            }
        }
    }
    const bool library = !options.run.variants.empty();
    std::string seedText;
    for (uint64_t seed : seeds) {
        seedText += (seedText.empty() ? "" : ",") + std::to_string(seed);
    }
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
    printf("prof = the profiled frames, from frame %d (the library trains before); capture = (schedutil - row) /\n"
           "(schedutil - oracle) over them\n\n",
           sim::kTrainingFrames + 1);
    std::vector<std::string> messages;
    std::vector<sim::ScenarioResult> results = sim::RunSuite(soc, options, jobs, messages);

    bool allNeutral = true;
    bool anyError = false;
    for (const sim::ScenarioResult& r : results) {
        if (!summaryOnly) {
            fputs(sim::FormatRun(r, soc).c_str(), stdout);
            fputs("\n", stdout);
        }
        for (const std::string& e : r.errors) {
            if (summaryOnly) {
                printf("%s @ %d fps, seed %llu: error: %s\n", r.scenario.c_str(), r.fps,
                       static_cast<unsigned long long>(r.seed), e.c_str());
            }
        }
        allNeutral = allNeutral && (!library || r.Neutral());
        anyError = anyError || !r.errors.empty();
    }
    if (results.size() > 1 || summaryOnly) {
        fputs(sim::FormatSummary(results).c_str(), stdout);
    }
    std::set<std::string> seen;
    for (const std::string& m : messages) {
        if (seen.insert(m).second) {
            printf("%s\n", m.c_str());
        }
    }
    if (keep.empty()) {
        std::filesystem::remove_all(options.run.workDir, ec);
    } else {
        printf("run files kept under %s\n", options.run.workDir.c_str());
    }
    if (anyError) {
        return 1;
    }
    return allNeutral ? 0 : 3;
}
