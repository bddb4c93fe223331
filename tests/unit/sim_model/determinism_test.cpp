// A seed fixes a run: the games, and with them every baseline's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "games/game_scenario.h"
#include "runner/scenario_runner.h"

namespace {

// Results are compared as serialized text, so one string comparison covers everything Serialize
// writes, and a difference of one digit fails the test.
TEST(SimDeterminism, SameSeedSameTableOtherSeedOtherGame)
{
    sim::SocModel soc;
    std::string error;
    ASSERT_TRUE(sim::SocModel::Load(GS_SOURCE_DIR "/config/soc/qx8475_energy_model.txt", soc, error)) << error;
    sim::RunOptions options;
    options.variants.clear();
    options.frames = 300;
    options.seed = 5;
    for (const char* scenario : {"bursty", "touch", "offline"}) {
        const std::string a = sim::Serialize(sim::RunScenario(soc, options, scenario, 60));
        const std::string b = sim::Serialize(sim::RunScenario(soc, options, scenario, 60));
        EXPECT_EQ(a, b) << scenario;
        // A copy that differs in nothing but the seed, so a different table can only come from the
        // seed.
        sim::RunOptions other = options;
        other.seed = 6;
        EXPECT_NE(a, sim::Serialize(sim::RunScenario(soc, other, scenario, 60))) << scenario;
        sim::ScenarioResult back;
        ASSERT_TRUE(sim::Deserialize(a, back)) << scenario;
        // Reading the text back and writing it again must give the same text, which shows that no
        // written value loses digits on the way.
        EXPECT_EQ(sim::Serialize(back), a) << scenario;
    }
}

TEST(SimDeterminism, GamesFollowTheirScenario)
{
    sim::GameRun steady, loading, touch, offline, migration;
    std::string error;
    // All runs share 60 fps, 600 frames (10 s) and seed 1, so steady can serve as the yardstick
    // for loading below.
    ASSERT_TRUE(sim::MakeGameRun("steady", 60, 600, 1, steady, error));
    ASSERT_TRUE(sim::MakeGameRun("loading", 60, 600, 1, loading, error));
    ASSERT_TRUE(sim::MakeGameRun("touch", 60, 600, 1, touch, error));
    ASSERT_TRUE(sim::MakeGameRun("offline", 60, 600, 1, offline, error));
    ASSERT_TRUE(sim::MakeGameRun("migration", 60, 600, 1, migration, error));
    // The refused calls are given steady as their output, and steady.work is read further down, so
    // a failing MakeGameRun must leave the run it was handed intact.
    EXPECT_FALSE(sim::MakeGameRun("nosuch", 60, 600, 1, steady, error));
    EXPECT_FALSE(sim::MakeGameRun("steady", 0, 600, 1, steady, error));
    // The loading screen keeps the workers busy, then play takes over.
    const size_t worker = loading.ThreadIndex(sim::ThreadRole::Worker);
    // The worker's index is looked up in loading but used for both games, so they must list their
    // threads in the same order. Frame 10 lies in the loading phase, frame 500 in play.
    EXPECT_GT(loading.work[10].threads[worker].instructions, 3 * steady.work[10].threads[worker].instructions);
    EXPECT_LT(loading.work[500].threads[worker].instructions, 1.5 * steady.work[500].threads[worker].instructions);
    int touches = 0, hotplugs = 0, renderChanges = 0;
    for (const auto& ev : touch.events) {
        for (const auto& e : ev) {
            touches += e.kind == sim::PhoneEvent::Kind::Touch ? 1 : 0;
        }
    }
    for (const auto& ev : offline.events) {
        for (const auto& e : ev) {
            // Going offline and coming back are counted together, so the expected total of 2
            // covers both kinds of event.
            hotplugs += e.kind == sim::PhoneEvent::Kind::CpuOffline || e.kind == sim::PhoneEvent::Kind::CpuOnline;
        }
    }
    for (const auto& ev : migration.events) {
        for (const auto& e : ev) {
            renderChanges += e.kind == sim::PhoneEvent::Kind::RenderThreadChange ? 1 : 0;
        }
    }
    EXPECT_GE(touches, 2);
    EXPECT_EQ(hotplugs, 2);
    EXPECT_EQ(renderChanges, 1);
}

// The held-out games: a racing game's periodic heavy frames, an open world's
// slow drift, a shooter's frequent touch bursts.
TEST(SimDeterminism, HeldOutGamesFollowTheirScenario)
{
    const int fps = 60;
    const int frames = 1200;
    sim::GameRun racing, openworld, shooter;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("racing", fps, frames, 1, racing, error)) << error;
    ASSERT_TRUE(sim::MakeGameRun("openworld", fps, frames, 1, openworld, error)) << error;
    ASSERT_TRUE(sim::MakeGameRun("shooter", fps, frames, 1, shooter, error)) << error;

    // Racing: the render thread's heavy frames come in pairs, 0.6 to 0.9 s apart.
    const size_t render = racing.ThreadIndex(sim::ThreadRole::Render);
    // Frame 5 is the reference for a normal frame and must not be a heavy one itself, or the 1.6
    // threshold would find nothing.
    const double calm = racing.work[5].threads[render].instructions;
    std::vector<int> heavyStarts;
    for (int n = 0; n < frames; ++n) {
        const bool heavy = racing.work[static_cast<size_t>(n)].threads[render].instructions > 1.6 * calm;
        const bool before = n > 0 && racing.work[static_cast<size_t>(n - 1)].threads[render].instructions > 1.6 * calm;
        // Only the first frame of a heavy stretch counts. If frames 40 and 41 are heavy, 40 is
        // stored and 41 is skipped because its predecessor was heavy too.
        if (heavy && !before) {
            heavyStarts.push_back(n);
        }
    }
    // In 1200 frames, gaps of at most 54 leave room for about 22 starts. The minimum also ensures
    // that the loop below has gaps to check.
    ASSERT_GE(heavyStarts.size(), 20u);
    for (size_t i = 1; i < heavyStarts.size(); ++i) {
        const int gap = heavyStarts[i] - heavyStarts[i - 1];
        // Gaps run from start to start: 0.6 s at 60 fps is 36 frames and 0.9 s is 54.
        EXPECT_GE(gap, 36) << i;
        EXPECT_LE(gap, 54) << i;
    }
    EXPECT_NE(std::find_if(racing.threads.begin(), racing.threads.end(),
                           [](const sim::GameThread& t) { return t.name == "Physics.Worker"; }),
              racing.threads.end());

    // Open world: the load swings widely over the run but hardly from one frame to the next.
    const size_t game = openworld.ThreadIndex(sim::ThreadRole::Logic);
    // The extreme starting values let the first frame set both lo and hi. The variable steepest
    // keeps the largest change relative to the frame before: from 100 to 115 is 0.15.
    double lo = 1e18, hi = 0, steepest = 0;
    for (int n = 0; n < frames; ++n) {
        double sum = 0;
        for (const auto& w : openworld.work[static_cast<size_t>(n)].threads) {
            sum += w.instructions;
        }
        lo = std::min(lo, sum);
        hi = std::max(hi, sum);
        if (n > 0) {
            double prev = 0;
            for (const auto& w : openworld.work[static_cast<size_t>(n - 1)].threads) {
                prev += w.instructions;
            }
            steepest = std::max(steepest, std::fabs(sum - prev) / prev);
        }
    }
    EXPECT_GT(hi / lo, 1.6);
    // Together the two bounds demand a gradual drift: two steps of under 20 percent reach less
    // than 1.44 times the load, so a swing of 1.6 takes at least three frames.
    EXPECT_LT(steepest, 0.2);
    // Its game thread carries well more than the render thread: a super thread to find.
    EXPECT_GT(openworld.work[0].threads[game].instructions,
              1.4 * openworld.work[0].threads[openworld.ThreadIndex(sim::ThreadRole::Render)].instructions);

    // Shooter: a touch at least every 1.6 s, reported with its length in frames.
    int last = 0, touches = 0;
    for (int n = 0; n < frames; ++n) {
        for (const auto& e : shooter.events[static_cast<size_t>(n)]) {
            if (e.kind == sim::PhoneEvent::Kind::Touch) {
                // Since last starts at 0, the first touch must come within the limit as well. The
                // limit is 120 frames, or 2 s.
                EXPECT_LE(n - last, 2 * fps) << n;
                // Multiplying first matters in integer arithmetic: 60 * 15 / 100 is 9 frames,
                // while 15 / 100 alone would be 0.
                EXPECT_GE(e.value, fps * 15 / 100);
                last = n;
                ++touches;
            }
        }
    }
    // The checks in the loop run only when a touch is found, so this count is what fails if
    // touches are missing or stop early.
    EXPECT_GE(touches, 12);
}

}  // namespace
