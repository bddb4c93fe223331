// A frame window's values, oldest first, as tests compare them.
#pragma once

#include <cstdint>
#include <deque>

#include "core/frame_window.h"

inline std::deque<int64_t> FrameWindowValues(const FrameWindow& window)
{
    std::deque<int64_t> out;
    for (size_t i = 0; i < window.size(); ++i) {
        out.push_back(window[i]);
    }
    return out;
}
