// What every formula read must leave in the groups it was given, whichever
// file it came from.
#pragma once

#include <cstddef>
#include <vector>

#include "config/parse_xml.h"
#include "config/platform.h"
#include "fuzz_support.h"

namespace fuzz {

// The reader only ever fills the groups it was given: never group 0, never
// more rows than a group's count, no count below 0 or above the row limit.
inline void CheckFormulaGroups(const std::vector<CalculatorGroup>& groups, size_t domains)
{
    FUZZ_CHECK(groups.size() == domains);
    for (size_t i = 0; i < groups.size(); ++i) {
        const CalculatorGroup& g = groups[i];
        FUZZ_CHECK(g.numOfCalcs >= 0 && g.numOfCalcs <= ParseXml::MAX_FOMULA_ROWS);
        FUZZ_CHECK(g.calcs.size() == static_cast<size_t>(g.numOfCalcs));
        if (i == 0 || domains < 2) {
            FUZZ_CHECK(g.numOfCalcs == 0);
        }
    }
}

}  // namespace fuzz
