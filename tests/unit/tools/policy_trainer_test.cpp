// The policy-table trainer: the per-cell choice, the deadline search on the
// model, the fallbacks, and whole training runs (same seed, same bytes; the
// output loads as the agent loads it).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cell_fitter.h"
#include "decision/freq_info_stream.h"
#include "decision/freq_info_table.h"
#include "decision/freq_info_text.h"
#include "games/game_scenario.h"
#include "model/frame_model.h"
#include "model/soc_model.h"
#include "policy_trainer_core.h"

namespace {

using trainer::FitMap;
using trainer::FitOptions;
using trainer::Inputs;
using trainer::Sample;
using trainer::TileThresholds;

const std::vector<int64_t> kEightStates = {100, 200, 300, 400, 500, 600, 700, 800};

Sample At(int load, int gap, int need)
{
    Sample s;
    s.inputs.fill(0);
    s.inputs[8] = load;
    s.inputs[3] = gap;
    s.minIndex = {0, need};
    return s;
}

TileThresholds LoadTiles(std::vector<int32_t> load, std::vector<int32_t> gap = {})
{
    TileThresholds t;
    t[8] = std::move(load);
    t[3] = std::move(gap);
    return t;
}

sim::SocModel LoadSoc()
{
    sim::SocModel soc;
    std::string error;
    EXPECT_TRUE(sim::SocModel::Load(std::string(GS_SOURCE_DIR) + "/config/soc/qx8475_energy_model.txt", soc, error))
        << error;
    return soc;
}

TEST(PolicyTrainerFit, ACellTakesTheLowestIndexThatMeetsTheQuantile)
{
    // Cell 0 (load below 100): frames that made it from index 2, 3, 5 and 4.
    // Cell 1: frames that needed 6 and 6.
    const std::vector<Sample> samples = {At(10, 20, 2), At(50, 20, 3), At(90, 20, 5), At(99, 20, 4),
                                         At(100, 20, 6), At(150, 20, 6)};
    struct Case {
        double quantile;
        std::vector<uint8_t> map;
    };
    const Case cases[] = {
        {1.0, {5, 6}},    // every frame of cell 0 makes it from index 5
        {0.75, {4, 6}},   // three of four from 4
        {0.5, {3, 6}},
        {0.25, {2, 6}},
        {0.0, {2, 6}},    // at least one frame
    };
    for (const Case& c : cases) {
        FitOptions o;
        o.quantile = c.quantile;
        o.minSamples = 1;
        EXPECT_EQ(FitMap(samples, LoadTiles({100}), {8}, 1, kEightStates, o, {}), c.map) << c.quantile;
    }
}

TEST(PolicyTrainerFit, AHeavierCellThatNeedsLessPoolsWithTheLighterOne)
{
    // More load never gets a lower index: the two cells meet at their
    // frame-weighted mean, rounded up ((5 x 4 + 1 x 2) / 6 = 3.7: 4).
    const std::vector<Sample> samples = {At(10, 20, 5), At(50, 20, 5), At(90, 20, 5), At(99, 20, 5),
                                         At(100, 20, 1), At(150, 20, 1)};
    FitOptions o;
    o.quantile = 1.0;
    o.minSamples = 1;
    EXPECT_EQ(FitMap(samples, LoadTiles({100}), {8}, 1, kEightStates, o, {}), (std::vector<uint8_t>{4, 4}));
}

TEST(PolicyTrainerFit, CellsWithoutFramesFallBackSafely)
{
    FitOptions o;
    o.quantile = 1.0;
    o.minSamples = 2;
    // Only tile 1 (100-199) has frames, at index 2 = 300 kHz. Tile 0 takes the
    // value above it; tile 2 (200-299) needs 300 x 300 / 200 = 450: index 4;
    // tile 3 (300 and up, counted to 400) 600: index 5.
    const std::vector<Sample> samples = {At(120, 20, 2), At(150, 20, 1), At(210, 20, 7)};
    EXPECT_EQ(FitMap(samples, LoadTiles({100, 200, 300}), {8}, 1, kEightStates, o, {}),
              (std::vector<uint8_t>{2, 2, 4, 5}));
    // A map of the same shape fills the cells that have too few frames
    // (6, then the frames' 2, then 1 and 7), each filled cell weighing one
    // frame in the rising fit: (6 + 2 x 2 + 1) / 4 = 2.75 for the first three.
    EXPECT_EQ(FitMap(samples, LoadTiles({100, 200, 300}), {8}, 1, kEightStates, o, {6, 0, 1, 7}),
              (std::vector<uint8_t>{3, 3, 3, 7}));
    // No frame at all: every cell asks for the top state.
    EXPECT_EQ(FitMap({}, LoadTiles({100}), {8}, 1, kEightStates, o, {}), (std::vector<uint8_t>{7, 7}));
}

TEST(PolicyTrainerFit, OneThinLateCellDoesNotLiftTheCellsBeyondIt)
{
    FitOptions o;
    o.quantile = 1.0;
    o.minSamples = 1;
    std::vector<Sample> samples;
    for (int i = 0; i < 50; ++i) {
        samples.push_back(At(50, 20, 2));    // tile 0
        samples.push_back(At(250, 20, 3));   // tile 2
        samples.push_back(At(350, 20, 3));   // tile 3
    }
    samples.push_back(At(150, 20, 7));       // tile 1: one late frame
    const std::vector<uint8_t> map = FitMap(samples, LoadTiles({100, 200, 300}), {8}, 1, kEightStates, o, {});
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[0], 2);
    EXPECT_LE(map[3], 4);   // a running maximum would give 7
    for (size_t i = 1; i < map.size(); ++i) {
        EXPECT_GE(map[i], map[i - 1]);
    }
}

TEST(PolicyTrainerFit, TheMapRisesWithTheGapAndTheLastKeyVariesFastest)
{
    FitOptions o;
    o.quantile = 1.0;
    o.minSamples = 1;
    // Load tiles x gap tiles: (0,0) needs 1, (0,1) 4, (1,0) 2, (1,1) 3.
    const std::vector<Sample> samples = {At(50, 10, 1), At(50, 30, 4), At(150, 10, 2), At(150, 30, 3)};
    EXPECT_EQ(FitMap(samples, LoadTiles({100}, {20}), {8, 3}, 1, kEightStates, o, {}),
              (std::vector<uint8_t>{1, 4, 2, 4}));
}

TEST(PolicyTrainerModel, MinIndicesFindTheLowestStateWithinTheBudget)
{
    const sim::SocModel soc = LoadSoc();
    const sim::FrameModel model(soc);
    sim::FrameWork work;
    work.threads = {{12e6, 20e3, 30e3, 0.0}, {4e6, 5e3, 5e3, 0.0}, {1e6, 0, 0, 0.0}};
    sim::OperatingPoint op;
    op.cpuOpp.assign(soc.domains.size(), 0);
    op.domainOf = {1, 1, 2};   // two threads on the middle domain, one on the big one
    op.ddrOpp = 0;
    const std::vector<bool> online(static_cast<size_t>(soc.CpuCount()), true);
    const sim::FrameOutcome out = model.Run(work, op, 16667, online);
    for (double budget : {3000.0, 6000.0, 12000.0}) {
        const std::vector<int> need = trainer::MinIndices(model, work, op, out, budget);
        ASSERT_EQ(need.size(), soc.domains.size());
        EXPECT_EQ(need[0], 0);   // nothing ran there
        for (size_t d = 1; d < need.size(); ++d) {
            const size_t t = d == 1 ? 0 : 2;   // the longest thread of the domain sets its time
            auto time = [&](int opp) { return model.RunUs(work.threads[t], static_cast<int>(d), opp, 0, out.congestion); };
            const int top = static_cast<int>(soc.domains[d].ps.size()) - 1;
            if (need[d] < top || time(top) <= budget) {
                EXPECT_LE(time(need[d]), budget) << "domain " << d << " budget " << budget;
            }
            if (need[d] > 0) {
                EXPECT_GT(time(need[d] - 1), budget) << "domain " << d << " budget " << budget;
            }
        }
    }
}

sim::SocModel LoadSocFile(const std::string& relative)
{
    sim::SocModel soc;
    std::string error;
    EXPECT_TRUE(sim::SocModel::Load(std::string(GS_SOURCE_DIR) + "/" + relative, soc, error)) << error;
    return soc;
}

const char* const kSocFiles[] = {"config/soc/qx8475_energy_model.txt", "config/sm8350/soc/sm8350_energy_model.txt"};

TEST(PolicyTrainerCap, EachLevelsAnswersMakeItsCeilingAndTheLadderCoversEveryCeiling)
{
    for (const auto& [file, capPct] : {std::pair<const char*, int>{kSocFiles[0], 80}, {kSocFiles[1], 80},
                                        {kSocFiles[1], 100}}) {
        SCOPED_TRACE(std::string(file) + " " + std::to_string(capPct));
        const sim::SocModel soc = LoadSocFile(file);
        const int nd = static_cast<int>(soc.domains.size());
        const std::vector<trainer::CapLevel> ladder = trainer::CapLadder(soc, capPct);
        ASSERT_GE(ladder.size(), 2u);
        int lowest = 0;
        int highest = 0;
        for (int d = 0; d < nd; ++d) {
            lowest = std::max(lowest, trainer::LibraryCapPct(soc, d, 0, capPct));
            highest = std::max(
                highest, trainer::LibraryCapPct(soc, d, static_cast<int>(soc.domains[static_cast<size_t>(d)].ps.size()) - 1, capPct));
        }
        EXPECT_EQ(ladder.front().pct, lowest);
        EXPECT_EQ(ladder.back().pct, highest);
        for (size_t l = 0; l < ladder.size(); ++l) {
            ASSERT_EQ(ladder[l].index.size(), static_cast<size_t>(nd));
            int made = 0;
            for (int d = 0; d < nd; ++d) {
                const int i = ladder[l].index[static_cast<size_t>(d)];
                ASSERT_GE(i, 0);
                ASSERT_LT(i, static_cast<int>(soc.domains[static_cast<size_t>(d)].ps.size()));
                made = std::max(made, trainer::LibraryCapPct(soc, d, i, capPct));
            }
            // The library writes the highest answer's ceiling: the level's own.
            EXPECT_EQ(made, ladder[l].pct) << "level " << l;
            if (l > 0) {
                EXPECT_GT(ladder[l].pct, ladder[l - 1].pct) << "level " << l;
                for (int d = 0; d < nd; ++d) {
                    EXPECT_GE(ladder[l].index[static_cast<size_t>(d)], ladder[l - 1].index[static_cast<size_t>(d)])
                        << "level " << l << " domain " << d;
                }
            }
        }
        // No ceiling the agents can make between the floor and the top is missing.
        for (int d = 0; d < nd; ++d) {
            for (size_t i = 0; i < soc.domains[static_cast<size_t>(d)].ps.size(); ++i) {
                const int pct = trainer::LibraryCapPct(soc, d, static_cast<int>(i), capPct);
                if (pct < lowest) {
                    continue;
                }
                bool found = false;
                for (const trainer::CapLevel& level : ladder) {
                    found = found || level.pct == pct;
                }
                EXPECT_TRUE(found) << "domain " << d << " state " << i << " ceiling " << pct;
            }
        }
    }
}

// Why a table fitted as direct frequencies drops frames in cap mode: at the
// library's default share the ceiling of an answer lets the phone's
// governor run the domain at about 0.8 of it, never at the answer itself;
// at a share of 100 % at the answer or, where the percent truncates, one
// state below.
TEST(PolicyTrainerCap, TheCeilingOfAnAnswerRunsTheBusyDomainBelowIt)
{
    const sim::SocModel soc = LoadSocFile(kSocFiles[1]);
    const sim::FrameModel model(soc);
    const int mid = 1;
    const auto& ps = soc.domains[static_cast<size_t>(mid)].ps;
    uint64_t mask = 0;
    for (int cpu : soc.domains[static_cast<size_t>(mid)].cpus) {
        mask |= 1ull << cpu;
    }
    sim::Controls pinned = sim::KernelGovernor::Neutral(soc, 1);
    pinned.threads[0].allowedCpus = mask;
    // A frame longer than the period leaves the thread's utilisation above every ceiling.
    sim::KernelGovernor governor(model, 1);
    sim::FrameWork heavy;
    heavy.threads = {{200e6, 0, 0, 0.0}};
    const sim::OperatingPoint first = governor.Decide(pinned, 0);
    governor.Observe(first, model.Run(heavy, first, 16667, pinned.online));
    for (int capPct : {trainer::kDefaultCapPct, 100}) {
        for (size_t i = 1; i < ps.size(); ++i) {
            sim::Controls controls = pinned;
            controls.threads[0].uclampMax =
                trainer::CapUtil(trainer::LibraryCapPct(soc, mid, static_cast<int>(i), capPct));
            sim::KernelGovernor g = governor;
            const sim::OperatingPoint op = g.Decide(controls, 1e6);   // past the governor's hold
            ASSERT_EQ(op.domainOf[0], mid);
            const int64_t ran = ps[static_cast<size_t>(op.cpuOpp[static_cast<size_t>(mid)])].freqKhz;
            SCOPED_TRACE("share " + std::to_string(capPct) + " state " + std::to_string(i));
            if (capPct == trainer::kDefaultCapPct) {
                EXPECT_LT(ran, ps[i].freqKhz);
                EXPECT_GE(static_cast<double>(ran), 0.75 * static_cast<double>(ps[i].freqKhz));
            } else {
                EXPECT_LE(ran, ps[i].freqKhz);
                EXPECT_GE(ran, ps[i - 1].freqKhz);
            }
        }
    }
}

TEST(PolicyTrainerCap, TheLowestCapLevelIsTheFirstUnderWhichTheFrameMakesItsBudget)
{
    const sim::SocModel soc = LoadSocFile(kSocFiles[1]);
    const sim::FrameModel model(soc);
    const std::vector<trainer::CapLevel> ladder = trainer::CapLadder(soc, 100);
    sim::GameRun run;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("steady", 120, 40, 1, run, error)) << error;
    const sim::Controls boot = trainer::PolicyTrainer::PhoneControls(soc, run);
    sim::KernelGovernor governor(model, run.threads.size());
    // A governor that has seen some frames, so that its utilisations are the game's.
    double now = 0;
    for (size_t n = 0; n < 20; ++n) {
        const sim::OperatingPoint op = governor.Decide(boot, now);
        const sim::FrameOutcome out = model.Run(run.work[n], op, run.PeriodUs(), boot.online);
        governor.Observe(op, out);
        now += out.intervalUs;
    }
    auto done = [&](int level) {
        sim::KernelGovernor g = governor;
        sim::Controls c = boot;
        for (sim::ThreadControls& t : c.threads) {
            t.uclampMax = std::min(t.uclampMax, trainer::CapUtil(ladder[static_cast<size_t>(level)].pct));
        }
        return trainer::CpuDoneUs(model.Run(run.work[20], g.Decide(c, now), run.PeriodUs(), c.online));
    };
    const double fastest = done(static_cast<int>(ladder.size()) - 1);
    const double slowest = done(0);
    ASSERT_LT(fastest, slowest);
    int inside = 0;
    for (double budget : {fastest * 0.9, fastest, (fastest + slowest) / 2, slowest, slowest * 1.1}) {
        const int level = trainer::LowestCapLevel(model, governor, boot, ladder, run.work[20], run.PeriodUs(), budget, now);
        SCOPED_TRACE(budget);
        if (budget < fastest) {
            EXPECT_EQ(level, static_cast<int>(ladder.size()) - 1);   // none makes it: the top
            continue;
        }
        EXPECT_LE(done(level), budget);
        for (int below = 0; below < level; ++below) {
            EXPECT_GT(done(below), budget) << "level " << below;
        }
        inside += level > 0 && level + 1 < static_cast<int>(ladder.size()) ? 1 : 0;
    }
    EXPECT_GE(inside, 1);   // the fixture puts a budget between the ends of the ladder
}

trainer::TrainOptions SmallRun(uint64_t seed)
{
    trainer::TrainOptions o;
    o.scenarios = {"steady", "bursty"};
    o.fps = {60, 120};
    o.frames = 120;
    o.seed = seed;
    o.passes = 1;
    return o;
}

std::vector<uint8_t> TrainBytes(const sim::SocModel& soc, const trainer::TrainOptions& o)
{
    trainer::PolicyTrainer t(soc, o);
    FreqInfoTable table;
    std::string error;
    EXPECT_TRUE(t.Train(table, error)) << error;
    return FreqInfoEncode(table);
}

TEST(PolicyTrainerRun, TheSameSeedGivesTheSameBytesAndTheAgentLoadsThem)
{
    const sim::SocModel soc = LoadSoc();
    trainer::TrainOptions direct = SmallRun(5);
    direct.actuation = trainer::Actuation::Direct;
    trainer::TrainOptions causal = SmallRun(5);
    causal.target = trainer::Target::Causal;
    for (const trainer::TrainOptions& o : {SmallRun(5), direct, causal}) {
        const std::vector<uint8_t> bytes = TrainBytes(soc, o);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(TrainBytes(soc, o), bytes);
        FreqInfoStream s;
        s.OpenMemory(bytes.data(), bytes.size());
        EXPECT_TRUE(FreqInfoCheck(s, static_cast<int>(soc.domains.size())).problems.empty());
    }
    EXPECT_NE(TrainBytes(soc, direct), TrainBytes(soc, SmallRun(5)));
    EXPECT_NE(TrainBytes(soc, causal), TrainBytes(soc, SmallRun(5)));
    const std::vector<uint8_t> first = TrainBytes(soc, SmallRun(5));
    const std::vector<uint8_t> second = TrainBytes(soc, SmallRun(5));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);

    FreqInfoStream s;
    s.OpenMemory(first.data(), first.size());
    const FreqInfoCheckResult check = FreqInfoCheck(s, static_cast<int>(soc.domains.size()));
    for (const FreqInfoProblem& p : check.problems) {
        ADD_FAILURE() << p.message;
    }
    std::vector<std::pair<int, int>> keys;
    for (const FreqInfoIndexedBlock& b : check.blocks) {
        EXPECT_TRUE(b.loads);
        keys.push_back({b.gameId, b.fps});
    }
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{0, 0}, {0, 60}, {0, 120}, {1, 60}, {1, 120}}));
}

TEST(PolicyTrainerRun, ThePhoneKeepsTheClampsItBootedWith)
{
    sim::GameRun run;
    std::string error;
    ASSERT_TRUE(sim::MakeGameRun("steady", 60, 4, 1, run, error)) << error;
    const size_t render = run.ThreadIndex(sim::ThreadRole::Render);
    const size_t logic = run.ThreadIndex(sim::ThreadRole::Logic);
    // The shipped phone (a stock boot) and one whose vendor init sets a floor and a ceiling.
    sim::SocModel vendor = LoadSoc();
    vendor.bootFiles = {{"/dev/cpuctl/top-app/cpu.uclamp.min", "25"}, {"/dev/cpuctl/top-app/cpu.uclamp.max", "75"}};
    const struct {
        sim::SocModel soc;
        int uclampMin;
        int uclampMax;
    } cases[] = {{LoadSoc(), 0, 1024}, {vendor, 256, 768}};
    for (const auto& c : cases) {
        const sim::Controls controls = trainer::PolicyTrainer::PhoneControls(c.soc, run);
        ASSERT_EQ(controls.threads.size(), run.threads.size());
        for (size_t t = 0; t < run.threads.size(); ++t) {
            EXPECT_EQ(controls.threads[t].uclampMin, c.uclampMin) << t;
            EXPECT_EQ(controls.threads[t].uclampMax, c.uclampMax) << t;
            EXPECT_EQ(controls.threads[t].vip, t == render || t == logic ? 8 : 0) << t;
        }
    }
}

TEST(PolicyTrainerRun, UnknownScenariosAndEmptySetsFail)
{
    const sim::SocModel soc = LoadSoc();
    trainer::TrainOptions o = SmallRun(1);
    o.scenarios = {"nosuchgame"};
    trainer::PolicyTrainer t(soc, o);
    FreqInfoTable table;
    std::string error;
    EXPECT_FALSE(t.Train(table, error));
    EXPECT_NE(error.find("nosuchgame"), std::string::npos);
    o.scenarios.clear();
    trainer::PolicyTrainer empty(soc, o);
    EXPECT_FALSE(empty.Train(table, error));
    o.scenarios = {"steady", "racing"};
    trainer::PolicyTrainer heldOut(soc, o);
    EXPECT_FALSE(heldOut.Train(table, error));
    EXPECT_NE(error.find("racing is a held-out game"), std::string::npos) << error;
}

TEST(PolicyTrainerRun, TrainsOnAGameFromAFile)
{
    const sim::SocModel soc = LoadSoc();
    trainer::TrainOptions o = SmallRun(3);
    o.scenarios = {"menu"};
    const std::vector<uint8_t> menu = TrainBytes(soc, o);
    sim::GameDescription file;
    std::string error;
    ASSERT_TRUE(sim::LoadGameDescription(std::string(GS_SOURCE_DIR) + "/sim/games/scenarios/menu.scenario", file, error))
        << error;
    // The shipped file is the built-in game: the same table.
    const sim::GameDescription original = *sim::FindGame("menu");
    sim::AddGame(file);
    EXPECT_EQ(TrainBytes(soc, o), menu);
    // The menu with four times the CPU work asks for higher states.
    for (sim::PhaseSpec& p : file.phases) {
        for (size_t i = 0; i < 3; ++i) {
            p.levels.v[i] *= 4;
        }
    }
    sim::AddGame(file);
    EXPECT_NE(TrainBytes(soc, o), menu);
    sim::AddGame(original);
}

TEST(PolicyTrainerRun, TheShippedTableHasTheHostsBlocksForEveryDomain)
{
    std::ifstream in(std::string(GS_SOURCE_DIR) + "/config/freq_info.txt");
    std::stringstream text;
    text << in.rdbuf();
    FreqInfoTable table;
    std::string error;
    ASSERT_TRUE(FreqInfoFromText(text.str(), table, error)) << error;
    const std::vector<uint8_t> bytes = FreqInfoEncode(table);
    FreqInfoStream s;
    s.OpenMemory(bytes.data(), bytes.size());
    const FreqInfoCheckResult check = FreqInfoCheck(s, 3);
    EXPECT_TRUE(check.problems.empty());
    int hostBlocks = 0;
    for (const FreqInfoIndexedBlock& b : check.blocks) {
        EXPECT_TRUE(b.loads);
        hostBlocks += b.gameId == 1 && (b.fps == 60 || b.fps == 120) ? 1 : 0;
    }
    EXPECT_EQ(hostBlocks, 2);
    for (const FreqInfoKeyedBlock& k : table.blocks) {
        EXPECT_EQ(k.block.agents.size(), 3u);
    }
}

}  // namespace
