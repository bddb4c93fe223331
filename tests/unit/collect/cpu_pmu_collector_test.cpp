/*
 * Checks how a collector counts PMU events for one thread on the CPUs of one domain, against an
 * emulated kernel that records each call. The fixture fills the static Platform lists by hand, and
 * a collector built afterwards takes its domain and event list from them. Tests then initialise
 * it, add counts to chosen CPUs, update, and compare the deltas or the recorded calls. Failure
 * tests remove files, inject faults or swap a system call, then look at the log text and at what
 * was left open. Platform must be set before the collector is constructed.
 */
#include "collect/cpu_pmu_collector.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "config/platform.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "scoped_platform.h"

namespace {

// The expected log texts spell this id out as 4321, so they have to change with it.
constexpr int kTid = 4321;

// The emulated SoC's three domains with the PMU events given, counted for one
// virtual thread.
class CpuPmuCollectorTest : public ::testing::Test {
protected:
    // The empty platform comes first because its constructor resets the description; domains added
    // earlier would be lost.
    void SetUp() override
    {
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
        for (const auto& d : K().Soc().domains) {
            CpuDomainDescript desc;
            desc.numOfCpus = static_cast<int32_t>(d.cpus.size());
            desc.cpuIds.assign(d.cpus.begin(), d.cpus.end());
            desc.cpuType = d.cpuType;
            Platform::mCpuDomains.push_back(desc);
        }
        // Five events get the raw ids 0x10 to 0x14, and the tests below address the counters by
        // these ids.
        SetEvents(5);
        K().AddThread(kTid, kTid, "render");
    }
    // Resets the platform while mEnv, a member destroyed later, is still alive.
    void TearDown() override { mPlatform.reset(); }

    static void SetEvents(int n)
    {
        Platform::mPmuEvents.clear();
        for (int i = 0; i < n; ++i) {
            BaseEventDescrpit e;
            e.rawId = static_cast<uint32_t>(0x10 + i);
            e.name = "event" + std::to_string(i);
            Platform::mPmuEvents.push_back(e);
        }
    }

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }

    // PerfEvents() also keeps the records of closed events, so a leak check has to filter on the
    // open flag.
    std::vector<emu::PerfEventRecord> OpenEvents()
    {
        std::vector<emu::PerfEventRecord> out;
        for (const auto& e : K().PerfEvents()) {
            if (e.open) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Reads of counters (the type file has a path, counters have none).
    std::vector<emu::CallRecord> CounterReads()
    {
        std::vector<emu::CallRecord> out;
        for (const auto& c : K().Calls(emu::Sys::Read)) {
            if (c.path.empty()) {
                out.push_back(c);
            }
        }
        return out;
    }
    // Failed calls are recorded too, with a negative result, so counting the records alone would
    // overstate what was mapped or unmapped.
    int Successes(emu::Sys call)
    {
        int n = 0;
        for (const auto& c : K().Calls(call)) {
            n += c.result >= 0;
        }
        return n;
    }

    EmulatedKernelEnv mEnv;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
};

TEST_F(CpuPmuCollectorTest, DomainOutsideTheListMeansTheLastOne)
{
    // With three domains, 3, 5 and -1 all end up at index 2.
    const struct {
        int given, used;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 2}, {-1, 2}};
    for (const auto& c : cases) {
        CpuPmuCollector collector(kTid, c.given);
        EXPECT_EQ(c.used, collector.CpuDomain()) << c.given;
        // The result list has one entry per event from construction on, before anything is
        // initialised.
        EXPECT_EQ(Platform::mPmuEvents.size(), collector.GetAllData().size());
    }
    EXPECT_TRUE(K().Calls().empty());  // construction opens nothing
}

TEST_F(CpuPmuCollectorTest, GroupedCountersOpenOneGroupPerCpuWithItsPage)
{
    CpuPmuCollector collector(kTid, 1);  // CPUs 4, 5, 6
    ASSERT_EQ(0, collector.Initialize());

    const auto events = OpenEvents();
    // Three CPUs times five events, opened CPU by CPU.
    ASSERT_EQ(15u, events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // Position 7, for example, is CPU 4 + 7 / 5 = 5 and event 7 % 5 = 2, so its config is
        // 0x12.
        const int cpu = 4 + static_cast<int>(i / 5);
        const size_t j = i % 5;
        EXPECT_EQ(0u, e.type);
        EXPECT_EQ(128u, e.attrSize);
        EXPECT_EQ(0x10u + j, e.config);
        EXPECT_EQ(0u, e.attrFlags);
        EXPECT_EQ(kTid, e.pid);
        EXPECT_EQ(cpu, e.cpu);
        if (j == 0) {
            EXPECT_EQ(8u, e.readFormat);
            EXPECT_EQ(-1, e.groupFd);
            EXPECT_EQ(0u, e.flags);
        } else {
            EXPECT_EQ(0u, e.readFormat);
            // i - j is the position of this CPU's first event, the group leader: for i = 7 it is
            // 5.
            EXPECT_EQ(events[i - j].fd, e.groupFd);
            EXPECT_EQ(2u, e.flags);
        }
    }
    const auto maps = K().Calls(emu::Sys::Mmap);
    ASSERT_EQ(3u, maps.size());
    for (size_t c = 0; c < maps.size(); ++c) {
        // Only leaders are mapped, so the three mappings belong to the events at 0, 5 and 10.
        EXPECT_EQ(events[c * 5].fd, maps[c].fd);
        EXPECT_EQ(static_cast<long long>(sysconf(_SC_PAGESIZE)), maps[c].args[0]);
        EXPECT_EQ(PROT_READ | PROT_WRITE, maps[c].args[1]);
        EXPECT_EQ(MAP_SHARED, maps[c].args[2]);
        EXPECT_EQ(0, maps[c].args[3]);
    }

    collector.Clear();
    EXPECT_TRUE(OpenEvents().empty());
    EXPECT_EQ(3, Successes(emu::Sys::Munmap));
}

TEST_F(CpuPmuCollectorTest, DeltasSumTheDomainsCpusSinceTheLastUpdate)
{
    // Opening sets the baseline: the update below must give 700, not 1700.
    K().SetPerfCount(kTid, 5, 0x10, 1000);  // counted before opening: not reported
    CpuPmuCollector collector(kTid, 1);
    ASSERT_EQ(0, collector.Initialize());
    K().AddPerfCount(kTid, 5, 0x10, 700);
    K().AddPerfCount(kTid, 5, 0x12, 40);
    K().AddPerfCount(kTid, 7, 0x10, 999);   // another domain's CPU
    K().AddPerfCount(kTid + 1, 4, 0x10, 5); // another thread
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ((std::vector<long>{700, 0, 40, 0, 0}), collector.GetAllData());
    const auto reads = CounterReads();  // one group read of 64 bytes per CPU
    ASSERT_EQ(3u, reads.size());
    for (const auto& r : reads) {
        // 64 bytes hold the count word and seven values, the most that are counted; five events
        // fill 8 + 5 * 8 = 48 of them.
        EXPECT_EQ(64, r.args[0]);
        EXPECT_EQ(48, r.result);  // the count word and five values
    }

    // Nothing was counted in between, so zeros show that an update replaces the previous deltas
    // and does not add to them.
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ((std::vector<long>{0, 0, 0, 0, 0}), collector.GetAllData());

    K().AddPerfCount(kTid, 4, 0x14, 3);
    K().AddPerfCount(kTid, 6, 0x14, 4);
    ASSERT_EQ(0, collector.UpdateData());
    // CPU 4 gives 3 and CPU 6 gives 4. An index outside the event list, on either side, reads as
    // 0.
    EXPECT_EQ(7, collector.GetData(4));
    EXPECT_EQ(0, collector.GetData(5));
    EXPECT_EQ(0, collector.GetData(-1));
}

TEST_F(CpuPmuCollectorTest, SeparateCountersPlatformOpensAndReadsEachEventAlone)
{
    // The platform name alone switches to separate counters, and it must be set before Initialize.
    Platform::mPlatform = "yupik";
    CpuPmuCollector collector(kTid, 2);  // CPU 7
    ASSERT_EQ(0, collector.Initialize());
    const auto events = OpenEvents();
    ASSERT_EQ(5u, events.size());
    for (const auto& e : events) {
        EXPECT_EQ(0u, e.readFormat);
        EXPECT_EQ(-1, e.groupFd);
        EXPECT_EQ(0u, e.flags);
        EXPECT_EQ(7, e.cpu);
    }
    EXPECT_TRUE(K().Calls(emu::Sys::Mmap).empty());

    K().AddPerfCount(kTid, 7, 0x11, 12);
    K().AddPerfCount(kTid, 7, 0x13, 34);
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ((std::vector<long>{0, 12, 0, 34, 0}), collector.GetAllData());
    const auto reads = CounterReads();
    // One CPU with five events needs five reads of a single 8-byte value, where a group would need
    // one read.
    ASSERT_EQ(5u, reads.size());
    for (const auto& r : reads) {
        EXPECT_EQ(8, r.args[0]);
    }
}

TEST_F(CpuPmuCollectorTest, AtMostSevenEventsAreCounted)
{
    SetEvents(10);
    LogCapture log;
    CpuPmuCollector collector(kTid, 2);
    ASSERT_EQ(0, collector.Initialize());
    EXPECT_TRUE(log.Has("Platform::mNumPmuEvents(10) is over the max hardware pmu event number(7) "));
    EXPECT_EQ(7u, OpenEvents().size());
    for (int i = 0; i < 10; ++i) {
        // Counts differ per event, so a value stored under the wrong index would show. Events 7 to
        // 9 are counted as well, though no counter is open for them.
        K().AddPerfCount(kTid, 7, static_cast<uint64_t>(0x10 + i), static_cast<uint64_t>(100 + i));
    }
    ASSERT_EQ(0, collector.UpdateData());
    // The result list keeps all ten entries; those past the limit stay 0.
    ASSERT_EQ(10u, collector.GetAllData().size());
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(100 + i, collector.GetData(i));
    }
    for (int i = 7; i < 10; ++i) {
        EXPECT_EQ(0, collector.GetData(i));
    }
}

TEST_F(CpuPmuCollectorTest, UnreadableTypeFileFailsInitialisation)
{
    const std::string type = "/sys/bus/event_source/devices/" + K().Soc().domains[0].cpuType + "/type";
    struct Case {
        const char* what;
        std::string content;
        bool vanish;
        std::string message;
    } cases[] = {
        {"missing", "", true, "Failed to open " + type + ", errno = 2 (No such file or directory) "},
        {"empty", "", false, "Read typeFd failed: 0, errno = 0 (Success) "},
        {"not a number", "armv8", false, "Sscanf_s cpuType failed: sscanfRet = 0"},
    };
    for (const Case& c : cases) {
        if (c.vanish) {
            K().VanishFile(type);
        } else {
            // The first case leaves the file vanished, so it has to come back before its content
            // can be set.
            K().RestoreFile(type);
            K().SetFile(type, c.content);
        }
        LogCapture log;
        CpuPmuCollector collector(kTid, 0);
        // The empty-file message prints errno, and a read that returns 0 does not set it; without
        // this the error of the missing-file case could show up there.
        errno = 0;
        EXPECT_EQ(-1, collector.Initialize()) << c.what;
        EXPECT_TRUE(log.Has(c.message)) << c.what << ": " << (log.Messages().empty() ? "" : log.Messages()[0]);
        EXPECT_TRUE(log.Has("GetPmuType fail")) << c.what;
        // The type is needed before the first counter is opened, so a failure here leaves nothing
        // to close.
        EXPECT_TRUE(K().PerfEvents().empty()) << c.what;
    }
}

// Fails the perf_event_open call of one (CPU, event) pair and forwards the rest.
int g_failAtCall = -1;
// Number of calls made so far, so before the increment it is the zero-based index of the current
// call. An index of -1 in g_failAtCall matches no call.
int g_perfCalls = 0;
// A table entry is a plain function pointer and carries no object, hence the globals and the
// lookup of the active kernel.
int FailingPerfEventOpen(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags)
{
    if (g_perfCalls++ == g_failAtCall) {
        errno = EBUSY;
        return -1;
    }
    return emu::EmulatedKernel::Active()->PerfEventOpen(attr, pid, cpu, groupFd, flags);
}

TEST_F(CpuPmuCollectorTest, FailureOnEvent3OfCpu2ClosesEverythingOpenedSoFar)
{
    // A copy with one entry replaced, so the other calls still reach the emulator.
    GameSchedSysCallTable table = *K().Table();
    table.perf_event_open = FailingPerfEventOpen;
    ASSERT_EQ(0, GameSchedInstallSysCallTable(&table));
    g_perfCalls = 0;
    // This gives 13: calls 0 to 4 are CPU 0, 5 to 9 are CPU 1, 10 to 12 are the first events of
    // CPU 2, and the next one fails.
    g_failAtCall = 2 * 5 + 3;  // CPUs 0 and 1 complete, then events 0..2 of CPU 2

    LogCapture log;
    CpuPmuCollector collector(kTid, 0);
    EXPECT_EQ(-1, collector.Initialize());
    // The failing call never reaches the emulator, so it leaves no record.
    ASSERT_EQ(13u, K().PerfEvents().size());
    // Record 10 is the leader of CPU 2, whose descriptor the message names. Raw event 19 in that
    // text is 0x10 + 3 in decimal.
    const int leaderFd = K().PerfEvents()[10].fd;
    EXPECT_TRUE(log.Has("Failed to open raw event 19 for tid 4321 in cpu 2, type = 0, errno = 16 (Device or resource "
                        "busy) fd = " + std::to_string(leaderFd)));
    EXPECT_TRUE(OpenEvents().empty());
    // CPU 2 has its page although its group is incomplete, because the leader is mapped before its
    // siblings are opened; the cleanup must therefore unmap three.
    EXPECT_EQ(3, Successes(emu::Sys::Mmap));
    EXPECT_EQ(3, Successes(emu::Sys::Munmap));
    g_failAtCall = -1;
}

TEST_F(CpuPmuCollectorTest, FailedMappingClosesTheLeader)
{
    K().InjectFault({emu::Sys::Mmap, ENOMEM, 1, "", emu::Fault::kAny});
    LogCapture log;
    CpuPmuCollector collector(kTid, 2);
    EXPECT_EQ(-1, collector.Initialize());
    // A single record shows that the failed mapping stopped the work before the second event was
    // opened.
    ASSERT_EQ(1u, K().PerfEvents().size());
    EXPECT_TRUE(log.Has("Failed to mmap fd " + std::to_string(K().PerfEvents()[0].fd) +
                        " for tid 4321 in cpu 7, errno = 12 (Cannot allocate memory) "));
    EXPECT_TRUE(OpenEvents().empty());
}

TEST_F(CpuPmuCollectorTest, FailedReadKeepsTheLastCounts)
{
    CpuPmuCollector collector(kTid, 2);
    ASSERT_EQ(0, collector.Initialize());
    K().AddPerfCount(kTid, 7, 0x10, 50);
    ASSERT_EQ(0, collector.UpdateData());
    K().AddPerfCount(kTid, 7, 0x10, 25);
    // The fault covers one read, so the update after the failed one works again.
    K().InjectFault({emu::Sys::Read, EIO, 1, "", emu::Fault::kAny});
    LogCapture log;
    EXPECT_EQ(-1, collector.UpdateData());
    EXPECT_TRUE(log.Has("Updata pmu data failed: -1, errno = 5 (Input/output error) "));
    EXPECT_EQ(50, collector.GetData(0));
    ASSERT_EQ(0, collector.UpdateData());
    // The failed update did not move the baseline: the total is 75 and the last good reading 50,
    // so the 25 are reported late but not lost.
    EXPECT_EQ(25, collector.GetData(0));
}

TEST_F(CpuPmuCollectorTest, NothingToCountNeedsNoKernelCall)
{
    SetEvents(0);
    CpuPmuCollector collector(kTid, 0);
    ASSERT_EQ(0, collector.Initialize());
    EXPECT_TRUE(K().PerfEvents().empty());
    EXPECT_EQ(0, collector.UpdateData());
    EXPECT_TRUE(CounterReads().empty());
    EXPECT_TRUE(collector.GetAllData().empty());

    // A domain without CPUs opens nothing and reports nothing.
    SetEvents(3);
    // cpuIds still lists the CPUs; the count alone decides that there is nothing to open.
    Platform::mCpuDomains[0].numOfCpus = 0;
    CpuPmuCollector empty(kTid, 0);
    ASSERT_EQ(0, empty.Initialize());
    EXPECT_TRUE(K().PerfEvents().empty());
    EXPECT_EQ(0, empty.UpdateData());
    EXPECT_EQ((std::vector<long>{0, 0, 0}), empty.GetAllData());
}

// Sample() initialises on demand, and mInitialized is set only after success, so a later call can
// try again.
TEST_F(CpuPmuCollectorTest, OwnerProtocolInitialisesOnceAndRetriesAfterFailure)
{
    CpuPmuCollector collector(kTid, 2);
    const std::string type = "/sys/bus/event_source/devices/" + K().Soc().domains[2].cpuType + "/type";
    K().VanishFile(type);
    {
        LogCapture quiet;
        EXPECT_EQ(-1, collector.Sample());
    }
    EXPECT_FALSE(collector.mInitialized);
    K().RestoreFile(type);
    EXPECT_EQ(0, collector.Sample());
    EXPECT_TRUE(collector.mInitialized);
    EXPECT_EQ(0, collector.Sample());
    // Closed events would be listed too, so exactly five records rule out a second opening by the
    // last Sample().
    EXPECT_EQ(5u, K().PerfEvents().size());  // opened once
}

}  // namespace
