// One frequency combination of the runtime or power model, and the rows of
// one CPU domain. Filled from the formula files at load, read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct Calculator {
    static constexpr int COEF_NUM = 16;

    int32_t cpuFreqIdx = 0;             // index into the domain's CpuDomainDescript::freqs
    int32_t ddrFreqIdx = 0;             // index into DdrInfo::ddrFreq
    std::array<double, COEF_NUM> coef{};  // model coefficients, in file order
};

struct CalculatorGroup {
    int32_t numOfCalcs = 0;            // row count as read from the file
    std::vector<Calculator> calcs;     // resized to numOfCalcs
};
