/*
 * Runs frames on a simulated GPU and checks what a client of the emulated kernel sees through
 * device ioctls and devfreq files. Each test builds a VirtualGpu on the fixture's kernel, submits
 * work in cycles and moves time forward with AdvanceTo; completed fences, busy time and counter
 * dumps follow from that. Frequency comes from the configured default, or from the user's request
 * file while the counters are on. Queries and dumps report what has happened since the previous
 * one, so each read changes what the next read returns.
 */
#include "emu/virtual_gpu.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/emulated_kernel.h"
#include "emu/wire.h"
#include "emulated_kernel_env.h"

namespace {

using emu::Bytes;

constexpr int kPid = 4000;
// Bits 16 to 29 of a request hold its argument size, which must match the buffer passed: 0x018
// here is the 24 bytes used in Query, and 0x010 in the next one is the 16 bytes of FenceOf.
constexpr unsigned long kGetGpuData = 0xc018782bUL;
constexpr unsigned long kGetFence = 0xc0107810UL;
constexpr unsigned long kGetBufferSize = 0x8004781dUL;
constexpr unsigned long kGpuVersion = 0xc0048000UL;
constexpr unsigned long kGpuFlags = 0x40048001UL;
constexpr unsigned long kCounterSetup = 0x40188009UL;
constexpr unsigned long kCounterDump = 0x0000800aUL;
const std::string kDevfreq = "/sys/class/devfreq/13000000.mali";

class VirtualGpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPerf = K().Open((K().Root() + "/dev/qx_perf_ctrl").c_str(), O_RDWR, 0);
        mGpuDev = K().Open((K().Root() + "/dev/mali0").c_str(), O_RDWR, 0);
        ASSERT_GE(mPerf, 0);
        ASSERT_GE(mGpuDev, 0);
    }

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }

    // Two dump blocks of 256 bytes fill half of mDump, which leaves room to detect a write past
    // the end. A defaultMhz of 0 makes the GPU start from the cur_freq file.
    emu::VirtualGpu::Config Config(int defaultMhz = 500)
    {
        emu::VirtualGpu::Config c;
        c.pid = kPid;
        c.defaultMhz = defaultMhz;
        c.dumpBlocks = 2;
        return c;
    }

    struct Activity {
        int32_t freq;
        uint64_t window;
        uint64_t busy;
    };
    // Each call starts a new window, so a test must keep the result rather than ask twice. The
    // window and busy times are in nanoseconds, while AdvanceTo takes microseconds.
    Activity Query()
    {
        Bytes a(24, 0);
        EXPECT_EQ(K().Ioctl(mPerf, kGetGpuData, a.data()), 0);
        return {emu::I32(a, 0), emu::U64(a, 8), emu::U64(a, 16)};
    }
    // The process id goes in at offset 0 and the number of its last completed fence comes back at
    // offset 8 of the same buffer.
    uint64_t FenceOf(int pid)
    {
        Bytes a(16, 0);
        emu::PutI32(a, 0, pid);
        EXPECT_EQ(K().Ioctl(mPerf, kGetFence, a.data()), 0);
        return emu::U64(a, 8);
    }
    // The driver's handshake, then counters on into mDump (or off with on false).
    void Counters(bool on)
    {
        Bytes version(4, 0);
        emu::PutU16(version, 0, 11);
        ASSERT_EQ(K().Ioctl(mGpuDev, kGpuVersion, version.data()), 0);
        uint32_t flags = 2;
        ASSERT_EQ(K().Ioctl(mGpuDev, kGpuFlags, &flags), 0);
        Bytes setup(24, 0);
        // The driver writes later dumps straight to this address, so mDump must stay in place
        // while the counters are on. A zero address, with zero in the next two fields, turns them
        // off.
        emu::PutU64(setup, 0, on ? reinterpret_cast<uint64_t>(mDump) : 0);
        emu::PutU32(setup, 8, on ? 2 : 0);
        emu::PutU32(setup, 12, on ? 0xff : 0);
        ASSERT_EQ(K().Ioctl(mGpuDev, kCounterSetup, setup.data()), 0);
    }
    uint32_t DumpActiveWord()
    {
        // The 0xee fill makes written bytes stand out: zeros afterwards came from the dump, and
        // 0xee marks what it left alone.
        std::memset(mDump, 0xee, sizeof(mDump));
        EXPECT_EQ(K().Ioctl(mGpuDev, kCounterDump, nullptr), 0);
        uint32_t v = 0;
        // The active cycles are the seventh 32-bit word of the dump, at byte 24.
        std::memcpy(&v, mDump + 6 * 4, 4);
        return v;
    }

    EmulatedKernelEnv mEnv;
    int mPerf = -1;
    int mGpuDev = -1;
    uint8_t mDump[1024] = {};
};

TEST_F(VirtualGpuTest, FramesRunInOrderAndTheQueryReportsTheBusyShareSinceTheLastQuery)
{
    emu::VirtualGpu gpu(K(), Config(500));
    gpu.Submit(3000000);
    gpu.Submit(3000000);
    gpu.AdvanceTo(8000);  // 4000000 cycles at 500 MHz: the first frame and a third of the second
    EXPECT_EQ(gpu.Signaled(), 1u);
    EXPECT_EQ(gpu.PendingFrames(), 1u);
    EXPECT_EQ(FenceOf(kPid), 1u);
    Activity a = Query();
    EXPECT_EQ(a.freq, 500);
    EXPECT_EQ(a.window, 8000000u);
    EXPECT_EQ(a.busy, 8000000u);

    gpu.AdvanceTo(16000);  // the remaining 2000000 cycles take 4000 us
    EXPECT_EQ(FenceOf(kPid), 2u);
    EXPECT_EQ(gpu.PendingFrames(), 0u);
    a = Query();
    EXPECT_EQ(a.window, 8000000u);
    // MHz times microseconds gives cycles, so 2000000 cycles at 500 MHz are 4000 us of work in an
    // 8000 us window.
    EXPECT_EQ(a.busy, 4000000u);
    a = Query();  // nothing has run since
    EXPECT_EQ(a.window, 0u);
    EXPECT_EQ(a.busy, 0u);

    gpu.AdvanceTo(12000);  // time does not go back
    EXPECT_EQ(gpu.NowUs(), 16000);
    EXPECT_EQ(gpu.ActiveCycles(), 6000000u);

    // Other processes get the model's answer; a frame without work signals at once.
    K().WithModel([](emu::PerfCtlModel& m) { m.fenceSeqNo[77] = 5; });
    EXPECT_EQ(FenceOf(77), 5u);
    // The third fence completes without any AdvanceTo, since there are no cycles to wait for.
    gpu.Submit(0);
    EXPECT_EQ(FenceOf(kPid), 3u);
}

TEST_F(VirtualGpuTest, ADumpHoldsTheActiveCyclesSinceThePreviousDump)
{
    emu::VirtualGpu gpu(K(), Config(848));
    Bytes size(4, 0);
    ASSERT_EQ(K().Ioctl(mPerf, kGetBufferSize, size.data()), 0);
    EXPECT_EQ(emu::I32(size, 0), 2);
    Counters(true);  // user space now sets the frequency
    K().SetFile(kDevfreq + "/userspace/set_freq", "400000000");
    gpu.Submit(10000000);
    // The requested 400 MHz gives 4000000 cycles in 10000 us; the default 848 MHz would have given
    // 8480000.
    gpu.AdvanceTo(10000);  // 4000000 of the frame
    EXPECT_EQ(DumpActiveWord(), 4000000u);
    EXPECT_EQ(mDump[0], 0u);  // the rest of the dump is the driver's zeros
    EXPECT_EQ(mDump[2 * 256 - 1], 0u);
    EXPECT_EQ(mDump[2 * 256], 0xeeu);  // and no further than its blocks
    EXPECT_EQ(DumpActiveWord(), 0u);
    gpu.AdvanceTo(30000);  // the last 6000000 in 15000 us, then idle
    // The frame ends at 25000 us, and the 5000 idle us after it add no active cycles.
    EXPECT_EQ(DumpActiveWord(), 6000000u);
    EXPECT_EQ(FenceOf(kPid), 1u);
}

TEST_F(VirtualGpuTest, UserRequestsSetTheFrequencyOnlyWhileTheCountersAreOn)
{
    emu::VirtualGpu gpu(K(), Config(500));
    K().SetFile(kDevfreq + "/userspace/set_freq", "585000000");
    gpu.AdvanceTo(1000);
    // The request is in the file, but with the counters off the default of 500 still applies.
    EXPECT_EQ(gpu.FrequencyMhz(), 500);
    EXPECT_FALSE(gpu.UserControlled());

    Counters(true);
    struct Case {
        const char* request;
        const char* minFreq;
        const char* maxFreq;
        int mhz;
    };
    const std::vector<Case> cases = {
        {"585000000", "150000000", "848000000", 600},   // the lowest table entry at or above
        {"600000000", "150000000", "848000000", 600},
        {"1000000000", "150000000", "848000000", 848},  // above the table: its top
        {"585000000", "150000000", "400000000", 400},   // held below max_freq
        {"200000000", "700000000", "848000000", 700},   // and above min_freq
        {"garbage", "150000000", "848000000", 500},     // no request: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        K().SetFile(kDevfreq + "/userspace/set_freq", c.request);
        K().SetFile(kDevfreq + "/min_freq", c.minFreq);
        K().SetFile(kDevfreq + "/max_freq", c.maxFreq);
        // Time only moves forward, so each case steps on from the current time. The files are set
        // first, so that this step runs under the new request and limits.
        gpu.AdvanceTo(gpu.NowUs() + 1000);
        EXPECT_TRUE(gpu.UserControlled());
        EXPECT_EQ(gpu.FrequencyMhz(), c.mhz);
        // The files hold Hz and the GPU counts in MHz, so 600 reads as "600000000".
        EXPECT_EQ(K().FileContent(kDevfreq + "/cur_freq"), std::to_string(c.mhz) + "000000");
        EXPECT_EQ(Query().freq, c.mhz);
    }

    // Counters off: the driver's own DVFS again, and the request is forgotten.
    K().SetFile(kDevfreq + "/userspace/set_freq", "848000000");
    Counters(false);
    // Turning the counters off rewrites the request file, so the 848 MHz just asked for cannot
    // come back when they are turned on again.
    EXPECT_EQ(K().FileContent(kDevfreq + "/userspace/set_freq"), "150000000");
    gpu.SetDefaultMhz(350);
    gpu.AdvanceTo(gpu.NowUs() + 1000);
    EXPECT_FALSE(gpu.UserControlled());
    EXPECT_EQ(gpu.FrequencyMhz(), 350);
}

TEST_F(VirtualGpuTest, TheDefaultIsTheCurrentFrequencyFileAndDetachingRestoresTheModel)
{
    K().SetFile(kDevfreq + "/cur_freq", "265000000");
    K().WithModel([](emu::PerfCtlModel& m) {
        m.gpuFreq = 123;
        m.gpuWindowTime = 7;
    });
    {
        // The inner scope ends the GPU's life before the last query. While it lives, it answers
        // with 265 from the file although the model holds 123; once destroyed, the model's own
        // values are reported again.
        emu::VirtualGpu gpu(K(), Config(0));
        EXPECT_EQ(gpu.FrequencyMhz(), 265);
        EXPECT_EQ(Query().freq, 265);
    }
    const Activity a = Query();
    EXPECT_EQ(a.freq, 123);
    EXPECT_EQ(a.window, 7u);
}

}  // namespace
