// How the library's settings in the emulated kernel become the phone's
// frequencies and placement, and the check that the device is back in its
// starting state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "emu/emulated_kernel.h"
#include "emu/wire.h"
#include "games/game_scenario.h"
#include "governors/kernel_governor.h"
#include "phone/kernel_description.h"
#include "phone/phone_kernel.h"

namespace {

constexpr int kPid = sim::kGamePid;

class PhoneKernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim::SocModel::Load(GS_SOURCE_DIR "/config/soc/qx8475_energy_model.txt", mSoc, error)) << error;
        mModel = std::make_unique<sim::FrameModel>(mSoc);
        ASSERT_TRUE(sim::MakeGameRun("steady", 60, 3, 1, mRun, error)) << error;
        mKernel = std::make_unique<emu::EmulatedKernel>(sim::KernelDescription(mSoc));
        for (const auto& t : mRun.threads) {
            mKernel->AddThread(t.tid, kPid, t.name);
        }
        mPhone = std::make_unique<sim::PhoneKernel>(*mKernel, *mModel, mRun.threads, kPid);
        mOnline.assign(8, true);
    }

    // A write as the library makes it, through the kernel's call.
    void Write(const std::string& path, const std::string& value)
    {
        int fd = mKernel->Open(path.c_str(), O_WRONLY, 0);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(mKernel->Write(fd, value.data(), value.size()), static_cast<ssize_t>(value.size())) << path;
        mKernel->Close(fd);
    }

    void ClusterMin(int tid, int cluster, uint32_t khz)
    {
        int fd = mKernel->Open("/dev/qx_perf_ctrl", O_RDWR, 0);
        ASSERT_GE(fd, 0);
        uint8_t rec[16];
        const int32_t head[2] = {tid, cluster};
        const uint32_t freq[2] = {khz * 1000u, khz * 1000u};   // the bit pattern the kernel reads
        memcpy(rec, head, 8);
        memcpy(rec + 8, freq, 8);
        ASSERT_EQ(mKernel->Ioctl(fd, 0x40107826ul, rec), 0);
        mKernel->Close(fd);
    }

    // The GPU driver's handshake, then its counters on (into mDump) or off, as
    // the library's GPU counter collector and profiler drive them.
    void GpuCounters(bool on)
    {
        int fd = mKernel->Open("/dev/mali0", O_RDWR, 0);
        ASSERT_GE(fd, 0);
        emu::Bytes version(4, 0);
        emu::PutU16(version, 0, 11);
        ASSERT_EQ(mKernel->Ioctl(fd, 0xc0048000ul, version.data()), 0);
        uint32_t flags = 2;
        ASSERT_EQ(mKernel->Ioctl(fd, 0x40048001ul, &flags), 0);
        emu::Bytes setup(24, 0);
        emu::PutU64(setup, 0, on ? reinterpret_cast<uint64_t>(mDump) : 0);
        emu::PutU32(setup, 8, on ? 2 : 0);
        emu::PutU32(setup, 12, on ? 0xff : 0);
        ASSERT_EQ(mKernel->Ioctl(fd, 0x40188009ul, setup.data()), 0);
        mKernel->Close(fd);
    }

    sim::SocModel mSoc;
    std::unique_ptr<sim::FrameModel> mModel;
    sim::GameRun mRun;
    std::unique_ptr<emu::EmulatedKernel> mKernel;
    std::unique_ptr<sim::PhoneKernel> mPhone;
    std::vector<bool> mOnline;
    uint8_t mDump[8 * 256] = {};
};

TEST_F(PhoneKernelTest, NothingSetMeansTheKernelsOwnGovernors)
{
    sim::Controls c = mPhone->ReadControls(mOnline);
    ASSERT_EQ(c.threads.size(), mRun.threads.size());
    // The phone boots as a stock phone does, the top-app group unclamped, for
    // the library's row as for the baselines.
    const sim::Controls boot = sim::KernelGovernor::Neutral(mSoc, mRun.threads.size());
    for (const auto& t : c.threads) {
        EXPECT_EQ(t.allowedCpus & 0xff, 0xffu);
        EXPECT_EQ(t.uclampMin, 0);
        EXPECT_EQ(t.uclampMax, 1024);
        EXPECT_EQ(boot.threads[0].uclampMin, t.uclampMin);
        EXPECT_EQ(boot.threads[0].uclampMax, t.uclampMax);
        EXPECT_EQ(t.forcedDomain, -1);
        EXPECT_EQ(t.minDomain, -1);
    }
    for (const auto& d : c.domains) {
        EXPECT_EQ(d.directKhz, 0);
        EXPECT_EQ(d.floorKhz, 0);
        EXPECT_EQ(d.capKhz, 0);
    }
    EXPECT_EQ(c.gpuFixedKhz, 0);
    EXPECT_EQ(c.ddrFloorKhz, 0);
    EXPECT_EQ(c.ddrVoteMBps, 0);
    EXPECT_TRUE(mPhone->CheckNeutral().pristine);
}

TEST_F(PhoneKernelTest, LibraryRequestsBecomeControls)
{
    const int render = mRun.threads[1].tid;
    const int logic = mRun.threads[0].tid;
    // Direct frequency only counts while the switch is on.
    Write("/sys/devices/system/cpu/cpu4/cpufreq/walt/vezerav_freq", "1440000");
    EXPECT_EQ(mPhone->ReadControls(mOnline).domains[1].directKhz, 0);
    Write("/proc/sys/walt/vezerav_ctrl_freq", "1");
    // Cluster minimum requests are floors (the big table's values pass 2^31 once in Hz).
    ClusterMin(render, 2, 2841600);
    Write("/dev/cpuctl/top-app/cpu.uclamp.max", "50");
    Write("/dev/cpuctl/top-app/cpu.uclamp.min", "10");
    Write("/sys/kernel/perfhub/cpuaffinity", "80|" + std::to_string(render));
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(4, &set);
    CPU_SET(5, &set);
    ASSERT_EQ(mKernel->SchedSetAffinity(logic, sizeof(set), &set), 0);
    Write("/sys/class/devfreq/ddrfreq/min_freq", "1555000000000");   // kHz with six zeros appended

    sim::Controls c = mPhone->ReadControls(mOnline);
    EXPECT_EQ(c.domains[1].directKhz, 1440000);
    EXPECT_EQ(c.domains[2].floorKhz, 2841600);
    EXPECT_EQ(c.threads[1].allowedCpus & 0xff, 0x80u);
    EXPECT_EQ(c.threads[0].allowedCpus & 0xff, 0x30u);
    EXPECT_EQ(c.threads[1].uclampMax, 512);
    EXPECT_EQ(c.threads[1].uclampMin, 102);
    EXPECT_EQ(c.ddrFloorKhz, 1555000);

    // The phone's governors obey: the middle domain runs where it was told,
    // the big one at least at its floor, the pinned threads where they may.
    sim::KernelGovernor gov(*mModel, mRun.threads.size());
    sim::OperatingPoint op = gov.Decide(c, 0.0);
    EXPECT_EQ(mSoc.domains[1].ps[static_cast<size_t>(op.cpuOpp[1])].freqKhz, 1440000);
    EXPECT_GE(mSoc.domains[2].ps[static_cast<size_t>(op.cpuOpp[2])].freqKhz, 2841600);
    EXPECT_EQ(op.domainOf[1], 2);
    EXPECT_EQ(op.domainOf[0], 1);
    EXPECT_GE(mSoc.ddr.ps[static_cast<size_t>(op.ddrOpp)].freqKhz, 1555000);

    // A reset pin gives the thread back all CPUs.
    Write("/sys/kernel/perfhub/cpuaffinity", "ff|" + std::to_string(render));
    EXPECT_EQ(mPhone->ReadControls(mOnline).threads[1].allowedCpus & 0xff, 0xffu);

    // Everything the library left is listed.
    sim::NeutralReport n = mPhone->CheckNeutral();
    EXPECT_FALSE(n.pristine);
    auto has = [&](const std::string& part) {
        for (const auto& line : n.changes) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("cpu.uclamp.max"));
    EXPECT_TRUE(has("cluster 2 minimum"));
    EXPECT_TRUE(has("tid " + std::to_string(logic) + " affinity"));
}

TEST_F(PhoneKernelTest, TheGpuRunsAtTheUserFrequencyOnlyWhileItsCountersAreSetUp)
{
    const std::string setFreq = "/sys/class/devfreq/13000000.mali/userspace/set_freq";
    auto mhz = [&](int opp) { return mSoc.gpu.ps[static_cast<size_t>(opp)].freqKhz / 1000; };
    const int governed = 2;   // what the phone's own governor would choose
    double now = 0;
    uint64_t fence = 0;
    // One frame on the GPU state g: the GPU's answers are the frame's.
    auto frame = [&](int g, const std::string& what) {
        sim::FrameWork work = mRun.work[0];
        sim::KernelGovernor gov(*mModel, mRun.threads.size());
        sim::OperatingPoint op = gov.Decide(mPhone->ReadControls(mOnline), now);
        op.gpuOpp = g;
        sim::FrameOutcome out = mModel->Run(work, op, mRun.PeriodUs(), mOnline);
        mPhone->Publish(work, op, out, mRun.PeriodUs(), 1, mOnline);
        now += out.intervalUs;
        ++fence;
        int fd = mKernel->Open("/dev/qx_perf_ctrl", O_RDWR, 0);
        ASSERT_GE(fd, 0);
        emu::Bytes activity(24, 0);
        ASSERT_EQ(mKernel->Ioctl(fd, 0xc018782bul, activity.data()), 0);
        EXPECT_EQ(emu::I32(activity, 0), mhz(g)) << what;
        EXPECT_NEAR(static_cast<double>(emu::U64(activity, 8)), out.intervalUs * 1000, 1000) << what;
        EXPECT_NEAR(static_cast<double>(emu::U64(activity, 16)), out.gpuUs * 1000, 1000) << what;
        emu::Bytes f(16, 0);
        emu::PutI32(f, 0, kPid);
        ASSERT_EQ(mKernel->Ioctl(fd, 0xc0107810ul, f.data()), 0);
        EXPECT_EQ(emu::U64(f, 8), fence) << what;
        mKernel->Close(fd);
        EXPECT_EQ(mKernel->FileContent("/sys/class/devfreq/13000000.mali/cur_freq"), std::to_string(mhz(g) * 1000000))
            << what;
    };

    // A request without the counters is not user control: the governor decides.
    Write(setFreq, "600000000");
    EXPECT_EQ(mPhone->ReadControls(mOnline).gpuFixedKhz, 0);
    EXPECT_EQ(mPhone->GpuOpp(governed, now), governed);
    frame(governed, "governed");

    // With the counters set up the GPU runs where user space asked.
    GpuCounters(true);
    const int user = mPhone->GpuOpp(governed, now);
    EXPECT_EQ(mhz(user), 600);
    frame(user, "user");
    // The first counter dump reports every GPU cycle so far: both frames'.
    int gpu = mKernel->Open("/dev/mali0", O_RDWR, 0);
    ASSERT_GE(gpu, 0);
    ASSERT_EQ(mKernel->Ioctl(gpu, 0x0000800aul, nullptr), 0);
    mKernel->Close(gpu);
    uint32_t active = 0;
    memcpy(&active, mDump + 6 * 4, 4);
    EXPECT_NEAR(static_cast<double>(active), mRun.work[0].gpuCycles * 2, 2.0);

    // Counters off: the driver drops the request and the governor is back.
    GpuCounters(false);
    EXPECT_EQ(mKernel->FileContent(setFreq), "undefined");
    EXPECT_EQ(mPhone->GpuOpp(governed, now), governed);
    frame(governed, "governed again");
    // Counters on with nothing written since: the GPU keeps what it has.
    GpuCounters(true);
    EXPECT_EQ(mPhone->GpuOpp(governed + 1, now), governed + 1);
    EXPECT_EQ(mPhone->GpuMismatches(), 0);

    // An operating point that the GPU does not run at is counted.
    sim::KernelGovernor gov(*mModel, mRun.threads.size());
    Write(setFreq, "848000000");
    sim::OperatingPoint op = gov.Decide(mPhone->ReadControls(mOnline), now);
    op.gpuOpp = 0;
    mPhone->Publish(mRun.work[0], op, mModel->Run(mRun.work[0], op, mRun.PeriodUs(), mOnline), mRun.PeriodUs(), 1,
                    mOnline);
    EXPECT_EQ(mPhone->GpuMismatches(), 1);
}

TEST_F(PhoneKernelTest, UtilisationClampsShapeTheGovernor)
{
    sim::KernelGovernor gov(*mModel, mRun.threads.size());
    sim::Controls c = sim::KernelGovernor::Neutral(mSoc, mRun.threads.size());
    // Settle on a frame, then cap every thread at 10 % of the machine.
    sim::OperatingPoint first = gov.Decide(c, 0.0);
    gov.Observe(first, mModel->Run(mRun.work[0], first, mRun.PeriodUs(), mOnline));
    sim::OperatingPoint free = gov.Decide(c, 1e6);
    for (auto& t : c.threads) {
        t.uclampMax = 102;
    }
    sim::OperatingPoint capped = gov.Decide(c, 2e6);
    for (size_t d = 0; d < mSoc.domains.size(); ++d) {
        EXPECT_LE(capped.cpuOpp[d], free.cpuOpp[d]) << d;
    }
    // Small tasks fill the four little CPUs first; the rest take the next domain.
    EXPECT_EQ(std::count(capped.domainOf.begin(), capped.domainOf.end(), 0), 4);
    EXPECT_EQ(std::count(capped.domainOf.begin(), capped.domainOf.end(), 1), 2);
}

TEST_F(PhoneKernelTest, PublishedStatusIsUndoneBeforeTheCheck)
{
    sim::KernelGovernor gov(*mModel, mRun.threads.size());
    sim::Controls c = mPhone->ReadControls(mOnline);
    sim::OperatingPoint op = gov.Decide(c, 0.0);
    op.cpuOpp = {0, 0, 0};
    op.gpuOpp = 0;
    op.ddrOpp = 0;
    sim::FrameOutcome out = mModel->Run(mRun.work[0], op, mRun.PeriodUs(), mOnline);
    mPhone->Publish(mRun.work[0], op, out, mRun.PeriodUs(), 1, mOnline);
    EXPECT_EQ(mKernel->FileContent("/sys/devices/system/cpu/cpu4/cpufreq/cpuinfo_cur_freq"), "633600");
    EXPECT_EQ(mKernel->FileContent("/sys/class/devfreq/13000000.mali/cur_freq"), "150000000");
    emu::ThreadState ts;
    ASSERT_TRUE(mKernel->GetThread(mRun.threads[1].tid, ts));
    EXPECT_FALSE(mPhone->CheckNeutral().pristine);
    mPhone->RestoreStatusFiles();
    EXPECT_TRUE(mPhone->CheckNeutral().pristine);
}

TEST(PhoneKernelText, NumbersAndCpuLists)
{
    double v = 0;
    EXPECT_TRUE(sim::PhoneKernel::ParseNumber(" 95\n", v));
    EXPECT_DOUBLE_EQ(v, 95.0);
    EXPECT_TRUE(sim::PhoneKernel::ParseNumber("12.50", v));
    EXPECT_FALSE(sim::PhoneKernel::ParseNumber("max", v));
    EXPECT_FALSE(sim::PhoneKernel::ParseNumber("", v));
    EXPECT_EQ(sim::PhoneKernel::ParseCpuList("0-7"), 0xffu);
    EXPECT_EQ(sim::PhoneKernel::ParseCpuList("0,1,2,3\n"), 0x0fu);
    EXPECT_EQ(sim::PhoneKernel::ParseCpuList("4-6,7"), 0xf0u);
    EXPECT_EQ(sim::PhoneKernel::ParseCpuList("x,3-1,99"), 0u);
}

}  // namespace
