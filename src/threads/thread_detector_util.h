// Arithmetic of the detector's statistics: the kernel reports 64-bit
// utilisations and the sums are 32-bit, so only the low 32 bits are added and
// a sum wraps as the kernel's counters do instead of overflowing.
#pragma once

#include <cstdint>

namespace detector_util {

inline int32_t Low32(uint64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

inline void AddInt32(int32_t& sum, int32_t value)
{
    sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(value));
}

inline void AddLow32(int32_t& sum, uint64_t value)
{
    AddInt32(sum, Low32(value));
}

inline int32_t SubInt32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// value is below a threshold that may be zero or negative.
inline bool UtilBelow(uint64_t value, int threshold)
{
    return threshold > 0 && value < static_cast<uint64_t>(threshold);
}

}  // namespace detector_util
