// A game described as data: its threads and their work per frame, the phases,
// bursts and swells its load follows, and what happens to the phone while it
// plays. sim/games/scenarios/README.md describes the text form; the built-in
// games are written in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "governors/policy.h"
#include "model/frame.h"

namespace sim {

// The parts of a frame's work that a phase or a burst scales.
enum class WorkPart { Logic, Render, Workers, Background, Gpu };
constexpr size_t kWorkParts = 5;

// Per-part factors, in the order of WorkPart.
struct PartLevels {
    double v[kWorkParts] = {1, 1, 1, 1, 1};
};

// A point of the run: frame floor(frames x num / den), num < den.
struct RunPosition {
    long long num = 0;
    long long den = 1;

    int Frame(int frames) const { return static_cast<int>(frames * num / den); }
    bool Before(const RunPosition& o) const { return num * o.den < o.num * den; }
};

// A number or a range drawn uniformly from the game's generator.
struct Draw {
    double lo = 0;
    double hi = 0;
    bool random = false;
};

struct ThreadSpec {
    std::string name;
    ThreadRole role = ThreadRole::Background;
    double instructions = 0;
    double cacheMisses = 0;
    double branchMisses = 0;
    uint32_t wakeups = 0;        // per frame; 0: what its role usually does
    double yieldShare = 0;       // frames in which it spins on sched_yield
    double yieldMinUs = 0;
    double yieldMaxUs = 0;
};

struct PhaseSpec {
    RunPosition at;
    PartLevels levels;
    int rampFrames = 0;          // frames over which it moves from the previous phase's levels
};

// A stretch of heavier frames: started by chance on any frame, or on a
// schedule (first, then every start or a pause after each end); a touch
// burst is also reported to the library.
struct BurstSpec {
    bool touch = false;
    double chance = 0;           // per frame, when not scheduled
    bool scheduled = false;
    bool hasFirst = false;
    Draw first;                  // seconds before the first one; without it, the game's opening draw
    bool fromStart = false;      // true: `every` (start to start); false: `pause` (end to start)
    Draw gap;                    // seconds
    Draw seconds;                // its length, unless frames > 0
    int frames = 0;
    Draw scale = {1, 1, false};
    bool on[kWorkParts] = {false, false, false, false, false};
    double factor[kWorkParts] = {1, 1, 1, 1, 1};
};

// A slow swell of the whole load: base + amplitude x sin(2 pi t / period +
// a phase drawn at the start) + a bounded random walk.
struct SwellSpec {
    double base = 1;
    double amplitude = 0;
    double periodS = 1;
    double walk = 0;             // standard deviation of a frame's step; 0: no walk
    double bound = 0;
    bool on[kWorkParts] = {false, false, false, false, false};
};

struct EffectSpec {
    enum class Kind { Burst, Swell };
    Kind kind = Kind::Burst;
    BurstSpec burst;
    SwellSpec swell;
};

struct EventSpec {
    PhoneEvent::Kind kind = PhoneEvent::Kind::CpuOffline;
    RunPosition at;
    int value = 0;               // the CPU of a hot-plug event
    std::string path;            // the file of a vanish or restore
};

struct GameDescription {
    std::string name;
    std::string summary;
    std::string origin;          // the file it came from, for messages
    bool heldOut = false;
    bool fault = false;
    std::vector<ThreadSpec> threads;
    double gpuCycles = 0;
    double gpuBytes = 0;
    double noise = 0.05;         // standard deviation of each part's factor per frame
    int highRateAbove = 90;      // above this target rate a frame carries
    double highRateScale = 0.75; // this share of the work
    std::vector<PhaseSpec> phases;
    std::vector<EffectSpec> effects;   // in the order they draw from the generator
    std::vector<EventSpec> events;
    bool vendorLibraries = true;
};

// Parses the text form; false with "origin:line: message" on the first fault.
bool ParseGameDescription(const std::string& text, const std::string& origin, GameDescription& out, std::string& error);
bool LoadGameDescription(const std::string& path, GameDescription& out, std::string& error);

}  // namespace sim
