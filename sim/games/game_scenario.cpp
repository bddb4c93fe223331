/*
 * Keeps the list of known games and expands one of them into a GameRun: the work of each thread
 * and of the GPU for every frame, and the phone events by frame. The list is parsed from the
 * built-in files on first use, and AddGame and RemoveGame change it afterwards. MakeGameRun takes
 * each frame's phase levels, multiplies them by the swells and bursts, then by noise and the
 * rate's share, and stores the result. The random draws come from one generator, so a run repeats
 * for the same game, rate, frame count and seed only while their order stays the same.
 */
#include "games/game_scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "games/builtin_games.h"
#include "model/rng.h"

namespace sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNoiseFloor = 0.7;
constexpr double kNoiseCeiling = 1.3;
// The first draw of every game: the seconds before its first touch burst
// unless a schedule says otherwise. It is drawn whether or not the game
// touches, so that each game's later draws sit where they always have.
constexpr double kOpeningMinS = 0.5;
constexpr double kOpeningMaxS = 1.5;

struct Registry {
    std::vector<GameDescription> games;
    std::vector<ScenarioInfo> infos;

    // infos mirrors games entry for entry, so this has to run after every change to games.
    void Rebuild()
    {
        infos.clear();
        for (const GameDescription& g : games) {
            infos.push_back({g.name, g.summary, g.fault, g.heldOut});
        }
    }
};

// A built-in file that does not parse is a fault of the build: say so and stop.
Registry& Games()
{
    static Registry r = [] {
        Registry made;
        for (size_t i = 0; i < kBuiltinGameCount; ++i) {
            GameDescription g;
            std::string error;
            if (!ParseGameDescription(kBuiltinGameFiles[i].text, kBuiltinGameFiles[i].file, g, error)) {
                fprintf(stderr, "built-in game: %s\n", error.c_str());
                abort();
            }
            made.games.push_back(std::move(g));
        }
        made.Rebuild();
        return made;
    }();
    return r;
}

// A fixed draw takes nothing from the generator, so turning it into a range shifts the draws that
// follow.
double Value(const Draw& d, Rng& rng)
{
    return d.random ? rng.Uniform(d.lo, d.hi) : d.lo;
}

// Per-frame state of one effect.
struct EffectState {
    int left = 0;        // frames of the current burst still to come
    int next = 0;        // frame of the next scheduled burst
    double scale = 1.0;
    double walk = 0.0;
    double phase = 0.0;
};

// Finds the phase that frame n lies in; before the first phase every level is 1. With a ramp of 10
// frames from level 1 to 2 starting at frame 100, frame 100 gives 1, frame 105 gives 1.5, and
// frame 110 onwards gives 2.
PartLevels PhaseLevels(const GameDescription& g, const std::vector<int>& starts, int n)
{
    PartLevels prev;
    for (size_t k = 0; k < g.phases.size(); ++k) {
        const bool last = k + 1 == g.phases.size() || n < starts[k + 1];
        if (n < starts[k]) {
            break;
        }
        if (last) {
            const PhaseSpec& p = g.phases[k];
            if (p.rampFrames <= 0) {
                return p.levels;
            }
            const double x = std::min(1.0, (n - starts[k]) / static_cast<double>(p.rampFrames));
            PartLevels out;
            for (size_t i = 0; i < kWorkParts; ++i) {
                out.v[i] = prev.v[i] + (p.levels.v[i] - prev.v[i]) * x;
            }
            return out;
        }
        // A ramp starts from the full levels of the phase before, even if that phase's own ramp
        // had not finished.
        prev = g.phases[k].levels;
    }
    return prev;
}

size_t PartOf(ThreadRole role)
{
    switch (role) {
        case ThreadRole::Logic:
            return static_cast<size_t>(WorkPart::Logic);
        case ThreadRole::Render:
            return static_cast<size_t>(WorkPart::Render);
        case ThreadRole::Worker:
            return static_cast<size_t>(WorkPart::Workers);
        case ThreadRole::Background:
            break;
    }
    return static_cast<size_t>(WorkPart::Background);
}

}  // namespace

const std::vector<ScenarioInfo>& Scenarios()
{
    return Games().infos;
}

// The pointer leads into the registry's vector, so a later AddGame or RemoveGame can leave it
// dangling.
const GameDescription* FindGame(const std::string& name)
{
    for (const GameDescription& g : Games().games) {
        if (g.name == name) {
            return &g;
        }
    }
    return nullptr;
}

void AddGame(const GameDescription& game)
{
    Registry& r = Games();
    auto it = std::find_if(r.games.begin(), r.games.end(), [&](const GameDescription& g) { return g.name == game.name; });
    // A known name is replaced where it stands, so the order of the games does not change.
    if (it != r.games.end()) {
        *it = game;
    } else {
        // The training set stays ahead of the held-out set.
        auto at = game.heldOut ? r.games.end()
                               : std::find_if(r.games.begin(), r.games.end(), [](const GameDescription& g) { return g.heldOut; });
        r.games.insert(at, game);
    }
    r.Rebuild();
}

void RemoveGame(const std::string& name)
{
    Registry& r = Games();
    r.games.erase(std::remove_if(r.games.begin(), r.games.end(), [&](const GameDescription& g) { return g.name == name; }),
                  r.games.end());
    r.Rebuild();
}

bool IsHeldOut(const std::string& name)
{
    const GameDescription* g = FindGame(name);
    return g != nullptr && g->heldOut;
}

const char* SetName(bool heldOut)
{
    return heldOut ? "held-out" : "training";
}

bool IsScenario(const std::string& name)
{
    return FindGame(name) != nullptr;
}

// Gives the first thread with the role, and 0 when there is none, so a result of 0 alone does not
// show that the role exists.
size_t GameRun::ThreadIndex(ThreadRole role) const
{
    for (size_t i = 0; i < threads.size(); ++i) {
        if (threads[i].role == role) {
            return i;
        }
    }
    return 0;
}

bool MakeGameRun(const std::string& scenario, int targetFps, int frames, uint64_t seed, GameRun& out,
                 std::string& error)
{
    const GameDescription* g = FindGame(scenario);
    if (g == nullptr) {
        error = "unknown scenario " + scenario;
        return false;
    }
    return MakeGameRun(*g, targetFps, frames, seed, out, error);
}

bool MakeGameRun(const GameDescription& g, int targetFps, int frames, uint64_t seed, GameRun& out, std::string& error)
{
    if (targetFps < 1 || targetFps > 144 || frames < 1 || frames > 1000000) {
        error = "target fps must be 1-144 and frames 1-1000000";
        return false;
    }
    out = GameRun();
    out.scenario = g.name;
    out.targetFps = targetFps;
    out.frames = frames;
    out.seed = seed;
    out.pid = kGamePid;
    out.vendorLibraries = g.vendorLibraries;
    int tid = kGamePid;
    for (size_t i = 0; i < g.threads.size(); ++i) {
        const ThreadSpec& t = g.threads[i];
        // The first thread gets kGamePid + 1 and the rest follow in order. tid ends on the last
        // id, from which the render event below takes a new one.
        out.threads.push_back({++tid, t.name, t.role, t.wakeups});
        if (t.yieldShare > 0 && out.yieldThread < 0) {
            out.yieldThread = static_cast<int>(i);
        }
        if (t.wakeups > 0 && out.chattyThread < 0) {
            out.chattyThread = static_cast<int>(i);
        }
    }
    out.work.resize(static_cast<size_t>(frames));
    out.events.resize(static_cast<size_t>(frames));

    // The game's name picks its stream, so that two games of one seed differ.
    uint64_t h = 1469598103934665603ull;
    for (char c : g.name) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // The target rate goes into the upper 32 bits, so the same game and seed start from different
    // values at 60 and at 90.
    Rng rng(seed ^ h ^ (static_cast<uint64_t>(targetFps) << 32));
    // The limit itself still carries the full work: with the defaults, 90 gives 1.0 and 120 gives
    // 0.75.
    const double rate = targetFps > g.highRateAbove ? g.highRateScale : 1.0;
    const double framesPerSecond = targetFps;
    // Cuts off part frames: 0.51 s at 60 fps is 30 frames. A parsed time is at most 86400 s, which
    // at 144 fps is 12441600 frames and fits an int.
    auto framesOf = [&](double seconds) { return static_cast<int>(seconds * framesPerSecond); };

    const int opening = framesOf(rng.Uniform(kOpeningMinS, kOpeningMaxS));
    std::vector<EffectState> state(g.effects.size());
    for (size_t k = 0; k < g.effects.size(); ++k) {
        const EffectSpec& e = g.effects[k];
        if (e.kind == EffectSpec::Kind::Swell) {
            state[k].phase = rng.Uniform(0.0, kTwoPi);
        } else if (e.burst.scheduled) {
            // Schedules without a first share the one opening draw, so they all begin on the same
            // frame.
            state[k].next = e.burst.hasFirst ? framesOf(Value(e.burst.first, rng)) : opening;
        }
    }
    std::vector<int> starts;
    for (const PhaseSpec& p : g.phases) {
        starts.push_back(p.at.Frame(frames));
    }
    auto noise = [&]() { return std::max(kNoiseFloor, std::min(kNoiseCeiling, 1.0 + g.noise * rng.Normal())); };

    // Within a frame the draws go to the effects in order, then to the noise of each thread, the
    // yields and the GPU noise. Moving one changes the runs that existing seeds give.
    for (int n = 0; n < frames; ++n) {
        PartLevels in = PhaseLevels(g, starts, n);
        for (size_t k = 0; k < g.effects.size(); ++k) {
            const EffectSpec& e = g.effects[k];
            EffectState& s = state[k];
            if (e.kind == EffectSpec::Kind::Swell) {
                const SwellSpec& w = e.swell;
                if (w.walk > 0) {
                    s.walk = std::max(-w.bound, std::min(w.bound, s.walk + w.walk * rng.Normal()));
                }
                const double t = n / framesPerSecond;
                // A swell may dip below nothing on paper; work does not.
                const double level =
                    std::max(0.0, w.base + w.amplitude * std::sin(kTwoPi * t / w.periodS + s.phase) + s.walk);
                for (size_t i = 0; i < kWorkParts; ++i) {
                    if (w.on[i]) {
                        in.v[i] *= level;
                    }
                }
                continue;
            }
            const BurstSpec& b = e.burst;
            // The chance is drawn only while no burst is running. A scheduled burst that falls due
            // during another waits for its end: with every 1 and seconds 2 at 60 fps, a burst
            // begun at frame 30 is due again at 90 but starts at 150.
            const bool begins = s.left == 0 && (b.scheduled ? n >= s.next : rng.Uniform() < b.chance);
            if (begins) {
                s.left = b.frames > 0 ? b.frames : framesOf(Value(b.seconds, rng));
                s.scale = Value(b.scale, rng);
                if (b.scheduled) {
                    // For a burst of 30 frames begun at frame 100 with a gap of 60 frames, every
                    // gives 160 and pause gives 190.
                    s.next = n + (b.fromStart ? 0 : s.left) + framesOf(Value(b.gap, rng));
                }
                if (b.touch) {
                    out.events[static_cast<size_t>(n)].push_back({PhoneEvent::Kind::Touch, s.left, std::string()});
                }
            }
            // The starting frame counts as the first of the burst, so 30 frames from frame 100 end
            // with frame 129.
            if (s.left > 0) {
                --s.left;
                for (size_t i = 0; i < kWorkParts; ++i) {
                    if (b.on[i]) {
                        // Effects multiply: a scale of 1.5 with a factor of 2 triples the part, on
                        // top of its phase and any other effect.
                        in.v[i] *= s.scale * b.factor[i];
                    }
                }
            }
        }
        FrameWork& w = out.work[static_cast<size_t>(n)];
        for (const ThreadSpec& t : g.threads) {
            // Each thread has its own noise, but its instructions and misses share one k, so their
            // ratio stays as described.
            const double k = in.v[PartOf(t.role)] * noise() * rate;
            w.threads.push_back({t.instructions * k, t.cacheMisses * k, t.branchMisses * k, 0.0});
        }
        for (size_t i = 0; i < g.threads.size(); ++i) {
            const ThreadSpec& t = g.threads[i];
            // w.threads was filled in the order of g.threads, so i names the same thread in both.
            // A thread without a yield share draws nothing.
            if (t.yieldShare > 0 && rng.Uniform() < t.yieldShare) {
                w.threads[i].yieldUs = rng.Uniform(t.yieldMinUs, t.yieldMaxUs);
            }
        }
        // Cycles and bytes share one noise draw, so they rise and fall together.
        const double gpuNoise = noise();
        const double gpu = in.v[static_cast<size_t>(WorkPart::Gpu)];
        w.gpuCycles = g.gpuCycles * gpu * gpuNoise * rate;
        w.gpuBytes = g.gpuBytes * gpu * gpuNoise * rate;
    }

    for (const EventSpec& e : g.events) {
        PhoneEvent ev{e.kind, e.value, e.path};
        if (e.kind == PhoneEvent::Kind::RenderThreadChange) {
            ev.value = tid + 1;   // a thread id the game has not used
        }
        // A parsed position has num < den, which keeps this index below frames. These events
        // follow any touch already recorded on the frame.
        out.events[static_cast<size_t>(e.at.Frame(frames))].push_back(ev);
    }
    return true;
}

}  // namespace sim
