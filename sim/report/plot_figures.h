// The gnuplot figures of a suite, as data and scripts: per run, one figure
// that sets every policy beside the others on shared time axes (a row per
// policy; a column per quantity, each with one scale for all rows: the fps
// loss against the target with the janky frames marked, each CPU domain's
// frequency, the GPU's and the memory's, the oracle's drawn beside each
// policy's); for the suite, energy against janky frames per policy with the
// policies that nothing beats on both joined (the frontier).
#pragma once

#include <string>
#include <vector>

#include "model/soc_model.h"
#include "runner/scenario_runner.h"

namespace sim {

struct GnuplotFigure {
    std::string data;     // gnuplot data blocks
    std::string script;   // reads dataPath, writes pngPath
};

GnuplotFigure RunFigure(const ScenarioResult& r, const SocModel& soc, const std::string& dataPath,
                 const std::string& pngPath);

struct FrontierPoint {
    std::string policy;
    double jankyPercent = 0;
    double energyJ = 0;
    bool floor = false;        // the oracle: shown, but it takes no part in the frontier
    bool onFrontier = false;   // no other policy has both fewer janky frames and less energy
};
// Marks the points that no other point beats on both (at most equal on one,
// better on the other); ties keep both. Floor points neither beat nor join.
void MarkFrontier(std::vector<FrontierPoint>& points);

// Per set (training, held-out) the whole runs' janky frames and energy of
// each policy, summed over the set's runs (and seeds).
std::vector<std::pair<std::string, std::vector<FrontierPoint>>> SuitePoints(const std::vector<ScenarioResult>& results);

// Empty data and script when no run was played.
GnuplotFigure SummaryFigure(const std::vector<ScenarioResult>& results, const std::string& dataPath,
                     const std::string& pngPath);

}  // namespace sim
