// The tunables reference (docs/tunables.md): the tunable table as the
// library holds it, with the sources that read each parameter.
#pragma once

#include <map>
#include <string>

#include "tunable_readers.h"

namespace tools {

std::string TunablesMarkdown(const std::map<std::string, TunableUse>& uses);

}  // namespace tools
