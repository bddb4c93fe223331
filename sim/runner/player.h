// Plays a game's frames with one policy on the frame model and keeps the
// totals and, when asked, every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "games/game_scenario.h"
#include "governors/policy.h"
#include "model/frame_model.h"

namespace sim {

// Where one game thread ran in a frame: its CPU domain (-1: it did not run)
// and when, from the frame's start, it was done.
struct ThreadPlace {
    int domain = -1;
    double endUs = 0;
};

struct FrameRecord {
    double presentUs = 0;
    double durationUs = 0;
    double intervalUs = 0;
    bool janky = false;
    std::vector<int64_t> cpuKhz;   // per domain
    int64_t gpuKhz = 0;
    int64_t ddrKhz = 0;
    int renderDomain = -1;
    int logicDomain = -1;
    double energyUj = 0;
    std::vector<ThreadPlace> threads;   // per game thread, in the game's order
};

// The library trains on the first frames of a game and decides from the next
// one on; frames from there are its profiled frames.
constexpr int kTrainingFrames = 300;

// Totals over a stretch of frames.
struct FrameSpan {
    int frames = 0;
    int janky = 0;
    double seconds = 0;
    EnergyUj energy;

    double Fps() const { return seconds > 0 ? frames / seconds : 0.0; }
};

struct PolicyRun {
    std::string policy;
    int frames = 0;
    int janky = 0;
    double seconds = 0;          // virtual time from the first frame's start to the last present
    EnergyUj energy;
    FrameSpan profiled;          // the frames from kTrainingFrames on
    std::vector<FrameRecord> records;

    double Fps() const { return seconds > 0 ? frames / seconds : 0.0; }
};

PolicyRun Play(const GameRun& run, const FrameModel& model, Policy& policy, bool keepRecords);

}  // namespace sim
