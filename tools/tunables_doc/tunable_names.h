// Tunable parameters by name on a tool's command line: "E_IDX_NAME=V" or the
// bare index "I=V", checked against the parameter's range.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

struct TunableSetting {
    int index = -1;
    int64_t value = 0;
};

// The index of a parameter named E_IDX_...; -1 when no parameter has the name.
int TunableIndex(const std::string& name);

// Parses NAME=V or I=V; on failure error says what is wrong with text.
bool ParseTunableSetting(const std::string& text, TunableSetting& setting, std::string& error);

}  // namespace tools
