// Arithmetic on figures that come from the kernel: 64-bit counters and
// utilisations may hold any value, so sums, differences and products are
// held at the ends of the signed range instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace platform {

inline int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return r;
}

inline int64_t SaturatingSub(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return r;
}

inline int64_t SaturatingMul(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return r;
}

// An unsigned kernel counter as a signed figure: values above the signed range stay at its top.
inline int64_t SaturatingFromUnsigned(uint64_t v)
{
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(v);
}

// A 64-bit figure held within int.
inline int SaturatingToInt(int64_t v)
{
    return v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                               : (v < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                                                       : static_cast<int>(v));
}

}  // namespace platform
