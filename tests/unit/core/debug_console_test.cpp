// The debug console: token rules, rejections, and every command's effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "debug_console_peer.h"

namespace {

// Feeds command strings to the scheduler's debug console and checks what each leaves behind in the
// tunables, log levels, dump files, scheduler state and captured log. One plain test covers the
// tokenizer; the others start a core through the fixture, send text with Debug() and read the
// result through the C() peer. Commands act on one shared core, so within a test the order
// matters: later expectations build on values that earlier commands stored. Files are judged by
// their line counts, headers and permission bits after the command that closes them.
constexpr int kMarginMin = 5;  // E_IDX_MARGIN_MIN: default -2000, range -20000..10000
constexpr int64_t kMarginMinDefault = -2000;

// Empty runs yield no token, so leading, trailing and doubled colons make no difference:
// "setpara::5::100" gives the same three tokens as "setpara:5:100". Spaces and percent signs are
// ordinary characters inside a token.
TEST(DebugConsoleParse, TokensAreTheRunsBetweenColons)
{
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"setpara:5:100", {"setpara", "5", "100"}},
        {"setpara::5::100", {"setpara", "5", "100"}},
        {":log:3:", {"log", "3"}},
        {"reset", {"reset"}},
        {":::", {}},
        {"", {}},
        {"a b:%s", {"a b", "%s"}},
    };
    for (const Case& c : cases) {
        // The output vector starts non-empty to pin that the parser appends: its tokens must
        // follow "kept", and input without tokens must leave the vector as it was.
        std::vector<std::string> tokens = {"kept"};
        GameSchedulerImpl::ParseInputStr(c.text, tokens);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(expected, tokens) << c.text;
    }
}

class DebugConsoleTest : public ConsoleCoreTest {
protected:
    // Reads the store that setpara and resetpara act on, so a test sees the stored number itself
    // and not just what the console logs.
    int64_t Param(int index) { return mTunable.GetParameter(index); }
};

TEST_F(DebugConsoleTest, RejectedCommandsChangeNothing)
{
    StartCore();
    ScopedLogLevel level(3);
    // An unknown command word of 200000 characters must get the same plain rejection as a short
    // one.
    const std::string longWord(200000, 'x');
    struct Case {
        std::string cmd;
        std::string error;
    };
    // The rows cover different stages of rejection: no text at all, text without a token, an
    // unknown command word (matching is case-sensitive), and a known word with too few arguments.
    // "setpara::5:" belongs to the last group, since it parses to just "setpara" and "5".
    const std::vector<Case> cases = {
        {"", "Debug str is empty!"},
        {":::", "Incorrect debug input!"},
        {"Setpara:5:100", "Incorrect debug command"},
        {"SETPARA:5:100", "Incorrect debug command"},
        {"set para:5:100", "Incorrect debug command"},
        {"%s%n%x:5:100", "Incorrect debug command"},
        {longWord + ":5:100", "Incorrect debug command"},
        {"setpara:5", "Incorrect input"},
        {"setpara::5:", "Incorrect input"},
        {"event:30", "Incorrect input"},
        {"dumpcsv", "Incorrect input"},
        {"debugfpsinfo:0", "Incorrect input"},
        {"log", "Incorrect input"},
    };
    const int state = C().State();
    for (const Case& c : cases) {
        // A fresh capture for each case keeps the error of one command from satisfying the check
        // of the next.
        LogCapture log;
        Debug(c.cmd);
        // The command is cut to 40 characters in the failure message because one case is over
        // 200000 characters long.
        EXPECT_TRUE(log.Has(c.error)) << c.cmd.substr(0, 40);
        EXPECT_EQ(kMarginMinDefault, Param(kMarginMin)) << c.cmd.substr(0, 40);
        EXPECT_EQ(state, C().State());
        EXPECT_EQ(nullptr, C().DumpFile());
        EXPECT_EQ(3, SchedLog::GetLevel(0));
    }
    EXPECT_TRUE(Dumps().empty());

    // The word reaches the log as text, never as the format.
    LogCapture log;
    Debug("%s%n%x:1");
    EXPECT_TRUE(log.Has("Debug command = %s%n%x"));
}

TEST_F(DebugConsoleTest, SetGetAndResetTunableParameters)
{
    StartCore();
    ScopedLogLevel level(3);
    LogCapture log;

    Debug("setpara:5:100");
    EXPECT_EQ(100, Param(kMarginMin));
    EXPECT_TRUE(log.Has("Setpara: index = 5, value = 100"));

    Debug("setpara::5::-300:7");  // empty tokens vanish, the extra one is ignored
    // The tokens are setpara, 5, -300 and 7. The value is the third one and the 7 has no effect.
    EXPECT_EQ(-300, Param(kMarginMin));

    log.Clear();
    Debug("getpara:5");
    EXPECT_TRUE(log.Has("Getpara: index = 5, getParameter = -300"));

    Debug("resetpara:5");
    EXPECT_EQ(kMarginMinDefault, Param(kMarginMin));

    Debug("setpara:5:12abc");  // read as far as it is a number
    EXPECT_EQ(12, Param(kMarginMin));
    // Text without leading digits reads as 0, which lies inside the range -20000..10000 and is
    // therefore stored. This 0 is also the baseline for the refusals that follow.
    Debug("setpara:5:abc");
    EXPECT_EQ(0, Param(kMarginMin));

    // Out of range: the store refuses, whether the number fits 64 bits or not.
    Debug("setpara:5:99999999999999999999999");
    EXPECT_EQ(0, Param(kMarginMin));
    // One below the lower limit of -20000. The value is refused, not clamped, so the parameter
    // stays at 0.
    Debug("setpara:5:-20001");
    EXPECT_EQ(0, Param(kMarginMin));

    log.Clear();
    Debug("getpara:200");
    // For an index outside the table, reading reports -66666666 in place of a value; 200 and -1
    // are treated alike.
    EXPECT_TRUE(log.Has("Getpara: index = 200, getParameter = -66666666"));
    Debug("getpara:-1");
    EXPECT_TRUE(log.Has("Getpara: index = -1, getParameter = -66666666"));
    Debug("resetpara:-1");
    // Resetting index -1 must not spill over to another parameter: index 5 still holds 0, not its
    // default of -2000.
    EXPECT_EQ(0, Param(kMarginMin));
}

TEST_F(DebugConsoleTest, LogSetsAllModulesOrTheNamedOne)
{
    StartCore();
    ScopedLogLevel level(3);
    // Snapshots the level of each module, so one comparison shows both that the named module
    // changed and that the others did not.
    auto levels = [] {
        std::vector<int> v;
        for (int m = 0; m < SchedLog::MODULE_COUNT; ++m) {
            v.push_back(SchedLog::GetLevel(m));
        }
        return v;
    };

    LogCapture log;
    Debug("log:2:4");
    // The arguments are level, then module: "log:2:4" puts level 2 at position 4 of the seven
    // modules and leaves the other six at 3.
    EXPECT_EQ((std::vector<int>{3, 3, 3, 3, 2, 3, 3}), levels());
    EXPECT_TRUE(log.Has("Log: set module = 4"));

    log.Clear();
    // Valid modules are 0 to 6, so 7 is the first one past the end. The request is still logged,
    // but no level changes.
    Debug("log:0:7");
    EXPECT_EQ((std::vector<int>{3, 3, 3, 3, 2, 3, 3}), levels());
    EXPECT_TRUE(log.Has("Log: set module = 7"));
    Debug("log:0:-1");
    EXPECT_EQ((std::vector<int>{3, 3, 3, 3, 2, 3, 3}), levels());
    // The module number is logged in hexadecimal, so -1 appears as its 32-bit two's complement
    // form.
    EXPECT_TRUE(log.Has("Log: set module = ffffffff"));

    Debug("log:1");
    EXPECT_EQ(std::vector<int>(7, 1), levels());
    Debug("log:4:1:2");  // not exactly a level and a module: every module
    EXPECT_EQ(std::vector<int>(7, 4), levels());
}

TEST_F(DebugConsoleTest, ProfilingDumpOpensAndModeZeroOnlyClosesIt)
{
    StartCore();
    // The state is forced so that the checks below can tell a dump that leaves the state alone
    // from one that switches it.
    C().State() = STATE_PROFILING;
    ScopedLogLevel level(3);
    LogCapture log;

    Debug("dumpcsv:2");
    EXPECT_TRUE(log.Has("Dumpcsv: mode = 2"));
    ASSERT_NE(nullptr, C().DumpFile());
    EXPECT_FALSE(C().DumpOnly());
    EXPECT_EQ(STATE_PROFILING, C().State());
    ASSERT_EQ(1u, Dumps().size());
    EXPECT_EQ(0600u, Mode(Dumps()[0]));

    Debug("dumpcsv:0");
    EXPECT_EQ(nullptr, C().DumpFile());
    EXPECT_EQ(STATE_PROFILING, C().State());
    const std::vector<std::string> lines = Lines(Read(Dumps()[0]));
    // No frame ran between opening and closing, so the header is the file's one line.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("timestamp(ns),frame interval(us),running time(us),pred running time(us)"));

    Debug("dumpcsv:3");
    EXPECT_TRUE(log.Has("Error dump mode = 3"));
    Debug("dumpcsv:-1");
    EXPECT_TRUE(log.Has("Error dump mode = -1"));
    EXPECT_EQ(nullptr, C().DumpFile());
    // The refused modes 3 and -1 must not create a file either, hence still the single dump from
    // mode 2.
    EXPECT_EQ(1u, Dumps().size());
    EXPECT_EQ(STATE_PROFILING, C().State());
}

TEST_F(DebugConsoleTest, ResetStopsTheSchedulerUntilADumpOnlyDumpBegins)
{
    StartCore();
    Frame();
    ASSERT_EQ(STATE_TRAINING, C().State());
    // Gives the reset something to undo: state, active flag and boosted count all get values that
    // differ from what is expected afterwards.
    C().State() = STATE_PROFILING;
    C().SetProfilingActive(true);
    C().BoostedCount() = 7;

    {
        LogCapture log;
        Debug("reset:1");
        EXPECT_TRUE(log.Has("Pause Profiling, clear all settings, wait for dump on domain 1"));
    }
    EXPECT_EQ(STATE_STOPPED, C().State());
    EXPECT_FALSE(C().ProfilingActive());
    // The domain argument has to reach three places: the current domain and both the profile and
    // the boost configuration.
    EXPECT_EQ(1, C().CpuDomain());
    EXPECT_EQ(1, C().ProfileConfig().cpuDomain);
    EXPECT_EQ(1, C().BoostConfig().cpuDomain);
    EXPECT_EQ(0, C().BoostedCount());

    // Stopped: frames do no work at all.
    K().ClearRecords();
    for (int i = 0; i < 5; ++i) {
        Frame();
    }
    EXPECT_TRUE(ForegroundCalls().empty());
    EXPECT_EQ(STATE_STOPPED, C().State());

    // A profiling dump opens a file but the scheduler stays stopped.
    Debug("dumpcsv:2");
    ASSERT_NE(nullptr, C().DumpFile());
    for (int i = 0; i < 3; ++i) {
        Frame();
    }
    EXPECT_EQ(STATE_STOPPED, C().State());

    // Dump-only: training again, every frame a row.
    Debug("dumpcsv:1");
    // Mode 1 takes the scheduler out of the stopped state, which mode 2 above did not do. It also
    // replaces the file that mode 2 had opened.
    EXPECT_EQ(STATE_TRAINING, C().State());
    EXPECT_TRUE(C().DumpOnly());
    EXPECT_FALSE(C().ProfilingActive());
    for (int i = 0; i < 4; ++i) {
        Frame();
    }
    EXPECT_EQ(STATE_TRAINING, C().State());

    Debug("dumpcsv:0");
    EXPECT_EQ(STATE_STOPPED, C().State());
    EXPECT_FALSE(C().DumpOnly());
    EXPECT_EQ(nullptr, C().DumpFile());

    const std::vector<std::string> dumps = Dumps();
    ASSERT_EQ(2u, dumps.size());
    std::vector<std::string> profiling = Lines(Read(dumps[0]));
    std::vector<std::string> rows = Lines(Read(dumps[1]));
    if (rows.size() < profiling.size()) {  // names do not sort by time: tell them apart by content
        std::swap(rows, profiling);
    }
    ASSERT_EQ(1u, profiling.size());  // the profiling dump: its header only
    EXPECT_EQ(0u, profiling[0].find("timestamp(ns),frame interval(us),running time(us),"));
    // One header and four frames. The three frames run while stopped left no rows in the other
    // file.
    ASSERT_EQ(5u, rows.size());
    EXPECT_EQ(0u, rows[0].find("timestamp(ns),frame interval(us),bandwidth,"));
    for (size_t i = 1; i < rows.size(); ++i) {
        // Seventeen fixed columns plus one for each PMU event of the platform.
        EXPECT_EQ(17 + Platform::mPmuEvents.size(), Fields(rows[i]).size()) << rows[i];
    }
}

TEST_F(DebugConsoleTest, ResetOnADomainThatDoesNotExistDoesNotBreakTheDump)
{
    StartCore();
    Frame();
    Debug("reset:99");
    Debug("dumpcsv:1");
    for (int i = 0; i < 3; ++i) {
        Frame();
    }
    Debug("dumpcsv:0");
    ASSERT_EQ(1u, Dumps().size());
    // A header and three rows: domain 99 must not stop the frames from being dumped.
    EXPECT_EQ(4u, Lines(Read(Dumps()[0])).size());
}

TEST_F(DebugConsoleTest, RenderThreadDdrVoteAndGpuModeCommands)
{
    // The thread has to exist in the emulated process before chthrd names it.
    K().AddThread(3002, kPid, "render2");
    StartCore();
    ScopedLogLevel level(3);
    LogCapture log;

    Debug("chthrd:3002");
    EXPECT_TRUE(log.Has("ChangeRenderTid: renderTid = 3002"));
    EXPECT_EQ(3002, C().RenderTid());
    EXPECT_EQ(3002, C().TrackedTid());
    Debug("chthrd:x");  // tid 0: refused by the tracking change
    EXPECT_TRUE(log.Has("ChangeRenderTid: renderTid = 0"));
    EXPECT_EQ(3002, C().RenderTid());

    Debug("voteddr:7");
    EXPECT_TRUE(log.Has("Use ddr vote = 1"));
    // The argument is treated as a switch: 7 was logged as 1, and 0 turns the vote off.
    Debug("voteddr:0");
    EXPECT_TRUE(log.Has("Use ddr vote = 0"));

    Debug("setgpumode:0");
    EXPECT_TRUE(log.Has("SetGpuMode: gpuMode = 0"));
    EXPECT_FALSE(C().GetGpuProfiler().GpuAiEnable());
    mTunable.SetParameter(E_IDX_GPU_AI_ENABLE, 1);
    Debug("setgpumode:1");
    EXPECT_TRUE(log.Has("SetGpuMode: gpuMode = 1"));
    EXPECT_TRUE(C().GetGpuProfiler().GpuAiEnable());
    // A negative mode leaves GPU AI off, although the test has not cleared the tunable it set to
    // 1.
    Debug("setgpumode:-3");
    EXPECT_FALSE(C().GetGpuProfiler().GpuAiEnable());
}

TEST_F(DebugConsoleTest, EventIsATouchEventForTheGivenFrames)
{
    StartCore();
    LogCapture log;
    Debug("event:30:3");
    EXPECT_TRUE(log.Has("GameSchedulerImpl::handleEvent - id: 0, frames: 30"));
    // The first argument is the frame count. The event lands in slot 0 and the trailing 3 does not
    // select another slot.
    EXPECT_EQ(30, C().EventFrames(0));
    EXPECT_EQ(0, C().EventFrames(1));
}

TEST_F(DebugConsoleTest, EventWithoutAnEventObjectIsLogged)
{
    StartCore(false);  // the event slots are filled by Init
    LogCapture log;
    Debug("event:30:3");
    EXPECT_TRUE(log.Has("No event handler for event 0"));
    EXPECT_EQ(0, C().EventFrames(0));
}

TEST_F(DebugConsoleTest, FpsInfoSetsTheUserRate)
{
    StartCore();
    ASSERT_EQ(60, C().UserFps());
    const int64_t scaledBefore = Param(E_IDX_COMPOSE_TIME_THRES);
    LogCapture log;

    Debug("debugfpsinfo:1:30");
    // A request of 30 is raised to 60, which equals the current rate, so no change follows. The
    // user rate still counts as set.
    EXPECT_TRUE(log.Has("New FPS too small, reset to Min value: 30->60"));
    EXPECT_TRUE(log.Has("No FPS change 60"));
    EXPECT_TRUE(C().UserFpsSet());

    Debug("debugfpsinfo:1:90");
    EXPECT_EQ(90, C().UserFps());
    // The compose time threshold depends on the rate, so moving from 60 to 90 must alter the
    // stored value.
    EXPECT_NE(scaledBefore, Param(E_IDX_COMPOSE_TIME_THRES));

    log.Clear();
    Debug("debugfpsinfo:2:90");
    EXPECT_TRUE(log.Has("No FPS change 90"));
    // A non-zero first argument sets the rate and must not write the table.
    EXPECT_FALSE(std::filesystem::exists(HostPath("/data/vendor/perflog/fps_info.csv")));
}

TEST_F(DebugConsoleTest, FpsInfoZeroWritesTheParameterTable)
{
    StartCore();
    C().TargetFps() = 60;
    const std::string path = HostPath("/data/vendor/perflog/fps_info.csv");
    for (int round = 0; round < 2; ++round) {  // the second run replaces the first
        LogCapture log;
        Debug("debugfpsinfo:0:0");
        EXPECT_TRUE(log.Has("Dump Fps Info"));
        EXPECT_TRUE(log.Has("FPS: 60, User Setting FPS: 60"));
        const std::vector<std::string> lines = Lines(Read(path));
        // One heading line and one line for each parameter. If the second round appended, the
        // count would double.
        ASSERT_EQ(1u + Tunable::PARA_COUNT, lines.size());
        EXPECT_EQ("GameScheduler,Parameters,,,", lines[0]);
        EXPECT_EQ("E_IDX_BOOST_DELAY,2000,2000,0,", lines[1]);
        for (size_t i = 1; i < lines.size(); ++i) {
            // The trailing comma counts as a fifth, empty field: name, 2000, 2000, 0 and nothing.
            EXPECT_EQ(5u, Fields(lines[i]).size()) << lines[i];
        }
        EXPECT_EQ(0600u, Mode(path));
    }

    // Without its directory the file cannot be created, and the command must report that.
    std::filesystem::remove_all(HostPath(kPerflog));
    LogCapture log;
    Debug("debugfpsinfo:0:0");
    EXPECT_TRUE(log.Has("Fail to create file /data/vendor/perflog/fps_info.csv"));
}

TEST_F(DebugConsoleTest, DumpdataOpensAFreshRLDumpAndZeroClosesIt)
{
    StartCore();
    Debug("dumpdata:1");
    ASSERT_NE(nullptr, C().RLDumpFile());
    EXPECT_TRUE(C().GetProfiler().IsRLExplore());
    Debug("dumpdata:5");  // any other non-zero switch: a new file, the old one closed
    ASSERT_NE(nullptr, C().RLDumpFile());
    Debug("dumpdata:0");
    EXPECT_EQ(nullptr, C().RLDumpFile());
    EXPECT_FALSE(C().GetProfiler().IsRLExplore());

    const std::vector<std::string> dumps = Dumps();
    // Two non-zero switches made two files. Each holds just the header because no frame ran.
    ASSERT_EQ(2u, dumps.size());
    for (const std::string& d : dumps) {
        EXPECT_EQ("targetFps,rlfps,frameLenUs,rtUtil,mainUtil,htUtil,goldUtil,primeUtil,goldMaxUtil,primeMaxUtil,"
                  "goldFreq,primeFreq,goldFmax,primeFmax\n",
                  Read(d));
        EXPECT_EQ(0600u, Mode(d));
    }
}

TEST_F(DebugConsoleTest, DumpFilesThatCannotBeCreatedLeaveNothingOpen)
{
    StartCore();
    C().State() = STATE_PROFILING;
    std::filesystem::remove_all(HostPath(kPerflog));
    LogCapture log;

    Debug("dumpcsv:2");
    EXPECT_TRUE(log.Has("Open dump file failed!, errno=2 (No such file or directory) "));
    EXPECT_EQ(nullptr, C().DumpFile());
    EXPECT_EQ(STATE_PROFILING, C().State());

    log.Clear();
    Debug("dumpdata:1");
    EXPECT_TRUE(log.Has("Open dump file failed!, errno=2 (No such file or directory) "));
    EXPECT_EQ(nullptr, C().RLDumpFile());

    // Dump-only without a file: training goes on as usual, nothing is dumped.
    Debug("dumpcsv:1");
    EXPECT_EQ(nullptr, C().DumpFile());
    // The state was profiling before this command, so training here shows that the switch happens
    // even when the open fails.
    EXPECT_EQ(STATE_TRAINING, C().State());
    EXPECT_FALSE(C().DumpOnly());
}

}  // namespace
