// The ten inputs the RL agent would see on the virtual phone, rebuilt from
// what the phone publishes after each frame, the way the scheduler core turns
// those figures into its utilisation vector:
// - thread utilisation (kernel unit, 1024 = the biggest CPU busy at its top
//   frequency) = (run + yield time) x capacity x f / f_max / frame interval,
//   and per CPU the same with its busy time;
// - the core feeds frame length x utilisation into a predictor that keeps the
//   last four values and averages them without the one outlier at each end
//   (more than 1.5 x or less than 0.5 x the mean), divides by the default
//   domain's capacity and then by the period in whole milliseconds;
// - [0] the tracked (render) thread, [1] the heaviest other thread, [2] the sum
//   over all threads, [3]/[4] summed and [5]/[6] highest CPU utilisation of the
//   default and of the last domain;
// - the frame-rate gap comes from the average of the last twenty frame
//   lengths, each clamped to 0.5 - 1.5 periods.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "model/frame.h"
#include "model/soc_model.h"

namespace trainer {

constexpr int kInputCount = 10;
using Inputs = std::array<int, kInputCount>;

class LibraryInputs {
public:
    // renderIndex and the other indices are into the game's threads.
    LibraryInputs(const sim::SocModel& soc, int defaultDomain, int targetFps, size_t renderIndex);

    // What the phone published after a frame that ran at op and took outcome.
    void Observe(const sim::FrameWork& work, const sim::OperatingPoint& op, const sim::FrameOutcome& out);
    // The inputs of the agent for the next frame.
    Inputs Current() const;
    int Frames() const { return mFrames; }

private:
    static constexpr int kHistory = 4;
    static constexpr int kUtilCount = 7;
    static constexpr size_t kFpsWindow = 20;

    struct Predictor {
        std::array<double, kHistory> history{};
        double Load(double capacity) const;
        void Push(double v);
    };

    const sim::SocModel& mSoc;
    int mDefaultDomain;
    int mTargetFps;
    size_t mRenderIndex;
    double mCapacity;
    std::array<Predictor, kUtilCount> mPredictors;
    std::deque<int> mFrameLens;
    int mLastFrameLen = 0;
    int mFrames = 0;
};

}  // namespace trainer
