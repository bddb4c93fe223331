// The built-in games' files, compiled in from sim/games/scenarios (the
// build writes builtin_games.cpp), in the order the default suite plays them.
#pragma once

#include <cstddef>

namespace sim {

struct BuiltinGameFile {
    const char* file;   // its name under sim/games/scenarios
    const char* text;
};

extern const BuiltinGameFile kBuiltinGameFiles[];
extern const size_t kBuiltinGameCount;

}  // namespace sim
