/*
 * Builds one JSON document from all scenario results. ReportJson calls Run for each result, which
 * calls Row and Play for its parts, and then adds what Summaries makes of the whole list. Energies
 * change from microjoules to joules on the way. A figure that does not exist travels as NaN or a
 * negative share and ends as null, so scripts find the key in either case.
 */
#include "report/report_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "games/game_scenario.h"
#include "report/report.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// JSON has no notation for NaN or infinity, so both become null.
json Number(double v)
{
    return std::isfinite(v) ? json(v) : json(nullptr);
}

json Energy(const EnergyUj& e, const SocModel& soc)
{
    // Starts as an object, so that a SoC without domains gives {} and not null.
    json domains = json::object();
    for (size_t d = 0; d < soc.domains.size(); ++d) {
        // Every domain of the SoC gets its key, with 0 where the energy list is shorter.
        domains[soc.domains[d].name] = d < e.domains.size() ? e.domains[d] / 1e6 : 0.0;
    }
    // A braced list of pairs that each begin with a string becomes a JSON object; a pair without
    // such a key would turn it into an array.
    return {{"total_j", e.Total() / 1e6}, {"domains_j", domains}, {"gpu_j", e.gpu / 1e6}, {"ddr_j", e.ddr / 1e6}};
}

// Looks up the reference rows in the same result, so the comparisons are within one scenario, rate
// and seed.
json Row(const ScenarioResult& r, const RunRow& row, const SocModel& soc)
{
    const RunRow* oracle = r.Row("oracle");
    const RunRow* schedutil = r.Row("schedutil");
    double vsOracle = std::nan("");
    if (oracle != nullptr && oracle->energy.Total() > 0) {
        vsOracle = 100.0 * (row.energy.Total() / oracle->energy.Total() - 1.0);
    }
    // Stays null when the run ended before the first profiled frame; a block of zeros would look
    // like a measurement.
    json profiled = nullptr;
    if (row.profiled.frames > 0) {
        double capture = std::nan("");
        if (oracle != nullptr && schedutil != nullptr) {
            capture = CaptureShare(row.profiled.energy.Total(), schedutil->profiled.energy.Total(),
                                   oracle->profiled.energy.Total());
        }
        profiled = {{"frames", row.profiled.frames},
                    {"janky", row.profiled.janky},
                    {"seconds", row.profiled.seconds},
                    {"energy", Energy(row.profiled.energy, soc)},
                    {"capture", Number(capture)}};
    }
    return {{"policy", row.policy},
            {"frames", row.frames},
            {"janky", row.janky},
            {"seconds", row.seconds},
            {"fps", row.Fps()},
            {"loss_fps", r.fps - row.Fps()},
            {"energy", Energy(row.energy, soc)},
            {"vs_oracle_percent", Number(vsOracle)},
            {"profiled", profiled}};
}

json Play(const LibraryPlay& p)
{
    return {{"policy", p.policy},
            {"neutral", p.neutral},
            {"left_changed", p.changes},
            {"failed_proceeds", p.failedProceeds},
            {"rl_share_percent", p.rlShare >= 0 ? json(p.rlShare) : json(nullptr)},
            {"load_share_percent", p.loadShare >= 0 ? json(p.loadShare) : json(nullptr)},
            {"time_out_boosts", p.timeOutBoosts},
            {"boost_steps", p.boostSteps},
            {"gpu_checks", p.gpuChecks},
            {"time_out_pause", p.timeOutPause}};
}

json Run(const ScenarioResult& r, const SocModel& soc)
{
    // An explicit array, so that a result without rows gives [] and not null.
    json rows = json::array();
    for (const RunRow& row : r.rows) {
        rows.push_back(Row(r, row, soc));
    }
    json plays = json::array();
    for (const LibraryPlay& p : r.plays) {
        plays.push_back(Play(p));
    }
    return {{"scenario", r.scenario},
            {"set", SetName(r.HeldOut())},
            {"fps", r.fps},
            {"frames", r.frames},
            {"seed", r.seed},
            {"infeasible_frames", r.infeasibleFrames},
            {"rows", rows},
            {"plays", plays},
            {"neutral", r.LibraryRan() ? json(r.Neutral()) : json(nullptr)},
            {"notes", r.notes},
            {"errors", r.errors}};
}

// The key of each summary figure, with its unit.
const char* const kFigureKeys[kFigures] = {"mean_loss_fps", "janky_percent", "energy_j", "vs_oracle_percent",
                                           "profiled_energy_j", "profiled_janky_percent", "capture"};

json Summaries(const std::vector<ScenarioResult>& results)
{
    const Summary summary = Summarize(results);
    json sets = json::object();
    for (const SetSummary& set : summary.sets) {
        json policies = json::array();
        for (const PolicySummary& line : set.policies) {
            json p = {{"policy", line.policy}};
            for (size_t f = 0; f < kFigures; ++f) {
                const std::vector<double>& perSeed = line.figures[f];
                // One seed without a finite value makes mean and sd null, while per_seed still
                // shows which seed it was. The sd also needs at least two seeds.
                bool all = true;
                json values = json::array();
                for (double v : perSeed) {
                    values.push_back(Number(v));
                    all = all && std::isfinite(v);
                }
                const MeanSd m = MeanAndSd(perSeed);
                p[kFigureKeys[f]] = {{"mean", all ? Number(m.mean) : json(nullptr)},
                                     {"sd", all && perSeed.size() > 1 ? Number(m.sd) : json(nullptr)},
                                     {"per_seed", values}};
            }
            policies.push_back(p);
        }
        sets[SetName(set.heldOut)] = {{"runs_per_seed", set.runsPerSeed}, {"policies", policies}};
    }
    return {{"seeds", summary.seeds},
            {"sets", sets},
            {"library_plays", summary.checked},
            {"library_plays_neutral", summary.neutral}};
}

}  // namespace

std::string ReportJson(const std::vector<ScenarioResult>& results, const SocModel& soc)
{
    json domains = json::array();
    for (const auto& d : soc.domains) {
        domains.push_back(d.name);
    }
    json runs = json::array();
    for (const ScenarioResult& r : results) {
        runs.push_back(Run(r, soc));
    }
    const json doc = {{"soc", soc.name}, {"domains", domains}, {"runs", runs}, {"summaries", Summaries(results)}};
    // An indent of one blank per level, and a final newline.
    return doc.dump(1) + "\n";
}

}  // namespace sim
