// The descriptor grammar, the CPU masks and Equal; no kernel is touched.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/platform.h"
#include "device/ioctl_device.h"
#include "log_capture.h"
#include "scoped_platform.h"
#include "threads/task_sched_policy.h"
#include "threads/tid_get_helper.h"

namespace {

using Settings = std::array<int, TaskSchedPolicy::kSettingCount>;

// Policies are built from descriptor strings and their parsed state is compared with the expected
// values. SettingsOf returns the ten numbers in the order the descriptor lists them, so element i
// belongs to bit i of the policy bits, and MaskByte folds the CPU set into one byte. The fixture
// supplies three CPU domains through Platform's static members, which some tests replace to build
// odd platforms. Only the Equal test attaches a resolver, and it never asks it for a thread.
Settings SettingsOf(const TaskSchedPolicy& p)
{
    return {p.GetmCpuBits(),     p.GetmPriority(),   p.GetmUclampMin(), p.GetmUclampMax(),
            p.GetmVip(),         p.GetmWakeUpIdle(), p.GetmLowLatency(), p.GetmBoost(),
            p.GetmBoostPeriod(), p.GetmGroupId()};
}

// Covers CPUs 0 to 7 only. A stray CPU above 7 would go unseen here, so the tests also compare
// CPU_COUNT with the bits of this byte.
int MaskByte(const TaskSchedPolicy& p)
{
    int m = 0;
    for (int cpu = 0; cpu < 8; ++cpu) {
        if (CPU_ISSET(cpu, &p.GetmCpuMask())) {
            m |= 1 << cpu;
        }
    }
    return m;
}

class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
        platform::SetLogSink(&mLog);  // the platform's quiet load took the sink away
        // As masks the domains are 0x0f, 0x70 and 0x80. Index 1 makes the middle one the default,
        // and the last one counts as the big domain.
        Platform::mCpuDomains = {Domain({0, 1, 2, 3}), Domain({4, 5, 6}), Domain({7})};
        Platform::mDefaultCpuDomain = 1;
    }
    static CpuDomainDescript Domain(std::vector<int32_t> cpus)
    {
        CpuDomainDescript d;
        d.cpuIds = std::move(cpus);
        return d;
    }

    // Declared before mPlatform, so it is still there while the platform is torn down.
    LogCapture mLog;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
};

// What one descriptor must parse to. The settings follow SettingsOf's order, and policyBits has
// bit i set when settings[i] is above zero: 3 110 100 800 2 fills bits 0 to 4, giving 0x1f.
// maskByte is the low byte of positive CPU bits, otherwise 0.
struct GrammarCase {
    const char* descriptor;
    const char* name;
    bool appTask;
    bool keyTask;
    Settings settings;
    int policyBits;
    int maskByte;
};

// In the table -1 means the number was never read, while 0 can also mean it was read and failed to
// parse. For 12abc 5 the parser takes 12, fails on abc, stores 0 for it and stops, so the 5 is
// never seen. CPU bits 12 then select CPUs 2 and 3, mask 0x0c.
TEST_F(DescriptorTest, ParsesNameMarkersAndNumbers)
{
    const int N = -1;
    const std::vector<GrammarCase> cases = {
        {"\"RenderThread\" 3 110 100 800 2", "RenderThread", true, true, {3, 110, 100, 800, 2, N, N, N, N, N}, 0x1f, 0x03},
        {"game \"SYSTEM:surfaceflinger\" 240", "surfaceflinger", false, true, {240, N, N, N, N, N, N, N, N, N}, 0x01, 0xf0},
        {"\"UNKEY:Worker\"", "Worker", true, false, {N, N, N, N, N, N, N, N, N, N}, 0, 0},
        // UNKEY is only looked at without SYSTEM; the name is what follows the first colon.
        {"\"SYSTEM:UNKEY:Job\" 1", "UNKEY:Job", false, true, {1, N, N, N, N, N, N, N, N, N}, 0x01, 0x01},
        {"\"a:b:c\"", "b:c", true, true, {N, N, N, N, N, N, N, N, N, N}, 0, 0},
        {"\"Tab\"\t7\n 120", "Tab", true, true, {7, 120, N, N, N, N, N, N, N, N}, 0x03, 0x07},
        // Only positive values are policy bits.
        {"\"T\" 0 -5 0 1024 0 1 1 1 1 1", "T", true, true, {0, -5, 0, 1024, 0, 1, 1, 1, 1, 1}, 0x3e8, 0},
        // A number that does not parse becomes 0 and ends the list.
        {"\"T\" 1 abc 5", "T", true, true, {1, 0, N, N, N, N, N, N, N, N}, 0x01, 0x01},
        {"\"T\" 12abc 5", "T", true, true, {12, 0, N, N, N, N, N, N, N, N}, 0x01, 0x0c},
        {"\"T\" 99999999999 5", "T", true, true, {0, N, N, N, N, N, N, N, N, N}, 0, 0},
        {"\"T\" 2147483647 -2147483648", "T", true, true, {INT_MAX, INT_MIN, N, N, N, N, N, N, N, N}, 0x01, 0xff},
        // Ten numbers at most; cpu bits beyond CPU 7 stay out of the mask.
        {"\"T\" 511 2 3 4 5 6 7 8 9 10 11 12", "T", true, true, {511, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x3ff, 0xff},
        {"\"T\" 256", "T", true, true, {256, N, N, N, N, N, N, N, N, N}, 0x01, 0},
        // No quoted name: nothing is read.
        {"Render 1 2", "", true, true, {N, N, N, N, N, N, N, N, N, N}, 0, 0},
        // An unterminated name runs to the end; there are no numbers.
        {"\"Render 1 2", "Render 1 2", true, true, {N, N, N, N, N, N, N, N, N, N}, 0, 0},
        {"", "", true, true, {N, N, N, N, N, N, N, N, N, N}, 0, 0},
        {"\"\" 3", "", true, true, {3, N, N, N, N, N, N, N, N, N}, 0x01, 0x03},
        {"\"T\" + 4", "T", true, true, {0, N, N, N, N, N, N, N, N, N}, 0, 0},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.descriptor);
        TaskSchedPolicy p(4000, c.descriptor);
        EXPECT_EQ(p.GetName(), c.name);
        EXPECT_EQ(p.IsAppTask(), c.appTask);
        EXPECT_EQ(p.IsKeyTask(), c.keyTask);
        EXPECT_EQ(SettingsOf(p), c.settings);
        EXPECT_EQ(p.GetmSchedPolicy(), c.policyBits);
        EXPECT_EQ(MaskByte(p), c.maskByte);
        // Together with the byte check this proves that no CPU beyond 7 is set. Bits 256 still
        // count as a policy bit, yet leave the mask empty.
        EXPECT_EQ(CPU_COUNT(&p.GetmCpuMask()), __builtin_popcount(c.maskByte));
        EXPECT_EQ(p.GetConfiguredTid(), -1);
        EXPECT_EQ(p.getTidGetHelper(), nullptr);
    }
}

TEST_F(DescriptorTest, LogsTheDescriptorWhateverTheLevel)
{
    ScopedLogLevel off(-1);
    // The name holds printf conversions. The logged line must repeat them literally, so the
    // descriptor has to be passed as an argument and not as the format.
    TaskSchedPolicy p(4000, "x \"%s%n\" 3");
    ASSERT_EQ(mLog.Lines().size(), 1u);
    EXPECT_EQ(mLog.Lines()[0].prio, LOG_PRIO_ERROR);
    EXPECT_EQ(mLog.Lines()[0].msg, "TaskSchedPolicy: get descript: x \"%s%n\" 3 ");
    EXPECT_EQ(p.GetName(), "%s%n");
}

TEST_F(DescriptorTest, DomainMasksComeFromThePlatformOnlyWithCpuBits)
{
    // The combined mask is the union of the other two: 0x70 | 0x80 = 0xf0.
    TaskSchedPolicy withBits(1, "\"T\" 1");
    EXPECT_EQ(withBits.GetmLittleCpus(), 0x0f);
    EXPECT_EQ(withBits.GetmDefaultCpus(), 0x70);
    EXPECT_EQ(withBits.GetmBigCpus(), 0x80);
    EXPECT_EQ(withBits.GetmDefaultBigCpus(), 0xf0);

    // CPU bits of 0 do not count as given, even though a priority follows, so the initial masks
    // 0x07, 0x78, 0x80 and 0xf8 remain.
    TaskSchedPolicy withoutBits(1, "\"T\" 0 110");
    EXPECT_EQ(withoutBits.GetmLittleCpus(), 7);
    EXPECT_EQ(withoutBits.GetmDefaultCpus(), 120);
    EXPECT_EQ(withoutBits.GetmBigCpus(), 128);
    EXPECT_EQ(withoutBits.GetmDefaultBigCpus(), 248);

    // Init on an odd platform: no domains, a default index out of range, ids a mask cannot hold.
    Platform::mCpuDomains = {Domain({}), Domain({2, -1, 40, 31})};
    Platform::mDefaultCpuDomain = 5;
    // Called directly, Init reads the platform whatever the descriptor said. The empty first
    // domain and the default index 5 of two domains both give 0.
    withoutBits.Init();
    EXPECT_EQ(withoutBits.GetmLittleCpus(), 0);
    EXPECT_EQ(withoutBits.GetmDefaultCpus(), 0);
    // Ids 2 and 31 fit into 32 bits and give 0x80000004; -1 and 40 are skipped. The cast is needed
    // because bit 31 makes the int negative.
    EXPECT_EQ(withoutBits.GetmBigCpus(), static_cast<int>(0x80000004u));
    Platform::mCpuDomains.clear();
    withoutBits.Init();
    EXPECT_EQ(withoutBits.GetmDefaultBigCpus(), 0);
}

TEST_F(DescriptorTest, SpecialPolicyCoversTheDefaultAndLastDomains)
{
    // The message for this constructor is logged at info level, so the level has to let it
    // through, unlike the descriptor line.
    ScopedLogLevel off(0);
    TaskSchedPolicy special;
    // The CPUs come from the domains alone, 0x70 | 0x80, and set no policy bit.
    EXPECT_EQ(MaskByte(special), 0xf0);
    EXPECT_EQ(special.GetmSchedPolicy(), 0);
    EXPECT_EQ(special.GetName(), "");
    ASSERT_EQ(mLog.Lines().size(), 1u);
    EXPECT_EQ(mLog.Lines()[0].prio, LOG_PRIO_INFO);
    EXPECT_EQ(mLog.Lines()[0].msg, "Special TaskSchedPolicy created");

    Platform::mCpuDomains.clear();
    TaskSchedPolicy bare;
    EXPECT_EQ(CPU_COUNT(&bare.GetmCpuMask()), 0);
}

TEST_F(DescriptorTest, EqualNeedsTheSameSettingsAndAnInstalledResolver)
{
    TidGetHelper helper(4000, 0, true, "T", nullptr);
    TaskSchedPolicy current(4000, "\"T\" 3 110 100");
    // Text before the quoted name plays no part in the comparison.
    TaskSchedPolicy same(4000, "other text \"T\" 3 110 100");
    EXPECT_FALSE(current.Equal(&same)) << "no resolver installed yet";
    current.installTidGetHelper(&helper);
    EXPECT_TRUE(current.Equal(&same));
    EXPECT_FALSE(same.Equal(&current)) << "the resolver is looked for on this policy";
    EXPECT_FALSE(current.Equal(nullptr));
    // Each descriptor differs from the current one in a single value. An explicit 0 is not the
    // same as an unset -1, and 259 differs from 3 although both select CPUs 0 and 1, so the raw
    // numbers are compared and not just the masks.
    for (const char* d : {"\"U\" 3 110 100", "\"T\" 7 110 100", "\"T\" 3 111 100", "\"T\" 3 110 101",
                          "\"T\" 3 110 100 0", "\"T\" 3 110 100 -1 -1 -1 -1 -1 -1 5", "\"T\" 259 110 100"}) {
        TaskSchedPolicy other(4000, d);
        EXPECT_FALSE(current.Equal(&other)) << d;
    }
}

// Malformed descriptors of every shape: nothing may overrun, and whatever is
// read obeys the grammar's invariants.
TEST_F(DescriptorTest, MalformedDescriptorsNeverBreakTheInvariants)
{
    ScopedLogLevel off(-1);
    std::vector<std::string> inputs = {
        "\"",
        "\"\"",
        "\"\"\"\"",
        ":",
        "\":\"",
        "\"SYSTEM:\"",
        "\"UNKEY:\" -",
        "\"x\" -",
        "\"x\" --1",
        "\"x\" 1-2",
        "\"x\" 0x10",
        "\"x\" 1e5",
        "\"x\"" + std::string(10000, ' ') + "5",
        "\"" + std::string(5000, 'A') + "\" 1 2 3",
        std::string(4096, '"'),
        std::string("\"a\0b\" 3", 7),
        std::string("\"ab\" 3\0 4 5", 11),
        "\"\xff\xfe\x80\" 200",
        "\"x\" 18446744073709551616 1",
        "\"x\" -99999999999",
    };
    // The fixed seed makes every run produce the same inputs, so a failure can be repeated.
    std::mt19937 rng(1234);
    // The quote is listed twice to make quoted names more likely. Zero bytes are included too,
    // which is why the length is given explicitly.
    const std::string alphabet = std::string("\"\": 0123456789-+\t\nSYSTEMUNKEYabc|x\xff", 36) + std::string(1, '\0');
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // Lengths run from 0 to 47, so empty descriptors occur as well.
        size_t len = rng() % 48;
        for (size_t k = 0; k < len; ++k) {
            s += alphabet[rng() % alphabet.size()];
        }
        inputs.push_back(s);
    }
    for (const std::string& in : inputs) {
        TaskSchedPolicy p(1, in);
        Settings s = SettingsOf(p);
        int bits = 0;
        for (int i = 0; i < TaskSchedPolicy::kSettingCount; ++i) {
            // Rebuilds the policy bits from the settings, since random input has no expected value
            // to compare with.
            bits |= s[i] > 0 ? 1 << i : 0;
        }
        EXPECT_EQ(p.GetmSchedPolicy(), bits);
        EXPECT_EQ(MaskByte(p), p.GetmCpuBits() >= 1 ? (p.GetmCpuBits() & 0xff) : 0);
        EXPECT_EQ(CPU_COUNT(&p.GetmCpuMask()), __builtin_popcount(static_cast<unsigned>(MaskByte(p))));
        EXPECT_LE(p.GetName().size(), in.size());
        // The name ends at the first quote after the opening one, so it can never contain a quote
        // itself.
        EXPECT_EQ(p.GetName().find('"'), std::string::npos);
    }
}

}  // namespace
