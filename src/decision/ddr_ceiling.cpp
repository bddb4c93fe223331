/*
 * Keeps an index into the frequency table and reports a frequency only when a frame moves that
 * index.
 */
#include "decision/ddr_ceiling.h"

#include <algorithm>

void DdrCeiling::Reset()
{
    mIndex = static_cast<int>(mSteps.size()) - 1;
    mOnTime = 0;
}

int32_t DdrCeiling::OnFrame(bool late, int downFrames, int minIndex)
{
    const int top = static_cast<int>(mSteps.size()) - 1;
    if (top < 0) {
        return 0;
    }
    // With five steps top is 4, so a minIndex of 9 becomes 4 and one of -1 becomes 0.
    const int floor = std::min(std::max(minIndex, 0), top);
    int next = mIndex;
    if (late) {
        mOnTime = 0;
        next = std::min(mIndex + 1, top);
    } else if (++mOnTime >= std::max(downFrames, 1)) {
        mOnTime = 0;
        next = std::max(mIndex - 1, floor);
    }
    // A floor raised above the ceiling lifts it.
    next = std::max(next, floor);
    if (next == mIndex) {
        return 0;
    }
    mIndex = next;
    return mSteps[static_cast<size_t>(mIndex)];
}
