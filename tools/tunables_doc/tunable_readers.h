// Which library sources read each tunable parameter, found in the code
// itself: a parameter named inside a getter's parentheses (GetParameter,
// GetIntParameter, GetBoolParameter) is read by that file; a name in a
// comment, a string or a setter is not a read.
#pragma once

#include <map>
#include <set>
#include <string>

namespace tools {

struct TunableUse {
    std::set<std::string> readers;     // files, relative to the source root, without extension
    std::string platformDefault;       // what SetDefaultParameter replaces the default with, if anything
};

// Keyed by E_IDX_ name. The tunable store itself (config/tunable.*) is
// skipped. False, with error set, when root cannot be walked.
bool FindTunableUses(const std::string& root, std::map<std::string, TunableUse>& uses, std::string& error);

// Blanks comments and the insides of string and character literals,
// keeping line ends, so that only code is searched.
std::string CodeOnly(const std::string& source);

}  // namespace tools
