// A decision option of ours, off unless E_IDX_OWN_STEP_MODEL_ENABLE is set:
// the memory's step (and, when asked, the CPU step of the tracked domain)
// chosen from the formula files. Each runtime row predicts the tracked
// thread's CPU time at one pair of a CPU step and a DDR step from the last
// frame's PMU features; the power row of the same pair prices it (the CPU's
// power over that time and the memory's over the period); the cheapest pair
// that fits the budget wins. The memory governors vote for the traffic and
// the stalls they see and know nothing of what a step costs.
#pragma once

#include <cstddef>

#include "config/calculator.h"

class StepModel {
public:
    struct Choice {
        int row = -1;          // index into the domain's runtime rows; -1: no choice
        int cpuFreqIdx = -1;   // the row's CPU step
        int ddrFreqIdx = -1;   // the row's DDR step
        double runtimeMs = 0;  // predicted CPU time of the tracked thread
        double energyUj = 0;   // its price
        bool fits = false;     // false: nothing fits, the top pair is taken
    };

    // features: x_i = count of PMU event i / its normalisation, n of them;
    // cpuSteps and ddrSteps bound the rows' indices (rows beyond them are
    // skipped, as is a row whose power row does not name the same pair).
    // Without instructions (x_0 not above 0) there is nothing to predict
    // from and no choice. Bounded work: one pass over the rows, no allocation.
    static Choice Choose(const CalculatorGroup& runtime, const CalculatorGroup& power, const double* features,
                         size_t n, int cpuSteps, int ddrSteps, double budgetMs, double periodMs);

    // The runtime row's prediction, ms: c_0 x_0 + ... + c_(n-1) x_(n-1) + c_n.
    static double RuntimeMs(const Calculator& row, const double* features, size_t n);
    // The power row's price of a frame, uJ: (c_0 + c_1) x runtime + c_2 x period
    // (one busy CPU and its domain's static power while it runs, the memory
    // over the whole period; mW x ms).
    static double EnergyUj(const Calculator& row, double runtimeMs, double periodMs);

    // Coefficients from 8 on divide the raw counts, so at most 7 events take part.
    static constexpr size_t MAX_EVENTS = 7;
};
