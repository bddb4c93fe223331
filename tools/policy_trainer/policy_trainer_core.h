// Learns a policy table for the RL agent from the virtual phone's model.
//
// Every training game is played on the model in a closed loop: before each
// frame the inputs the agent would see are rebuilt from the previous frames
// (LibraryInputs), the table of the last pass picks one frequency per CPU
// domain (the first pass lets the phone's own governor decide), the phone's
// scheduler places the threads, and the frame runs. For every frame and
// domain the model then gives the lowest frequency index at which the
// threads the domain ran would have finished within the deadline share of
// the period, at the same placement and memory step. CellFitter turns these
// samples into one map per domain; a frame's energy only grows with a
// domain's state, so the lowest index that meets the deadline is the least
// energy for it. A few passes let the table settle on the inputs it causes
// itself (the measured utilisations depend a little on the frequencies).
//
// The library acts on the table in one of two ways, and the trainer plays the
// one the phone will run: directly (every domain at its answer) or, by
// default, as a cap (the one top-app uclamp.max the highest answer makes,
// under which the phone's governor and scheduler still decide). For the cap
// the trainer learns one step of the cap ladder per cell, the lowest under
// which the frame, replayed on a copy of the phone's governor, makes its
// deadline, and writes it as the agents' answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cell_fitter.h"
#include "decision/freq_info_table.h"
#include "model/frame.h"
#include "model/frame_model.h"
#include "games/game_scenario.h"
#include "governors/controls.h"
#include "governors/kernel_governor.h"
#include "model/soc_model.h"

namespace trainer {

// How the library turns the agents' answers into the phone's settings.
enum class Actuation {
    Cap,      // E_IDX_CGROUP_UCLAMP_CTL 1: the top-app ceiling of the highest answer
    Direct,   // E_IDX_CGROUP_UCLAMP_CTL 0: every domain at its answer
};

// What a frame's lowest setting is judged on.
enum class Target {
    Frame,    // the frame's own work: the deadline search of an oracle
    Causal,   // the previous frame's work grown by the margin: the causal oracle's plan
};

// The library's default share of a state's capacity that its cap writes
// (E_IDX_OWN_UCLAMP_CAP_PCT; the configuration set may change it).
constexpr int kDefaultCapPct = 80;

struct TrainOptions {
    std::vector<std::string> scenarios;
    std::vector<int> fps;          // one block per rate; the first also fills the default block
    int frames = 0;                // per game; 0: twenty seconds at the rate
    uint64_t seed = 7;
    int passes = 3;                // closed-loop passes after the governor's
    double deadlineShare = 0.95;   // a domain's threads must finish within this share of the period
    FitOptions fit;
    int defaultDomain = 1;         // the library's default CPU domain
    int gameId = 1;                // blocks are written for game 0 and for this id
    // Indices added per tile of the frame-rate gap, from ahead of the target
    // up: the loop's correction for what the inputs do not show (a placement
    // or a thread cap that makes the loads read low), so that losing frames
    // always raises the frequencies.
    std::vector<int> gapSteps = {0, 0, 1, 2, 3, 5, 8, 10};
    Actuation actuation = Actuation::Cap;
    Target target = Target::Frame;
    double margin = 0.2;           // Target::Causal: share by which the planned work exceeds the last frame's
    int capPct = kDefaultCapPct;   // the configuration's E_IDX_OWN_UCLAMP_CAP_PCT (mUclampCapPct)
};

// The top-app ceiling, in percent, that the library writes in cap mode for
// an answer of state index on domain: capPct % of the utilisation at which
// that state would be the domain's top (80: the share that offsets the 1.25
// headroom of a governor applying it above the ceiling), truncated.
int LibraryCapPct(const sim::SocModel& soc, int domain, int index, int capPct = kDefaultCapPct);
// The phone's utilisation clamp for a cgroup percent.
int CapUtil(int pct);

// One step of the cap: the agents' answers and the ceiling they make.
struct CapLevel {
    std::vector<int> index;   // per domain
    int pct = 0;              // the highest of their LibraryCapPct
};
// Every ceiling the agents can make, rising: each level is one state's
// ceiling, and every agent answers its highest state whose ceiling is not
// above it (so that a fused load-rule answer on the tracked domain lowers
// the ceiling at most to the next step of another domain). No ceiling is
// below the highest of the domains' lowest states.
std::vector<CapLevel> CapLadder(const sim::SocModel& soc, int capPct = kDefaultCapPct);

// The finish time of the frame's CPU work: the last thread to end.
double CpuDoneUs(const sim::FrameOutcome& out);

// The lowest level of ladder under which work, decided by a copy of governor
// with every game thread's uclamp.max at the level's ceiling (within the
// controls' own), ends its CPU work within budgetUs; the top level when none
// does. The levels are searched by bisection: a higher ceiling never slows
// the frame down on this phone's governor but for a placement change.
int LowestCapLevel(const sim::FrameModel& model, const sim::KernelGovernor& governor, const sim::Controls& controls,
                   const std::vector<CapLevel>& ladder, const sim::FrameWork& work, double periodUs, double budgetUs,
                   double nowUs);

// The tile grid of every block: the frame-rate gap and the loads the agents
// look at.
TileThresholds DefaultTiles();
// Key inputs of the agent of domain d among n domains: the busiest CPU of the
// default or the last domain, else the load of the threads other than the
// render and the main thread; each with the frame-rate gap.
std::vector<int> AgentKeys(int domain, int domains, int defaultDomain);
// Key inputs of every agent in cap mode: the summed load of the game's threads and the gap.
std::vector<int> CapKeys();
// The tile grid of a cap block: the gap as DefaultTiles cuts it, the summed load every 40 up to 3200.
TileThresholds CapTiles();

// Per domain, the lowest state at which the threads placed on it in outcome
// finish within budgetUs (the top state when none does; 0 for a domain that
// ran nothing).
std::vector<int> MinIndices(const sim::FrameModel& model, const sim::FrameWork& work, const sim::OperatingPoint& op,
                            const sim::FrameOutcome& outcome, double budgetUs);

class PolicyTrainer {
public:
    PolicyTrainer(const sim::SocModel& soc, const TrainOptions& options);

    // False with a message when a scenario or rate is unknown or a game is held out.
    bool Train(FreqInfoTable& table, std::string& error);
    // Frames and samples of the last Train, for the report.
    const std::vector<std::string>& Notes() const { return mNotes; }
    // The samples of each rate's last pass, for a look at what the agent is fed.
    const std::vector<std::vector<Sample>>& LastSamples() const { return mLastSamples; }

    // What the trainer's phone imposes on a game's threads: the top-app
    // clamps of the SoC description's boot state and the render and logic
    // threads as VIP.
    static sim::Controls PhoneControls(const sim::SocModel& soc, const sim::GameRun& run);

private:
    // Plays one game with block (none: the governor decides) and appends its samples.
    bool Play(const std::string& scenario, int fps, const FreqInfoBlock* block, std::vector<Sample>& samples,
              std::string& error);
    // levels: in cap mode, the previous pass's ladder map in, this fit's out.
    FreqInfoBlock Fit(const std::vector<Sample>& samples, const FreqInfoBlock* previous,
                      std::vector<uint8_t>& levels) const;
    FreqInfoBlock CapBlock(const std::vector<Sample>& samples, std::vector<uint8_t>& levels) const;
    // The controls under which the library's answers for x put the phone.
    void Actuate(const FreqInfoBlock* block, const TileThresholds& tiles, const Inputs& x, bool warm,
                 const sim::Controls& boot, sim::Controls& controls) const;
    // map with the gap steps added (sign 1) or taken off (-1).
    std::vector<uint8_t> WithGapSteps(std::vector<uint8_t> map, const std::vector<int>& keys, int sign) const;

    const sim::SocModel& mSoc;
    sim::FrameModel mModel;
    TrainOptions mOptions;
    TileThresholds mTiles;
    std::vector<std::string> mNotes;
    std::vector<std::vector<Sample>> mLastSamples;
    std::vector<CapLevel> mLadder;
    int mJanky = 0;   // frames of the pass over the period, on the trainer's phone
};

}  // namespace trainer
