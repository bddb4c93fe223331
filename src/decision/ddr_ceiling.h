// A decision option of ours, off unless E_IDX_OWN_DDR_CEILING_ENABLE is set:
// the memory's frequency ceiling follows the frames. Memory governors vote
// for the bandwidth and the stalls they see, which keeps the DDR high on
// frames that would meet their deadline at a lower step; the ceiling walks
// down one step after a run of frames on time and goes up at once when a
// frame is late, so the game itself says how low the memory may run.
#pragma once

#include <cstdint>
#include <vector>

class DdrCeiling {
public:
    // steps: the DDR frequency table, lowest first.
    explicit DdrCeiling(std::vector<int32_t> steps) : mSteps(std::move(steps)) { Reset(); }

    // Back to no ceiling (the top step); the next change is a step down.
    void Reset();

    // One profiled frame: late when it took longer than the period. Returns
    // the new ceiling's frequency when it changes, else 0.
    int32_t OnFrame(bool late, int downFrames, int minIndex);

    int Index() const { return mIndex; }

private:
    std::vector<int32_t> mSteps;
    int mIndex = 0;
    int mOnTime = 0;
};
