// Read-only access to the exported per-game text maps. The maps themselves are
// declared in the public header; the loading process fills them.
#pragma once

#include <map>
#include <string>

#include "game_sched_interface.h"

class TextMaps {
public:
    using Map = std::map<int, std::string>;

    // The text stored under key, or the empty text when the key is absent. A copy,
    // so that the caller never holds a reference into a map the host may change.
    static std::string Lookup(const Map& map, int key);
};
