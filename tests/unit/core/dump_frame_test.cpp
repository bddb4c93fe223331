// The frame dump: file names and permissions, both header layouts byte for
// byte, and where every value of a row lands.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "debug_console_peer.h"

namespace {

// Drives the dump functions of a scheduler core directly and compares the resulting CSV files with
// fixed headers and known values. A test usually replaces the PMU event list, starts the core,
// fills its frame state with recognisable numbers, then opens a dump, writes a row and closes it
// before reading the file back. That order matters, because the per-event values are sized by the
// event list and the rows are read after the dump is closed. Other tests cover the clock used in
// file names, replacing an open dump, failing writes and rows without a file.
const char kDumpOnlyHead[] =
    "timestamp(ns),frame interval(us),bandwidth,running time(us),waiting time(us),limit freq cpu cluster0,limit freq "
    "cpu cluster1,limit freq cpu cluster2,limit freq gpu,soc temp,board temp,gpu power,clusert0 power,cluster1 "
    "power,cluster2 power,real ddr freq,ddr memlatency";
// The text is compared byte for byte, so its irregularities count: " board temp" has a leading
// space here but not in the dump-only header, and "clusert0" is the spelling both use.
const char kProfilingHead[] =
    "timestamp(ns),frame interval(us),running time(us),pred running time(us),waiting time(us),limit freq cpu "
    "cluster0,limit freq cpu cluster1,limit freq cpu cluster2,limit freq gpu,soc temp, board temp,gpu "
    "power,clusert0 power,cluster1 power,cluster2 power,target fps,fps,margin(us),allowed time(us),cpu "
    "domain,boost cpu domain,profile index,boost profile index,cpu freq,ddr freq,boost cpu "
    "freq,bandwidth,last pred bandwidth,ddr memlatency,boost ddr freq,real ddr freq,gpu choose,gpu boosted "
    "count,gpu top freq,gpu runtime(us),boost runtime(us),gpu top cycles,signaled seqno,boost seqno,boosted "
    "count,key thread count,binded thread count,renderTid,TrackTid,PredError";

// Joins seconds and nanoseconds into one 64-bit number: 5 s and 123 ns give 5000000123.
int64_t ClockNs(clockid_t id)
{
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class DumpFrameTest : public ConsoleCoreTest {
protected:
    // The platform's event list is global, so it is put back for later tests, after the base class
    // has finished its own teardown with the replacement still in place.
    void TearDown() override
    {
        ConsoleCoreTest::TearDown();
        if (mEventsSaved) {
            Platform::mPmuEvents = mSavedEvents;
        }
    }

    // Replaces the platform's PMU events; call before the core is made.
    void UseEvents(const std::vector<std::string>& names)
    {
        // Saved before the list is cleared. Call this once per test, since a second call would
        // overwrite the saved list with the first replacement.
        mSavedEvents = Platform::mPmuEvents;
        mEventsSaved = true;
        Platform::mPmuEvents.clear();
        for (const std::string& n : names) {
            BaseEventDescrpit e;
            e.name = n;
            Platform::mPmuEvents.push_back(e);
        }
    }

    // Header and rows of the only dump, after closing it.
    std::vector<std::vector<std::string>> Table()
    {
        // Closing the dump first makes sure buffered rows are in the file before it is read.
        Locked([&] {
            mImpl->StopDump();
            return 0;
        });
        EXPECT_EQ(1u, Dumps().size());
        std::vector<std::vector<std::string>> out;
        // at(0) throws when there is no dump, so a missing file ends the test instead of reading
        // past the end of the list.
        for (const std::string& l : Lines(Read(Dumps().at(0)))) {
            out.push_back(Fields(l));
        }
        return out;
    }

    // Opens a dump and leaves it open, so a test can add rows, start another dump on top of it or
    // stop it.
    void Begin(bool dumpOnly)
    {
        Locked([&] {
            mImpl->BeginDump(dumpOnly);
            return 0;
        });
    }

    // The flag selects the row layout and has to match the one given to Begin, or the values do
    // not line up with the header.
    void Row(bool dumpOnly)
    {
        Locked([&] {
            mImpl->DumpFrame(dumpOnly);
            return 0;
        });
    }

    // A dump of one header and one row of the layout, in a file of its own.
    std::vector<std::vector<std::string>> OneRow(bool dumpOnly)
    {
        // Table and HeadLine expect a single dump file. Removing earlier ones lets a test check
        // both layouts one after the other on the same core.
        for (const std::string& d : Dumps()) {
            std::filesystem::remove(d);
        }
        Begin(dumpOnly);
        Row(dumpOnly);
        return Table();
    }

    // Returns the raw first line, not split fields, so that separators and spaces are compared as
    // well. Call it once the dump is closed.
    std::string HeadLine() { return Lines(Read(Dumps().at(0))).at(0); }

    // The first CPU of domains 0, 1 and 2 run at these frequencies.
    void SetCurrentFrequencies()
    {
        // The cpufreq files are in kHz, so 1100000 is 1.1 GHz. These three readings are expected
        // back in the "limit freq cpu cluster" columns 0, 1 and 2.
        K().SetFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq", "1100000");
        K().SetFile("/sys/devices/system/cpu/cpu4/cpufreq/cpuinfo_cur_freq", "2200000");
        K().SetFile("/sys/devices/system/cpu/cpu7/cpufreq/cpuinfo_cur_freq", "2841600");
    }

    // Distinct values for every column, so that a swap shows.
    void FillFrame()
    {
        C().FrameTimeUs() = 5000000123LL;
        C().FrameLenUs() = 16001;
        C().RunningUs() = 9002;
        C().WaitingUs() = 1003;
        Profiler::ProfileConfig& p = C().ProfileConfig();
        p.cpuDomain = 1;
        p.profileIndex = 4;
        p.cpuFreq = 1804800;
        p.ddrFreq = 2092000;
        p.predRunUs = 7005;
        Profiler::ProfileConfig& b = C().BoostConfig();
        b.cpuDomain = 2;
        b.profileIndex = 6;
        b.cpuFreq = 2841600;
        b.ddrFreq = 3196000;
        C().TargetFps() = 60;
        // Frames per second times ten. The "fps" column shows the number undivided, so 59.7
        // appears as 597.
        C().FpsX10() = 597;
        C().MarginUs() = 1206;
        C().AllowedTimeUs() = 15460;
        // Above the 32-bit range, so a column that was narrowed on its way to the file would show
        // a different number.
        C().Bandwidth() = 5000000000LL;
        C().PredBandwidth() = 4000000000LL;
        C().DdrBandwidthReading() = 3007;
        C().RealDdrFreq() = 2133;
        GpuProfiler::ProfileData& g = C().GpuData();
        g.topFreq = 850000;
        g.runUs = 8108;
        g.gpuChoose = 3;
        g.topCycles = 9000000000LL;
        g.signaledSeqNo = 77;
        GpuProfiler::ProfileData& gb = C().GpuBoostData();
        // The boost top frequency of 900000 has no column of its own. It differs from 850000 so
        // that printing the wrong structure under "gpu top freq" would be noticed.
        gb.topFreq = 900000;
        gb.runUs = 409;
        // A negative number checks that the column is printed as signed.
        gb.signaledSeqNo = -1;
        C().GpuBoostedCount() = 2;
        C().BoostedCount() = 5;
        C().KeyThreadCount() = 4;
        C().PredError() = -9.002;
        // With j = 1 the values are 1001, 2001 and 1.5, so both the event and the kind of value
        // can be told from the number.
        for (size_t j = 0; j < Platform::mPmuEvents.size(); ++j) {
            C().PmuActual().at(j) = 1000 + static_cast<int64_t>(j);
            C().PmuLastPred().at(j) = 2000 + static_cast<int64_t>(j);
            C().ParaDelta().at(j) = 0.5 + static_cast<double>(j);
        }
    }

    std::vector<BaseEventDescrpit> mSavedEvents;
    // Needed beside the saved list because that list may itself be empty; the flag tells "saved an
    // empty list" from "nothing saved".
    bool mEventsSaved = false;
};

TEST_F(DumpFrameTest, WithoutPmuEventsTheLayoutsHave17And45Columns)
{
    UseEvents({});
    StartCore();
    FillFrame();

    std::vector<std::vector<std::string>> t = OneRow(true);
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(kDumpOnlyHead, HeadLine());
    EXPECT_EQ(17u, t[0].size());
    EXPECT_EQ(17u, t[1].size());

    // The second pass runs on the same core, after the dump-only dump was stopped.
    t = OneRow(false);
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(kProfilingHead, HeadLine());
    EXPECT_EQ(45u, t[0].size());
    EXPECT_EQ(45u, t[1].size());
}

TEST_F(DumpFrameTest, EachPmuEventAddsItsColumns)
{
    UseEvents({"a", "b", "c"});
    StartCore();
    FillFrame();

    std::vector<std::vector<std::string>> t = OneRow(true);
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(std::string(kDumpOnlyHead) + ",a,b,c", HeadLine());
    // 17 fixed columns plus one for each of the three events.
    ASSERT_EQ(20u, t[1].size());
    EXPECT_EQ((std::vector<std::string>{"1000", "1001", "1002"}), std::vector<std::string>(t[1].begin() + 17, t[1].end()));

    t = OneRow(false);
    ASSERT_EQ(2u, t.size());
    // 45 fixed columns plus three for each event: actual, last predicted and delta. That makes 45
    // + 3 * 3 = 54.
    ASSERT_EQ(54u, t[0].size());
    EXPECT_EQ((std::vector<std::string>{"a", "last pred a", "para delta a", "b", "last pred b", "para delta b", "c",
                                        "last pred c", "para delta c"}),
              std::vector<std::string>(t[0].begin() + 45, t[0].end()));
    ASSERT_EQ(54u, t[1].size());
    // The three values of an event stay together, in the order of its headings. Deltas are printed
    // with six decimals.
    EXPECT_EQ((std::vector<std::string>{"1000", "2000", "0.500000", "1001", "2001", "1.500000", "1002", "2002",
                                        "2.500000"}),
              std::vector<std::string>(t[1].begin() + 45, t[1].end()));
}

TEST_F(DumpFrameTest, ProfilingRowFollowsItsHeader)
{
    UseEvents({});
    SetCurrentFrequencies();
    StartCore();
    FillFrame();
    const std::vector<std::vector<std::string>> t = OneRow(false);
    ASSERT_EQ(2u, t.size());
    ASSERT_EQ(45u, t[1].size());
    // Keyed by heading, so a failure names the column. Two equal headings would collapse into one
    // entry and the map would no longer match the 45 expected ones.
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < t[0].size(); ++i) {
        row[t[0][i]] = t[1][i];
    }
    // Columns the test gives no value are expected as 0. The tracked thread is still the render
    // thread because nothing has changed it.
    const std::map<std::string, std::string> expected = {
        {"timestamp(ns)", "5000000123"},
        {"frame interval(us)", "16001"},
        {"running time(us)", "9002"},
        {"pred running time(us)", "7005"},
        {"waiting time(us)", "1003"},
        {"limit freq cpu cluster0", "1100000"},
        {"limit freq cpu cluster1", "2200000"},
        {"limit freq cpu cluster2", "2841600"},
        {"limit freq gpu", "0"},
        {"soc temp", "0"},
        {" board temp", "0"},
        {"gpu power", "0"},
        {"clusert0 power", "0"},
        {"cluster1 power", "0"},
        {"cluster2 power", "0"},
        {"target fps", "60"},
        {"fps", "597"},
        {"margin(us)", "1206"},
        {"allowed time(us)", "15460"},
        {"cpu domain", "1"},
        {"boost cpu domain", "2"},
        {"profile index", "4"},
        {"boost profile index", "6"},
        {"cpu freq", "1804800"},
        {"ddr freq", "2092000"},
        {"boost cpu freq", "2841600"},
        {"bandwidth", "5000000000"},
        {"last pred bandwidth", "4000000000"},
        {"ddr memlatency", "3007"},
        {"boost ddr freq", "3196000"},
        {"real ddr freq", "2133"},
        {"gpu choose", "3"},
        {"gpu boosted count", "2"},
        {"gpu top freq", "850000"},
        {"gpu runtime(us)", "8108"},
        {"boost runtime(us)", "409"},
        {"gpu top cycles", "9000000000"},
        {"signaled seqno", "77"},
        {"boost seqno", "-1"},
        {"boosted count", "5"},
        {"key thread count", "4"},
        {"binded thread count", "0"},
        {"renderTid", std::to_string(kRenderTid)},
        {"TrackTid", std::to_string(kRenderTid)},
        {"PredError", "-9.002000"},
    };
    EXPECT_EQ(expected, row);
}

TEST_F(DumpFrameTest, DumpOnlyRowFollowsItsHeader)
{
    UseEvents({"inst"});
    SetCurrentFrequencies();
    StartCore();
    FillFrame();
    const std::vector<std::vector<std::string>> t = OneRow(true);
    ASSERT_EQ(2u, t.size());
    // Here bandwidth comes third, before the running time, and the real DDR frequency comes before
    // the latency reading. The final 1000 is the value of the one event.
    EXPECT_EQ((std::vector<std::string>{"5000000123", "16001", "5000000000", "9002", "1003", "1100000", "2200000",
                                        "2841600", "0", "0", "0", "0", "0", "0", "0", "2133", "3007", "1000"}),
              t[1]);
}

TEST_F(DumpFrameTest, NamesFollowTheClockAndFilesAreOwnerOnly)
{
    StartCore();
    // Six date and time groups, a group of up to six digits, and a clock value in nanoseconds. The
    // last group is the one the test reads.
    const std::regex name(R"(\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_(\d{1,6})_(\d+)\.csv)");
    auto clockPart = [&](const std::string& path) {
        std::smatch m;
        // The match object points into this string, so it needs a name and must live until the
        // group has been read.
        const std::string file = std::filesystem::path(path).filename().string();
        EXPECT_TRUE(std::regex_match(file, m, name)) << file;
        // A full match has three entries: the whole text and two groups. Otherwise -1 is returned,
        // which also fails the lower bound checked by the caller.
        return m.size() == 3 ? std::stoll(m[2].str()) : -1LL;
    };

    // Dump-only, begun from the profiling clock: the name takes the monotonic clock.
    const int64_t monoBefore = ClockNs(CLOCK_MONOTONIC);
    Begin(true);
    const int64_t monoAfter = ClockNs(CLOCK_MONOTONIC);
    ASSERT_EQ(1u, Dumps().size());
    const std::string first = Dumps()[0];
    const int64_t firstNs = clockPart(first);
    EXPECT_LE(monoBefore, firstNs);
    EXPECT_GE(monoAfter, firstNs);
    EXPECT_EQ(0600u, Mode(first));

    // Now in dump-only mode: the next name takes the real-time clock.
    const int64_t realBefore = ClockNs(CLOCK_REALTIME);
    Begin(false);
    const int64_t realAfter = ClockNs(CLOCK_REALTIME);
    ASSERT_EQ(2u, Dumps().size());
    std::string second;
    // The order of the listing is not relied on: the new file is the one that is not the first.
    for (const std::string& d : Dumps()) {
        if (d != first) {
            second = d;
        }
    }
    const int64_t secondNs = clockPart(second);
    EXPECT_LE(realBefore, secondNs);
    EXPECT_GE(realAfter, secondNs);
    EXPECT_EQ(0600u, Mode(second));
}

TEST_F(DumpFrameTest, ANewDumpClosesTheOldOneComplete)
{
    UseEvents({});
    StartCore();
    Begin(false);
    const std::string first = Dumps().at(0);
    Row(false);
    Row(false);
    Begin(true);
    // A header and two rows, read without an explicit stop: beginning the second dump must itself
    // have finished the first file.
    EXPECT_EQ(3u, Lines(Read(first)).size());
    EXPECT_TRUE(C().DumpOnly());
    EXPECT_EQ(STATE_TRAINING, C().State());

    // Stopping dump-only mode stops the scheduler.
    Locked([&] {
        mImpl->StopDump();
        return 0;
    });
    EXPECT_EQ(STATE_STOPPED, C().State());
    EXPECT_FALSE(C().DumpOnly());
    EXPECT_EQ(nullptr, C().DumpFile());
}

TEST_F(DumpFrameTest, FailingWritesAreIgnored)
{
    UseEvents({});
    StartCore();
    Begin(false);
    // Dumps() gives paths on the host while the fault is set on the device path, so that path is
    // rebuilt from the device directory and the file name.
    const std::string device = std::string(kPerflog) + "/" + std::filesystem::path(Dumps().at(0)).filename().string();
    // Injected after Begin, so that opening the file succeeds and just the writes fail.
    K().InjectFault({emu::Sys::Write, ENOSPC, -1, device});
    // A row of 45 numbers takes at least 90 bytes with its separators, so 500 rows come to 45000
    // bytes or more and force writes before the file is closed.
    for (int i = 0; i < 500; ++i) {  // more than one buffer's worth
        Row(false);
    }
    Locked([&] {
        mImpl->StopDump();
        return 0;
    });
    EXPECT_EQ(nullptr, C().DumpFile());
    // Removed here so that the fault does not outlast the part of the test that needs it.
    K().ClearFaults();
}

TEST_F(DumpFrameTest, WithoutAFileNothingIsSampled)
{
    StartCore();
    // Drops the calls made while the core was starting, so any call seen later comes from the two
    // rows.
    K().ClearRecords();
    Row(false);
    Row(true);
    EXPECT_TRUE(ForegroundCalls().empty());
}

}  // namespace
