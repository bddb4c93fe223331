/*
 * Scripts a simulated game run ahead of time, giving the work of each thread and the GPU for each
 * frame, plus the events that strike at given frames. The scenario table decides which names are
 * accepted. MakeGameRun picks a thread set, seeds one random generator, then walks the frames in
 * order, turning the scenario's intensity into work. Burst, touch and drift state carries over
 * from frame to frame, and all draws come from that one generator, so adding, dropping or moving a
 * draw changes the ones after it. Fault and migration events are placed last and draw nothing.
 */
#include "games/game_scenario.h"

#include <algorithm>
#include <cmath>

#include "model/rng.h"

namespace sim {

namespace {

// Work of one frame at intensity 1 (a 60 fps 3D game's busy scene).
struct Base {
    const char* name;
    ThreadRole role;
    double instructions;
    double cacheMisses;
    double branchMisses;
};

const Base kThreads[] = {
    {"UnityMain", ThreadRole::Logic, 14e6, 60e3, 90e3},
    {"UnityGfxDeviceW", ThreadRole::Render, 18e6, 80e3, 60e3},
    {"Job.Worker 0", ThreadRole::Worker, 5e6, 20e3, 20e3},
    {"Job.Worker 1", ThreadRole::Worker, 5e6, 20e3, 20e3},
    {"Job.Worker 2", ThreadRole::Worker, 5e6, 20e3, 20e3},
    {"AudioTrack", ThreadRole::Background, 0.6e6, 2e3, 2e3},
};
// The "yield" game: its logic thread spins on sched_yield while it waits for
// the job workers, and a light network thread polls thirty-odd times a frame.
const Base kChattyThread = {"GameNetPoll", ThreadRole::Worker, 2.8e6, 4e3, 4e3};
constexpr uint32_t kChattyWakeups = 32;
constexpr double kYieldLogicScale = 1.6;   // its own work against the usual logic thread's
// Compared with one uniform draw per frame, so it is a chance: over 1000 frames about 800 yield,
// not a fixed pattern of four in five.
constexpr double kYieldShare = 0.8;        // frames in which it yields
constexpr double kYieldMinUs = 2000;
constexpr double kYieldMaxUs = 4000;
// The held-out games bring threads of their own.
// Racing: a heavy physics worker that the render thread waits for.
const Base kRacingThreads[] = {
    {"UnityMain", ThreadRole::Logic, 12e6, 50e3, 80e3},
    {"UnityGfxDeviceW", ThreadRole::Render, 17e6, 80e3, 60e3},
    {"Physics.Worker", ThreadRole::Worker, 11e6, 45e3, 40e3},
    {"Job.Worker 0", ThreadRole::Worker, 4e6, 15e3, 15e3},
    {"Job.Worker 1", ThreadRole::Worker, 4e6, 15e3, 15e3},
    {"AudioTrack", ThreadRole::Background, 0.6e6, 2e3, 2e3},
};
// Open world: a game thread well above the render thread (its super thread)
// and a busy RHI thread.
const Base kOpenWorldThreads[] = {
    {"GameThread", ThreadRole::Logic, 26e6, 110e3, 150e3},
    {"RenderThread", ThreadRole::Render, 16e6, 70e3, 50e3},
    {"RHIThread", ThreadRole::Worker, 9e6, 30e3, 25e3},
    {"TaskGraphNP 0", ThreadRole::Worker, 4.5e6, 18e3, 18e3},
    {"TaskGraphNP 1", ThreadRole::Worker, 4.5e6, 18e3, 18e3},
    {"TaskGraphNP 2", ThreadRole::Worker, 4.5e6, 18e3, 18e3},
    {"AudioMixer", ThreadRole::Background, 0.8e6, 3e3, 3e3},
};
// Shooter: four job workers that the aim and hit tests keep busy.
const Base kShooterThreads[] = {
    {"UnityMain", ThreadRole::Logic, 13e6, 55e3, 85e3},
    {"UnityGfxDeviceW", ThreadRole::Render, 17e6, 75e3, 55e3},
    {"Job.Worker 0", ThreadRole::Worker, 6e6, 22e3, 22e3},
    {"Job.Worker 1", ThreadRole::Worker, 6e6, 22e3, 22e3},
    {"Job.Worker 2", ThreadRole::Worker, 6e6, 22e3, 22e3},
    {"Job.Worker 3", ThreadRole::Worker, 6e6, 22e3, 22e3},
    {"AudioTrack", ThreadRole::Background, 0.6e6, 2e3, 2e3},
};
constexpr double kGpuCycles = 4.5e6;
constexpr double kGpuBytes = 50e6;
// The "gpu" game: light CPU work and GPU cycles per frame stepping through
// three phases of a third of the run each, so that the GPU sets the pace.
constexpr double kGpuPhaseCycles[] = {3e6, 9e6, 1.5e6};
constexpr double kGpuGameCpu = 0.35;
// Frames at 120 fps carry a little less each: the same scene, cheaper per frame.
constexpr double kHighRateScale = 0.75;

// Each path gets its own vanish event and its own restore event in the "vanish" scenario, so a
// path added here needs no other change.
const char* const kVanishing[] = {
    "/dev/cpuctl/top-app/cpu.uclamp.max",
    "/sys/devices/system/cpu/cpu7/cpufreq/walt/vezerav_freq",
};
constexpr int kHotplugCpu = 7;

// Per-frame intensity of each part of the work.
struct Intensity {
    // Factors on the base work, where 1 leaves it unchanged. The brace assignments in MakeGameRun
    // fill them by position, so reordering these members would silently swap loads. Scenarios
    // without a branch in the frame loop, such as "steady" or "offline", run on these defaults.
    double logic = 1, render = 1, workers = 1, background = 1, gpu = 1;
};

}  // namespace

const std::vector<ScenarioInfo>& Scenarios()
{
    // A name must be listed here before MakeGameRun accepts it. One that is listed but has no
    // branch there runs as the steady scene on the default threads. Entries that leave out the
    // fourth value take the default of heldOut.
    static const std::vector<ScenarioInfo> list = {
        {"steady", "a steady scene", false},
        {"bursty", "calm play with bursts of heavy frames", false},
        {"menu", "a light menu", false},
        {"loading", "a loading screen with busy workers, then play", false},
        {"touch", "play with touch bursts that the host reports", false},
        {"migration", "the game recreates its render thread half way", false},
        {"yield", "a logic thread that yields often and a light, chatty network thread", false},
        {"gpu", "GPU-bound play: light CPU work, GPU work stepping 3M, 9M, 1.5M cycles", false},
        {"offline", "fault: the big CPU goes offline and comes back", true},
        {"vanish", "fault: two device files vanish and come back", true},
        {"novendor", "fault: the vendor service libraries are absent", true},
        // Held out: never used to train the policy table.
        {"racing", "racing: a heavy frame pair every 0.6-0.9 s, a heavy physics worker", false, true},
        {"openworld", "open world: load drifting slowly over tens of seconds, a game thread above the render thread", false, true},
        {"shooter", "shooter: touch bursts every 0.4-1.2 s, reported to the library, four busy workers", false, true},
    };
    return list;
}

bool IsHeldOut(const std::string& name)
{
    for (const auto& s : Scenarios()) {
        if (s.name == name) {
            return s.heldOut;
        }
    }
    // An unknown name gives the same answer as a training scenario; only IsScenario tells the two
    // apart.
    return false;
}

const char* SetName(bool heldOut)
{
    return heldOut ? "held-out" : "training";
}

bool IsScenario(const std::string& name)
{
    for (const auto& s : Scenarios()) {
        if (s.name == name) {
            return true;
        }
    }
    return false;
}

// The first match wins: with the default threads Worker gives 2, the first job worker. A role that
// no thread has gives 0, which looks the same as a match on the first thread.
size_t GameRun::ThreadIndex(ThreadRole role) const
{
    for (size_t i = 0; i < threads.size(); ++i) {
        if (threads[i].role == role) {
            return i;
        }
    }
    return 0;
}

// Both checks come before the first write to out, so a refused call returns false with error set
// and leaves out as it was. On success error is not touched.
bool MakeGameRun(const std::string& scenario, int targetFps, int frames, uint64_t seed, GameRun& out,
                 std::string& error)
{
    if (!IsScenario(scenario)) {
        error = "unknown scenario " + scenario;
        return false;
    }
    // At least one frame is needed because the fault and migration events index into the per-frame
    // list. The upper bound also keeps the percentage products small: 1000000 * 65 fits easily in
    // an int.
    if (targetFps < 1 || targetFps > 144 || frames < 1 || frames > 1000000) {
        error = "target fps must be 1-144 and frames 1-1000000";
        return false;
    }
    // Drops anything left from an earlier run. The thread indices return to their defaults, which
    // the later ">= 0" tests rely on to recognise a game without yielding or chatty threads.
    out = GameRun();
    out.scenario = scenario;
    out.targetFps = targetFps;
    out.frames = frames;
    out.seed = seed;
    out.pid = kGamePid;
    // The position in this list is the thread's index everywhere: in out.threads, in each frame's
    // w.threads, and in chattyThread and yieldThread. Threads must therefore be added before those
    // lists are filled.
    std::vector<Base> bases(std::begin(kThreads), std::end(kThreads));
    if (scenario == "racing") {
        bases.assign(std::begin(kRacingThreads), std::end(kRacingThreads));
    } else if (scenario == "openworld") {
        bases.assign(std::begin(kOpenWorldThreads), std::end(kOpenWorldThreads));
    } else if (scenario == "shooter") {
        bases.assign(std::begin(kShooterThreads), std::end(kShooterThreads));
    }
    if (scenario == "yield") {
        bases.push_back(kChattyThread);
        out.chattyThread = static_cast<int>(bases.size() - 1);
        // Only the logic thread grows, from 14e6 to 22.4e6 instructions per frame at intensity 1.
        // The misses grow by the same factor, so their ratio to instructions holds.
        for (size_t i = 0; i < bases.size(); ++i) {
            if (bases[i].role == ThreadRole::Logic) {
                out.yieldThread = static_cast<int>(i);
                bases[i].instructions *= kYieldLogicScale;
                bases[i].cacheMisses *= kYieldLogicScale;
                bases[i].branchMisses *= kYieldLogicScale;
            }
        }
    }
    int tid = kGamePid;
    for (const Base& b : bases) {
        // Ids run on from the process id: index 0 gets kGamePid + 1, and tid ends as the last id
        // handed out, which the migration event uses below.
        out.threads.push_back({++tid, b.name, b.role, 0});
    }
    if (out.chattyThread >= 0) {
        out.threads[static_cast<size_t>(out.chattyThread)].wakeups = kChattyWakeups;
    }
    out.work.resize(static_cast<size_t>(frames));
    out.events.resize(static_cast<size_t>(frames));

    // Mixes the name into the seed one byte at a time, so that two scenarios given the same seed
    // do not share a random sequence. The cast keeps a negative char from spreading its sign bits
    // over the hash; the multiplication wraps by design of unsigned arithmetic.
    uint64_t h = 1469598103934665603ull;
    for (char c : scenario) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // The target rate goes into the upper half of the seed, so 60 and 120 fps runs draw
    // differently. The frame count is left out: a shorter "steady" run has the same work as the
    // start of a longer one.
    Rng rng(seed ^ h ^ (static_cast<uint64_t>(targetFps) << 32));
    // The cut applies above 90, so a 90 fps target still carries full work while 120 carries three
    // quarters. It scales threads and GPU alike.
    const double rate = targetFps > 90 ? kHighRateScale : 1.0;
    const double framesPerSecond = targetFps;
    // Rounded down, so both stay below frames: 600 frames give 240 and 390.
    const int at40 = frames * 40 / 100;
    const int at65 = frames * 65 / 100;

    int burstLeft = 0;
    double burst = 1.0;
    // Drawn for every scenario, even those without touches, so it is part of each one's random
    // sequence.
    int nextTouch = static_cast<int>(rng.Uniform(0.5, 1.5) * framesPerSecond);
    int touchLeft = 0;
    // Racing: the next heavy frame pair; open world: the slow drift's phase and walk.
    int nextHeavy = 0;
    int heavyLeft = 0;
    double heavy = 1.0;
    double drift = 0.0;
    double phase = 0.0;
    if (scenario == "racing") {
        nextHeavy = static_cast<int>(rng.Uniform(0.6, 0.9) * framesPerSecond);
    } else if (scenario == "openworld") {
        phase = rng.Uniform(0.0, 6.283185307179586);
    } else if (scenario == "shooter") {
        nextTouch = static_cast<int>(rng.Uniform(0.3, 0.8) * framesPerSecond);
    }
    for (int n = 0; n < frames; ++n) {
        Intensity in;
        if (scenario == "bursty") {
            in = {0.8, 0.8, 0.8, 1, 0.8};
            // The chance is drawn only outside a burst, as the test on burstLeft comes first. At
            // 60 fps a burst lasts roughly 6 to 24 frames and keeps one factor throughout, lifting
            // the load from 0.8 to between 1.2 and 1.52.
            if (burstLeft == 0 && rng.Uniform() < 0.03) {
                burstLeft = static_cast<int>(rng.Uniform(0.1, 0.4) * framesPerSecond);
                burst = rng.Uniform(1.5, 1.9);
            }
            if (burstLeft > 0) {
                --burstLeft;
                in.logic *= burst;
                in.render *= burst;
                in.workers *= burst;
                in.gpu *= burst;
            }
        } else if (scenario == "menu") {
            in = {0.22, 0.22, 0.1, 1, 0.25};
        } else if (scenario == "loading") {
            const int loadEnd = frames * 30 / 100;
            if (n < loadEnd) {
                in = {0.5, 0.15, 5.0, 1, 0.1};
            } else {
                // Ramps over ten frames. At loadEnd x is 0 and the values equal the loading ones,
                // so nothing jumps; five frames later workers are at 3.0, and from the tenth on
                // every factor is 1.
                double x = std::min(1.0, (n - loadEnd) / 10.0);
                in = {0.5 + 0.5 * x, 0.15 + 0.85 * x, 5.0 - 4.0 * x, 1, 0.1 + 0.9 * x};
            }
        } else if (scenario == "gpu") {
            // With 600 frames the phase changes at 200 and 400. Dividing the phase's cycles by
            // kGpuCycles cancels the multiplication below, so the middle phase has factor 2 and
            // yields 9e6 cycles; the GPU bytes double with it.
            const size_t phase = std::min<size_t>(2, static_cast<size_t>(n) * 3 / static_cast<size_t>(frames));
            in = {kGpuGameCpu, kGpuGameCpu, kGpuGameCpu, 1, kGpuPhaseCycles[phase] / kGpuCycles};
        } else if (scenario == "touch") {
            in = {0.8, 0.8, 0.8, 1, 0.8};
            if (touchLeft == 0 && n >= nextTouch) {
                touchLeft = static_cast<int>(rng.Uniform(0.3, 0.7) * framesPerSecond);
                // The pause counts from the end of this touch, so touches cannot overlap. The
                // event takes touchLeft before the countdown starts and so reports the full
                // length, including this frame.
                nextTouch = n + touchLeft + static_cast<int>(rng.Uniform(1.5, 3.0) * framesPerSecond);
                out.events[static_cast<size_t>(n)].push_back({PhoneEvent::Kind::Touch, touchLeft, std::string()});
            }
            if (touchLeft > 0) {
                --touchLeft;
                in.logic *= 1.35;
                in.render *= 1.35;
                in.gpu *= 1.35;
            }
        } else if (scenario == "racing") {
            in = {0.85, 0.85, 0.85, 1, 0.85};
            if (heavyLeft == 0 && n >= nextHeavy) {
                heavyLeft = 2;
                heavy = rng.Uniform(2.0, 2.4);
                // Counted from the start of the pair, unlike the touch gaps: at 60 fps pairs begin
                // about 36 to 54 frames apart. The logic thread is left at 0.85 while the other
                // loads reach 1.7 to 2.04.
                nextHeavy = n + static_cast<int>(rng.Uniform(0.6, 0.9) * framesPerSecond);
            }
            if (heavyLeft > 0) {
                --heavyLeft;
                in.render *= heavy;
                in.workers *= heavy;
                in.gpu *= heavy;
            }
        } else if (scenario == "openworld") {
            // A 16-second swell plus a bounded random walk: the load never jumps.
            drift = std::max(-0.12, std::min(0.12, drift + 0.004 * rng.Normal()));
            const double t = n / framesPerSecond;
            // Stays between 0.43 and 1.27: 0.85, plus or minus 0.3 from the swell and 0.12 from
            // the walk. The swell runs on seconds rather than frames, so its period is the same at
            // any target rate.
            const double level = 0.85 + 0.3 * std::sin(6.283185307179586 * t / 16.0 + phase) + drift;
            in = {level, level, level, 1, level};
        } else if (scenario == "shooter") {
            in = {0.85, 0.85, 0.85, 1, 0.85};
            if (touchLeft == 0 && n >= nextTouch) {
                touchLeft = static_cast<int>(rng.Uniform(0.15, 0.4) * framesPerSecond);
                nextTouch = n + touchLeft + static_cast<int>(rng.Uniform(0.4, 1.2) * framesPerSecond);
                out.events[static_cast<size_t>(n)].push_back({PhoneEvent::Kind::Touch, touchLeft, std::string()});
            }
            if (touchLeft > 0) {
                --touchLeft;
                in.logic *= 1.4;
                in.render *= 1.4;
                in.workers *= 1.2;
                in.gpu *= 1.4;
            }
        }
        FrameWork& w = out.work[static_cast<size_t>(n)];
        for (const Base& b : bases) {
            double scale = b.role == ThreadRole::Logic    ? in.logic
                           : b.role == ThreadRole::Render ? in.render
                           : b.role == ThreadRole::Worker ? in.workers
                                                          : in.background;
            // One draw per thread and frame, about 5% either way and cut off at 30%. The same k
            // scales instructions and misses, so a noisy frame is longer or shorter but of the
            // same character.
            double noise = std::max(0.7, std::min(1.3, 1.0 + 0.05 * rng.Normal()));
            double k = scale * noise * rate;
            w.threads.push_back({b.instructions * k, b.cacheMisses * k, b.branchMisses * k, 0.0});
        }
        // The index test comes first, so games without a yielding thread spend no draw here.
        if (out.yieldThread >= 0 && rng.Uniform() < kYieldShare) {
            w.threads[static_cast<size_t>(out.yieldThread)].yieldUs = rng.Uniform(kYieldMinUs, kYieldMaxUs);
        }
        double gpuNoise = std::max(0.7, std::min(1.3, 1.0 + 0.05 * rng.Normal()));
        w.gpuCycles = kGpuCycles * in.gpu * gpuNoise * rate;
        w.gpuBytes = kGpuBytes * in.gpu * gpuNoise * rate;
    }

    if (scenario == "migration") {
        // tid + 1 is the first id no thread of this run uses, so the new render thread cannot be
        // mistaken for an existing one.
        out.events[static_cast<size_t>(frames / 2)].push_back(
            {PhoneEvent::Kind::RenderThreadChange, tid + 1, std::string()});
    } else if (scenario == "offline") {
        out.events[static_cast<size_t>(at40)].push_back({PhoneEvent::Kind::CpuOffline, kHotplugCpu, std::string()});
        out.events[static_cast<size_t>(at65)].push_back({PhoneEvent::Kind::CpuOnline, kHotplugCpu, std::string()});
    } else if (scenario == "vanish") {
        for (const char* p : kVanishing) {
            out.events[static_cast<size_t>(at40)].push_back({PhoneEvent::Kind::FileVanish, 0, p});
            out.events[static_cast<size_t>(at65)].push_back({PhoneEvent::Kind::FileRestore, 0, p});
        }
    } else if (scenario == "novendor") {
        out.vendorLibraries = false;
    }
    return true;
}

}  // namespace sim
