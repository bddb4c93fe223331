// Failure lines that can repeat on every frame (a device file that is gone):
// each line is written the first time, then once in every kEvery repeats with
// the count so far, until a success clears the counts. Holds no lock: it is
// used where the state it guards is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/sched_log.h"

namespace platform {

template <size_t Lines>
class RepeatedFailures {
public:
    static constexpr uint32_t kEvery = 100;

    // Counts one more of line; returns the count when this one is to be
    // written, else 0.
    uint32_t Next(size_t line)
    {
        const uint32_t n = ++mCounts[line];
        mAny = true;
        return n == 1 || n % kEvery == 0 ? n : 0;
    }

    void Clear()
    {
        if (mAny) {
            mCounts.fill(0);
            mAny = false;
        }
    }

private:
    std::array<uint32_t, Lines> mCounts{};
    bool mAny = false;
};

}  // namespace platform

// Writes a repeated failure's line when count (from Next) is not 0: the first
// as it is, later ones followed by how many there have been in a row.
#define GS_LOG_REPEATED(count, module, prio, fmt, ...)                                          \
    do {                                                                                        \
        const uint32_t gsRepeats = (count);                                                     \
        if (gsRepeats != 0 && SchedLog::IsOn((module), (prio))) {                               \
            if (gsRepeats == 1) {                                                               \
                SchedLog::Write((prio), kLogTag, fmt, __VA_ARGS__);                             \
            } else {                                                                            \
                SchedLog::Write((prio), kLogTag, fmt " (%u in a row)", __VA_ARGS__, gsRepeats); \
            }                                                                                   \
        }                                                                                       \
    } while (0)
