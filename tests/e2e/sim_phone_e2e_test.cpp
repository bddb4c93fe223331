// The simulator program end to end: it loads the built library as the host
// does, plays every scenario on the virtual phone, prints the same table for
// the same seed, and finds the device neutral after every run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the simulator with fixed arguments (no outside text reaches the shell).
std::string RunSim(const std::string& args, int& status)
{
    const std::string cmd = std::string(GS_PHONE_SIM) + " " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    status = pclose(p);
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(SimPhoneE2e, EveryScenarioLeavesTheDeviceNeutralAndRepeats)
{
    const std::string args = "--frames 420 --fps 60 --seed 3 --jobs 4";
    int status = 0;
    const std::string first = RunSim(args, status);
    ASSERT_EQ(status, 0) << first;
    const size_t runs = Count(first, " @ 60 fps");
    EXPECT_EQ(runs, 11u) << first;
    EXPECT_EQ(Count(first, "device neutral after the scheduler was deleted: yes"), runs) << first;
    // One row per run, and one in the summary over all runs.
    EXPECT_EQ(Count(first, "  library "), runs + 1) << first;
    EXPECT_EQ(Count(first, "  oracle "), runs + 1) << first;
    EXPECT_NE(first.find("device neutral after every run: 11 of 11 runs"), std::string::npos) << first;
    EXPECT_EQ(first.find("error"), std::string::npos) << first;
    // Only the yield game reports on its yield and chatty threads.
    EXPECT_EQ(Count(first, "  yield thread UnityMain (tid "), 1u) << first;
    EXPECT_EQ(Count(first, "  yield cap at frame "), 1u) << first;
    EXPECT_EQ(Count(first, "  chatty thread GameNetPoll (tid "), 1u) << first;
    EXPECT_EQ(Count(first, "  related threads' VIP for comparison: "), 1u) << first;
    const std::string second = RunSim(args, status);
    EXPECT_EQ(first, second);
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
            RunSim("--scenario gpu --fps 60,120 --seed 1 --tunable 50=" + std::string(profiler ? "1" : "0") +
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
}

}  // namespace
