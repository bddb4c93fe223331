// The report's parts: the library's ways of playing and the tunables each
// sends, the held-out games and their summary apart from the training set,
// the profiled frames and the capture share, the summaries over several
// seeds, and the text form that carries a child's part of a run to the parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "games/game_scenario.h"
#include "report/report.h"
#include "runner/scenario_runner.h"

namespace {

// All the energy goes into the first of three domains, so the row's total equals energyUj. Every
// row has the same 600 frames and 10 s, which leaves energy and janky frames as the differences
// between policies.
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

// The energies are in microjoules. The single play, marked neutral, is what the summary's count of
// neutral library runs is checked against.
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
    // The size is asserted before the entries are read by index. The third way sends the second's
    // tunable as well as its own, so the order of the pairs is part of the check.
    ASSERT_EQ(ways.size(), 3u);
    EXPECT_EQ(ways[0].name, "library");
    EXPECT_TRUE(ways[0].tunables.empty());
    // E_IDX_RL_SCHED_ENABLE is 77, E_IDX_FUSION_FREQ_ENABLE 80.
    EXPECT_EQ(ways[1].name, "library-rl");
    EXPECT_EQ(ways[1].tunables, (std::vector<std::pair<int, int>>{{77, 1}}));
    EXPECT_EQ(ways[2].name, "library-fusion");
    EXPECT_EQ(ways[2].tunables, (std::vector<std::pair<int, int>>{{77, 1}, {80, 1}}));
    EXPECT_EQ(sim::LibraryVariantIndex("library-fusion"), 2);
    // A name must match in full: "rl" is the end of "library-rl" but finds nothing and gives -1.
    EXPECT_EQ(sim::LibraryVariantIndex("rl"), -1);
}

TEST(SimReportSets, HeldOutGamesAreMarkedAndComeLast)
{
    const auto& all = sim::Scenarios();
    std::vector<std::string> heldOut;
    bool seenHeldOut = false;
    for (const auto& s : all) {
        EXPECT_EQ(sim::IsHeldOut(s.name), s.heldOut);
        // The check comes before the flag is updated, so the flag speaks of earlier games. It
        // fails for the first training game that follows a held-out one, which keeps the held-out
        // games together at the end of the list.
        EXPECT_FALSE(seenHeldOut && !s.heldOut) << s.name << " is a training game after a held-out one";
        seenHeldOut = seenHeldOut || s.heldOut;
        if (s.heldOut) {
            heldOut.push_back(s.name);
        }
    }
    EXPECT_EQ(heldOut, (std::vector<std::string>{"racing", "openworld", "shooter", "tactics", "lobby"}));
    EXPECT_FALSE(sim::IsHeldOut("steady"));
    // A name that is no scenario counts as not held out, so this answer alone doesn't show that a
    // game exists.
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
    // The text is cut at the second heading so that a figure found in one part can't come from the
    // other. Training sums to 4.5 J against the oracle's 3 J, +50 %; held-out gives 4 J against 2
    // J, +100 %.
    const std::string trainingPart = text.substr(training, held - training);
    const std::string heldPart = text.substr(held);
    EXPECT_NE(trainingPart.find("4.500     +50.0%"), std::string::npos) << text;
    EXPECT_NE(heldPart.find("4.000    +100.0%"), std::string::npos) << text;
    EXPECT_EQ(heldPart.find("+50.0%"), std::string::npos) << text;
    // This line counts over both sets: two training runs and one held-out run, each with one
    // neutral library play.
    EXPECT_NE(text.find("device neutral after every run: 3 of 3 library runs"), std::string::npos) << text;

    // Only the sets that were played have a section.
    const std::string onlyHeld = sim::FormatSummary({Result("racing", 4e6, 2e6), Result("shooter", 4e6, 2e6)});
    EXPECT_EQ(onlyHeld.find("training ("), std::string::npos) << onlyHeld;
    EXPECT_NE(onlyHeld.find("held-out (2 runs"), std::string::npos) << onlyHeld;
}

// Builds two parts of one run, the baselines and a library row, sends both through the text form
// and merges them. Nearly every field gets a value of its own, so that one lost or swapped on the
// way shows up.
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
    // The entries are a domain and an end time. The -1 checks that a thread without a domain keeps
    // its sign and its place between the other two.
    f.threads = {{1, 3000.25}, {-1, 0}, {2, 11999.5}};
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
    // The line break in this message comes back as a space, so this entry is expected to differ
    // from what was put in.
    rl.errors.push_back("library-rl: something\nsplit");
    rl.notes.push_back("threads the library found: no super thread");

    sim::ScenarioResult backB, backR;
    ASSERT_TRUE(sim::Deserialize(sim::Serialize(baselines), backB));
    ASSERT_TRUE(sim::Deserialize(sim::Serialize(rl), backR));
    // Comparing the two texts covers whatever Serialize writes. A field it left out would be
    // missing from both and still match, so the important fields are also compared one by one
    // below.
    EXPECT_EQ(sim::Serialize(backB), sim::Serialize(baselines));
    ASSERT_EQ(backB.runs.size(), 1u);
    ASSERT_EQ(backB.runs[0].records.size(), 1u);
    EXPECT_EQ(backB.runs[0].records[0].cpuKhz, f.cpuKhz);
    EXPECT_DOUBLE_EQ(backB.runs[0].records[0].energyUj, f.energyUj);
    EXPECT_TRUE(backB.runs[0].records[0].janky);
    ASSERT_EQ(backB.runs[0].records[0].threads.size(), 3u);
    EXPECT_EQ(backB.runs[0].records[0].threads[1].domain, -1);
    EXPECT_EQ(backB.runs[0].records[0].threads[2].domain, 2);
    EXPECT_DOUBLE_EQ(backB.runs[0].records[0].threads[2].endUs, 11999.5);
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
    // backR is the target here and is merged further down, where its library-rl row is expected.
    // The refused read must therefore still leave that row in it.
    EXPECT_FALSE(sim::Deserialize(whole.substr(0, whole.size() - 4), backR));

    // The baselines may finish first: the library's rows still lead.
    sim::ScenarioResult merged;
    // Just the scenario and the rate are set, so the 2 frames, the seed 4 and the one infeasible
    // frame checked below have to come from the merged parts.
    merged.scenario = "touch";
    merged.fps = 60;
    // The parts are merged in the opposite order to the rows expected below, so appending them as
    // they arrive would fail.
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
    // One play that was not neutral is enough to make the merged result not neutral.
    EXPECT_FALSE(merged.Neutral());
    EXPECT_FALSE(merged.HeldOut());
}

// A run whose rows spend the given joules over their profiled frames (and
// twice that over the whole run).
sim::ScenarioResult Profiled(const std::string& scenario, uint64_t seed, double library, double schedutil,
                             double oracle)
{
    // The seed is a parameter so that a summary can be given the same scenario several times. The
    // rows stand in the order library, schedutil, oracle, and one test relies on the oracle being
    // last.
    sim::ScenarioResult r;
    r.scenario = scenario;
    r.fps = 60;
    r.frames = 600;
    r.seed = seed;
    for (const auto& [policy, joules] :
         std::vector<std::pair<std::string, double>>{{"library", library}, {"schedutil", schedutil}, {"oracle", oracle}}) {
        // The whole run gets twice the profiled energy, so a column that shows the wrong one of
        // the two can be told apart: 14 J against 7 J for a library figure of 7.
        sim::RunRow row = Row(policy, 2 * joules * 1e6, policy == "library" ? 4 : 0);
        row.profiled.frames = 300;
        row.profiled.janky = policy == "library" ? 3 : 0;
        row.profiled.seconds = 5.0;
        row.profiled.energy.domains = {joules * 1e6, 0.0, 0.0};
        r.rows.push_back(row);
    }
    return r;
}

// The summary line of a policy, from its name to the end of the line.
std::string LineOf(const std::string& text, const std::string& policy, size_t from = 0)
{
    // The line break, the two spaces and the space after the name anchor the match, so "library"
    // doesn't find the line of "library-rl". The argument from picks the section when several have
    // a line for the policy.
    const size_t at = text.find("\n  " + policy + " ", from);
    // An unknown policy gives an empty string, and the searches made on it then fail as they
    // should.
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(SimReportSets, EachRowShowsItsProfiledEnergyAndTheShareOfTheOraclesSavingItCaptures)
{
    // The arguments are the policy, schedutil and the oracle: (10 - 7) / (10 - 6) = 0.75. Spending
    // more than schedutil gives a negative share, (10 - 12) / 4 = -0.5. When schedutil equals the
    // oracle there is no saving to share, and the result is NaN.
    EXPECT_DOUBLE_EQ(sim::CaptureShare(7, 10, 6), 0.75);
    EXPECT_DOUBLE_EQ(sim::CaptureShare(12, 10, 6), -0.5);
    EXPECT_TRUE(std::isnan(sim::CaptureShare(7, 6, 6)));

    sim::SocModel soc;
    std::string error;
    ASSERT_TRUE(sim::SocModel::Load(std::string(GS_SOURCE_DIR) + "/config/soc/qx8475_energy_model.txt", soc, error))
        << error;
    const std::string run = sim::FormatRun(Profiled("steady", 1, 7, 10, 6), soc);
    EXPECT_NE(run.find("vs oracle    prof J  capture\n"), std::string::npos) << run;
    // The whole run's 14 J beside the profiled 7 J; 3 J of the 4 J saving.
    EXPECT_NE(LineOf(run, "library").find("14.000"), std::string::npos) << run;
    EXPECT_NE(LineOf(run, "library").find("7.000    75.0%"), std::string::npos) << run;
    EXPECT_NE(LineOf(run, "schedutil").find("10.000     0.0%"), std::string::npos) << run;
    EXPECT_NE(LineOf(run, "oracle").find("6.000   100.0%"), std::string::npos) << run;

    // Without the oracle's row there is nothing to compare with.
    sim::ScenarioResult noOracle = Profiled("steady", 1, 7, 10, 6);
    // This removes the oracle, the last row Profiled adds. The profiled energy is still printed,
    // with a dash for the share.
    noOracle.rows.pop_back();
    const std::string bare = sim::FormatRun(noOracle, soc);
    EXPECT_NE(LineOf(bare, "library").find("7.000        -"), std::string::npos) << bare;

    // The sums are formed before the share: (15 - 10) / (15 - 7) = 62.5 %. The janky share of the
    // profiled frames is (3 + 3) / (300 + 300) = 1.00 %.
    const std::string one = sim::FormatSummary({Profiled("steady", 1, 7, 10, 6), Profiled("menu", 1, 3, 5, 1)});
    EXPECT_NE(one.find("vs oracle     prof J prof janky%  capture\n"), std::string::npos) << one;
    // Over both runs: 10 J against schedutil's 15 J and the oracle's 7 J.
    EXPECT_NE(LineOf(one, "library").find("10.000        1.00    62.5%"), std::string::npos) << one;

    // The profiled figures travel with the row.
    sim::ScenarioResult back;
    ASSERT_TRUE(sim::Deserialize(sim::Serialize(Profiled("steady", 1, 7, 10, 6)), back));
    ASSERT_EQ(back.rows.size(), 3u);
    EXPECT_EQ(back.rows[0].profiled.frames, 300);
    EXPECT_EQ(back.rows[0].profiled.janky, 3);
    EXPECT_DOUBLE_EQ(back.rows[0].profiled.seconds, 5.0);
    EXPECT_DOUBLE_EQ(back.rows[0].profiled.energy.Total(), 7e6);
}

TEST(SimReportSets, SeveralSeedsGiveTheMeanAndSpreadOfEachSetsTotals)
{
    // Seed 1 captures 75 %, seed 2 50 %: mean 62.5, standard deviation 17.7.
    const std::string text = sim::FormatSummary({Profiled("steady", 1, 7, 10, 6), Profiled("steady", 2, 8, 10, 6),
                                                 Profiled("racing", 1, 7, 10, 6), Profiled("racing", 2, 7, 10, 6)});
    // One scenario played with two seeds counts as one run x 2 seeds, not as two runs.
    const size_t training = text.find("training (1 run x 2 seeds, mean\u00b1sd over the seeds):\n");
    const size_t held = text.find("held-out (1 run x 2 seeds, mean\u00b1sd over the seeds; scenarios not used");
    ASSERT_NE(training, std::string::npos) << text;
    ASSERT_NE(held, std::string::npos) << text;
    // Both sections have a library line, so the search starts at the section's own heading.
    const std::string library = LineOf(text, "library", training);
    EXPECT_NE(library.find("62.5\u00b117.7%"), std::string::npos) << text;
    // The spread divides by one less than the number of seeds: 7 J and 8 J give 0.707, where
    // dividing by two would give 0.5.
    EXPECT_NE(library.find("7.500\u00b10.707"), std::string::npos) << text;
    // Against the oracle, seed 1 is 7 / 6, or +16.7 %, and seed 2 is 8 / 6, or +33.3 %. The mean
    // is +25.0 % and the deviation 11.8 %.
    EXPECT_NE(library.find("+25.0\u00b111.8%"), std::string::npos) << text;
    // The same every time: no spread.
    EXPECT_NE(LineOf(text, "library", held).find("75.0\u00b10.0%"), std::string::npos) << text;
    EXPECT_NE(LineOf(text, "oracle", training).find("100.0\u00b10.0%"), std::string::npos) << text;
}

}  // namespace
