// Games as data: the shipped files are the built-in games and play as the
// games did before they became files; each construct of the format does what
// its README says; a faulty file is refused with its line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "games/game_scenario.h"
#include "games/game_description.h"

namespace {

// FNV-1a over everything a game run holds.
class Digest {
public:
    // Folds bytes in one at a time, so the result depends on their order as well as their values.
    // It reads the object's memory as it stands: callers must pass types without padding, and two
    // doubles that differ only in the last bit give different digests.
    void Bytes(const void* p, size_t n)
    {
        const auto* c = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            mH = (mH ^ c[i]) * 1099511628211ull;
        }
    }
    void D(double d) { Bytes(&d, sizeof(d)); }
    // Every integer, enum and flag is widened to long long before hashing, so changing the width
    // of a field in the run does not change the digest as long as its value stays the same.
    void I(long long v) { Bytes(&v, sizeof(v)); }
    void S(const std::string& s)
    {
        // The length goes in ahead of the characters to keep neighbouring strings apart: without
        // it "ab" then "c" would hash like "a" then "bc".
        I(static_cast<long long>(s.size()));
        Bytes(s.data(), s.size());
    }
    // The order of the fields here is part of the digest. Adding, dropping or moving one changes
    // every value in the table of the first test, even when the games themselves play the same.
    void Run(const sim::GameRun& r)
    {
        I(r.pid);
        I(r.vendorLibraries);
        I(r.yieldThread);
        I(r.chattyThread);
        for (const auto& t : r.threads) {
            I(t.tid);
            S(t.name);
            I(static_cast<int>(t.role));
            I(t.wakeups);
        }
        for (const auto& w : r.work) {
            for (const auto& t : w.threads) {
                D(t.instructions);
                D(t.cacheMisses);
                D(t.branchMisses);
                D(t.yieldUs);
            }
            D(w.gpuCycles);
            D(w.gpuBytes);
        }
        // The frame number is hashed with each event, so an event that moves to another frame
        // changes the digest. Frames without events add nothing.
        for (size_t n = 0; n < r.events.size(); ++n) {
            for (const auto& e : r.events[n]) {
                I(static_cast<long long>(n));
                I(static_cast<int>(e.kind));
                I(e.value);
                S(e.path);
            }
        }
    }
    uint64_t Value() const { return mH; }

private:
    // The recorded digests start from this value, so it has to stay as it is for them to match.
    uint64_t mH = 1469598103934665603ull;
};

// Every rate, length and seed below, in turn (the lengths of the demo, the
// trainer and the long suite).
uint64_t GameDigest(const std::string& name)
{
    // One digest runs through all 30 combinations (2 rates x 5 lengths x 3 seeds). A mismatch
    // therefore names the game but not the combination, and reordering the loops changes the
    // result.
    Digest d;
    for (int fps : {60, 120}) {
        for (int frames : {600, 1200, 2400, 3600, 7200}) {
            for (uint64_t seed : {1, 2, 5}) {
                sim::GameRun r;
                std::string error;
                // EXPECT and not ASSERT, because gtest's fatal assertions return without a value
                // and only compile in functions returning void.
                EXPECT_TRUE(sim::MakeGameRun(name, fps, frames, seed, r, error)) << error;
                d.Run(r);
            }
        }
    }
    return d.Value();
}

TEST(SimGameFiles, TheBuiltInGamesPlayAsTheyDidWhenTheyWereCode)
{
    // Taken from the generator the games had before they were written as files.
    const std::map<std::string, uint64_t> before = {
        {"steady", 0x721ee148a973567full},   {"bursty", 0x07d7ede9594e6dfcull},  {"menu", 0x99a0c92ea28993abull},
        {"loading", 0x2de7b0ca1e3d26c2ull},  {"touch", 0x5cfb6d3b5638e39aull},   {"migration", 0x6326524424f2be36ull},
        {"yield", 0x1018076a1458ab25ull},    {"gpu", 0x48c51f6fcd4e702aull},     {"offline", 0xfde30b7459906c85ull},
        {"vanish", 0x71582543546ed9fcull},   {"novendor", 0xe2ed1889cfb37d3cull}, {"racing", 0x3e1ad6169f992106ull},
        {"openworld", 0x33e415c65205ac37ull}, {"shooter", 0xbb6aa450995a7cafull},
    };
    std::vector<std::string> names;
    for (const auto& s : sim::Scenarios()) {
        names.push_back(s.name);
    }
    // The order counts as well as the names. The last two, tactics and lobby, have no entry in the
    // table above, so this test checks only that they are present and in place.
    EXPECT_EQ(names, (std::vector<std::string>{"steady", "bursty", "menu", "loading", "touch", "migration", "yield",
                                               "gpu", "offline", "vanish", "novendor", "racing", "openworld",
                                               "shooter", "tactics", "lobby"}));
    for (const auto& [name, digest] : before) {
        EXPECT_EQ(GameDigest(name), digest) << name;
    }
}

TEST(SimGameFiles, TheShippedFilesAreTheBuiltInGames)
{
    const std::string dir = std::string(GS_SOURCE_DIR) + "/sim/games/scenarios";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".scenario") {
            continue;
        }
        ++files;
        sim::GameDescription spec;
        std::string error;
        ASSERT_TRUE(sim::LoadGameDescription(entry.path().string(), spec, error)) << error;
        // The file name has to match the game's own name. As file names in a directory are unique,
        // no two files can then claim the same game, which the count after the loop relies on.
        EXPECT_EQ(spec.name + ".scenario", entry.path().filename().string());
        const sim::GameDescription* builtIn = sim::FindGame(spec.name);
        // Fatal, since the pointer is dereferenced in the lines that follow.
        ASSERT_NE(builtIn, nullptr) << spec.name << " is shipped but not built in";
        EXPECT_EQ(builtIn->summary, spec.summary);
        EXPECT_EQ(builtIn->heldOut, spec.heldOut);
        EXPECT_EQ(builtIn->fault, spec.fault);
        sim::GameRun fromFile, fromBuild;
        // Both descriptions are played with the same rate, length and seed, so any difference in
        // the digests comes from the descriptions. 900 frames and seed 3 are not among the values
        // GameDigest uses.
        ASSERT_TRUE(sim::MakeGameRun(spec, 120, 900, 3, fromFile, error)) << error;
        ASSERT_TRUE(sim::MakeGameRun(*builtIn, 120, 900, 3, fromBuild, error)) << error;
        Digest a, b;
        a.Run(fromFile);
        b.Run(fromBuild);
        EXPECT_EQ(a.Value(), b.Value()) << spec.name;
    }
    // Each file has been matched to a different built-in game, so equal counts mean that no
    // built-in lacks a file either. This also needs the game list to be free of games added by
    // other tests.
    EXPECT_EQ(files, sim::Scenarios().size());

    // The format's own example plays.
    std::ifstream readme(dir + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    const std::string doc = text.str();
    const size_t start = doc.find("```\n# A card game");
    ASSERT_NE(start, std::string::npos);
    // The 4 skips the three backquotes and the newline of the opening fence; the text then runs up
    // to the closing fence. The search string includes the first line of the example, so changing
    // that line in the README means changing it here too.
    const std::string example = doc.substr(start + 4, doc.find("```", start + 4) - start - 4);
    sim::GameDescription spec;
    std::string error;
    ASSERT_TRUE(sim::ParseGameDescription(example, "README.md", spec, error)) << error;
    EXPECT_EQ(spec.name, "cards");
    EXPECT_TRUE(spec.heldOut);
    sim::GameRun run;
    ASSERT_TRUE(sim::MakeGameRun(spec, 60, 600, 1, run, error)) << error;
    size_t touches = 0;
    for (const auto& e : run.events) {
        touches += e.size();
    }
    EXPECT_GE(touches, 1u);
}

// A small game with no noise, so that each frame's work is exact.
std::string Game(const std::string& extra)
{
    return "game t\n"
           "noise 0\n"
           "thread Logic logic 100 10 1\n"
           "thread Render render 200 20 2\n"
           "thread \"Job W\" worker 300 30 3\n"
           "gpu 1000 50\n" +
           extra;
}

sim::GameRun Play(const std::string& text, int fps, int frames)
{
    sim::GameDescription spec;
    std::string error;
    // A failure here is recorded but does not stop the caller, which may get back an empty run.
    // Tests that index into the result check its size first where that matters.
    EXPECT_TRUE(sim::ParseGameDescription(text, "test", spec, error)) << error;
    sim::GameRun run;
    EXPECT_TRUE(sim::MakeGameRun(spec, fps, frames, 1, run, error)) << error;
    return run;
}

std::vector<double> Column(const sim::GameRun& run, size_t thread)
{
    std::vector<double> out;
    for (const auto& w : run.work) {
        // An index past the last thread selects the GPU cycles. With the three threads of Game
        // that is index 3; once a test adds threads, 3 means the first of those instead.
        out.push_back(thread < w.threads.size() ? w.threads[thread].instructions : w.gpuCycles);
    }
    return out;
}

TEST(SimGameFiles, PhasesSetTheLevelsAndRampFromTheOneBefore)
{
    // The second phase starts at half of 20 frames, frame 10, and names no part, so logic and GPU
    // go back to level 1. Its ramp spreads logic's step from 2 to 1 over 4 frames: frame 10 still
    // has 200, then 175, 150, 125, and 100 from frame 14 on.
    const sim::GameRun run = Play(Game("phase at 0 logic 2 gpu 3\nphase at 1/2 ramp 4\n"), 60, 20);
    ASSERT_EQ(run.work.size(), 20u);
    ASSERT_EQ(run.threads.size(), 3u);
    EXPECT_EQ(run.threads[2].name, "Job W");
    const std::vector<double> logic = Column(run, 0), render = Column(run, 1), gpu = Column(run, 3);
    const std::vector<double> ramp = {200, 175, 150, 125, 100, 100};
    for (int n = 0; n < 20; ++n) {
        // Capping the index at 5 holds the last entry of the ramp for frames 15 to 19.
        const double want = n < 10 ? 200 : ramp[static_cast<size_t>(std::min(n - 10, 5))];
        EXPECT_DOUBLE_EQ(logic[static_cast<size_t>(n)], want) << n;
        EXPECT_DOUBLE_EQ(render[static_cast<size_t>(n)], 200) << n;
    }
    EXPECT_DOUBLE_EQ(gpu[0], 3000);
    // The GPU level scales bytes along with cycles: 3 x 50.
    EXPECT_DOUBLE_EQ(run.work[0].gpuBytes, 150);
    EXPECT_DOUBLE_EQ(gpu[19], 1000);
}

TEST(SimGameFiles, BurstsFollowTheirScheduleAndTouchesReachTheLibrary)
{
    struct Case {
        const char* line;
        // Left empty, it means that every frame carries the burst.
        std::vector<int> heavy;     // frames of 20 fps play that carry the burst
        size_t part;                // 0 logic, 1 render, 3 the GPU
        double level;
        std::vector<int> touches;   // frames a touch is reported at
        // The length a touch event reports, in frames: 0.2 s at 20 fps gives 4. It is not looked
        // at when no touch is expected.
        int touchFrames;
    };
    const Case cases[] = {
        // Start to start: every ten frames from frame 2, two frames each.
        {"burst first 0.1 every 0.5 frames 2 scale 3 render", {2, 3, 12, 13, 22, 23}, 1, 600, {}, 0},
        // End to start: four frames, then ten frames of pause.
        {"touch first 0.1 pause 0.5 seconds 0.2 logic 2", {2, 3, 4, 5, 16, 17, 18, 19}, 0, 200, {2, 16}, 4},
        // A burst by chance on every frame it can start: the whole run.
        {"burst chance 1 frames 3 scale 2 gpu", {}, 3, 2000, {}, 0},
    };
    // At 20 fps 0.1 s is 2 frames and 0.5 s is 10. The schedule counted start to start begins
    // bursts at 2, 12 and 22; the one counted end to start covers 2 to 5, rests from 6 to 15 and
    // resumes at 16, and its next start would fall after the 28 frames played.
    for (const Case& c : cases) {
        const sim::GameRun run = Play(Game(std::string(c.line) + "\n"), 20, 28);
        const std::vector<double> v = Column(run, c.part);
        const double plain = c.part == 0 ? 100 : c.part == 1 ? 200 : 1000;
        for (int n = 0; n < 28; ++n) {
            const bool heavy = c.heavy.empty() ? true
                                               : std::find(c.heavy.begin(), c.heavy.end(), n) != c.heavy.end();
            EXPECT_DOUBLE_EQ(v[static_cast<size_t>(n)], heavy ? c.level : plain) << c.line << " frame " << n;
        }
        std::vector<int> touches;
        for (size_t n = 0; n < run.events.size(); ++n) {
            for (const auto& e : run.events[n]) {
                ASSERT_EQ(e.kind, sim::PhoneEvent::Kind::Touch);
                EXPECT_EQ(e.value, c.touchFrames);
                touches.push_back(static_cast<int>(n));
            }
        }
        // A touch is expected once, at the first frame of its burst, and the plain burst lines
        // must report none.
        EXPECT_EQ(touches, c.touches) << c.line;
    }
}

TEST(SimGameFiles, EventsThreadsAndRatesLandWhereTheFileSays)
{
    // With 100 frames a percentage is also a frame number: 40% lands on frame 40 and 1/2 on 50.
    // The rate of 61 is just above the limit in the high-rate line, so the factor 0.5 applies.
    const sim::GameRun run =
        Play(Game("thread Net worker 10 1 1 wakeups 7\n"
                  "thread Yielder worker 10 1 1 yield 1 100 100\n"
                  "cpu-offline 7 at 40%\ncpu-online 7 at 65%\nrecreate-render at 1/2\n"
                  "file-vanish /dev/x at 1/4\nvendor-libraries absent\nhigh-rate 60 0.5\n"),
             61, 100);
    ASSERT_EQ(run.threads.size(), 5u);
    EXPECT_EQ(run.chattyThread, 3);
    EXPECT_EQ(run.threads[3].wakeups, 7u);
    EXPECT_EQ(run.yieldThread, 4);
    EXPECT_FALSE(run.vendorLibraries);
    // The yield time stays at 100 while the instructions are halved: the high-rate factor does not
    // touch it.
    EXPECT_DOUBLE_EQ(run.work[0].threads[4].yieldUs, 100);
    EXPECT_DOUBLE_EQ(run.work[0].threads[0].instructions, 50) << "above 60 fps a frame carries half";
    using K = sim::PhoneEvent::Kind;
    ASSERT_EQ(run.events[40].size(), 1u);
    EXPECT_EQ(run.events[40][0].kind, K::CpuOffline);
    EXPECT_EQ(run.events[40][0].value, 7);
    ASSERT_EQ(run.events[65].size(), 1u);
    EXPECT_EQ(run.events[65][0].kind, K::CpuOnline);
    ASSERT_EQ(run.events[50].size(), 1u);
    EXPECT_EQ(run.events[50][0].kind, K::RenderThreadChange);
    // The new render thread is expected to get the number after the last thread's, here the one
    // after Yielder's.
    EXPECT_EQ(run.events[50][0].value, run.threads.back().tid + 1);
    ASSERT_EQ(run.events[25].size(), 1u);
    EXPECT_EQ(run.events[25][0].path, "/dev/x");
    // The limit itself is not above the limit: at exactly 60 fps the work stays whole.
    EXPECT_DOUBLE_EQ(Play(Game("high-rate 60 0.5\n"), 60, 1).work[0].threads[0].instructions, 100);
}

TEST(SimGameFiles, ASwellStaysWithinItsBoundsAndNeverBelowNothing)
{
    // A swing of 1 around 0.2 would reach down to -0.8, so the level has to be cut off at 0. The
    // run of 60 frames at 60 fps covers one full period and so includes the low point.
    const sim::GameRun dip = Play(Game("swell base 0.2 amplitude 1 period 1 logic\n"), 60, 60);
    bool zero = false;
    for (const auto& w : dip.work) {
        EXPECT_GE(w.threads[0].instructions, 0.0);
        // An exact comparison works because a level that is cut off is 0 itself, not merely close
        // to it.
        zero = zero || w.threads[0].instructions == 0.0;
    }
    EXPECT_TRUE(zero);

    // With amplitude 0 only the random walk moves the level. The bounds checked below, 0.9 and
    // 1.1, come from its second number, 0.1, around base 1.
    const sim::GameRun run = Play(Game("swell base 1 amplitude 0 period 1 walk 0.5 0.1 logic\n"), 60, 300);
    double lo = 1, hi = 1;
    for (const auto& w : run.work) {
        lo = std::min(lo, w.threads[0].instructions / 100);
        hi = std::max(hi, w.threads[0].instructions / 100);
        // Render is not named in the swell and must keep its plain 200.
        EXPECT_DOUBLE_EQ(w.threads[1].instructions, 200);
    }
    EXPECT_GE(lo, 0.9 - 1e-12);
    EXPECT_LE(hi, 1.1 + 1e-12);
    // Without these two checks a walk that never moved would pass the bounds above. They depend on
    // the fixed seed in Play, under which the walk gets more than halfway to both bounds.
    EXPECT_LT(lo, 0.95);
    EXPECT_GT(hi, 1.05);
}

TEST(SimGameFiles, AFaultyFileIsRefusedWithItsLine)
{
    struct Case {
        std::string text;
        const char* error;
    };
    const std::string head = "game t\nthread L logic 1 1 1\nthread R render 1 1 1\n";
    const Case cases[] = {
        {head + "colour blue\n", "test:4: unknown key colour"},
        {"game t\nthread L lgic 1 1 1\n", "test:2: thread L: the role is"},
        {"game t\nthread ThisNameIsTooLong logic 1 1 1\n", "test:2: thread: a name of 1 to 15"},
        {"game t\nthread L logic 1 1\n", "test:2: thread L: instructions"},
        {"game t\nthread L logic 1 1 1\n", "test: a game needs a logic thread and a render thread"},
        {"thread L logic 1 1 1\nthread R render 1 1 1\n", "test: no game line"},
        {"game a/b\n", "test:1: game: one name"},
        {head + "game u\n", "test:4: game: one name"},
        {head + "cpu-offline 7 at 100%\n", "test:4: cpu-offline: at POSITION"},
        {head + "cpu-offline 7 at 3/2\n", "test:4: cpu-offline: at POSITION"},
        {head + "file-vanish /dev/../../etc/passwd at 10%\n", "test:4: file-vanish: an absolute device path"},
        {head + "file-vanish dev/x at 10%\n", "test:4: file-vanish: an absolute device path"},
        {head + "phase at 1/2 logic 2\nphase at 1/4 logic 1\n", "test:5: phase: phases come in the order"},
        {head + "burst chance 0.1 seconds 1\n", "test:4: burst: name the parts"},
        {head + "burst chance 0.1 every 1 seconds 1 logic\n", "test:4: burst: give either chance"},
        {head + "burst chance 0.1 logic\n", "test:4: burst: give its length"},
        {head + "burst chance 0.1 first 1 seconds 1 logic\n", "test:4: burst: first goes with a schedule"},
        {head + "burst every 1 seconds 2 1 logic\n", "test:4: burst: cannot read seconds"},
        // Drawn frame counts stay ints and levels stay finite.
        {head + "burst every 1 seconds 1e9 logic\n", "test:4: burst: cannot read seconds"},
        {head + "touch pause 1e12 seconds 1\n", "test:4: touch: cannot read pause"},
        {head + "burst chance 0.5 seconds 1 scale 1e300 logic\n", "test:4: burst: cannot read scale"},
        {head + "burst chance 0.5 seconds 1 logic 1e300\n", "test:4: burst: cannot read logic"},
        {head + "swell base 1e300 period 1 logic\n", "test:4: swell: cannot read base"},
        {head + "phase at 0 logic -1\n", "test:4: phase: expected a part"},
        {head + "thread \"Job W worker 1 1 1\n", "test:4: a quoted word has no closing quote"},
        {head + "gpu 1 -5\n", "test:4: gpu: cycles and bytes"},
        {head + "noise 0.1 0.2\n", "test:4: noise:"},
        {head + "set later\n", "test:4: set: training or held-out"},
    };
    for (const Case& c : cases) {
        sim::GameDescription spec;
        std::string error;
        EXPECT_FALSE(sim::ParseGameDescription(c.text, "test", spec, error)) << c.text;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: the cases fix the place and the beginning of each message and leave the rest of
        // its wording free.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error << "\nfor:\n" << c.text;
    }
}

TEST(SimGameFiles, AGameFromAFileJoinsItsSetOrReplacesTheBuiltInOfItsName)
{
    sim::GameDescription extra;
    std::string error;
    ASSERT_TRUE(sim::ParseGameDescription(Game("set training\n"), "test", extra, error)) << error;
    // The list of games is shared by the whole process, so everything this test adds or replaces
    // has to be undone before it ends; the tests above compare names, order and count.
    sim::AddGame(extra);
    ASSERT_TRUE(sim::IsScenario("t"));
    EXPECT_FALSE(sim::IsHeldOut("t"));
    // The training set stays ahead of the held-out set.
    const auto& all = sim::Scenarios();
    const auto t = std::find_if(all.begin(), all.end(), [](const sim::ScenarioInfo& s) { return s.name == "t"; });
    const auto racing = std::find_if(all.begin(), all.end(), [](const sim::ScenarioInfo& s) { return s.name == "racing"; });
    // Compares positions in the list: the added training game must come before racing, which
    // belongs to the held-out set.
    EXPECT_LT(t, racing);
    sim::GameRun run;
    ASSERT_TRUE(sim::MakeGameRun("t", 60, 10, 1, run, error)) << error;
    EXPECT_EQ(run.threads.size(), 3u);
    sim::RemoveGame("t");
    EXPECT_FALSE(sim::IsScenario("t"));

    // A copy, not the pointer FindGame returns, because the entry is about to be replaced and the
    // original is needed to put it back.
    const sim::GameDescription steady = *sim::FindGame("steady");
    sim::GameDescription mine = steady;
    mine.heldOut = true;
    // Dropping to two threads makes the replacement recognisable in a run, which shows that
    // playing by name uses the new description.
    mine.threads.resize(2);
    sim::AddGame(mine);
    EXPECT_TRUE(sim::IsHeldOut("steady"));
    ASSERT_TRUE(sim::MakeGameRun("steady", 60, 10, 1, run, error)) << error;
    EXPECT_EQ(run.threads.size(), 2u);
    sim::AddGame(steady);
    EXPECT_FALSE(sim::IsHeldOut("steady"));
    // Moving to the held-out set and back must leave steady in its old first place, which the test
    // of the built-in names expects.
    EXPECT_EQ(sim::Scenarios().front().name, "steady");
}

}  // namespace
