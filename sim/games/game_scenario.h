// Synthetic games: a logic thread, a render thread, job workers and an audio
// thread, with per-frame work that follows a scenario, a GPU share, and the
// events the phone sees while the game runs. Everything is drawn from one
// seed, so a run is the same on every machine. Each game is a description
// (game_description.h); the built-in ones are the files of sim/games/scenarios.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "games/game_description.h"
#include "governors/policy.h"
#include "model/frame.h"

namespace sim {

struct ScenarioInfo {
    std::string name;
    std::string summary;
    bool fault;
    // Held-out games are played and reported apart and are never used to
    // train the policy table, so that they show how a table generalises.
    bool heldOut = false;
};

// Every scenario: the built-in training set (plain games, then faults), the
// built-in held-out set, then the games added from files.
const std::vector<ScenarioInfo>& Scenarios();
bool IsScenario(const std::string& name);
// The description of a known game, or nullptr.
const GameDescription* FindGame(const std::string& name);
// Makes a game from a file known by its name; one of the same name, built in
// or not, is replaced. Not thread-safe: add games before any run starts.
void AddGame(const GameDescription& game);
void RemoveGame(const std::string& name);
bool IsHeldOut(const std::string& name);
// "training" or "held-out".
const char* SetName(bool heldOut);

struct GameRun {
    std::string scenario;
    int targetFps = 60;
    int frames = 0;
    uint64_t seed = 1;
    int pid = 0;
    std::vector<GameThread> threads;               // as the game starts
    std::vector<FrameWork> work;                   // one per frame
    std::vector<std::vector<PhoneEvent>> events;   // before each frame
    bool vendorLibraries = true;                   // false: the vendor services are not installed
    int yieldThread = -1;                          // index of the thread that yields often, or -1
    int chattyThread = -1;                         // index of the light thread that wakes often, or -1

    double PeriodUs() const { return 1e6 / targetFps; }
    size_t ThreadIndex(ThreadRole role) const;     // the first thread of that role
};

// Thread and process ids that no thread of this machine has.
constexpr int kGamePid = 2100000000;

// Builds the run; false (with a message) for an unknown scenario or bad numbers.
bool MakeGameRun(const std::string& scenario, int targetFps, int frames, uint64_t seed, GameRun& out,
                 std::string& error);
bool MakeGameRun(const GameDescription& game, int targetFps, int frames, uint64_t seed, GameRun& out, std::string& error);

}  // namespace sim
