/*
 * Drives five collectors against an emulated kernel and checks the figures they report. The
 * fixture describes the emulated SoC in the static Platform fields and builds a DeviceController
 * from them. Tests then change kernel state through K(), call UpdateData() and read the result
 * with GetAllData() or GetData(). The utils tests take another path: they hand the collector a
 * RenderHt filled by hand and change the tracked thread between updates. Platform is shared static
 * state, so the order of set-up and tear-down matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/ddr_bandwidth_collector.h"
#include "collect/gpu_counter_collector.h"
#include "collect/sched_stat_collector.h"
#include "collect/thermal_collector.h"
#include "collect/utils_collector.h"
#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "scoped_platform.h"

namespace {

constexpr int kTid = 5151;
const char kCpuFlux[] = "/sys/kernel/ddr_stat/cpu_flux";
const char kGpuFlux[] = "/sys/kernel/ddr_stat/gpu_flux";

// A device controller on the emulated SoC.
class SystemCollectorsTest : public ::testing::Test {
protected:
    // The Platform fields have to be filled before MakeDevice(), which passes Platform::Instance()
    // to the controller and runs its Init().
    void SetUp() override
    {
        // Comes first because the loop below appends to mCpuDomains: domains left by an earlier
        // test would otherwise sit in front of this SoC's.
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
        const emu::SocDescription& soc = K().Soc();
        for (const auto& d : soc.domains) {
            CpuDomainDescript desc;
            desc.numOfCpus = static_cast<int32_t>(d.cpus.size());
            desc.cpuIds.assign(d.cpus.begin(), d.cpus.end());
            desc.cpuType = d.cpuType;
            Platform::mCpuDomains.push_back(desc);
        }
        Platform::mPerfCtlPath = soc.perfCtlPath;
        Platform::mGpuDevPath = soc.gpuDevPath;
        Platform::mDdrGetCpuFluxPath = kCpuFlux;
        Platform::mDdrGetGpuFluxPath = kGpuFlux;
        Platform::mGpuAIEnable = true;
        // Gives the schedstat request a thread to find. kTid + 1 stays unregistered and serves as
        // the unknown thread.
        K().AddThread(kTid, kTid, "render");
        mDevice = MakeDevice();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the controller was built from Platform::Instance(), so it goes before
        // the guard around the Platform state.
        mDevice.reset();
        mPlatform.reset();
    }

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }
    // Swallows the log output of Init() and clears the kernel records, so a test that looks at
    // K().Ioctls() sees the calls made after set-up and nothing from Init() itself.
    std::unique_ptr<DeviceController> MakeDevice()
    {
        auto device = std::make_unique<DeviceController>(Platform::Instance(), mTunable, std::vector<std::vector<int>>{});
        LogCapture quiet;
        device->Init();
        K().ClearRecords();
        return device;
    }
    // Sets running totals, not increments; the collector does the subtraction between two updates.
    void SetSchedStat(int tid, uint64_t running, uint64_t waiting, uint64_t third, uint8_t flag = 1)
    {
        K().WithModel([&](emu::PerfCtlModel& m) {
            auto& s = m.schedStats[tid];
            s.runningNs = running;
            s.waitingNs = waiting;
            s.thirdNs = third;
            s.otherNs = 999;  // never reported
            s.flag = flag;
        });
    }

    // Members are destroyed in reverse order, so the kernel environment and mTunable, both
    // declared earlier, outlive the controller that was built with them.
    EmulatedKernelEnv mEnv;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
    Tunable mTunable;
    std::unique_ptr<DeviceController> mDevice;
};

TEST_F(SystemCollectorsTest, SchedStatReportsTheGrowthOfEachFigure)
{
    SchedStatCollector collector(kTid, *mDevice);
    EXPECT_EQ(1, collector.StatFlag());
    // The first update counts from zero, so it reports the totals themselves. The second gives
    // 7000000 - 5000000 = 2000000, 300 - 300 = 0 and 100 - 70 = 30.
    SetSchedStat(kTid, 5000000, 300, 70);
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ((std::vector<long>{5000000, 300, 70}), collector.GetAllData());
    SetSchedStat(kTid, 7000000, 300, 100);
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ(2000000, collector.GetData(SchedStatCollector::RUNNING_NS));
    EXPECT_EQ(0, collector.GetData(SchedStatCollector::WAITING_NS));
    EXPECT_EQ(30, collector.GetData(SchedStatCollector::THIRD_NS));

    // The request names the thread and asks with flag 1.
    const auto ioctls = K().Ioctls();
    ASSERT_FALSE(ioctls.empty());
    EXPECT_EQ(kTid, ioctls.back().fields.at("tid"));
    EXPECT_EQ(1, ioctls.back().fields.at("flag"));
}

TEST_F(SystemCollectorsTest, SchedStatFlagFollowsTheRepliesAndFailuresChangeNothing)
{
    SchedStatCollector collector(kTid, *mDevice);
    SetSchedStat(kTid, 100, 10, 1, 0);
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ(0, collector.StatFlag());

    // The fault is used up by one ioctl: the next update fails and the one after it succeeds
    // without further set-up.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", emu::Fault::kAny});
    SetSchedStat(kTid, 500, 50, 5, 1);
    EXPECT_EQ(-1, collector.UpdateData());
    EXPECT_EQ(0, collector.StatFlag());
    EXPECT_EQ((std::vector<long>{100, 10, 1}), collector.GetAllData());

    // The failed update left the baseline at 100, 10 and 1, so this one reports 500 - 100 = 400,
    // 50 - 10 = 40 and 5 - 1 = 4. Had the failure moved the baseline, that growth would be lost.
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ(1, collector.StatFlag());
    EXPECT_EQ((std::vector<long>{400, 40, 4}), collector.GetAllData());

    // A thread the kernel does not know.
    SchedStatCollector gone(kTid + 1, *mDevice);
    EXPECT_EQ(-1, gone.UpdateData());
}

TEST_F(SystemCollectorsTest, DdrBandwidthScalesBothFluxesBySixteen)
{
    DdrBandwidthCollector collector(*mDevice);
    // The 77 in the middle does not enter the result: 10 * 16 = 160 for the CPU, 5 * 16 = 80 for
    // the GPU, and 240 in total.
    K().SetFile(kCpuFlux, "10 77 10");
    K().SetFile(kGpuFlux, "5");
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ((std::vector<long>{160, 80, 240}), collector.GetAllData());

    K().VanishFile(kGpuFlux);
    LogCapture log;
    EXPECT_EQ(-1, collector.UpdateData());
    EXPECT_TRUE(log.Has("Get gpu bandwidth failed!"));
    // A failed update leaves the earlier total readable, so callers must look at the return value
    // to tell old data from new.
    EXPECT_EQ(240, collector.GetData(DdrBandwidthCollector::TOTAL_FLUX));
}

TEST_F(SystemCollectorsTest, ThermalShowsTheFirstThreeDomainsAndMinusOneForAnUnreadableOne)
{
    // One file per domain, named after cpu0, cpu4 and cpu7. The readings fill indices 0 to 2; the
    // other three slots stay 0.
    K().SetFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq", "1017600");
    K().SetFile("/sys/devices/system/cpu/cpu4/cpufreq/cpuinfo_cur_freq", "1555200");
    K().SetFile("/sys/devices/system/cpu/cpu7/cpufreq/cpuinfo_cur_freq", "2841600");
    ThermalCollector collector(*mDevice);
    ScopedLogLevel level(3);
    LogCapture log;
    ASSERT_EQ(0, collector.UpdateData());
    EXPECT_EQ((std::vector<long>{1017600, 1555200, 2841600, 0, 0, 0}), collector.GetAllData());
    EXPECT_TRUE(log.Has("GetCpuCurFreq 1017600 1555200 2841600"));

    K().VanishFile("/sys/devices/system/cpu/cpu4/cpufreq/cpuinfo_cur_freq");
    // Rebuilt so that Init() runs with the cpu4 file already gone. The assignment destroys the
    // controller the first collector was given, so that collector is not updated again.
    mDevice = MakeDevice();
    ThermalCollector fresh(*mDevice);
    // One unreadable domain does not fail the update. It gets -1 in its own slot, and the third
    // domain keeps index 2 instead of moving up.
    EXPECT_EQ(0, fresh.UpdateData());
    EXPECT_EQ(-1, fresh.GetData(1));
    EXPECT_EQ(2841600, fresh.GetData(2));
    EXPECT_EQ(0, fresh.GetData(5));
}

TEST_F(SystemCollectorsTest, GpuCountersReadTheConfiguredWordsOfTheDump)
{
    // The raw ids serve as 32-bit word indices into the dump. The dump below has 512 bytes, or 128
    // words, so 6 and 9 fall inside and 1000 far outside.
    for (uint32_t raw : {6u, 9u, 1000u}) {
        BaseEventDescrpit e;
        e.rawId = raw;
        Platform::mCounterEvents.push_back(e);
    }
    std::vector<uint8_t> dump(2 * 256, 0);
    for (uint32_t w = 0; w < 20; ++w) {
        const uint32_t v = 0xF0000000u + w;  // the top bit set: widened without sign
        memcpy(&dump[w * 4], &v, 4);
    }
    K().WithModel([&](emu::PerfCtlModel& m) {
        m.gpuBufferBlocks = 2;
        m.gpuCounterDump = dump;
    });

    LogCapture log;
    GpuCounterCollector collector(*mDevice);
    EXPECT_FALSE(collector.HasDumpBuffer());
    ASSERT_EQ(0, collector.Initialize());
    EXPECT_TRUE(log.Has("Gpu buffer block size: 2"));
    const emu::PerfCtlState st = K().DeviceState();
    EXPECT_NE(0u, st.counterBuffer);
    EXPECT_EQ(2u, st.feMask);
    EXPECT_EQ(0xffu, st.shaderMask);
    EXPECT_EQ(0u, st.tilerMask);
    EXPECT_EQ(0u, st.mmuL2Mask);

    ASSERT_EQ(0, collector.UpdateData());
    // A word past the driver's dump reads as 0 rather than past the buffer.
    EXPECT_EQ((std::vector<long>{0xF0000006L, 0xF0000009L, 0}), collector.GetAllData());

    collector.Clear();
    EXPECT_FALSE(collector.HasDumpBuffer());
}

TEST_F(SystemCollectorsTest, GpuCounterSetUpFailuresAreRetriedWithoutAskingTheSizeAgain)
{
    LogCapture log;
    GpuCounterCollector collector(*mDevice);
    EXPECT_EQ(-1, collector.Initialize());  // the driver reports no blocks
    EXPECT_TRUE(log.Has("Get gpu buffer block size fail"));
    EXPECT_FALSE(collector.HasDumpBuffer());

    K().WithModel([](emu::PerfCtlModel& m) { m.gpuBufferBlocks = 1; });
    // Bound to the GPU device path, so the block size request still gets its answer and the set-up
    // fails at a later step, with the buffer already in place.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "/dev/mali0", emu::Fault::kAny});
    EXPECT_EQ(-1, collector.Initialize());
    EXPECT_TRUE(collector.HasDumpBuffer());
    // If the size were requested again, the reply of 0 would fail the set-up as it did at the
    // start. Success shows that the stored size is reused.
    K().WithModel([](emu::PerfCtlModel& m) { m.gpuBufferBlocks = 0; });  // not asked again
    EXPECT_EQ(0, collector.Initialize());
}

TEST_F(SystemCollectorsTest, UtilsPicksTheTrackedAndTheHeaviestOtherThread)
{
    IoctlDevice::RenderHt ht{};
    ht.utils[0] = {100, 0, 900, 0, 0};
    ht.utils[1] = {200, 0, 500, 0, 0};
    ht.utils[2] = {300, 0, 100, 0, 0};
    ht.utils[5] = {0, 0, 12345, 0, 0};  // an empty entry does not count
    // Later changes to this variable reach the collector without rebuilding it, so the variable
    // must outlive the collector.
    int tracked = 100;
    UtilsCollector collector(ht, tracked);

    const struct {
        int tracked, result;
        std::vector<long> values;
        std::vector<int32_t> tids;
    } cases[] = {
        {100, 0, {900, 500, 1500}, {100, 200, 0}},
        {200, 0, {500, 900, 1500}, {200, 100, 0}},
        {400, -1, {500, 900, 1500}, {200, 100, 0}},  // value 0 and its thread stay
    };
    // The order of the cases matters: thread 400 is not in the table, so the third case expects
    // the tracked value 500 and thread 200 left by the second.
    for (const auto& c : cases) {
        tracked = c.tracked;
        EXPECT_EQ(c.result, collector.UpdateData()) << c.tracked;
        EXPECT_EQ(c.values, collector.GetAllData()) << c.tracked;
        EXPECT_EQ(c.tids, collector.Tids()) << c.tracked;
    }
}

TEST_F(SystemCollectorsTest, UtilsTotalTakesTheLow32BitsAsASignedSum)
{
    IoctlDevice::RenderHt ht{};
    ht.utils[0] = {1, 0, 0x100000010ULL, 0, 0};  // low 32 bits: 16
    ht.utils[1] = {2, 0, 0x7fffffffULL, 0, 0};
    ht.utils[2] = {3, 0, 0x7fffffffULL, 0, 0};
    int tracked = 1;
    UtilsCollector collector(ht, tracked);
    ASSERT_EQ(0, collector.UpdateData());
    // 16 + 2 * 0x7fffffff is 4294967310, which wraps to 14 in 32 bits. The tracked value below is
    // not cut and keeps its upper bits.
    EXPECT_EQ(static_cast<long>(static_cast<int32_t>(16u + 0x7fffffffu + 0x7fffffffu)),
              collector.GetData(UtilsCollector::TOTAL_UTIL));
    EXPECT_EQ(0x100000010L, collector.GetData(UtilsCollector::TRACKED_UTIL));
}

TEST_F(SystemCollectorsTest, BadIndexIsLoggedAndReadsZero)
{
    IoctlDevice::RenderHt ht{};
    int tracked = 0;
    const struct {
        std::function<std::unique_ptr<Collector>()> make;
        int size;
        const char* message;
    } cases[] = {
        {[&] { return std::make_unique<GpuCounterCollector>(*mDevice); }, 0,
         "Invalid parameter, get gpu couner failed!"},
        {[&] { return std::make_unique<DdrBandwidthCollector>(*mDevice); }, 3,
         "Invalid parameter, get bandwidth data failed!"},
        {[&] { return std::make_unique<SchedStatCollector>(kTid, *mDevice); }, 3,
         "Invalid parameter, get schedStat data failed!"},
        {[&] { return std::make_unique<ThermalCollector>(*mDevice); }, 6,
         "invalid parameter, get thermcal data failed!"},
        {[&] { return std::make_unique<UtilsCollector>(ht, tracked); }, 3, "Invalid parameter, get utils data failed!"},
    };
    for (const auto& c : cases) {
        auto collector = c.make();
        EXPECT_EQ(static_cast<size_t>(c.size), collector->GetAllData().size()) << c.message;
        // The two nearest indices outside the range. The GPU collector has no configured events
        // here, so its size is 0 and even index 0 is refused.
        for (int bad : {-1, c.size}) {
            LogCapture log;
            EXPECT_EQ(0, collector->GetData(bad)) << c.message;
            EXPECT_EQ(std::vector<std::string>{c.message}, log.Messages()) << bad;
        }
        LogCapture log;
        // With size 0 the last index would be -1, which is an invalid one.
        if (c.size > 0) {
            EXPECT_EQ(0, collector->GetData(c.size - 1));
        }
        EXPECT_TRUE(log.Messages().empty());
    }
    EXPECT_TRUE(K().Ioctls().empty());  // construction touches no device
}

}  // namespace
