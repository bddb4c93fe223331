// A seed fixes a run: the games, and with them every baseline's table.
#include <gtest/gtest.h>

#include <string>

#include "games/game_scenario.h"
#include "runner/scenario_runner.h"

namespace {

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
        sim::RunOptions other = options;
        other.seed = 6;
        EXPECT_NE(a, sim::Serialize(sim::RunScenario(soc, other, scenario, 60))) << scenario;
        sim::ScenarioResult back;
        ASSERT_TRUE(sim::Deserialize(a, back)) << scenario;
        EXPECT_EQ(sim::Serialize(back), a) << scenario;
    }
}

TEST(SimDeterminism, GamesFollowTheirScenario)
{
    sim::GameRun steady, loading, touch, offline, migration;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("steady", 60, 600, 1, steady, error));
    ASSERT_TRUE(sim::MakeGameRun("loading", 60, 600, 1, loading, error));
    ASSERT_TRUE(sim::MakeGameRun("touch", 60, 600, 1, touch, error));
    ASSERT_TRUE(sim::MakeGameRun("offline", 60, 600, 1, offline, error));
    ASSERT_TRUE(sim::MakeGameRun("migration", 60, 600, 1, migration, error));
    EXPECT_FALSE(sim::MakeGameRun("nosuch", 60, 600, 1, steady, error));
    EXPECT_FALSE(sim::MakeGameRun("steady", 0, 600, 1, steady, error));
    // The loading screen keeps the workers busy, then play takes over.
    const size_t worker = loading.ThreadIndex(sim::ThreadRole::Worker);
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

}  // namespace
