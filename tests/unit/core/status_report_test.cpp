// The periodic status report, its histograms, and the answers to the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "debug_console_peer.h"
#include "training_fixture.h"

namespace {

// Checks how per-frame statistics become the status report, from the histogram text up to reports
// produced by the running frame loop. StatusReportTest writes one frame's values into the core and
// calls ProcessStatInfo directly, so the counts and lengths behind a report are known exactly.
// ProfiledStatusTest plays whole frames instead, first through training and then through
// profiling, and compares the reports and the dump files with the number of frames played. Reports
// are recognised by their header line in the captured log, which is cleared between reports
// wherever a test sums or counts them separately.
std::string Text(const std::map<int, int>& stats, size_t size = 512)
{
    // The 'X' filling leaves no terminator in the buffer, so reading it back as a C string relies
    // on GetStrDataFromDataMap writing one, for an empty map and for a cut text too.
    std::vector<char> buf(size, 'X');
    GameSchedulerImpl::GetStrDataFromDataMap(stats, buf.data(), buf.size());
    return std::string(buf.data());
}

TEST(StatusHistogram, TextListsValueAndCountInAscendingOrder)
{
    std::map<int, int> many;
    std::string full;
    for (int v = 1000000; v < 1000100; ++v) {  // 100 entries of 10 characters
        many[v] = 1;
        full += std::to_string(v) + "-1;";
    }
    struct Case {
        std::string name;
        std::map<int, int> stats;
        size_t size;
        std::string text;
    };
    // A buffer of n bytes leaves n - 1 characters for text: 8 gives the seven of "100-1;2", and
    // 512 gives 51 whole ten-character entries plus the first digit of the next.
    const std::vector<Case> cases = {
        {"empty", {}, 512, ""},
        {"ordered", {{2400000, 3}, {300000, 12}}, 512, "300000-12;2400000-3;"},
        {"negative", {{-5, 1}, {0, 2}}, 512, "-5-1;0-2;"},
        {"cut in an entry", {{100, 1}, {200, 2}}, 8, "100-1;2"},
        {"cut to 511 characters", many, 512, full.substr(0, 511)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Text(c.stats, c.size)) << c.name;
    }
}

TEST(StatusHistogram, CountsEveryValueSeen)
{
    std::map<int, int> stats;
    for (int v : {5, 7, 5, 5, -1}) {
        // A new value starts at 1 and a repeat adds one, so 5 ends at 3; the negative value is a
        // key like the others.
        GameSchedulerImpl::StatDataByMap(v, stats);
    }
    EXPECT_EQ((std::map<int, int>{{-1, 1}, {5, 3}, {7, 1}}), stats);
}

class StatusReportTest : public ConsoleCoreTest {
protected:
    // One profiled frame's statistics as the profiling step leaves them.
    void StatFrame(int fps, int domain, int cpuFreq, int ddrFreq, int boosted, int lenUs = 16666)
    {
        // The fields are set before ProcessStatInfo because it takes the frame from them; only the
        // rate is an argument. cpuDomain selects the cluster whose histogram receives cpuFreq.
        Locked([&] {
            C().ProfileConfig().cpuDomain = domain;
            C().ProfileConfig().cpuFreq = cpuFreq;
            C().ProfileConfig().ddrFreq = ddrFreq;
            C().BoostedCount() = boosted;
            C().FrameLenUs() = lenUs;
            mImpl->ProcessStatInfo(fps);
            return 0;
        });
    }

    static size_t Reports(const LogCapture& log)
    {
        size_t n = 0;
        for (const std::string& m : log.Messages()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. Histogram lines begin differently and do not add to the count.
            n += m.rfind("##Render[", 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

TEST_F(StatusReportTest, At60FpsAReportEvery600FramesWithFreshHistograms)
{
    StartCore();
    C().TargetFps() = 60;
    ScopedLogLevel level(2);
    // The GPU histograms are expected only when GPU decisions are on, so the expectations further
    // down follow this flag instead of assuming a setting.
    const bool gpu = C().GetGpuProfiler().GpuAiEnable();
    LogCapture log;

    for (int i = 0; i < 599; ++i) {
        // With the closing frame below, this makes 200 frames at 1200000 and 400 at 1500000. Every
        // third index from 0 to 597 is boosted, which is 200 frames with one boost and 400 with
        // none.
        StatFrame(60, 1, i < 200 ? 1200000 : 1500000, 1555000, i % 3 == 0 ? 1 : 0);
    }
    EXPECT_EQ(0u, Reports(log));
    StatFrame(60, 1, 1500000, 1555000, 0);
    EXPECT_EQ(1u, Reports(log));
    // 600 frames of 16666 us last 9.9996 s, which rounds to 60.00 frames per second.
    EXPECT_TRUE(log.Has("##Render[3001] Thrack[3001]. FPS stat: target-60; actual-60.00"));
    EXPECT_TRUE(log.Has("Cluster 1 cpu freq stat: 1200000-200;1500000-400;"));
    EXPECT_TRUE(log.Has("Ddr freq stat: 1555000-600;"));
    EXPECT_TRUE(log.Has("Boost count stat: 0-400;1-200;"));
    for (const std::string& m : log.Messages()) {
        // find returns 0 only when the message begins with the text, so a message without it
        // passes.
        EXPECT_NE(0u, m.find("Cluster 0 ")) << "an empty histogram is not reported";
        EXPECT_NE(0u, m.find("Cluster 2 ")) << "an empty histogram is not reported";
    }
    EXPECT_EQ(gpu, log.Has("Gpu freq stat: 0-600;"));
    EXPECT_EQ(gpu, log.Has("Gpu boost count stat: 0-600;"));
    EXPECT_EQ(0, C().StatFrames());
    EXPECT_EQ(0, C().StatFrameLenSum());
    EXPECT_TRUE(C().CpuFreqStats()[1].empty());
    EXPECT_TRUE(C().DdrFreqStats().empty());
    EXPECT_TRUE(C().BoostCountStats().empty());

    // The next report counts only its own 600 frames.
    log.Clear();
    for (int i = 0; i < 600; ++i) {
        // 600 frames of 20000 us last 12 s, hence the 50.00 below. Moving to domain 2 also shows
        // that nothing of cluster 1 is carried over.
        StatFrame(60, 2, 2841600, 2092000, 2, 20000);
    }
    EXPECT_EQ(1u, Reports(log));
    EXPECT_TRUE(log.Has("##Render[3001] Thrack[3001]. FPS stat: target-60; actual-50.00"));
    EXPECT_TRUE(log.Has("Cluster 2 cpu freq stat: 2841600-600;"));
    EXPECT_TRUE(log.Has("Ddr freq stat: 2092000-600;"));
    EXPECT_TRUE(log.Has("Boost count stat: 2-600;"));
    for (const std::string& m : log.Messages()) {
        EXPECT_NE(0u, m.find("Cluster 1 ")) << m;
    }
}

TEST_F(StatusReportTest, AFrameAtAnotherRateReportsAtOnce)
{
    StartCore();
    C().TargetFps() = 60;
    LogCapture log;
    StatFrame(60, 0, 1000000, 0, 0);
    EXPECT_EQ(0u, Reports(log));
    // A rate other than the target closes the period after two frames. One counted frame over 2 x
    // 16666 us gives 30.00, while the frequency histogram holds both frames.
    StatFrame(90, 0, 1000000, 0, 0);
    EXPECT_EQ(1u, Reports(log));
    // Both lengths are summed but only the frame at the target rate is counted.
    EXPECT_TRUE(log.Has("##Render[3001] Thrack[3001]. FPS stat: target-60; actual-30.00"));
    EXPECT_TRUE(log.Has("Cluster 0 cpu freq stat: 1000000-2;"));
    EXPECT_EQ(0, C().StatFrames());
}

TEST_F(StatusReportTest, NoFramesOrOddLengthsGiveARateOfZero)
{
    StartCore();
    LogCapture log;
    Locked([&] {
        // Nothing has been counted yet, so this report has no frames to divide by. The second one
        // has three frames but a negative length sum, and has to print 0.00 as well.
        mImpl->DumpStatInfo();
        C().StatFrames() = 3;
        C().StatFrameLenSum() = -30000;
        mImpl->DumpStatInfo();
        return 0;
    });
    EXPECT_EQ(2u, log.Count("##Render[3001] Thrack[3001]. FPS stat: target-0; actual-0.00"));
    // Unlike the cluster lines, these two are written even when their histograms are empty.
    EXPECT_TRUE(log.Has("Ddr freq stat: "));
    EXPECT_TRUE(log.Has("Boost count stat: "));

    // Lengths that would overflow a 32-bit sum over a report's frames.
    C().TargetFps() = 1;
    log.Clear();
    // This frame and the nine below make ten seconds' worth at a target of 1, as 600 frames do at
    // 60. Their lengths sum to 20000000000 us, and 10 frames in 20000 s is 0.0005, printed as
    // 0.00.
    StatFrame(1, 0, 1, 0, 0, 2000000000);
    for (int i = 0; i < 9; ++i) {
        StatFrame(1, 0, 1, 0, 0, 2000000000);
    }
    EXPECT_TRUE(log.Has("##Render[3001] Thrack[3001]. FPS stat: target-1; actual-0.00"));
}

TEST_F(StatusReportTest, SchedMsgGivesTheAveragesOnceAndLogsThemAtAnyLevel)
{
    StartCore();
    C().ThreadLoadAvg() = {GameSchedulerImplConsolePeer::LoadAvg{12, 3}, {7, 2}, {5, 1}};
    ScopedLogLevel quiet(-1);
    LogCapture log;
    // Only the first two averages go into the text. The third, 5, is left out but is cleared with
    // the others, which is why the second call answers zeros.
    EXPECT_EQ("12,7", Locked([&] { return mImpl->GetSchedMsg(); }));
    EXPECT_TRUE(log.Has("AIFeedBackMsg=#12,7#"));
    for (const auto& a : C().ThreadLoadAvg()) {
        EXPECT_EQ(0, a.average);
        EXPECT_EQ(0, a.count);
    }
    EXPECT_EQ("0,0", Locked([&] { return mImpl->GetSchedMsg(); }));
    EXPECT_TRUE(log.Has("AIFeedBackMsg=#0,0#"));
}

TEST_F(StatusReportTest, KeyThreadInfoListsFilledSlotsInSlotOrder)
{
    StartCore();
    EXPECT_EQ("", Locked([&] { return mImpl->GetKeyThreadInfo(); }));
    auto& ring = C().LongFrames();
    // Slot 3 is filled before slot 0 to show that the output follows the slot index, not the order
    // of filling. In the text the last initialiser value comes before the middle one, and empty
    // slots leave no entry.
    ring[3] = {{{4, 5, 6}, {7, 8, 9}}, 70000, 1700000000000000003LL};
    ring[0] = {{{1, 2, 3}, {0, 0, 0}}, 66667, 1700000000000000000LL};
    EXPECT_EQ("1,2,3,0,0,0,1700000000000000000,66667|4,5,6,7,8,9,1700000000000000003,70000|",
              Locked([&] { return mImpl->GetKeyThreadInfo(); }));
}

TEST_F(StatusReportTest, SchedInfoAndScheduleContext)
{
    StartCore();
    // The five values all differ, so a field copied from the wrong source would show. The negative
    // margin has to come through unchanged.
    C().FrameLenUs() = 16001;
    C().RunningUs() = 9002;
    C().WaitingUs() = 1003;
    C().MarginUs() = -1204;
    C().KeyThreadCount() = 3;
    GameSchedInterface::SchedInfo info{};
    Locked([&] {
        mImpl->GetSchedInfo(info);
        return 0;
    });
    EXPECT_EQ(16001, info.frameLenUs);
    EXPECT_EQ(9002, info.runningUs);
    EXPECT_EQ(1003, info.waitingUs);
    EXPECT_EQ(-1204, info.marginUs);
    EXPECT_EQ(3, info.keyThreadCount);
    EXPECT_EQ("12345678", Locked([&] { return mImpl->GetScheduleContext(); }));
}

// Through the frame loop: 300 training frames, then profiled frames.
class ProfiledStatusTest : public TrainingCoreTest {
protected:
    void TearDown() override
    {
        // The peer was built on *mImpl, so it is released before the base class tears the core
        // down.
        mConsole.reset();
        TrainingCoreTest::TearDown();
    }

    static size_t Reports(const LogCapture& log)
    {
        size_t n = 0;
        for (const std::string& m : log.Messages()) {
            n += m.rfind("##Render[", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // The counts of a histogram line such as "Boost count stat: 0-598;1-2;".
    static int Total(const LogCapture& log, const std::string& prefix)
    {
        int total = 0;
        for (const std::string& m : log.Messages()) {
            if (m.rfind(prefix, 0) != 0) {
                continue;
            }
            std::string rest = m.substr(prefix.size());
            size_t pos = 0;
            // The search starts at 1 so that the minus sign of a negative value is not taken for
            // the separator. For "0-598;1-2;" it adds 598, drops that entry, then adds 2 and
            // returns 600. Entries have to be complete, each closed by a semicolon.
            while ((pos = rest.find('-', 1)) != std::string::npos) {
                const size_t end = rest.find(';', pos);
                total += std::stoi(rest.substr(pos + 1, end - pos - 1));
                rest = rest.substr(end + 1);
            }
        }
        return total;
    }

    std::unique_ptr<GameSchedulerImplConsolePeer> mConsole;
};

TEST_F(ProfiledStatusTest, EveryTenSecondsOfProfiledFramesAReportAndEveryProfiledFrameARow)
{
    StartCore();
    mConsole = std::make_unique<GameSchedulerImplConsolePeer>(*mImpl);
    K().SetRecording(false);  // 1500 frames of kernel calls are not what this test looks at
    const std::string perflog = K().Root() + "/data/vendor/perflog";
    // The directory is made under the test's own root before the dumps are switched on, and the
    // files are looked for there at the end.
    std::filesystem::create_directories(perflog);
    ToTraining();
    Locked([&] {
        // Both dumps are switched on during training, so the row count at the end also proves that
        // the 300 training frames left no rows.
        mImpl->Debug("dumpcsv:2");
        mImpl->Debug("dumpdata:1");
        return 0;
    });
    ScopedLogLevel level(2);
    LogCapture log;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, Play());
    }
    ASSERT_EQ(STATE_PROFILING, Locked([&] { return mConsole->State(); }));
    ASSERT_EQ(0u, Reports(log));

    for (int i = 0; i < 599; ++i) {
        ASSERT_EQ(0, Play());
    }
    EXPECT_EQ(0u, Reports(log));
    ASSERT_EQ(0, Play());
    EXPECT_EQ(1u, Reports(log));
    EXPECT_TRUE(log.Has("##Render[3001] Thrack[3001]. FPS stat: target-60; actual-60.00"));
    // Boosts and frequencies depend on the core's own decisions here, so the test checks the sum
    // of the counts and not the values.
    EXPECT_EQ(600, Total(log, "Boost count stat: "));
    EXPECT_EQ(600, Total(log, "Ddr freq stat: "));
    Locked([&] {
        for (const auto& stats : mConsole->CpuFreqStats()) {
            EXPECT_TRUE(stats.empty());
        }
        EXPECT_TRUE(mConsole->BoostCountStats().empty());
        return 0;
    });

    // Total adds up matching lines from all reports in the log, so the first report has to go
    // before the second is summed.
    log.Clear();
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(0, Play());
    }
    EXPECT_EQ(1u, Reports(log));
    EXPECT_EQ(600, Total(log, "Boost count stat: "));

    // Training frames are not rows; every profiled frame is one in both dumps.
    Locked([&] {
        mImpl->Debug("dumpcsv:0");
        mImpl->Debug("dumpdata:0");
        return 0;
    });
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(perflog)) {
        files.push_back(e.path().string());
    }
    ASSERT_EQ(2u, files.size());
    size_t frameDumps = 0;
    for (const std::string& f : files) {
        const std::vector<std::string> lines = ConsoleCoreTest::Lines(ConsoleCoreTest::Read(f));
        // One header line and the 600 + 600 profiled frames of the two report periods.
        ASSERT_EQ(1u + 1200, lines.size()) << f;
        const std::vector<std::string> head = ConsoleCoreTest::Fields(lines[0]);
        const std::vector<std::string> last = ConsoleCoreTest::Fields(lines.back());
        ASSERT_EQ(head.size(), last.size()) << f;
        // Directory order is unspecified, so the two dumps are told apart by their first column
        // name.
        if (head[0] == "timestamp(ns)") {
            ++frameDumps;
            // Three columns per PMU event follow from this sum: four events would give 45 + 12 =
            // 57.
            ASSERT_EQ(45 + 3 * Platform::mPmuEvents.size(), head.size());
            EXPECT_EQ("60", last[15]);    // target fps
            EXPECT_EQ("3001", last[43]);  // TrackTid
        } else {
            EXPECT_EQ(14u, head.size());
            EXPECT_EQ("60", last[0]);
        }
    }
    // Exactly one of the two files is the frame dump, so the other must have gone through the
    // 14-column branch.
    EXPECT_EQ(1u, frameDumps);
}

}  // namespace
