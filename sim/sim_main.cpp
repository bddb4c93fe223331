// phone_sim: plays synthetic games on the virtual phone with zuvodizuvido.so
// and with the baseline policies on the same frames, and prints the report.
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
#include "report/report.h"
#include "runner/suite.h"

namespace {

const char kUsage[] =
    "usage: phone_sim [options]\n"
    "  --scenario LIST   scenarios to play, comma separated (default: all; --list names them)\n"
    "  --fps LIST        target frame rates, comma separated (default: 60,120)\n"
    "  --frames N        frames per run (default: 20 seconds of play at the target rate)\n"
    "  --seed N          seed of the synthetic games (default: 1)\n"
    "  --realtime        pace frames on the wall clock, so that the frame monitor's\n"
    "                    time-out boosts take part (a run takes as long as it plays)\n"
    "  --csv FILE        write every frame of every policy to FILE\n"
    "  --plot DIR        write a PNG per run into DIR (needs gnuplot)\n"
    "  --jobs N          runs at a time (default: the number of CPUs)\n"
    "  --tunable I=V     send tunable parameter I with value V before the first frame (repeatable)\n"
    "  --no-library      baselines only\n"
    "  --trace           switch the library's trace markers on (kept with --keep)\n"
    "  --keep DIR        keep each run's files (library log, properties) under DIR\n"
    "  --so PATH         the library (default: the one this build made)\n"
    "  --soc FILE        SoC and energy model (default: config/soc/qx8475_energy_model.txt)\n"
    "  --config DIR      configuration set whose odm/ tree the phone carries (default: config)\n"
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
    options.run.socPath = std::string(GS_SOURCE_DIR) + "/config/soc/qx8475_energy_model.txt";
    options.run.configDir = std::string(GS_SOURCE_DIR) + "/config";
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    options.jobs = cpus > 0 ? static_cast<int>(cpus) : 1;
    std::vector<std::string> scenarios;
    for (const auto& s : sim::Scenarios()) {
        scenarios.push_back(s.name);
    }
    std::vector<int> rates = {60, 120};
    std::string keep;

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
                printf("%-10s %s\n", s.name.c_str(), s.summary.c_str());
            }
            return 0;
        } else if (a == "--scenario" && value(v)) {
            scenarios = Split(v);
            for (const std::string& s : scenarios) {
                if (!sim::IsScenario(s)) {
                    return Fail("unknown scenario " + s);
                }
            }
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
            options.run.seed = static_cast<uint64_t>(n);
        } else if (a == "--jobs" && value(v) && ParseInt(v, 1, 256, n)) {
            options.jobs = static_cast<int>(n);
        } else if (a == "--tunable" && value(v)) {
            size_t eq = v.find('=');
            long long idx = 0, val = 0;
            if (eq == std::string::npos || !ParseInt(v.substr(0, eq), 0, 107, idx) ||
                !ParseInt(v.substr(eq + 1), INT32_MIN, INT32_MAX, val)) {
                return Fail("--tunable takes INDEX=VALUE with an index 0 to 107");
            }
            options.run.tunables.push_back({static_cast<int>(idx), static_cast<int>(val)});
        } else if (a == "--realtime") {
            options.run.realtime = true;
        } else if (a == "--no-library") {
            options.run.library = false;
        } else if (a == "--trace") {
            options.run.trace = true;
        } else if (a == "--csv" && value(v)) {
            options.csvPath = v;
        } else if (a == "--plot" && value(v)) {
            options.plotDir = v;
        } else if (a == "--keep" && value(v)) {
            keep = v;
        } else if (a == "--so" && value(v)) {
            options.run.soPath = v;
        } else if (a == "--soc" && value(v)) {
            options.run.socPath = v;
        } else if (a == "--config" && value(v)) {
            options.run.configDir = v;
        } else {
            return Fail("bad option " + a);
        }
    }

    sim::SocModel soc;
    std::string error;
    if (!sim::SocModel::Load(options.run.socPath, soc, error)) {
        fprintf(stderr, "phone_sim: %s\n", error.c_str());
        return 2;
    }
    std::error_code ec;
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

    std::vector<sim::SuiteJob> jobs;
    for (const std::string& s : scenarios) {
        for (int fps : rates) {
            jobs.push_back({s, fps});
        }
    }
    printf("phone_sim: %s, %zu runs, seed %llu, %s\n", soc.name.c_str(), jobs.size(),
           static_cast<unsigned long long>(options.run.seed),
           options.run.library ? options.run.soPath.c_str() : "baselines only");
    printf("energy in joules; loss = target - achieved fps; janky = frames over the period\n\n");
    std::vector<std::string> messages;
    std::vector<sim::ScenarioResult> results = sim::RunSuite(soc, options, jobs, messages);

    bool allNeutral = true;
    bool anyError = false;
    for (const sim::ScenarioResult& r : results) {
        fputs(sim::FormatRun(r, soc).c_str(), stdout);
        fputs("\n", stdout);
        allNeutral = allNeutral && (!options.run.library || (r.libraryRan && r.neutral));
        anyError = anyError || !r.errors.empty();
    }
    if (results.size() > 1) {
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
