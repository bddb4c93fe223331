// The simulator program end to end: it loads the built library as the host
// does, plays every scenario on the virtual phone with the library three ways
// and the baselines, prints the same table for the same seed, reports the
// held-out games apart, and finds the device neutral after every play.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_sim.h"

namespace {

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The block of one run, from its header to the blank line after it.
std::string Block(const std::string& text, const std::string& header)
{
    const size_t at = text.find(header);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The report cut at its blank lines: the runs' blocks, then the summaries.
std::vector<std::string> Blocks(const std::string& text)
{
    std::vector<std::string> blocks;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\n\n", at);
        if (end == std::string::npos) {
            end = text.size();
        }
        blocks.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return blocks;
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/sim_e2e_XXXXXX";
        const char* d = mkdtemp(tmpl);
        mPath = d != nullptr ? d : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!mPath.empty()) {
            std::filesystem::remove_all(mPath, ec);
        }
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

TEST(SimPhoneE2e, EveryScenarioLeavesTheDeviceNeutralAndRepeats)
{
    const std::string args = "--frames 420 --fps 60 --seed 3 --jobs 4";
    int status = 0;
    const std::string first = RunSim(args, status);
    ASSERT_EQ(status, 0) << first;
    const size_t runs = Count(first, " @ 60 fps");
    EXPECT_EQ(runs, 16u) << first;
    EXPECT_EQ(Count(first, ", training\n"), 11u) << first;
    EXPECT_EQ(Count(first, ", held-out\n"), 5u) << first;
    EXPECT_EQ(Count(first, "device neutral after the scheduler was deleted: yes"), runs) << first;
    // One row per run and one in each of the two summaries.
    for (const char* row : {"  library ", "  library-rl ", "  library-fusion ", "  oracle "}) {
        EXPECT_EQ(Count(first, row), runs + 2) << row << "\n" << first;
    }
    EXPECT_NE(first.find("\ntraining (11 runs):\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nheld-out (5 runs, scenarios not used to train the policy table):\n"), std::string::npos)
        << first;
    EXPECT_NE(first.find("device neutral after every run: 48 of 48 library runs"), std::string::npos) << first;
    EXPECT_EQ(first.find("error"), std::string::npos) << first;
    // Only the yield game reports on its yield and chatty threads; every run
    // says which threads the library found.
    EXPECT_EQ(Count(first, "  yield thread UnityMain (tid "), 1u) << first;
    EXPECT_EQ(Count(first, "  yield cap at frame "), 1u) << first;
    EXPECT_EQ(Count(first, "  chatty thread GameNetPoll (tid "), 1u) << first;
    EXPECT_EQ(Count(first, "  related threads' VIP for comparison: "), 1u) << first;
    EXPECT_EQ(Count(first, "  threads the library found: "), runs) << first;
    EXPECT_NE(Block(first, "openworld @ 60 fps").find("super thread GameThread from frame"), std::string::npos)
        << first;
    EXPECT_NE(Block(first, "racing @ 60 fps").find("key threads (from frame) Physics.Worker "), std::string::npos)
        << first;

    const std::string second = RunSim(args, status);
    ASSERT_EQ(status, 0) << second;
    const std::vector<std::string> a = Blocks(first);
    const std::vector<std::string> b = Blocks(second);
    ASSERT_EQ(a.size(), b.size()) << first << second;
    // The library plays in virtual time: everything repeats, its monitors' work included.
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i], b[i]) << i;
    }
    EXPECT_EQ(Count(first, "  frame monitors (time-out boosts, of them combination steps, GPU-bound checks): "), runs)
        << first;
    // Bursts make frames late: the frame monitor boosts them through the combinations.
    for (const char* scenario : {"bursty @ 60 fps", "loading @ 60 fps"}) {
        const std::string block = Block(first, scenario);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(block, m, std::regex(" library (\\d+)/(\\d+)/(\\d+)"))) << block;
        EXPECT_GT(std::stoi(m[1]), 0) << scenario;
        EXPECT_GT(std::stoi(m[2]), 0) << scenario;
        EXPECT_LE(std::stoi(m[2]), std::stoi(m[1])) << scenario;
    }
}

TEST(SimPhoneE2e, EachLibraryRowRunsTheRuleItNames)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    int status = 0;
    const std::string out =
        RunSim("--scenario steady --fps 60 --frames 420 --jobs 4 --trace --keep " + dir.Path(), status);
    ASSERT_EQ(status, 0) << out;
    // The scheduler's own statistics: the load rule alone, then the RL table.
    EXPECT_NE(out.find("profiled frames decided by the RL table: library 0%, library-rl 100%, library-fusion 100%"),
              std::string::npos)
        << out;
    // One child per play, in the rows' order, then the baselines.
    const std::string rules[] = {"library", "library-rl", "library-fusion"};
    for (int k = 0; k < 3; ++k) {
        const std::string run = dir.Path() + "/run" + std::to_string(k);
        const std::string log = ReadFile(run + "/library.log");
        const std::string trace = ReadFile(run + "/trace.txt");
        ASSERT_FALSE(log.empty()) << run;
        // The agent loads a block of the policy table only when it decides.
        EXPECT_EQ(log.find("RL use freq map of game:") != std::string::npos, k > 0) << rules[k];
        EXPECT_EQ(log.find("Init: ifstream create fail"), std::string::npos) << rules[k] << ": no policy table";
        // Only the fused rule weighs the RL answer against the load rule's.
        EXPECT_EQ(trace.find("freqFromRL") != std::string::npos, k == 2) << rules[k];
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/run3/library.log"));
}

TEST(SimPhoneE2e, TouchBurstsReachTheLibraryAsTouchEvents)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    int status = 0;
    const std::string out =
        RunSim("--scenario shooter --fps 60 --frames 420 --library library --keep " + dir.Path(), status);
    ASSERT_EQ(status, 0) << out;
    const std::string log = ReadFile(dir.Path() + "/run0/library.log");
    // Bursts every 0.55 to 1.6 s over seven seconds of play.
    const size_t touches = Count(log, "GameSchedulerImpl::handleEvent - id: 0, frames: ");
    EXPECT_GE(touches, 4u) << log.substr(0, 2000);
    EXPECT_LE(touches, 13u);
}

TEST(SimPhoneE2e, HeldOutGamesArePlayedAndSummedApart)
{
    int status = 0;
    const std::string held = RunSim("--set held-out --fps 60 --frames 330 --library library", status);
    ASSERT_EQ(status, 0) << held;
    EXPECT_EQ(Count(held, " @ 60 fps"), 5u) << held;
    EXPECT_EQ(Count(held, ", held-out\n"), 5u) << held;
    EXPECT_NE(held.find("\nheld-out (5 runs, "), std::string::npos) << held;
    EXPECT_EQ(held.find("\ntraining ("), std::string::npos) << held;
    EXPECT_EQ(held.find("library-rl"), std::string::npos) << held;

    const std::string training = RunSim("--set training --scenario menu,racing,steady --fps 60 --frames 330 --no-library", status);
    ASSERT_EQ(status, 0) << training;
    EXPECT_EQ(Count(training, " @ 60 fps"), 2u) << training;
    EXPECT_NE(training.find("\ntraining (2 runs):\n"), std::string::npos) << training;
    EXPECT_EQ(training.find("\nheld-out ("), std::string::npos) << training;

    const std::string list = RunSim("--list", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Count(list, " held-out "), 5u) << list;
    EXPECT_EQ(Count(list, " training "), 11u) << list;
}

// One policy's frames of one run, from the simulator's per-frame CSV.
struct CsvFrame {
    int frame = 0;
    bool janky = false;
    long gpuKhz = 0;
};
using CsvRuns = std::map<std::pair<int, std::string>, std::vector<CsvFrame>>;   // (fps, policy)

CsvRuns ReadFrames(const std::string& path)
{
    CsvRuns runs;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);   // scenario,target_fps,policy,frame,present_ms,duration_ms,interval_ms,janky,...,gpu_khz
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            f.push_back(cell);
        }
        if (f.size() < 12) {
            continue;
        }
        runs[{std::stoi(f[1]), f[2]}].push_back({std::stoi(f[3]), f[7] == "1", std::stol(f[11])});
    }
    return runs;
}

// The GPU game's three phases of GPU work, each a third of the run; the
// library decides from frame 300 on (its training ends there), and each
// phase is judged after it has had half a second to settle.
struct Phase {
    double meanGpuKhz = 0;
    double jankyShare = 0;
};
std::vector<Phase> Phases(const std::vector<CsvFrame>& frames, int fps)
{
    const int settle = fps / 2;
    const int n = static_cast<int>(frames.size());
    std::vector<Phase> out(3);
    std::vector<int> count(3, 0);
    for (const CsvFrame& f : frames) {
        const int phase = f.frame * 3 / n;
        if (f.frame < 300 + settle || f.frame < phase * n / 3 + settle) {
            continue;
        }
        out[phase].meanGpuKhz += f.gpuKhz;
        out[phase].jankyShare += f.janky ? 1 : 0;
        ++count[phase];
    }
    for (int p = 0; p < 3; ++p) {
        EXPECT_GT(count[p], 0) << p;
        out[p].meanGpuKhz /= count[p] > 0 ? count[p] : 1;
        out[p].jankyShare /= count[p] > 0 ? count[p] : 1;
    }
    return out;
}

class SimGpuGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "/sim_gpu_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        mDir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
    // Plays the GPU game at 60 and 120 fps with the GPU profiler on or off;
    // with it on, each run's trace is kept under mDir/keep.
    CsvRuns Play(bool profiler)
    {
        const std::string csv = mDir + (profiler ? "/on.csv" : "/off.csv");
        int status = 0;
        const std::string out =
            RunSim("--scenario gpu --fps 60,120 --seed 1 --seconds 20 --library library --tunable 50=" + std::string(profiler ? "1" : "0") +
                       " --csv " + csv + (profiler ? " --trace --keep " + mDir + "/keep" : std::string()),
                   status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(Count(out, "device neutral after the scheduler was deleted: yes"), 2u) << out;
        return ReadFrames(csv);
    }
    // The GPU frequencies (MHz) the library set in the run at fps, in order,
    // from the trace counter it writes with every request.
    std::vector<long> LibraryGpuRequests(int fps)
    {
        std::vector<long> out;
        const std::string head = "run gpu " + std::to_string(fps) + " ";
        for (const auto& e : std::filesystem::directory_iterator(mDir + "/keep")) {
            std::ifstream result(e.path() / "result.txt");
            std::string first;
            if (!std::getline(result, first) || first.compare(0, head.size(), head) != 0) {
                continue;
            }
            std::ifstream trace(e.path() / "trace.txt");
            std::string line;
            const std::string key = "|GpuSetUserFreq|";
            while (std::getline(trace, line)) {
                const size_t at = line.find(key);
                if (at != std::string::npos) {
                    out.push_back(std::stol(line.substr(at + key.size())));
                }
            }
        }
        return out;
    }
    std::string mDir;
};

std::vector<long> WithoutRepeats(const std::vector<long>& v)
{
    std::vector<long> out;
    for (long x : v) {
        if (out.empty() || out.back() != x) {
            out.push_back(x);
        }
    }
    return out;
}

TEST_F(SimGpuGame, WithTheProfilerTheLibrarysGpuFrequencyFollowsTheGpuWork)
{
    CsvRuns runs = Play(true);
    for (int fps : {60, 120}) {
        const std::vector<CsvFrame>& frames = runs[{fps, "library"}];
        ASSERT_EQ(frames.size(), static_cast<size_t>(20 * fps)) << fps;
        const std::vector<Phase> p = Phases(frames, fps);
        // 9M cycles a frame against 3M: the GPU runs far faster.
        EXPECT_GT(p[1].meanGpuKhz, 2.0 * p[0].meanGpuKhz) << fps;
        // The top state carries the light phases at both rates; the heavy one
        // at 60 fps only (at 120 fps some of its frames fit at no setting).
        EXPECT_LT(p[0].jankyShare, 0.05) << fps;
        EXPECT_LT(p[2].jankyShare, 0.05) << fps;
        if (fps == 60) {
            EXPECT_LT(p[1].jankyShare, 0.05);
            // 1.5M cycles against 3M: slower again. (At 120 fps the margin that
            // the heavy phase's late frames built up takes most of the last
            // phase to wear off, so that comparison is left to 60 fps.)
            EXPECT_LT(p[2].meanGpuKhz, 0.8 * p[0].meanGpuKhz);
        }
        // And the GPU ran where the library asked: from its first requests on,
        // every change of the frames' GPU frequency is one the library made.
        const std::vector<long> asked = WithoutRepeats(LibraryGpuRequests(fps));
        std::vector<long> ran;
        for (const CsvFrame& f : frames) {
            if (f.frame >= 310) {
                ran.push_back(f.gpuKhz / 1000);
            }
        }
        ran = WithoutRepeats(ran);
        ASSERT_GT(ran.size(), 10u) << fps;
        EXPECT_NE(std::search(asked.begin(), asked.end(), ran.begin(), ran.end()), asked.end()) << fps;
    }
}

TEST_F(SimGpuGame, WithoutTheProfilerTheGpuStaysUnderItsOwnGovernor)
{
    CsvRuns runs = Play(false);
    for (int fps : {60, 120}) {
        const std::vector<CsvFrame>& library = runs[{fps, "library"}];
        const std::vector<CsvFrame>& governed = runs[{fps, "schedutil"}];
        ASSERT_EQ(library.size(), governed.size()) << fps;
        ASSERT_FALSE(library.empty());
        size_t same = 0;
        for (size_t i = 0; i < library.size(); ++i) {
            same += library[i].gpuKhz == governed[i].gpuKhz ? 1 : 0;
        }
        // The library's CPU choices can move a frame's length, and with it the
        // governor's next step, now and then; nothing else differs.
        EXPECT_GE(same, library.size() * 99 / 100) << fps;
        const std::vector<Phase> p = Phases(library, fps);
        EXPECT_GT(p[1].meanGpuKhz, 2.0 * p[0].meanGpuKhz) << fps;
    }
}

TEST(SimPhoneE2e, TheMeasuredPhonePlaysWithItsOwnConfigurationSet)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    int status = 0;
    const std::string out =
        RunSim("--phone sm8350 --scenario steady,offline --fps 60 --frames 420 --jobs 4 --keep " + dir.Path(), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("phone_sim: SM8350, 2 runs", 0), 0u) << out;
    EXPECT_NE(out.find("device neutral after every run: 6 of 6 library runs"), std::string::npos) << out;
    // The library reads the measured tables, and the RL rows the table trained
    // for this phone, not the other phone's.
    const std::string log = ReadFile(dir.Path() + "/run0/library.log");
    EXPECT_NE(log.find("ParseXmlResult--mCpuDomains[2].freqs = 844800 960000 "), std::string::npos) << log;
    EXPECT_NE(out.find("RL policy table: " + std::string(GS_SM8350_FREQ_INFO_BIN)), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir.Path() + "/run1/library.log").find("Init: ifstream create fail"), std::string::npos);
    EXPECT_NE(out.find("profiled frames decided by the RL table: library 0%, library-rl 100%, library-fusion 100%"),
              std::string::npos)
        << out;
}

TEST(SimPhoneE2e, RefusesBadOptions)
{
    int status = 0;
    std::string out = RunSim("--scenario nosuch", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("unknown scenario"), std::string::npos) << out;
    out = RunSim("--fps 0", status);
    EXPECT_NE(status, 0);
    out = RunSim("--soc /nonexistent/soc.txt", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("cannot open"), std::string::npos) << out;
    out = RunSim("--set nosuch", status);
    EXPECT_NE(status, 0);
    out = RunSim("--set held-out --scenario steady", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("no scenario of the set held-out"), std::string::npos) << out;
    out = RunSim("--library library,nosuch", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("unknown way of playing the library nosuch"), std::string::npos) << out;
    out = RunSim("--policy-table /nonexistent/freq_info.bin", status);
    EXPECT_NE(status, 0);
    out = RunSim("--phone nosuch", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("--phone takes qx8475 or sm8350"), std::string::npos) << out;
    for (const char* seeds : {"5-3", "x", "1-2000", ""}) {
        out = RunSim(std::string("--seeds '") + seeds + "'", status);
        EXPECT_NE(status, 0) << seeds;
        EXPECT_NE(out.find("--seeds takes"), std::string::npos) << seeds << ": " << out;
    }
    out = RunSim("--scenario-file /nonexistent/game.scenario", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("cannot read /nonexistent/game.scenario"), std::string::npos) << out;
}

TEST(SimPhoneE2e, AGameFilePlaysLikeTheBuiltInGameItDescribes)
{
    int status = 0;
    const std::string file = std::string(GS_SOURCE_DIR) + "/sim/games/scenarios/touch.scenario";
    const std::string args = " --fps 60 --frames 420 --library library --jobs 2";
    const std::string builtIn = RunSim("--scenario touch" + args, status);
    ASSERT_EQ(status, 0) << builtIn;
    const std::string fromFile = RunSim("--scenario-file " + file + args, status);
    ASSERT_EQ(status, 0) << fromFile;
    EXPECT_EQ(Count(fromFile, " @ 60 fps: "), 1u) << fromFile;
    const std::string header = "touch @ 60 fps: 420 frames, seed 1, training";
    ASSERT_NE(Block(builtIn, header), "") << builtIn;
    // In virtual time the library's rows repeat too, its monitors' work included.
    EXPECT_EQ(Block(fromFile, header), Block(builtIn, header));

    // A game of one's own, held out, beside a built-in one.
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string game = ReadFile(file);
    game.replace(game.find("game touch"), 10, "game mine");
    game.replace(game.find("set training"), 12, "set held-out");
    {
        std::ofstream out(dir.Path() + "/mine.scenario");
        out << game;
    }
    const std::string both =
        RunSim("--scenario menu --scenario-file " + dir.Path() + "/mine.scenario --fps 60 --frames 330 --no-library",
               status);
    ASSERT_EQ(status, 0) << both;
    EXPECT_NE(both.find("mine @ 60 fps: 330 frames, seed 1, held-out\n"), std::string::npos) << both;
    EXPECT_NE(both.find("\nheld-out (1 run, "), std::string::npos) << both;
    EXPECT_NE(both.find("\ntraining (1 run):\n"), std::string::npos) << both;

    {
        std::ofstream out(dir.Path() + "/bad.scenario");
        out << "game bad\nthread Main logic 1 1\n";
    }
    const std::string bad = RunSim("--scenario-file " + dir.Path() + "/bad.scenario", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(bad.find(dir.Path() + "/bad.scenario:2: thread Main: instructions"), std::string::npos) << bad;
}

TEST(SimPhoneE2e, SeveralSeedsArePlayedAndSummedWithTheirSpread)
{
    int status = 0;
    const std::string out =
        RunSim("--scenario menu,steady --fps 60 --frames 330 --no-library --seeds 1-3 --summary", status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(", 6 runs, seeds 1,2,3, baselines only\n"), std::string::npos) << out;
    EXPECT_EQ(Count(out, " @ 60 fps: "), 0u) << out;
    EXPECT_NE(out.find("\ntraining (2 runs x 3 seeds, mean\u00b1sd over the seeds):\n"), std::string::npos) << out;
    // The same seeds one at a time: seed 2's run is the one a single seed plays.
    const std::string two = RunSim("--scenario menu --fps 60 --frames 330 --no-library --seeds 2,1", status);
    ASSERT_EQ(status, 0) << two;
    const std::string one = RunSim("--scenario menu --fps 60 --frames 330 --no-library --seed 2", status);
    ASSERT_EQ(status, 0) << one;
    const std::string header = "menu @ 60 fps: 330 frames, seed 2, training";
    ASSERT_NE(Block(one, header), "") << one;
    EXPECT_EQ(Block(two, header), Block(one, header));
    EXPECT_LT(two.find(header), two.find("seed 1, training")) << two;
}

}  // namespace
