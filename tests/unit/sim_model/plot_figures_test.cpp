// The report's figures: a run's figure sets every policy on the same time
// axis and, per quantity, the same scale, with the oracle beside each and
// the janky frames marked; the suite's figure finds the frontier of energy
// against janky frames; gnuplot draws both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "model/soc_model.h"
#include "report/plot_figures.h"
#include "report/report.h"

namespace {

// Loads the shipped SoC description from the source tree. It reports failure with EXPECT because
// gtest's ASSERT macros return without a value, which a function returning soc can't do; after a
// failed load the test therefore goes on.
sim::SocModel Soc()
{
    sim::SocModel soc;
    std::string error;
    EXPECT_TRUE(sim::SocModel::Load(std::string(GS_SOURCE_DIR) + "/config/soc/qx8475_energy_model.txt", soc, error))
        << error;
    return soc;
}

// frames frames at 60 fps; every janky-th one late (0: none), a policy's
// little domain at khz.
sim::PolicyRun Run(const std::string& policy, int frames, int janky, int64_t khz)
{
    sim::PolicyRun p;
    p.policy = policy;
    double now = 0;
    for (int n = 0; n < frames; ++n) {
        sim::FrameRecord f;
        // The test for zero comes first because n % 0 is undefined. With janky 10 the late frames
        // are n = 9, 19, and so on up to 119.
        f.janky = janky > 0 && n % janky == janky - 1;
        f.durationUs = f.janky ? 25000 : 10000;
        f.intervalUs = f.janky ? 25000 : 1e6 / 60;
        now += f.intervalUs;
        f.presentUs = now;
        f.cpuKhz = {khz, 2000000, 3000000};
        f.gpuKhz = 500000;
        f.ddrKhz = 2000000;
        p.records.push_back(f);
    }
    p.frames = frames;
    return p;
}

// The order of the runs matters: the oracle comes last, so its data is gnuplot's index 2, and the
// library comes first, so runs[0] gives the end of the time axis. The rows stay empty here; the
// test that draws fills them in.
sim::ScenarioResult Result()
{
    sim::ScenarioResult r;
    r.scenario = "bursty";
    r.fps = 60;
    r.frames = 120;
    r.seed = 1;
    // The library's run is the longest: its late frames stretch it.
    r.runs = {Run("library", 120, 10, 1500000), Run("schedutil", 120, 40, 1200000), Run("oracle", 120, 0, 800000)};
    return r;
}

// Returns the matching lines in script order, which lets a test find a panel by its position. A
// match must start at column 0, so the same words further along a line don't count.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(SimPlotFigures, ARunsPoliciesShareTheTimeAxisAndOneScalePerQuantity)
{
    const sim::SocModel soc = Soc();
    const sim::ScenarioResult r = Result();
    const sim::GnuplotFigure fig = sim::RunFigure(r, soc, "/tmp/x.dat", "/tmp/x.png");
    const size_t columns = 3 + soc.domains.size();
    // The cut at 25 characters fits a column count of one digit: 21 for the words, then "3,", the
    // digit and the space. If the line is missing, at(0) throws instead of reading past the end.
    EXPECT_EQ(Lines(fig.script, "set multiplot layout ").at(0).substr(0, 25),
              "set multiplot layout 3," + std::to_string(columns) + " ");
    // One time axis, set once, to the end of the longest run.
    const std::vector<std::string> x = Lines(fig.script, "set xrange");
    ASSERT_EQ(x.size(), 1u);
    const double endS = r.runs[0].records.back().presentUs / 1e6;
    // std::stod stops at the closing bracket, so the text after the colon can be read as it is.
    // The tolerance leaves room for the rounding of the printed number.
    EXPECT_NEAR(std::stod(x[0].substr(x[0].find(':') + 1)), endS, 1e-4);
    EXPECT_TRUE(Lines(fig.script, "set autoscale").empty());
    // Panels row by row: every row has the same scale in each column.
    const std::vector<std::string> y = Lines(fig.script, "set yrange");
    ASSERT_EQ(y.size(), 3 * columns);
    for (size_t c = 0; c < columns; ++c) {
        for (size_t row = 1; row < 3; ++row) {
            EXPECT_EQ(y[row * columns + c], y[c]) << "column " << c;
        }
    }
    // A domain's scale reaches its top state.
    std::ostringstream top;
    // The scales are compared as text, so this must print the number as the script does: kHz
    // turned into MHz, 5 % headroom, and the stream's default precision.
    top << "set yrange [0:" << 1.05 * (static_cast<double>(soc.domains[0].ps.back().freqKhz) / 1000.0) << "]";
    EXPECT_EQ(y[1], top.str());
    const std::vector<std::string> plots = Lines(fig.script, "plot ");
    ASSERT_EQ(plots.size(), 3 * columns);
    for (size_t row = 0; row < 3; ++row) {
        // Column 0 holds the frames, drawn as points and checked after this loop. From column 1
        // on, the panels carry lines.
        for (size_t c = 1; c < columns; ++c) {
            const std::string& p = plots[row * columns + c];
            const size_t oracle = p.find("index 2 ");
            const size_t own = p.find("index " + std::to_string(row) + " ");
            ASSERT_NE(own, std::string::npos) << p;
            // The oracle's line first, under the row's own, except in its own row.
            if (row != 2) {
                // A missing oracle line fails here too, since npos is larger than any position
                // found.
                EXPECT_LT(oracle, own) << p;
            } else {
                EXPECT_EQ(p.find("index ", own + 1), std::string::npos) << p;
            }
        }
        EXPECT_NE(plots[row * columns].find("with points"), std::string::npos);
    }
    // The data: a block per policy, a line per frame, its janky frames marked.
    std::istringstream in(fig.data);
    std::string line;
    // Each "# " header opens a block, so blocks count from 1 here, while gnuplot's index counts
    // from 0.
    int block = 0;
    std::map<int, int> jankyMarks, lines;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0) {
            ++block;
            continue;
        }
        if (line.empty()) {
            continue;
        }
        ++lines[block];
        // The janky flag is the last character of a data line. Adding 0 for the other frames still
        // creates the block's entry, which is why the oracle's block compares as {3, 0}.
        jankyMarks[block] += line.back() == '1' ? 1 : 0;
    }
    EXPECT_EQ(lines, (std::map<int, int>{{1, 120}, {2, 120}, {3, 120}}));
    EXPECT_EQ(jankyMarks, (std::map<int, int>{{1, 12}, {2, 3}, {3, 0}}));
}

struct FrontierCase {
    const char* what;
    std::vector<sim::FrontierPoint> points;
    std::vector<bool> onFrontier;
};

// Less is better in both figures. A point falls out when another is no worse in both and better in
// one: (3, 10) loses to (1, 10), while two equal points beat neither. The floor at (0, 1) would
// beat everybody, so it is left out of the comparison.
TEST(SimPlotFigures, TheFrontierKeepsThePoliciesNothingBeatsOnBoth)
{
    const std::vector<FrontierCase> cases = {
        {"a trade-off keeps both", {{"a", 1, 10}, {"b", 2, 5}}, {true, true}},
        {"beaten on both", {{"a", 1, 10}, {"b", 2, 12}}, {true, false}},
        {"beaten on one, tied on the other", {{"a", 1, 10}, {"b", 1, 11}, {"c", 3, 10}}, {true, false, false}},
        {"equal points both stay", {{"a", 1, 10}, {"b", 1, 10}}, {true, true}},
        {"the floor beats nobody and is not on it",
         {{"oracle", 0, 1, true}, {"a", 1, 10}, {"b", 2, 12}},
         {false, true, false}},
        {"one point", {{"a", 3, 3}}, {true}},
    };
    // The case is copied because MarkFrontier writes its marks into the points and the table is
    // const.
    for (FrontierCase c : cases) {
        sim::MarkFrontier(c.points);
        std::vector<bool> got;
        for (const auto& p : c.points) {
            got.push_back(p.onFrontier);
        }
        EXPECT_EQ(got, c.onFrontier) << c.what;
    }
}

sim::RunRow Row(const std::string& policy, int frames, int janky, double joules)
{
    sim::RunRow r;
    r.policy = policy;
    r.frames = frames;
    r.janky = janky;
    // Energy is kept in microjoules, so 10 J is stored as 1e7.
    r.energy.domains = {joules * 1e6};
    return r;
}

TEST(SimPlotFigures, TheSuitesPointsAreSummedPerSet)
{
    sim::ScenarioResult a, b, held;
    a.scenario = "steady";
    a.rows = {Row("library", 600, 6, 10), Row("oracle", 600, 0, 7)};
    b.scenario = "menu";
    b.rows = {Row("library", 400, 14, 5), Row("oracle", 400, 0, 4)};
    held.scenario = "racing";
    held.rows = {Row("library", 1000, 1, 20), Row("oracle", 1000, 0, 15)};
    // The held-out game stands between the two training games, so the grouping can't lean on their
    // order. Training sums to (6 + 14) / (600 + 400) = 2.0 % janky, where the mean of 1 % and 3.5
    // % would give 2.25 %.
    const auto sets = sim::SuitePoints({a, held, b});
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].first, "training");
    ASSERT_EQ(sets[0].second.size(), 2u);
    EXPECT_EQ(sets[0].second[0].policy, "library");
    EXPECT_DOUBLE_EQ(sets[0].second[0].jankyPercent, 2.0);
    EXPECT_DOUBLE_EQ(sets[0].second[0].energyJ, 15.0);
    EXPECT_TRUE(sets[0].second[0].onFrontier);
    EXPECT_TRUE(sets[0].second[1].floor);
    EXPECT_EQ(sets[1].first, "held-out");
    EXPECT_DOUBLE_EQ(sets[1].second[0].jankyPercent, 0.1);
    EXPECT_DOUBLE_EQ(sets[1].second[1].energyJ, 15.0);
}

TEST(SimPlotFigures, GnuplotDrawsTheRunAndTheSuite)
{
    if (!sim::HaveGnuplot()) {
        // A phone running the device tests has none; scripts/deps installs it here.
        GTEST_SKIP() << "no gnuplot on PATH (Debian: gnuplot-nox)";
    }
    // The process id keeps test processes running at the same time out of one another's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plot_figures_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    sim::ScenarioResult r = Result();
    r.rows = {Row("library", 120, 12, 3), Row("schedutil", 120, 3, 2.5), Row("oracle", 120, 0, 2)};
    std::string message;
    EXPECT_TRUE(sim::Plot(r, Soc(), dir.string(), dir.string(), false, message)) << message;
    EXPECT_TRUE(sim::PlotSummary({r}, dir.string(), dir.string(), message)) << message;
    for (const char* png : {"bursty_60.png", "summary.png"}) {
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(dir / png, ec), 1000u) << png;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
