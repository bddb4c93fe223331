/*
 * Drives a DeviceController against an emulated kernel and a recording vendor interface. A test
 * typically sets the platform, files or capability bits, builds the controller with Make, calls
 * operations and compares the recorded writes, ioctls, configuration calls and log lines. Where
 * records are cleared after Make, it is to leave out the controller's own start-up traffic. The
 * emulated device has three domains, beginning at CPUs 0, 4 and 7, which is why a domain number in
 * a call turns up as one of those CPUs in a path.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_controller_fixture.h"
#include "platform/sched_log.h"

using namespace dctest;

namespace {

// Each write to this node is a hexadecimal CPU mask, a bar and a thread id.
const char kAffinity[] = "/sys/kernel/perfhub/cpuaffinity";

class DeviceControllerCpuTest : public DeviceControllerTest {};

// ---- Init and Reset ---------------------------------------------------------

TEST_F(DeviceControllerCpuTest, InitReadsTheCapabilityWordAndLogsItsSteps)
{
    ScopedLogLevel info(2);
    LogCapture log;
    EXPECT_EQ(Make().Init(), 0);
    EXPECT_TRUE(log.Has("After Tunewise Init"));
    EXPECT_TRUE(log.Has("Device Controller Init Success"));
    // This line belongs to a failed capability query, as the next test shows, so its absence means
    // the word was really read.
    EXPECT_FALSE(log.Has("No suport related thread. "));
    // Capability bit 1 set: per-task frequency requests reach the kernel.
    EXPECT_EQ(Dc().SetCpuFreqWithRTG(kRender, 1000), 0);
    ASSERT_EQ(IoctlsNamed("SetCpuFreqWithRTG").size(), 1u);
}

TEST_F(DeviceControllerCpuTest, WithoutTheRtgBitOrTheCommandRtgOperationsDoNothing)
{
    struct Case {
        const char* name;
        bool commandFails;
        uint64_t caps;
    };
    // The second case has bit 1 set in the model, but the query fails, so the controller never
    // learns of it. Both cases must end in the same state: operations that return 0 and send
    // nothing, which means a caller cannot tell from the result that the request was dropped.
    for (const Case& c : {Case{"bit 1 clear", false, 0x1}, Case{"command fails", true, 0x2}}) {
        SCOPED_TRACE(c.name);
        K().WithModel([&](emu::PerfCtlModel& m) { m.capabilities = c.caps; });
        if (c.commandFails) {
            K().InjectFault({emu::Sys::Ioctl, EIO, -1, "", static_cast<long long>(0x80087818UL)});
        }
        ScopedLogLevel info(2);
        LogCapture log;
        Make();
        // Only the failed query is logged; a word with bit 1 clear is accepted silently.
        EXPECT_EQ(log.Has("No suport related thread. "), c.commandFails);
        // The fault is lifted before the operations run, so their silence comes from what the
        // controller remembered at start-up and not from a kernel that still refuses. Clearing the
        // records removes the start-up query itself.
        K().ClearFaults();
        K().ClearRecords();
        EXPECT_EQ(Dc().SetCpuFreqWithRTG(kRender, 1000), 0);
        EXPECT_EQ(Dc().ResetCpuFreqWithRTG(kRender), 0);
        EXPECT_EQ(Dc().ResetTaskFreqWithTid(kRender), 0);
        EXPECT_EQ(Dc().SetRtgEdParams(true), 0);
        // Has to be checked before the capability query below, which goes to the kernel again.
        EXPECT_TRUE(K().Ioctls().empty());
        EXPECT_EQ(Dc().GetSchedCapCmd(), 0);  // the kernel answers now
    }
}

TEST_F(DeviceControllerCpuTest, ResetUnlocksOnlyAGovernorThatReadsExactlyUserspace)
{
    struct Case {
        const char* governor;
        bool locked;
    };
    // The governor text is compared whole: a trailing newline is enough to make "userspace" count
    // as another governor. CPU 4 is the first CPU of domain 1, hence the domain in the expected
    // log line.
    for (const Case& c : {Case{"userspace", true}, Case{"userspace\n", false}, Case{"schedutil", false}}) {
        SCOPED_TRACE(c.governor);
        K().SetFile(CpuFile(4, "cpufreq/scaling_governor"), c.governor);
        ScopedLogLevel debug(3);
        LogCapture log;
        Make();
        EXPECT_EQ(log.Has("Prev Status Invalid, Reset Device Controller for domain 1"), c.locked);
        // The two numbers are the arguments of SuspendGovernor, here false and domain 1: the
        // unlock ends in that log-only call.
        EXPECT_EQ(log.Count("SuspendGovernor doesn't support Tunewise. 0 1"), c.locked ? 1u : 0u);
        EXPECT_FALSE(log.Has("Prev Status Invalid, Reset Device Controller for domain 0"));
        // Nothing is written to the governor either way.
        EXPECT_TRUE(Writes(CpuFile(4, "cpufreq/scaling_governor")).empty());
    }
}

TEST_F(DeviceControllerCpuTest, ResetFailsWhenTheGovernorCannotBeRead)
{
    Make();
    // The file goes away after Make, so start-up still succeeds. Domain 2 reads its governor from
    // CPU 7 and fails, domain 0 is unaffected, and domain 9 does not exist and fails as well.
    K().VanishFile(CpuFile(7, "cpufreq/scaling_governor"));
    EXPECT_EQ(Dc().Reset(2), -1);
    EXPECT_EQ(Dc().Reset(0), 0);
    EXPECT_EQ(Dc().Reset(9), -1);
}

// ---- Log-only domain control --------------------------------------------------

TEST_F(DeviceControllerCpuTest, DomainLockingOperationsOnlyLog)
{
    Make();
    ScopedLogLevel debug(3);
    struct Case {
        const char* name;
        // Wraps calls of different signatures as one type. For ResetCpuMinFreq the lambda supplies
        // a fixed 0, so that case is judged by its log line alone.
        std::function<int()> call;
        int result;
        std::vector<std::string> lines;
    };
    DeviceController& d = Dc();
    // The numbers at the end of each line are the call's arguments, flags printed as 0 or 1.
    // Unlocking the last domain first goes through AllowCpuIsolation and then SuspendGovernor; for
    // domain 0 only the second line appears, because AllowCpuIsolation refuses the last domain
    // only and returns 0 silently for others.
    const std::vector<Case> cases = {
        {"lock", [&] { return d.LockCpuDomain(1); }, -1, {"SuspendGovernor doesn't support Tunewise. 1 1"}},
        {"unlock last",
         [&] { return d.UnlockCpuDomain(2); },
         -1,
         {"AllowCpuIsolation doesn't support Tunewise. 1 2", "SuspendGovernor doesn't support Tunewise. 0 2"}},
        {"unlock first", [&] { return d.UnlockCpuDomain(0); }, -1, {"SuspendGovernor doesn't support Tunewise. 0 0"}},
        {"isolation last", [&] { return d.AllowCpuIsolation(false, 2); }, -1,
         {"AllowCpuIsolation doesn't support Tunewise. 0 2"}},
        {"isolation other", [&] { return d.AllowCpuIsolation(true, 1); }, 0, {}},
        {"suspend", [&] { return d.SuspendGovernor(true, 0); }, -1, {"SuspendGovernor doesn't support Tunewise. 1 0"}},
        {"min freq", [&] { return d.SetCpuMinFreq(1, 960); }, -1, {"SetCpuMinFreq doesn't support Tunewise. 1 960"}},
        {"reset min", [&] { d.ResetCpuMinFreq(2); return 0; }, 0, {"ResetCpuMinFreq doesn't support Tunewise. 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        K().ClearRecords();
        LogCapture log;
        EXPECT_EQ(c.call(), c.result);
        // The whole list is compared, so an additional line or a changed order fails too.
        EXPECT_EQ(log.Messages(), c.lines);
        EXPECT_TRUE(K().Writes().empty());
        EXPECT_TRUE(K().Ioctls().empty());
    }
}

// ---- Affinity node ---------------------------------------------------------------

TEST_F(DeviceControllerCpuTest, AffinityNodeTexts)
{
    Make();
    EXPECT_EQ(Dc().StrictSetCpuDomain(kRender, 1), 0);
    EXPECT_EQ(Dc().StrictSetCpuDomain(kWorker, 2), 0);
    EXPECT_EQ(Dc().StrictResetCpuDomain(321), 0);
    EXPECT_EQ(Dc().SetCpuHighDomain(kOther), 0);
    // Bit n of the mask stands for CPU n: 70 is CPUs 4 to 6 (domain 1), 80 is CPU 7 (domain 2), ff
    // is all eight and f0 is CPUs 4 to 7, domains 1 and 2 together. A reset therefore opens every
    // CPU; it does not bring back an earlier mask.
    EXPECT_EQ(Writes(kAffinity), (std::vector<std::string>{"70|321", "80|322", "ff|321", "f0|400"}));
    // An unknown domain writes nothing.
    EXPECT_EQ(Dc().StrictSetCpuDomain(kRender, 3), -1);
    EXPECT_EQ(Dc().StrictSetCpuDomain(kRender, -1), -1);
    // Still the four writes from above: the domain is checked before anything is written.
    EXPECT_EQ(Writes(kAffinity).size(), 4u);
}

TEST_F(DeviceControllerCpuTest, AffinityNodeFailuresAreReported)
{
    Make();
    // With the node gone, each operation returns -1 and logs the full text it tried to write, so
    // the thread and mask can be read from the log.
    K().VanishFile(kAffinity);
    LogCapture log;
    EXPECT_EQ(Dc().StrictSetCpuDomain(kRender, 1), -1);
    EXPECT_EQ(Dc().StrictResetCpuDomain(kRender), -1);
    EXPECT_EQ(Dc().SetCpuHighDomain(kRender), -1);
    EXPECT_TRUE(log.Has("SetCpuDomain fail, buf = 70|321"));
    EXPECT_TRUE(log.Has("Reset cpu domain fail, bufStr = ff|321"));
    EXPECT_TRUE(log.Has("SetCpuHighDomain fail, buf = f0|321"));
}

TEST_F(DeviceControllerCpuTest, OneBigCoreArchitectureBindsOneThreadAtATime)
{
    Platform::mIsOneBigCoreCpuArc = true;
    Make();
    // Registers thread 321 as the render thread, the one named in the first refusal below.
    ASSERT_EQ(Dc().InitRenderPid(kRender), 0);
    ScopedLogLevel debug(3);
    LogCapture log;
    // The render thread is bound: another thread is refused, the render thread itself is not.
    EXPECT_EQ(Dc().StrictSetCpuDomain(kWorker, 2), -1);
    EXPECT_TRUE(log.Has("This thread(322) can not be binded because RENDER tid(321) has been bound. "));
    EXPECT_EQ(Dc().StrictSetCpuDomain(kRender, 2), 0);
    // With a super thread, only it may bind, and the render thread is released first.
    Dc().SetSuperTid(kWorker);
    EXPECT_EQ(Dc().StrictSetCpuDomain(kOther, 2), -1);
    EXPECT_TRUE(log.Has("This thread(400) can not be binded because SUPER tid(322) has been bound. "));
    EXPECT_EQ(Dc().StrictSetCpuDomain(kWorker, 2), 0);
    // Four bind attempts leave only three lines: the two refused ones write nothing, and ff|321 is
    // the release of the render thread. It has to come before 80|322, or both threads would be
    // confined to CPU 7 for a while.
    EXPECT_EQ(Writes(kAffinity), (std::vector<std::string>{"80|321", "ff|321", "80|322"}));
}

TEST_F(DeviceControllerCpuTest, GovernorTunablesAreWrittenEvenAfterAFailure)
{
    Make();
    // One node of the group is missing. The other values must still arrive, so the method may not
    // return at the first failed write, and the failure is logged once.
    K().VanishFile(CpuFile(4, "cpufreq/schedutil/above_hispeed_delay"));
    LogCapture log;
    Dc().ModifyGovernorParms(1);
    EXPECT_EQ(File(CpuFile(4, "cpufreq/schedutil/target_loads")), "96");
    EXPECT_EQ(File(CpuFile(4, "cpufreq/schedutil/min_sample_time")), "0");
    EXPECT_EQ(File(CpuFile(4, "cpufreq/schedutil/go_hispeed_load")), "110");
    EXPECT_EQ(File(CpuFile(4, "cpufreq/schedutil/freq_reporting_policy")), "24");
    EXPECT_EQ(log.Count("ModifyGovernorParams fail"), 1u);
    // Other domains are untouched.
    EXPECT_EQ(File(CpuFile(0, "cpufreq/schedutil/target_loads")), "90");
}

// ---- Frequency methods -------------------------------------------------------------

TEST_F(DeviceControllerCpuTest, ClusterMethodOnLahainaAndYupik)
{
    for (const char* name : {"lahaina", "yupik"}) {
        SCOPED_TRACE(name);
        // The platform name selects the frequency method, so it is set before the controller is
        // built for each name.
        Platform::mPlatform = name;
        Make();
        K().ClearRecords();
        EXPECT_EQ(Dc().SetDomainCpuFreq(1, 960, 321), 0);
        auto sent = IoctlsNamed("SetClusterMinFreq");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].fields.at("tid"), 321);
        EXPECT_EQ(sent[0].fields.at("cluster"), 1);
        // The argument is in kHz and the request in Hz: 960 x 1000 = 960000. Minimum and maximum
        // get the same value, which pins the cluster to one frequency.
        EXPECT_EQ(sent[0].fields.at("minFreq"), 960000);
        EXPECT_EQ(sent[0].fields.at("maxFreq"), 960000);
        // A domain the device does not have: nothing, still 0.
        EXPECT_EQ(Dc().SetDomainCpuFreq(7, 960, 321), 0);
        EXPECT_EQ(Dc().SetDomainCpuFreq(-1, 960, 321), 0);
        // The count stays at one: the two calls with unknown domains sent nothing although they
        // returned 0.
        EXPECT_EQ(IoctlsNamed("SetClusterMinFreq").size(), 1u);
        EXPECT_TRUE(Writes(CpuFile(4, "cpufreq/walt/vezerav_freq")).empty());
    }
}

TEST_F(DeviceControllerCpuTest, BigCoreFrequencyInHzDoesNotOverflow)
{
    Platform::mPlatform = "lahaina";
    Make();
    Dc().SetDomainCpuFreq(2, 2841600, 321);
    auto sent = IoctlsNamed("SetClusterMinFreq");
    ASSERT_EQ(sent.size(), 1u);
    // 2841600 x 1000 = 2841600000 is above 2147483647, the largest 32-bit signed value, so the
    // multiplication has to be done in 64 bits.
    EXPECT_EQ(sent[0].fields.at("minFreq"), 2841600000LL);
    EXPECT_EQ(Dc().SetDomainCpuFreqWithCluster(2, 2841600, 321), 0);
    // Called directly, the cluster method reports an unknown domain with -1; SetDomainCpuFreq
    // turns the same case into 0.
    EXPECT_EQ(Dc().SetDomainCpuFreqWithCluster(3, 2841600, 321), -1);
}

TEST_F(DeviceControllerCpuTest, RtgMethodOnMtkFollowsTheCapabilityBit)
{
    Platform::mPlatform = "mtk";
    Make();
    K().ClearRecords();
    EXPECT_EQ(Dc().SetDomainCpuFreq(0, 1500, 321), 0);
    auto sent = IoctlsNamed("SetCpuFreqWithRTG");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields.at("tid"), 321);
    EXPECT_EQ(sent[0].fields.at("freq"), 1500000);
    EXPECT_EQ(Dc().SetDomainCpuFreq(3, 1500, 321), 0);
    // Domain 3 does not exist, so no second request is sent. The 0 from SetDomainCpuFreq hides
    // that, while the direct call below returns -1.
    EXPECT_EQ(IoctlsNamed("SetCpuFreqWithRTG").size(), 1u);
    EXPECT_EQ(Dc().SetDomainCpuFreqWithRTG(3, 1500, 321), -1);

    // A kernel without bit 1.
    K().WithModel([](emu::PerfCtlModel& m) { m.capabilities = 0; });
    // The capability word is taken at start-up, so a changed model only has an effect on a newly
    // built controller.
    Make();
    K().ClearRecords();
    EXPECT_EQ(Dc().SetDomainCpuFreq(0, 1500, 321), 0);
    EXPECT_EQ(Dc().SetDomainCpuFreqWithRTG(0, 1500, 321), 0);
    EXPECT_TRUE(K().Ioctls().empty());
    // Without the bit there is no fallback to the frequency files either: the request is dropped
    // and reported as 0.
    EXPECT_TRUE(K().Writes().empty());
}

TEST_F(DeviceControllerCpuTest, WaltMethodOnOtherPlatformsWritesTheDomainsFile)
{
    Platform::mPlatform = "kalama";
    Make();
    K().ClearRecords();
    EXPECT_EQ(Dc().SetDomainCpuFreq(1, 1555200, 321), 0);
    EXPECT_EQ(Dc().SetDomainCpuFreqWithClusterWalt(2, 2841600, 0), 0);
    // The file takes the kHz number as it was passed, unlike the ioctl methods, which multiply by
    // 1000. The thread id is not part of the text.
    EXPECT_EQ(Writes(CpuFile(4, "cpufreq/walt/vezerav_freq")), std::vector<std::string>{"1555200"});
    EXPECT_EQ(Writes(CpuFile(7, "cpufreq/walt/vezerav_freq")), std::vector<std::string>{"2841600"});
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_EQ(Dc().SetDomainCpuFreqWithClusterWalt(3, 1000, 0), -1);

    K().VanishFile(CpuFile(0, "cpufreq/walt/vezerav_freq"));
    LogCapture log;
    EXPECT_EQ(Dc().SetDomainCpuFreqWithClusterWalt(0, 1000, 0), -1);
    EXPECT_EQ(Dc().SetDomainCpuFreq(0, 1000, 0), 0);  // the failure is hidden
    // One line from the direct call and one from SetDomainCpuFreq, which proves that the second
    // call did attempt the write despite its 0.
    EXPECT_EQ(log.Count("SetDomainCpuFreqWithClusterWalt fail"), 2u);
}

// ---- Queries, overrides and caches ---------------------------------------------------

TEST_F(DeviceControllerCpuTest, QueriesReadTheDomainsFirstCpu)
{
    K().SetFile(CpuFile(4, "cpufreq/scaling_max_freq"), "2342400");
    K().SetFile(CpuFile(4, "cpufreq/cpuinfo_cur_freq"), "1209600");
    K().SetFile(CpuFile(7, "online"), "0");
    Make();
    // Each query maps the domain to its first CPU: domain 1 reads CPU 4, domain 2 reads CPU 7 and
    // domain 0 reads CPU 0. The values not set above are the emulated kernel's defaults.
    EXPECT_EQ(Dc().GetScalingMaxFreq(1), 2342400);
    EXPECT_EQ(Dc().GetCpuCurFreq(1), 1209600);
    EXPECT_EQ(Dc().GetCpuOnline(2), 0);
    EXPECT_EQ(Dc().GetCpuOnline(0), 1);
    EXPECT_EQ(Dc().GetCpuMaxFreq(2), 3187200);
    EXPECT_EQ(Dc().GetCpuCapacity(0), 325);
}

TEST_F(DeviceControllerCpuTest, QueryFailuresLogAndReturnMinusOne)
{
    Make();
    for (int cpu : {0, 4}) {
        for (const char* f : {"cpufreq/scaling_max_freq", "cpufreq/cpuinfo_max_freq", "cpufreq/cpuinfo_cur_freq",
                              "online", "cpu_capacity"}) {
            K().VanishFile(CpuFile(cpu, f));
        }
    }
    LogCapture log;
    EXPECT_EQ(Dc().GetScalingMaxFreq(1), -1);
    EXPECT_EQ(Dc().GetCpuMaxFreq(1), -1);
    EXPECT_EQ(Dc().GetCpuCapacity(1), -1);
    EXPECT_EQ(Dc().GetCpuCurFreq(1), -1);
    EXPECT_EQ(Dc().GetCpuOnline(1), -1);
    EXPECT_EQ(Dc().GetCpuMaxFreq(9), -1);
    EXPECT_EQ(Dc().GetCpuCapacity(-1), -1);
    // The capacity query logs the same text as the scaling maximum query. The three are
    // GetScalingMaxFreq(1), GetCpuCapacity(1) and GetCpuCapacity(-1), so an unknown domain is
    // logged like a failed read.
    EXPECT_EQ(log.Count("Get CPU scaling max freq failed!"), 3u);  // scaling max and capacity (twice)
    // One for the unreadable file of domain 1 and one for domain 9, which does not exist.
    EXPECT_EQ(log.Count("Get CPU Max freq failed!"), 2u);
    EXPECT_EQ(log.Count("Get CPU Cur freq failed!"), 1u);
    EXPECT_EQ(log.Count("Get CPU online information failed!"), 1u);
}

TEST_F(DeviceControllerCpuTest, OverridesWinAndKernelValuesAreReadOnce)
{
    // One row per domain, holding maximum frequency and then capacity; 0 means no override. Domain
    // 1 thus has a fixed frequency but takes its capacity from the kernel, and domain 2 the
    // reverse.
    Make({{0, 0}, {2400000, 0}, {0, 900}});
    // Counts both read and pread on the path, so the result does not depend on which call the
    // controller uses.
    auto reads = [&](const std::string& path) {
        long long n = 0;
        for (const auto& c : K().Calls()) {
            if ((c.call == emu::Sys::Pread || c.call == emu::Sys::Read) && c.path == path) {
                ++n;
            }
        }
        return n;
    };
    K().ClearRecords();
    EXPECT_EQ(Dc().GetCpuMaxFreq(1), 2400000);
    EXPECT_EQ(reads(CpuFile(4, "cpufreq/cpuinfo_max_freq")), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Dc().GetCpuCapacity(1), 778);
        EXPECT_EQ(Dc().GetCpuCapacity(2), 900);
    }
    // Three rounds of queries cost one read for domain 1. Domain 2 costs none, because its
    // override of 900 is found before the file is touched.
    EXPECT_EQ(reads(CpuFile(4, "cpu_capacity")), 1);
    EXPECT_EQ(reads(CpuFile(7, "cpu_capacity")), 0);
    // The cached value stays even when the kernel's value changes.
    K().SetFile(CpuFile(4, "cpu_capacity"), "1");
    EXPECT_EQ(Dc().GetCpuCapacity(1), 778);
}

TEST_F(DeviceControllerCpuTest, FailedReadIsNotCachedAndShortOverrideTablesReadAsZeros)
{
    // The row lacks its capacity column, and domains 1 and 2 have no row. Missing entries must
    // count as 0, that is as no override, so domain 2 below still gets the kernel's 3187200 and
    // 1024.
    Make({{0}});  // one short row for three domains
    K().VanishFile(CpuFile(0, "cpufreq/cpuinfo_max_freq"));
    LogCapture log;
    // This -1 must not be cached, or the query after the file returns would never reach 2016000.
    EXPECT_EQ(Dc().GetCpuMaxFreq(0), -1);
    K().RestoreFile(CpuFile(0, "cpufreq/cpuinfo_max_freq"));
    EXPECT_EQ(Dc().GetCpuMaxFreq(0), 2016000);
    EXPECT_EQ(Dc().GetCpuCapacity(0), 325);
    EXPECT_EQ(Dc().GetCpuMaxFreq(2), 3187200);
    EXPECT_EQ(Dc().GetCpuCapacity(2), 1024);
}

// ---- Big-core frequency coupling -------------------------------------------------

TEST_F(DeviceControllerCpuTest, BigCoreLimitFollowsTheSocTable)
{
    Platform::mSocModel = "SM8550";
    Make();
    LogCapture log;
    Dc().BigCpuFreqLimit(940800);
    Dc().BigCpuFreqLimit(940800);  // the same frequency again: nothing
    Dc().BigCpuFreqLimit(2803200);
    Dc().BigCpuFreqLimit(950000);  // between two keys: no entry
    auto sent = ConfigCalls();
    // Four calls, two configurations: the repeated frequency is suppressed, and 950000 is not a
    // key of the table. Keys must match exactly; there is no rounding to a neighbour.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 3);
    EXPECT_EQ(sent[0].count, 1);
    EXPECT_EQ(sent[0].ids, std::vector<int>{7});
    EXPECT_EQ(sent[0].values, std::vector<int>{1363200});
    EXPECT_EQ(sent[1].values, std::vector<int>{2956800});
    EXPECT_EQ(log.Count("no such frequecy!"), 1u);
    // The failed lookup leaves the last limit in force instead of clearing it.
    EXPECT_EQ(Vendor().Limit(7), 2956800);
}

TEST_F(DeviceControllerCpuTest, BigCoreLimitIsCappedByTheConfiguredLimitOfTheLastDomain)
{
    Platform::mSocModel = "SM8550";
    // The parameter is the key into cpuMaxFreqLimit. The text there has one number per domain, so
    // the last domain is limited to 1248000.
    SetParam(E_IDX_MAX_FREQ_LIMIT, 5);
    cpuMaxFreqLimit[5] = "2016000,2000000,1248000";
    Make();
    Dc().FluxaFreqLimit();
    Dc().BigCpuFreqLimit(940800);   // 1363200 in the table, above the limit
    Dc().BigCpuFreqLimit(614400);   // 864000, below it
    auto sent = ConfigCalls();
    // The first configuration comes from FluxaFreqLimit. The other two carry the smaller of table
    // value and limit: 1363200 is cut to 1248000, and 864000 passes unchanged.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].values, std::vector<int>{1248000});
    EXPECT_EQ(sent[2].values, std::vector<int>{864000});
}

TEST_F(DeviceControllerCpuTest, BigCoreLimitOnOtherSocsAndTheIrregularRow)
{
    struct Case {
        const char* soc;
        int freq;
        int limit;  // 0: not in the table
    };
    const std::vector<Case> cases = {
        {"SM8450", 1324800, 1056000}, {"SM8450", 2419200, 2841600}, {"SM8475", 2745600, 2995200},
        {"SM7450", 652800, 768000},   {"SM7550", 2400000, 2592000}, {"SM8650", 499200, 480000},
        {"SM8650", 2956800, 2995200}, {"SM8750", 940800, 0},        {"", 940800, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.soc) + " " + std::to_string(c.freq));
        Platform::mSocModel = c.soc;
        Make();
        // Drops the vendor calls of earlier cases and of Make, so that what is counted below comes
        // from this one lookup.
        Vendor().Reset();
        LogCapture log;
        Dc().BigCpuFreqLimit(c.freq);
        auto sent = ConfigCalls();
        // A SoC without a table ends like a frequency missing from one: a log line and no
        // configuration.
        if (c.limit == 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log.Has("no such frequecy!"));
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].values, std::vector<int>{c.limit});
        }
    }
}

// ---- Parsing ---------------------------------------------------------------------

TEST(DeviceControllerParseTest, ConvertToIntArray)
{
    struct Case {
        std::string text;
        int result;
        std::vector<int> values;  // the first entries of the array
    };
    std::string pieces65;
    for (int i = 1; i <= 65; ++i) {
        pieces65 += (i > 1 ? "," : "") + std::to_string(i);
    }
    // Cuts off ",65", leaving exactly 64 pieces, the most the array holds. One piece more turns
    // the result into -1.
    std::string pieces64 = pieces65.substr(0, pieces65.rfind(','));
    // A piece without digits becomes 0 but still counts, as with "abc". Hexadecimal values wrap to
    // 32 bits, so 0xFFFFFFFF is -1. "12 0x5" is one piece, read in base 16 up to the space: 0x12,
    // or 18.
    const std::vector<Case> cases = {
        {"0x1f, 12,abc", 3, {31, 12, 0}},
        {"0x40C00000,1", 2, {1086324736, 1}},
        {"0XFF,0x10", 2, {255, 16}},
        {"0xFFFFFFFF", 1, {-1}},
        {"12 0x5", 1, {0x12}},           // "0x" anywhere makes the piece hexadecimal
        {"-5,+7", 2, {-5, 7}},
        {"1,,2", 3, {1, 0, 2}},
        {"1,2,", 2, {1, 2}},             // an empty last piece ends the text
        {"", 0, {}},
        {" ", 1, {0}},
        {pieces64, 64, {1, 2, 3}},
        {pieces65, -1, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text.substr(0, 40) + "\"");
        // One element longer than the size passed in, so a write past the limit changes the guard
        // and not foreign memory.
        int out[DeviceController::kMaxIntArray + 1] = {};
        out[DeviceController::kMaxIntArray] = 0x5a5a;  // guard
        EXPECT_EQ(DeviceController::ConvertToIntArray(c.text, out, DeviceController::kMaxIntArray), c.result);
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(out[i], c.values[i]) << "index " << i;
        }
        EXPECT_EQ(out[DeviceController::kMaxIntArray], 0x5a5a);
        // Even the text with 65 pieces fills all 64 places before -1 is returned, so after a
        // failure the array holds partial results and not its old content.
        if (c.result == 64 || c.result == -1) {
            EXPECT_EQ(out[63], 64);
        }
    }
    EXPECT_EQ(DeviceController::ConvertToIntArray("1,2", nullptr, 64), -1);
}

TEST_F(DeviceControllerCpuTest, UnlimitFrequencyConfiguration)
{
    // The text lists enabled, window, count, threshold and hold in that order. Only a first number
    // of 1 enables; with 2 the rest is parsed all the same. Missing numbers read as 0, those after
    // the fifth are ignored, and one too large for 32 bits is held at 2147483647.
    struct Case {
        int key;
        const char* text;  // null: key absent
        bool enabled;
        long window;
        int count;
        int threshold;
        long hold;
    };
    const std::vector<Case> cases = {
        {3, "1,500000,4,80,2000", true, 500000, 4, 80, 2000},
        {3, "2,500000,4,80,2000", false, 500000, 4, 80, 2000},
        {3, "1,100", true, 100, 0, 0, 0},
        {3, "1,2,3,4,5,6,7", true, 2, 3, 4, 5},
        {3, "x,y", false, 0, 0, 0, 0},
        {4, nullptr, false, 0, 0, 0, 0},
        {3, "1,99999999999", true, 2147483647, 0, 0, 0},
    };
    // One controller serves all cases, so the parameter and the table must be looked up at each
    // call.
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(absent)");
        // Removes the text of the case before, which would otherwise still be there for a case
        // that reuses its key.
        unlimitFrequency.clear();
        if (c.text != nullptr) {
            unlimitFrequency[c.key] = c.text;
        }
        SetParam(E_IDX_UNLIMIT_FREQUENCY, c.key);
        // Starting values that no case expects in the numbers, so a 0 afterwards proves the output
        // was written.
        bool enabled = true;
        long window = -1;
        long hold = -1;
        int threshold = -1;
        int count = -1;
        // The arguments are not in the order of the text: hold comes second among the numbers here
        // but last there. Window and hold are both long, so the compiler would not notice them
        // being swapped.
        Dc().UnlimitFrequencyConfigure(enabled, window, hold, threshold, count);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(window, c.window);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(threshold, c.threshold);
        EXPECT_EQ(hold, c.hold);
    }
    // Key 0: disabled, the other outputs untouched.
    SetParam(E_IDX_UNLIMIT_FREQUENCY, 0);
    bool enabled = true;
    long window = -1;
    long hold = -1;
    int threshold = -1;
    int count = -1;
    Dc().UnlimitFrequencyConfigure(enabled, window, hold, threshold, count);
    EXPECT_FALSE(enabled);
    // Key 0 differs from a key missing in the table, which sets the numbers to 0. Here they keep
    // the caller's -1, so a caller must initialise them or look at enabled first.
    EXPECT_EQ(window, -1);
    EXPECT_EQ(hold, -1);
    EXPECT_EQ(threshold, -1);
    EXPECT_EQ(count, -1);
}

}  // namespace
