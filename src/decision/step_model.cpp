/*
 * Picks the cheapest pair of CPU and DDR steps whose predicted runtime fits a budget. Choose walks
 * the runtime and power rows side by side, predicts with RuntimeMs and prices with EnergyUj. It
 * holds no state, so the result depends on the arguments alone.
 */
#include "decision/step_model.h"

#include <algorithm>
#include <cmath>

double StepModel::RuntimeMs(const Calculator& row, const double* features, size_t n)
{
    // The constant follows the n feature coefficients, so seven features put it at coef[7], just
    // below the divisors.
    double ms = row.coef[n];
    for (size_t i = 0; i < n; ++i) {
        ms += row.coef[i] * features[i];
    }
    return ms;
}

double StepModel::EnergyUj(const Calculator& row, double runtimeMs, double periodMs)
{
    return (row.coef[0] + row.coef[1]) * runtimeMs + row.coef[2] * periodMs;
}

StepModel::Choice StepModel::Choose(const CalculatorGroup& runtime, const CalculatorGroup& power,
                                    const double* features, size_t n, int cpuSteps, int ddrSteps, double budgetMs,
                                    double periodMs)
{
    Choice best;
    // The negated comparison also turns away a NaN feature.
    if (features == nullptr || n == 0 || n > MAX_EVENTS || !(features[0] > 0)) {
        return best;
    }
    Choice top;
    const size_t rows = std::min(runtime.calcs.size(), power.calcs.size());
    for (size_t k = 0; k < rows; ++k) {
        const Calculator& rt = runtime.calcs[k];
        const Calculator& pw = power.calcs[k];
        if (rt.cpuFreqIdx < 0 || rt.cpuFreqIdx >= cpuSteps || rt.ddrFreqIdx < 0 || rt.ddrFreqIdx >= ddrSteps ||
            pw.cpuFreqIdx != rt.cpuFreqIdx || pw.ddrFreqIdx != rt.ddrFreqIdx) {
            continue;
        }
        const double ms = RuntimeMs(rt, features, n);
        if (!std::isfinite(ms)) {
            continue;
        }
        const int r = static_cast<int>(k);
        // The highest pair is recorded before the budget test, so it remains as the fallback when
        // no row fits.
        if (top.row < 0 || rt.cpuFreqIdx > top.cpuFreqIdx ||
            (rt.cpuFreqIdx == top.cpuFreqIdx && rt.ddrFreqIdx > top.ddrFreqIdx)) {
            top = {r, rt.cpuFreqIdx, rt.ddrFreqIdx, ms, EnergyUj(pw, ms, periodMs), false};
        }
        if (!(ms <= budgetMs)) {
            continue;
        }
        const double uj = EnergyUj(pw, ms, periodMs);
        // The strict comparison lets the earlier row win a tie.
        if (std::isfinite(uj) && (best.row < 0 || uj < best.energyUj)) {
            best = {r, rt.cpuFreqIdx, rt.ddrFreqIdx, ms, uj, true};
        }
    }
    return best.row >= 0 ? best : top;
}
