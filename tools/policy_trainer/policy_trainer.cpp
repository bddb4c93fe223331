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
#include <sstream>
#include <string>
#include <vector>

#include "decision/freq_info_table.h"
#include "decision/freq_info_text.h"
#include "games/game_scenario.h"
#include "model/soc_model.h"
#include "policy_trainer_core.h"
#include "write_file.h"

namespace {

using tools::WriteFile;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int Usage()
{
    std::fprintf(stderr,
                 "usage: policy_trainer [options] --out <freq_info.bin> [--text <table.txt>]\n"
                 "  --soc FILE            SoC description (default config/soc/qx8475_energy_model.txt)\n"
                 "  --scenarios a,b       training games (default: the training set but the faults)\n"
                 "  --scenario-file F     also train on the game file F describes (repeatable;\n"
                 "                        without --scenarios only the files' games)\n"
                 "  --fps 60,120          one block per rate; the first is also the default block\n"
                 "  --frames N            frames per game (default: 20 s at the rate)\n"
                 "  --seed N              seed of the training games (default 7)\n"
                 "  --passes N            closed-loop passes after the governor's (default 3)\n"
                 "  --quantile Q          share of a cell's frames that must make the deadline (default 0.95)\n"
                 "  --deadline-share S    share of the period the CPU work may take (default 0.95)\n"
                 "  --min-samples N       frames a cell needs to count (default 3)\n"
                 "  --gap-steps a,b,...   indices added per tile of the frame-rate gap (default 0,0,1,2,3,5,8,10)\n"
                 "  --default-domain D    the library's default CPU domain (default 1)\n"
                 "  --game ID             game id of the keyed blocks besides 0 (default 1)\n"
                 "  --samples FILE        CSV of the last pass's frames: rate, the ten inputs, the lowest index per domain\n");
    return kUsage;
}

bool ToLong(const char* s, long lo, long hi, long& out)
{
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

bool ToDouble(const char* s, double lo, double hi, double& out)
{
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (errno != 0 || end == s || *end != '\0' || !(v >= lo && v <= hi)) {
        return false;
    }
    out = v;
    return true;
}

std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string p; std::getline(in, p, ',');) {
        if (!p.empty()) {
            parts.push_back(p);
        }
    }
    return parts;
}

}  // namespace

int main(int argc, char** argv)
{
    trainer::TrainOptions options;
    options.fps = {60, 120};
    for (const sim::ScenarioInfo& s : sim::Scenarios()) {
        if (!s.fault && !s.heldOut) {
            options.scenarios.push_back(s.name);
        }
    }
    std::string socPath = std::string(GS_SOURCE_DIR) + "/config/soc/qx8475_energy_model.txt";
    std::string outPath;
    std::string textPath;
    std::string samplesPath;
    bool scenariosGiven = false;
    std::vector<std::string> fileGames;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* v = argv[++i];
        long n = 0;
        if (a == "--soc") {
            socPath = v;
        } else if (a == "--out") {
            outPath = v;
        } else if (a == "--samples") {
            samplesPath = v;
        } else if (a == "--text") {
            textPath = v;
        } else if (a == "--scenarios") {
            options.scenarios = Split(v);
            scenariosGiven = true;
        } else if (a == "--scenario-file") {
            sim::GameSpec game;
            std::string error;
            if (!sim::LoadGameSpec(v, game, error)) {
                std::fprintf(stderr, "policy_trainer: %s\n", error.c_str());
                return kUsage;
            }
            sim::AddGame(game);
            fileGames.push_back(game.name);
        } else if (a == "--fps") {
            options.fps.clear();
            for (const std::string& s : Split(v)) {
                if (!ToLong(s.c_str(), 1, 144, n)) {
                    return Usage();
                }
                options.fps.push_back(static_cast<int>(n));
            }
        } else if (a == "--gap-steps") {
            options.gapSteps.clear();
            for (const std::string& x : Split(v)) {
                if (!ToLong(x.c_str(), 0, 255, n) || options.gapSteps.size() >= 64) {
                    return Usage();
                }
                options.gapSteps.push_back(static_cast<int>(n));
            }
        } else if (a == "--frames" && ToLong(v, 10, 1000000, n)) {
            options.frames = static_cast<int>(n);
        } else if (a == "--seed" && ToLong(v, 0, 0x7fffffffL, n)) {
            options.seed = static_cast<uint64_t>(n);
        } else if (a == "--passes" && ToLong(v, 0, 20, n)) {
            options.passes = static_cast<int>(n);
        } else if (a == "--min-samples" && ToLong(v, 1, 100000, n)) {
            options.fit.minSamples = static_cast<int>(n);
        } else if (a == "--default-domain" && ToLong(v, 0, 15, n)) {
            options.defaultDomain = static_cast<int>(n);
        } else if (a == "--game" && ToLong(v, 0, 0x7fffffffL, n)) {
            options.gameId = static_cast<int>(n);
        } else if (a == "--quantile" && ToDouble(v, 0.0, 1.0, options.fit.quantile)) {
        } else if (a == "--deadline-share" && ToDouble(v, 0.1, 2.0, options.deadlineShare)) {
        } else {
            return Usage();
        }
    }
    if (!scenariosGiven && !fileGames.empty()) {
        options.scenarios.clear();
    }
    for (const std::string& name : fileGames) {
        if (std::find(options.scenarios.begin(), options.scenarios.end(), name) == options.scenarios.end()) {
            options.scenarios.push_back(name);
        }
    }
    for (const std::string& s : options.scenarios) {
        if (!sim::IsScenario(s)) {
            std::fprintf(stderr, "policy_trainer: unknown scenario %s\n", s.c_str());
            return kUsage;
        }
    }
    if (outPath.empty() || options.fps.empty() || options.scenarios.empty()) {
        return Usage();
    }
    sim::SocModel soc;
    std::string error;
    if (!sim::SocModel::Load(socPath, soc, error)) {
        std::fprintf(stderr, "policy_trainer: %s: %s\n", socPath.c_str(), error.c_str());
        return kUsage;
    }
    if (options.defaultDomain >= static_cast<int>(soc.domains.size())) {
        std::fprintf(stderr, "policy_trainer: the SoC has no domain %d\n", options.defaultDomain);
        return kUsage;
    }
    trainer::PolicyTrainer t(soc, options);
    FreqInfoTable table;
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
        for (size_t d = 0; d < soc.domains.size(); ++d) {
            csv << ",need" << d;
        }
        csv << "\n";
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
    for (const std::string& note : t.Notes()) {
        std::printf("%s\n", note.c_str());
    }
    std::printf("wrote %s (%zu bytes)\n", outPath.c_str(), bytes.size());
    return kOk;
}
