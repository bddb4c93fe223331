// The simulator program end to end: it loads the built library as the host
// does, plays every scenario on the virtual phone, prints the same table for
// the same seed, and finds the device neutral after every run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
