// The SoC and energy model description: the shipped file describes the phone
// the emulated kernel and the configuration set describe, and bad files are
// refused with the line at fault.
#include <gtest/gtest.h>

#include <string>

#include "emu/soc_description.h"
#include "model/soc_model.h"

namespace {

// A small description that parses, with one section of each kind. The third number of the CPU's ps
// line is its static power in microwatts; the cases of the last test leave it out.
const char kSmall[] = R"(soc tiny
cpu_domain one
  cpus 0 1
  capacity 1024
  ipc 1.0
  ps 1000000 1000000 100000
end
gpu g
  ps 500000 2000000 50000
end
ddr d
  ps 1000000 300000
end
)";

// The two descriptions are compared position by position, so the order of domains and of states
// counts as well as their values. The sizes are asserted before each loop because its index is
// used on both sides.
TEST(SocModel, ShippedDescriptionMatchesTheVirtualPhone)
{
    sim::SocModel soc;
    std::string error;
    ASSERT_TRUE(sim::SocModel::Load(GS_SOURCE_DIR "/config/soc/qx8475_energy_model.txt", soc, error)) << error;
    const emu::SocDescription k = emu::SocDescription::Default();
    ASSERT_EQ(soc.domains.size(), k.domains.size());
    for (size_t d = 0; d < soc.domains.size(); ++d) {
        EXPECT_EQ(soc.domains[d].cpus, k.domains[d].cpus) << d;
        EXPECT_EQ(soc.domains[d].capacity, k.domains[d].capacity) << d;
        EXPECT_EQ(soc.domains[d].pmu, k.domains[d].cpuType) << d;
        ASSERT_EQ(soc.domains[d].ps.size(), k.domains[d].freqsKhz.size()) << d;
        for (size_t i = 0; i < soc.domains[d].ps.size(); ++i) {
            EXPECT_EQ(soc.domains[d].ps[i].freqKhz, k.domains[d].freqsKhz[i]) << d << "/" << i;
        }
    }
    ASSERT_EQ(soc.gpu.ps.size(), k.gpuFreqsMhz.size());
    for (size_t i = 0; i < soc.gpu.ps.size(); ++i) {
        // The kernel's list is in MHz and the model's in kHz.
        EXPECT_EQ(soc.gpu.ps[i].freqKhz, k.gpuFreqsMhz[i] * 1000LL);
    }
    ASSERT_EQ(soc.ddr.ps.size(), k.ddrFreqsKhz.size());
    for (size_t i = 0; i < soc.ddr.ps.size(); ++i) {
        EXPECT_EQ(soc.ddr.ps[i].freqKhz, k.ddrFreqsKhz[i]);
    }
    // A stock phone's boot state: the top-app group unclamped, the sync switch off.
    EXPECT_EQ(soc.BootText("/dev/cpuctl/top-app/cpu.uclamp.min", "40"), "0");
    // The second argument is what BootText returns for a path the file doesn't list. Here it
    // differs from the expected text, so a missing entry can't pass for a right one.
    EXPECT_EQ(soc.BootText("/dev/cpuctl/top-app/cpu.uclamp.max", "95"), "max");
    EXPECT_EQ(soc.BootText("/proc/sys/walt/vezerav_sync_freq", "1"), "0");
    EXPECT_EQ(soc.BootText("/no/such/file", "none"), "none");
    // The top states carry the power the formula files assume: 1100 mW middle, 2400 mW big.
    EXPECT_NEAR(soc.domains[1].ps.back().powerUw, 1100000, 1000);
    // Power is in microwatts, so the tolerance of 1000 is 1 mW.
    EXPECT_NEAR(soc.domains[2].ps.back().powerUw, 2400000, 1000);
}

TEST(SocModel, ParsesTheLayoutAndDerivesMemoryFigures)
{
    sim::SocModel soc;
    std::string error;
    ASSERT_TRUE(sim::SocModel::Parse(kSmall, soc, error)) << error;
    EXPECT_EQ(soc.name, "tiny");
    ASSERT_EQ(soc.domains.size(), 1u);
    EXPECT_EQ(soc.domains[0].ps[0].staticUw, 100000);
    EXPECT_EQ(soc.CpuCount(), 2);
    EXPECT_EQ(soc.DomainOfCpu(1), 0);
    // CPUs 0 and 1 belong to the one domain. CPU 2 belongs to none and gives -1.
    EXPECT_EQ(soc.DomainOfCpu(2), -1);
    EXPECT_DOUBLE_EQ(soc.ddr.BandwidthMBps(0), 16000.0);         // 1000 MHz x 16 bytes
    // The description names no latency, so the default formula applies: 55 + 1.2e8 / 1e6 = 175 ns
    // at 1000000 kHz.
    EXPECT_DOUBLE_EQ(soc.ddr.LatencyNs(0), 55.0 + 1.2e8 / 1e6);  // defaults
}

TEST(SocModel, RefusesBadDescriptionsNamingTheLine)
{
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const std::string head = "soc x\ncpu_domain a\n  cpus 0\n";
    const std::string tail = "end\ngpu g\n  ps 1 1\nend\nddr d\n  ps 1 1\nend\n";
    const Case cases[] = {
        {"falling frequency", head + "  ps 2000 5\n  ps 1000 6\n" + tail, "line 5"},
        {"falling power", head + "  ps 1000 6\n  ps 2000 5\n" + tail, "line 5"},
        {"unknown key", head + "  speed 3\n" + tail, "line 4"},
        {"pmu name with a slash", head + "  pmu ../x 3\n  ps 1 1\n" + tail, "line 4"},
        {"CPU in two domains", head + "  ps 1 1\nend\ncpu_domain b\n  cpus 0\n  ps 1 1\n" + tail, "line 7"},
        {"number with junk", head + "  ps 1000x 5\n" + tail, "line 4"},
        {"section left open", "soc x\ncpu_domain a\n  cpus 0\n  ps 1 1\n", "not closed"},
        {"boot path climbing out", "boot\n  file /dev/../etc/x 1\nend\n" + head + "  ps 1 1\n" + tail, "line 2"},
        {"boot text with a space", "boot\n  file /dev/x 1 2\nend\n" + head + "  ps 1 1\n" + tail, "line 2"},
        {"no gpu", head + "  ps 1 1\nend\nddr d\n  ps 1 1\nend\n", "gpu and ddr"},
        {"capacity falls", head + "  capacity 900\n  ps 1 1\nend\ncpu_domain b\n  cpus 1\n  capacity 100\n  ps 1 1\n" +
                               tail, "rising capacity"},
        {"idle off without collapse", head + "  idle_cluster_off 1 1\n  ps 1 1\n" + tail, "needs idle_collapse"},
        {"idle column without collapse", head + "  ps 1 1 0 5\n" + tail, "needs idle_collapse"},
        {"falling idle column", head + "  idle_collapse 0 1 1\n  ps 1 1 0 5\n  ps 2 2 0 4\n" + tail, "line 6"},
        {"idle column on the GPU", head + "  ps 1 1\nend\ngpu g\n  ps 1 1 0 5\nend\nddr d\n  ps 1 1\nend\n", "line 7"},
        {"collapse short of a figure", head + "  idle_collapse 0 1\n  ps 1 1\n" + tail, "line 4"},
        {"negative exit latency", head + "  idle_collapse 0 1 -1\n  ps 1 1\n" + tail, "line 4"},
    };
    // Each case gets a fresh model and error text, and EXPECT lets the remaining cases run after a
    // failure. Faults that belong to no single line, such as an absent GPU, are recognised by
    // words of the message instead of a line number.
    for (const Case& c : cases) {
        sim::SocModel soc;
        std::string error;
        EXPECT_FALSE(sim::SocModel::Parse(c.text, soc, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
