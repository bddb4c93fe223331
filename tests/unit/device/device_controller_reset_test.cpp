#include <gtest/gtest.h>
#include <errno.h>

#include <map>
#include <string>
#include <vector>

#include "device_controller_fixture.h"

using namespace dctest;

namespace {

class DeviceControllerResetTest : public DeviceControllerTest {
protected:
    void SetUp() override
    {
        DeviceControllerTest::SetUp();
        Platform::mSocModel = "SM8550";
        SetParam(E_IDX_PERFLOCK, 7);
        SetParam(E_IDX_MEMPARA, 8);
        SetParam(E_IDX_MAX_FREQ_LIMIT, 9);
        SetParam(E_IDX_CPU_RTG_BINDING, 0xf0);
        SetParam(E_IDX_SAGT_SCALE_MIN, 300);
        SetParam(E_IDX_PROCESS_AFFINITY, 0);
        perfLockResource[7] = "0x41800000,1500";
        memoryParamResource[8] = "0x41C00000,1";
        cpuMaxFreqLimit[9] = "1804800,2400000,2841600";
    }

    // What a game's start applies through the controller and what the
    // controller's reset is responsible for undoing.
    void ApplyGameSettings()
    {
        DeviceController& d = Dc();
        ASSERT_EQ(d.InitRenderPid(kRender), 0);
        d.SetQtiParameter();
        d.SetMemParameter();
        d.SetSchedBoost("0x40C00000,1", true);
        d.SetUclampFreqCtl(1);
        d.FluxaSetEvent(4610);
        d.FluxaSetEvent(4611);
        d.FluxaFreqLimit();
        d.BigCpuFreqLimit(940800);
        ASSERT_EQ(d.SetCpuCtlUclamp(10, 50), 0);
        d.RtgBindingCpus(kPid);
        d.SetVEZeravSyncFreqForTcore(2000);
        d.SetSagtEnable(kPid, 60);
    }

    std::map<std::string, std::string> ChangedFiles()
    {
        std::map<std::string, std::string> out;
        for (const auto& c : K().FileChanges()) {
            EXPECT_TRUE(c.existedBefore && c.existsNow) << c.path;
            out[c.path] = c.after;
        }
        return out;
    }

    // Nothing stays: the clamps and the sync switch are back as they were
    // found, the penalty parameters and the game cpuset's CPU list as they were.
    const std::map<std::string, std::string> kAfterReset = {
    };
};

TEST_F(DeviceControllerResetTest, CommonResetLeavesOnlyTheNeutralValues)
{
    Make();
    ApplyGameSettings();
    // Everything is in force before the reset.
    EXPECT_EQ(Vendor().HeldLocks().size(), 4u);
    EXPECT_EQ(Vendor().ActiveEvents(), (std::vector<int>{4610, 4611}));
    EXPECT_EQ(Vendor().Limit(7), 1363200);
    EXPECT_FALSE(K().DeviceState().renderTids.empty());
    EXPECT_EQ(File("/dev/cpuset/game/cpus"), "4,5,6,7");
    EXPECT_EQ(File("/proc/sys/walt/sched_auto_penalty"), "1");

    Dc().CommonReset();

    EXPECT_EQ(ChangedFiles(), kAfterReset);
    EXPECT_TRUE(K().DeviceChanges().empty());
    EXPECT_TRUE(K().ThreadChanges().empty());
    // The uclamp frequency lock is the core's to release when it pauses or ends.
    auto held = Vendor().HeldLocks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].values, (std::vector<int>{0x40CE0000, 1}));
    Dc().SetUclampFreqCtl(0);
    EXPECT_TRUE(Vendor().Changes().empty());

    // A second reset finds nothing more to undo and sends no event again.
    Vendor().Reset();
    Dc().CommonReset();
    EXPECT_EQ(ChangedFiles(), kAfterReset);
    EXPECT_TRUE(EventCalls().empty());
    EXPECT_TRUE(Vendor().HeldLocks().empty());
}

// The clamps and the sync switch the library writes, and the fixed values a
// reset falls back to when it could not read what it found.
struct FoundFile {
    const char* path;
    const char* written;   // by ApplyGameSettings
    const char* fallback;
};
const FoundFile kFoundFiles[] = {
    {"/dev/cpuctl/top-app/cpu.uclamp.min", "10", "40"},
    {"/dev/cpuctl/top-app/cpu.uclamp.max", "50", "95"},
    {"/proc/sys/walt/vezerav_sync_freq", "2000", "1"},
};

TEST_F(DeviceControllerResetTest, ResetWritesBackTheValuesTheLibraryFound)
{
    // A phone whose init set values other than the fixed neutral ones; the
    // kernel shows them with a line end, as sysfs and cgroup files do.
    const std::map<std::string, std::string> boot = {
        {"/dev/cpuctl/top-app/cpu.uclamp.min", "12.50"},
        {"/dev/cpuctl/top-app/cpu.uclamp.max", "max"},
        {"/proc/sys/walt/vezerav_sync_freq", "0"},
    };
    for (const auto& kv : boot) {
        K().SetFile(kv.first, kv.second + "\n");
    }
    Make();
    ApplyGameSettings();
    for (const FoundFile& f : kFoundFiles) {
        EXPECT_EQ(File(f.path), f.written) << f.path;
    }
    Dc().CommonReset();
    for (const auto& kv : boot) {
        EXPECT_EQ(File(kv.first), kv.second) << kv.first;
    }
    // Set again after the reset (a pause and a resume): the record starts
    // afresh from the values now in force, and the destruction puts them back.
    ASSERT_EQ(Dc().SetCpuCtlUclamp(30, 60), 0);
    ASSERT_EQ(Dc().SetVEZeravSyncFreqForTcore(1), 0);
    Destroy();
    for (const auto& kv : boot) {
        EXPECT_EQ(File(kv.first), kv.second) << kv.first;
    }
}

TEST_F(DeviceControllerResetTest, ResetLeavesFilesTheLibraryNeverWroteAlone)
{
    K().SetFile("/dev/cpuctl/top-app/cpu.uclamp.min", "25");
    K().SetFile("/proc/sys/walt/vezerav_sync_freq", "0");
    Make();
    ASSERT_EQ(Dc().SetCpuCtlUclamp(-1, 70), 0);  // only the maximum
    K().ClearRecords();
    Dc().CommonReset();
    EXPECT_EQ(File("/dev/cpuctl/top-app/cpu.uclamp.min"), "25");
    EXPECT_EQ(File("/dev/cpuctl/top-app/cpu.uclamp.max"), "max");
    EXPECT_TRUE(Writes("/dev/cpuctl/top-app/cpu.uclamp.min").empty());
    EXPECT_TRUE(Writes("/proc/sys/walt/vezerav_sync_freq").empty());
}

TEST_F(DeviceControllerResetTest, UnreadableFoundValuesFallBackToTheFixedOnes)
{
    for (const FoundFile& f : kFoundFiles) {
        SCOPED_TRACE(f.path);
        K().SetFile(f.path, "7");
        Make();
        // Both reads of the first write fail (the read and its retry); the write goes through.
        K().InjectFault({emu::Sys::Pread, EIO, -1, f.path});
        K().InjectFault({emu::Sys::Read, EIO, -1, f.path});
        ApplyGameSettings();
        K().ClearFaults();
        EXPECT_EQ(File(f.path), f.written);
        Dc().CommonReset();
        EXPECT_EQ(File(f.path), f.fallback);
        Destroy();
    }
}

TEST_F(DeviceControllerResetTest, AFoundValueThatCouldNotBeWrittenBackIsWrittenByTheNextReset)
{
    for (const FoundFile& f : kFoundFiles) {
        SCOPED_TRACE(f.path);
        K().SetFile(f.path, "3");
        Make();
        ApplyGameSettings();
        K().VanishFile(f.path);
        Dc().CommonReset();
        K().RestoreFile(f.path);
        EXPECT_EQ(File(f.path), f.written);
        // Written again while the debt stands: still the value found first.
        ASSERT_EQ(Dc().SetCpuCtlUclamp(10, 50), 0);
        ASSERT_EQ(Dc().SetVEZeravSyncFreqForTcore(2000), 0);
        Dc().CommonReset();
        EXPECT_EQ(File(f.path), "3");
        Destroy();
    }
}

TEST_F(DeviceControllerResetTest, DestructionResets)
{
    Make();
    ApplyGameSettings();
    Dc().SetUclampFreqCtl(0);
    Destroy();
    EXPECT_EQ(ChangedFiles(), kAfterReset);
    EXPECT_TRUE(K().DeviceChanges().empty());
    EXPECT_TRUE(Vendor().Changes().empty());
    // The vendor library went with the controller.
    EXPECT_EQ(K().Calls(emu::Sys::DlClose).size(), K().Calls(emu::Sys::DlOpen).size());
}

TEST_F(DeviceControllerResetTest, CallerOwnedPlacementsOutliveTheResetUntilTheirOwnUndo)
{
    Platform::mPlatform = "mtk";
    Make();
    ASSERT_EQ(Dc().InitRenderPid(kRender), 0);
    Dc().ProcessAffinitySet(kPid);
    ASSERT_EQ(Dc().SetVipNode(kRender, DeviceController::VIP_PRIO_RENDER), 0);
    ASSERT_EQ(Dc().SetTaskUClampMinMax(kWorker, 200, 800), 0);
    ASSERT_EQ(Dc().SetDomainCpuFreq(2, 2841600, kRender), 0);
    ASSERT_EQ(Dc().ChangeThreadScheduler(kOther, SCHED_FIFO, 2), 0);

    Dc().CommonReset();
    EXPECT_EQ(K().ThreadChanges().size(), 5u);  // vip; uclamp min and max; policy and priority
    EXPECT_EQ(K().DeviceChanges(), std::vector<std::string>{"tid 321 requests frequency 2841600000"});

    // What the thread manager and the core do to undo them.
    EXPECT_EQ(Dc().SetVipNode(kRender, 0), 0);
    EXPECT_EQ(Dc().SetTaskUClampMinMax(kWorker, 0, 1024), 0);
    EXPECT_EQ(Dc().ResetCpuFreqWithRTG(kRender), 0);
    EXPECT_EQ(Dc().ChangeThreadToNormal(kOther, 0), 0);
    EXPECT_TRUE(K().ThreadChanges().empty());
    EXPECT_TRUE(K().DeviceChanges().empty());
}

TEST_F(DeviceControllerResetTest, ClusterMinimumsRequestedForDecisionsAndBoostsAreWithdrawn)
{
    Platform::mPlatform = "lahaina";
    Make();
    ASSERT_EQ(Dc().SetDomainCpuFreq(1, 1996800, 0), 0);
    ASSERT_EQ(Dc().SetDomainCpuFreq(2, 2841600, kRender), 0);
    ASSERT_EQ(Dc().SetDomainCpuFreq(0, 960000, 0), 0);
    ASSERT_EQ(Dc().SetDomainCpuFreq(0, 0, 0), 0);  // already withdrawn by its owner
    ASSERT_EQ(K().DeviceChanges().size(), 2u);

    // A withdrawal the kernel refuses is tried again at the next reset.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "/dev/qx_perf_ctrl", 0x40107826});
    Dc().CommonReset();
    EXPECT_EQ(K().DeviceChanges(), std::vector<std::string>{"cluster 1 minimum 1996800000"});
    K().ClearRecords();

    Dc().CommonReset();
    EXPECT_TRUE(K().DeviceChanges().empty()) << K().DeviceChanges()[0];
    auto sent = IoctlsNamed("SetClusterMinFreq");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields.at("minFreq"), 0);
    EXPECT_EQ(sent[0].fields.at("cluster"), 1);
    EXPECT_EQ(sent[0].fields.at("tid"), 0);

    // Nothing is left to withdraw a second time.
    K().ClearRecords();
    Dc().CommonReset();
    EXPECT_TRUE(IoctlsNamed("SetClusterMinFreq").empty());
}

}  // namespace
