// The report's parts: the library's ways of playing and the tunables each
// sends, the held-out games and their summary apart from the training set,
// and the text form that carries a child's part of a run to the parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "games/game_scenario.h"
#include "report/report.h"
#include "runner/scenario_runner.h"

namespace {

sim::RunRow Row(const std::string& policy, double energyUj, int janky)
{
    sim::RunRow r;
    r.policy = policy;
    r.frames = 600;
    r.janky = janky;
    r.seconds = 10.0;
    r.energy.domains = {energyUj, 0.0, 0.0};
    return r;
}

sim::ScenarioResult Result(const std::string& scenario, double library, double oracle)
{
    sim::ScenarioResult r;
    r.scenario = scenario;
    r.fps = 60;
    r.frames = 600;
    r.seed = 1;
    r.rows = {Row("library", library, 6), Row("oracle", oracle, 0)};
    sim::LibraryPlay p;
    p.policy = "library";
    p.neutral = true;
    r.plays.push_back(p);
    return r;
}

TEST(SimReportSets, TheLibraryRowsSendTheTunablesTheyName)
{
    const auto& ways = sim::LibraryVariants();
    ASSERT_EQ(ways.size(), 3u);
    EXPECT_EQ(ways[0].name, "library");
    EXPECT_TRUE(ways[0].tunables.empty());
    // E_IDX_RL_SCHED_ENABLE is 77, E_IDX_FUSION_FREQ_ENABLE 80.
    EXPECT_EQ(ways[1].name, "library-rl");
    EXPECT_EQ(ways[1].tunables, (std::vector<std::pair<int, int>>{{77, 1}}));
    EXPECT_EQ(ways[2].name, "library-fusion");
    EXPECT_EQ(ways[2].tunables, (std::vector<std::pair<int, int>>{{77, 1}, {80, 1}}));
    EXPECT_EQ(sim::LibraryVariantIndex("library-fusion"), 2);
    EXPECT_EQ(sim::LibraryVariantIndex("rl"), -1);
}

TEST(SimReportSets, HeldOutGamesAreMarkedAndComeLast)
{
    const auto& all = sim::Scenarios();
    std::vector<std::string> heldOut;
    bool seenHeldOut = false;
    for (const auto& s : all) {
        EXPECT_EQ(sim::IsHeldOut(s.name), s.heldOut);
        EXPECT_FALSE(seenHeldOut && !s.heldOut) << s.name << " is a training game after a held-out one";
        seenHeldOut = seenHeldOut || s.heldOut;
        if (s.heldOut) {
            heldOut.push_back(s.name);
        }
    }
    EXPECT_EQ(heldOut, (std::vector<std::string>{"racing", "openworld", "shooter"}));
    EXPECT_FALSE(sim::IsHeldOut("steady"));
    EXPECT_FALSE(sim::IsHeldOut("nosuch"));
    EXPECT_STREQ(sim::SetName(true), "held-out");
    EXPECT_STREQ(sim::SetName(false), "training");
}

TEST(SimReportSets, TheSummaryKeepsTheHeldOutGamesApart)
{
    // Library 50 % above the oracle in training, 100 % in the held-out game.
    const std::vector<sim::ScenarioResult> results = {Result("steady", 3e6, 2e6), Result("menu", 1.5e6, 1e6),
                                                      Result("racing", 4e6, 2e6)};
    const std::string text = sim::FormatSummary(results);
    const size_t training = text.find("training (2 runs):\n");
    const size_t held = text.find("held-out (1 run, scenarios not used to train the policy table):\n");
    ASSERT_NE(training, std::string::npos) << text;
    ASSERT_NE(held, std::string::npos) << text;
    ASSERT_LT(training, held) << text;
    const std::string trainingPart = text.substr(training, held - training);
    const std::string heldPart = text.substr(held);
    EXPECT_NE(trainingPart.find("4.500     +50.0%"), std::string::npos) << text;
    EXPECT_NE(heldPart.find("4.000    +100.0%"), std::string::npos) << text;
    EXPECT_EQ(heldPart.find("+50.0%"), std::string::npos) << text;
    EXPECT_NE(text.find("device neutral after every run: 3 of 3 library runs"), std::string::npos) << text;

    // Only the sets that were played have a section.
    const std::string onlyHeld = sim::FormatSummary({Result("racing", 4e6, 2e6), Result("shooter", 4e6, 2e6)});
    EXPECT_EQ(onlyHeld.find("training ("), std::string::npos) << onlyHeld;
    EXPECT_NE(onlyHeld.find("held-out (2 runs"), std::string::npos) << onlyHeld;
}

TEST(SimReportSets, PartsOfARunTravelAsTextAndMergeInRowOrder)
{
    sim::ScenarioResult baselines;
    baselines.scenario = "touch";
    baselines.fps = 60;
    baselines.frames = 2;
    baselines.seed = 4;
    baselines.infeasibleFrames = 1;
    baselines.rows = {Row("performance", 5e6, 0), Row("oracle", 2e6, 0)};
    sim::PolicyRun frames;
    frames.policy = "oracle";
    frames.frames = 1;
    sim::FrameRecord f;
    f.presentUs = 16666.5;
    f.durationUs = 12000.25;
    f.intervalUs = 16666.5;
    f.janky = true;
    f.cpuKhz = {1800000, 2000000, 3187200};
    f.gpuKhz = 500000;
    f.ddrKhz = 2092000;
    f.renderDomain = 1;
    f.logicDomain = 2;
    f.energyUj = 1234.5;
    frames.records.push_back(f);
    baselines.runs.push_back(frames);

    sim::ScenarioResult rl;
    rl.scenario = "touch";
    rl.fps = 60;
    rl.frames = 2;
    rl.seed = 4;
    rl.rows = {Row("library-rl", 3e6, 1)};
    sim::LibraryPlay p;
    p.policy = "library-rl";
    p.neutral = false;
    p.changes = {"file /a: 1 -> 2", "tid 7 vip: 0 -> 2"};
    p.failedProceeds = 3;
    p.rlShare = 97;
    p.loadShare = 3;
    p.timeOutBoosts = 5;
    p.boostSteps = 4;
    p.gpuChecks = 2;
    p.timeOutPause = true;
    rl.plays.push_back(p);
    rl.errors.push_back("library-rl: something\nsplit");
    rl.notes.push_back("threads the library found: no super thread");

    sim::ScenarioResult backB, backR;
    ASSERT_TRUE(sim::Deserialize(sim::Serialize(baselines), backB));
    ASSERT_TRUE(sim::Deserialize(sim::Serialize(rl), backR));
    EXPECT_EQ(sim::Serialize(backB), sim::Serialize(baselines));
    ASSERT_EQ(backB.runs.size(), 1u);
    ASSERT_EQ(backB.runs[0].records.size(), 1u);
    EXPECT_EQ(backB.runs[0].records[0].cpuKhz, f.cpuKhz);
    EXPECT_DOUBLE_EQ(backB.runs[0].records[0].energyUj, f.energyUj);
    EXPECT_TRUE(backB.runs[0].records[0].janky);
    ASSERT_EQ(backR.plays.size(), 1u);
    EXPECT_EQ(backR.plays[0].changes, p.changes);
    EXPECT_EQ(backR.plays[0].rlShare, 97);
    EXPECT_EQ(backR.plays[0].timeOutBoosts, 5);
    EXPECT_EQ(backR.plays[0].boostSteps, 4);
    EXPECT_EQ(backR.plays[0].gpuChecks, 2);
    EXPECT_TRUE(backR.plays[0].timeOutPause);
    EXPECT_EQ(backR.errors, (std::vector<std::string>{"library-rl: something split"}));
    // A cut-off text is no result.
    const std::string whole = sim::Serialize(rl);
    EXPECT_FALSE(sim::Deserialize(whole.substr(0, whole.size() - 4), backR));

    // The baselines may finish first: the library's rows still lead.
    sim::ScenarioResult merged;
    merged.scenario = "touch";
    merged.fps = 60;
    sim::Merge(merged, std::move(backB));
    sim::Merge(merged, std::move(backR));
    std::vector<std::string> order;
    for (const auto& r : merged.rows) {
        order.push_back(r.policy);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"library-rl", "performance", "oracle"}));
    EXPECT_EQ(merged.frames, 2);
    EXPECT_EQ(merged.seed, 4u);
    EXPECT_EQ(merged.infeasibleFrames, 1);
    EXPECT_TRUE(merged.LibraryRan());
    EXPECT_FALSE(merged.Neutral());
    EXPECT_FALSE(merged.HeldOut());
}

}  // namespace
