/*
 * Runs the DDR, GPU and kernel-switch calls of the device controller against an emulated kernel
 * and checks three things at once: return value, output argument and what reached the kernel. A
 * test puts text or model values into the kernel, builds the controller with Make, calls it
 * through Dc and then looks at the recorded writes, ioctls and log lines. The kernel's records and
 * the global Platform fields are shared state. Tests that count calls therefore clear the records
 * after Make, and platform changes meant for the whole test come before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_controller_fixture.h"

using namespace dctest;

namespace {

// These paths are for the tests' side only. The controller takes its own from Platform, which the
// fixture fills from the SoC description, so both have to name the same file or a test would set
// text that is not read.
const char kDdrCur[] = "/sys/class/devfreq/ddrfreq/cur_freq";
const char kDdrBw[] = "/sys/kernel/ddr_stat/cur_bandwidth";
const char kCpuFlux[] = "/sys/kernel/ddr_stat/cpu_flux";
const char kGpuFlux[] = "/sys/kernel/ddr_stat/gpu_flux";
const char kVote[] = "/dev/memory_latency";
const char kGpuUser[] = "/sys/class/devfreq/13000000.mali/userspace/set_freq";

class DeviceControllerDdrGpuTest : public DeviceControllerTest {};

// Builds the form in which a vote reaches the device: the four bytes of the int in host order, not
// decimal text. On a little-endian machine 3000 becomes B8 0B 00 00. The string has a fixed length
// of four, so zero bytes inside it count in comparisons.
std::string RawInt(int v)
{
    std::string s(4, '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
}

// ---- DDR readings ---------------------------------------------------------------

TEST_F(DeviceControllerDdrGpuTest, DdrCurrentFrequency)
{
    struct Case {
        const char* text;
        int result;
        long freq;
        bool error;
    };
    // A freq of -7 in a row is the start value set in the loop, so those rows demand that a failed
    // parse leaves the caller's variable alone.
    const std::vector<Case> cases = {
        {"1555000", 0, 1555000, false},
        {"  2092000\n", 0, 2092000, false},
        {"3196000000000", 0, 3196000000000L, false},  // 64-bit
        {"busy", -1, -7, true},
        {"   ", -1, -7, true},
    };
    // One controller serves all rows, so the row after a failed parse also shows that the failure
    // does not stop later readings.
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        K().SetFile(kDdrCur, c.text);
        LogCapture log;
        long freq = -7;
        EXPECT_EQ(Dc().GetDdrCurFreq(freq), c.result);
        EXPECT_EQ(freq, c.freq);
        // Only the start of the message is compared, because the number after it depends on the
        // text: a scan reports 0 conversions for a word, but end of input for blanks. The rfind
        // call with position 0 is a starts-with test, and the empty check must come first because
        // back needs an element.
        EXPECT_EQ(!log.Lines().empty() && log.Lines().back().msg.rfind("Sscanf_s DdrCurFreq failed: sscanfRet = ", 0) == 0,
                  c.error);
    }
    // An unreadable file is not an error: 0 and the value unchanged.
    K().SetFile(kDdrCur, "");
    // An empty file is not the same as the blank row above: three spaces are content that fails to
    // parse and gives -1, while no content at all gives 0. A caller cannot take 0 as proof of a
    // fresh value.
    long freq = -7;
    LogCapture log;
    EXPECT_EQ(Dc().GetDdrCurFreq(freq), 0);
    EXPECT_EQ(freq, -7);
}

TEST_F(DeviceControllerDdrGpuTest, AnUnparsableDdrTextClosesTheFileSoTheNextCallReopensIt)
{
    Make();
    K().SetFile(kDdrCur, "x");
    long freq = 0;
    LogCapture log;
    EXPECT_EQ(Dc().GetDdrCurFreq(freq), -1);
    EXPECT_TRUE(log.Has("Sscanf_s DdrCurFreq failed: sscanfRet = 0"));
    // Dropping the records here means that the single Open counted below can only come from the
    // second call. Had the failed parse kept the file open, that count would be 0.
    K().ClearRecords();
    K().SetFile(kDdrCur, "768000");
    EXPECT_EQ(Dc().GetDdrCurFreq(freq), 0);
    EXPECT_EQ(freq, 768000);
    ASSERT_EQ(K().Calls(emu::Sys::Open).size(), 1u);
    EXPECT_EQ(K().Calls(emu::Sys::Open)[0].path, kDdrCur);
}

TEST_F(DeviceControllerDdrGpuTest, DdrBandwidthReading)
{
    Make();
    K().SetFile(kDdrBw, "5230");
    int bw = -1;
    EXPECT_EQ(Dc().GetDdrCurBandWidth(bw), 0);
    EXPECT_EQ(bw, 5230);
    // The second reading fails after a good one, so 5230 must survive: the output is written only
    // once the text has been parsed.
    K().SetFile(kDdrBw, "n/a");
    LogCapture log;
    EXPECT_EQ(Dc().GetDdrCurBandWidth(bw), -1);
    EXPECT_TRUE(log.Has("Sscanf_s DdrCurBandWidth failed: sscanfRet = 0"));
    EXPECT_EQ(bw, 5230);
}

TEST_F(DeviceControllerDdrGpuTest, DdrBandwidthWithoutItsPathReadsNothing)
{
    // Cleared before the controller is built, so the test holds whether the path is taken at
    // construction or at each call.
    Platform::mDdrGetBandwidthPath.clear();
    Make();
    K().ClearRecords();
    int bw = 77;
    // An empty path gives 0 and leaves the 77 in place, the same answer as for an empty frequency
    // file.
    EXPECT_EQ(Dc().GetDdrCurBandWidth(bw), 0);
    EXPECT_EQ(bw, 77);
    EXPECT_TRUE(K().Calls().empty());
}

TEST_F(DeviceControllerDdrGpuTest, DdrFluxAveragesTheFirstAndThirdNumbers)
{
    struct Case {
        const char* cpu;
        const char* gpu;
        int result;
        int64_t cpuFlux;
        int64_t gpuFlux;
    };
    // The result is (first + third) / 2 and the middle number is ignored: (100 + 300) / 2 = 200.
    // Numbers that are not there count as 0, so "100" gives 50, and a text that starts with a
    // letter gives 0 without an error. The row with two maximum ints needs a 64-bit sum,
    // 4294967294, before halving. The GPU text is one number, and whatever follows its digits is
    // dropped.
    const std::vector<Case> cases = {
        {"100 7 300", "450", 0, 200, 450},
        {"100", "0", 0, 50, 0},
        {"-3 0 0", "12abc", 0, -1, 12},       // truncated toward zero
        {"2147483647 0 2147483647", "1", 0, 2147483647, 1},
        {"x 1 2", "9", 0, 0, 9},
    };
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        K().SetFile(kCpuFlux, c.cpu);
        K().SetFile(kGpuFlux, c.gpu);
        // Both fields start at -9, so an expected 0 proves that the field was written and not just
        // left as it was.
        IoctlDevice::DdrBandwidth flux{-9, -9};
        EXPECT_EQ(Dc().GetDdrFlux(flux), c.result);
        EXPECT_EQ(flux.cpuFlux, c.cpuFlux);
        EXPECT_EQ(flux.gpuFlux, c.gpuFlux);
    }
}

TEST_F(DeviceControllerDdrGpuTest, DdrFluxFailures)
{
    Make();
    K().SetFile(kCpuFlux, "100 7 300");
    // The CPU file is still readable, so the call fails halfway: the first field is new and the
    // second old. Callers must not use the structure after -1.
    K().VanishFile(kGpuFlux);
    IoctlDevice::DdrBandwidth flux{-9, -9};
    LogCapture log;
    EXPECT_EQ(Dc().GetDdrFlux(flux), -1);
    EXPECT_TRUE(log.Has("Get gpu bandwidth failed!"));
    EXPECT_EQ(flux.cpuFlux, 200);  // already updated
    EXPECT_EQ(flux.gpuFlux, -9);
    K().VanishFile(kCpuFlux);
    // The structure is set back because the first call left 200 in cpuFlux. The log is not
    // cleared, so the CPU message is what tells this failure from the earlier one.
    flux = {-9, -9};
    EXPECT_EQ(Dc().GetDdrFlux(flux), -1);
    EXPECT_TRUE(log.Has("Get cpu bandwidth failed!"));
    EXPECT_EQ(flux.cpuFlux, -9);
}

TEST_F(DeviceControllerDdrGpuTest, DdrFluxDebugLine)
{
    Make();
    K().SetFile(kCpuFlux, "100 7 300");
    K().SetFile(kGpuFlux, "450");
    // The fixture keeps the log level at 1, and the debug line needs 3. Its parentheses show the
    // first and third raw numbers, from which the average can be checked by hand.
    ScopedLogLevel debug(3);
    LogCapture log;
    IoctlDevice::DdrBandwidth flux{};
    Dc().GetDdrFlux(flux);
    EXPECT_TRUE(log.Has("GetDdrFlux, cpu flux=200(100 300), gpu flux=450"));
}

// ---- DDR bandwidth vote -----------------------------------------------------------

TEST_F(DeviceControllerDdrGpuTest, BandwidthVoteBelongsToTheDdrFrequency)
{
    Make();
    // The fixture's table: the i-th DDR frequency votes 1000 * (i + 1).
    EXPECT_EQ(Dc().DoConfigBandWidth(1017000), 0);
    // A vote of 3000 makes 1017000 the third table entry, i = 2. Frequency 0 is accepted although
    // it has not been added to the table yet, and it writes a vote of 0.
    EXPECT_EQ(Dc().DoConfigBandWidth(0), 0);
    EXPECT_EQ(Writes(kVote), (std::vector<std::string>{RawInt(3000), RawInt(0)}));
    LogCapture log;
    // The match is exact. One unit above a known frequency is refused rather than rounded, and
    // nothing is written, so the earlier vote stays in force.
    EXPECT_EQ(Dc().DoConfigBandWidth(1017001), -1);
    EXPECT_TRUE(log.Has("Invalid freq = 1017001"));
    EXPECT_EQ(Writes(kVote).size(), 2u);

    // 0 in the table: still a vote of 0.
    Platform::mDdrInfo.ddrFreq.insert(Platform::mDdrInfo.ddrFreq.begin(), 0);
    // The insertion moves the frequencies one place against the bandwidths, so index 0 now pairs
    // frequency 0 with 1000. A vote of 0 is still expected, which means that 0 must not be looked
    // up in the table.
    EXPECT_EQ(Dc().DoConfigBandWidth(0), 0);
    EXPECT_EQ(Writes(kVote).back(), RawInt(0));
    // A frequency without a bandwidth entry is refused rather than read past the list.
    Platform::mDdrInfo.ddrFreq.push_back(4000000);
    // The two lists began with equal lengths. After one insertion and one addition the frequency
    // list is two longer, so the last index has no partner.
    EXPECT_EQ(Dc().DoConfigBandWidth(4000000), -1);
}

TEST_F(DeviceControllerDdrGpuTest, DdrFrequencyOperationsTouchNothing)
{
    Make();
    K().ClearRecords();
    // These calls report success although they do nothing, unlike the log-only operations further
    // down, which return -1.
    EXPECT_EQ(Dc().SetDdrFreq(2092000), 0);
    EXPECT_EQ(Dc().ResetDdrFreq(), 0);
    Dc().SetDdrLockMethod(false);
    EXPECT_EQ(Dc().SetPredlEnable(true), 0);
    EXPECT_EQ(Dc().SetPredlWindowSize(4), 0);
    EXPECT_TRUE(K().Calls().empty());
}

// ---- GPU ----------------------------------------------------------------------------

TEST_F(DeviceControllerDdrGpuTest, GpuUserFrequencyIsWrittenInHzOnlyWhenEnabled)
{
    Make();
    SetParam(E_IDX_GPU_AI_ENABLE, 0);
    EXPECT_EQ(Dc().SetGpuUserFreq(585), 0);
    // A switched-off feature counts as success, so the return value alone does not say whether a
    // frequency was written.
    EXPECT_TRUE(Writes(kGpuUser).empty());
    SetParam(E_IDX_GPU_AI_ENABLE, 1);
    EXPECT_EQ(Dc().SetGpuUserFreq(585), 0);
    // The argument is in MHz and is multiplied by 1000000 before it is written as decimal text:
    // 585 becomes 585000000. The single entry also shows that the call made while disabled left
    // nothing behind.
    EXPECT_EQ(Writes(kGpuUser), std::vector<std::string>{"585000000"});
    K().VanishFile(kGpuUser);
    LogCapture log;
    EXPECT_EQ(Dc().SetGpuUserFreq(700), -1);
}

// Adds what the counter tests share: the GPU switch turned on and a buffer for the kernel to dump
// into. It does not build the controller, so a test can still change the platform before Make.
class DeviceControllerGpuCounterTest : public DeviceControllerDdrGpuTest {
protected:
    void SetUp() override
    {
        DeviceControllerDdrGpuTest::SetUp();
        // Comes after the base SetUp, because that is where the platform description this flag
        // belongs to is set up.
        Platform::mGpuAIEnable = true;
    }
    // A zero feMask also gives a zero buffer address, and this pair is the request to switch the
    // counters off. The address travels as a 64-bit integer, so nothing keeps the buffer alive on
    // the controller's behalf.
    IoctlDevice::GpuCounterSetup Setup(uint32_t fe, uint32_t shader)
    {
        IoctlDevice::GpuCounterSetup s{};
        s.dumpBuffer = fe != 0 ? reinterpret_cast<uint64_t>(mDump) : 0;
        s.feMask = fe;
        s.shaderMask = shader;
        return s;
    }
    // A member rather than a local, so it outlives the controller, which the base TearDown
    // destroys before the fixture's own members go.
    uint8_t mDump[4096] = {};
};

TEST_F(DeviceControllerGpuCounterTest, SetUpOnceForTheSameMasks)
{
    Make();
    LogCapture log;
    EXPECT_EQ(Dc().GetGpuCounterData(), -1);
    EXPECT_TRUE(log.Has("GpuCounter have null"));
    K().ClearRecords();
    auto on = Setup(2, 0xff);
    EXPECT_EQ(Dc().GpuCounterInit(on), 0);
    // The same masks a second time return 0 without another ioctl, as the count of one shows.
    EXPECT_EQ(Dc().GpuCounterInit(on), 0);
    EXPECT_EQ(IoctlsNamed("GpuCounterInit").size(), 1u);
    EXPECT_EQ(Dc().GetGpuCounterData(), 0);
    EXPECT_EQ(IoctlsNamed("GetGpuCounterData").size(), 1u);

    ScopedLogLevel info(2);
    // Cleared because one of the next checks is that a line is absent.
    log.Clear();
    auto off = Setup(0, 0);
    // Switching off is a change of masks, so it does reach the kernel, and readings fail from then
    // on. Repeating it is again a request with unchanged masks: it is answered from the stored
    // state and the ioctl count stays at 2.
    EXPECT_EQ(Dc().GpuCounterInit(off), 0);
    EXPECT_TRUE(log.Has("Reset Gpu default dvfs"));
    EXPECT_FALSE(log.Has("GpuCounter have initialized"));
    EXPECT_EQ(IoctlsNamed("GpuCounterInit").size(), 2u);
    EXPECT_EQ(Dc().GetGpuCounterData(), -1);
    EXPECT_EQ(Dc().GpuCounterInit(off), 0);
    EXPECT_TRUE(log.Has("GpuCounter have initialized"));
    EXPECT_EQ(IoctlsNamed("GpuCounterInit").size(), 2u);
}

TEST_F(DeviceControllerGpuCounterTest, AFailedSetUpIsTriedAgain)
{
    Make();
    // Makes one ioctl with this request number fail with EIO. The next one goes through, which
    // lets the same test show the retry.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(0x40188009UL)});
    auto on = Setup(2, 0xff);
    LogCapture log;
    EXPECT_EQ(Dc().GpuCounterInit(on), -1);
    EXPECT_TRUE(log.Has("GpuCounterInit failed, errno = 5 (Input/output error)"));
    EXPECT_EQ(Dc().GetGpuCounterData(), -1);
    // The masks of a failed setup must not be remembered. Otherwise this call would pass as
    // already done, return 0 without an ioctl, and the reading below would still fail.
    EXPECT_EQ(Dc().GpuCounterInit(on), 0);
    EXPECT_EQ(Dc().GetGpuCounterData(), 0);
}

TEST_F(DeviceControllerGpuCounterTest, NothingWithoutGpuAi)
{
    // Undoes what SetUp switched on, before the controller is built. GpuCounterInit then returns 0
    // without doing anything, so success here does not mean that counters can be read.
    Platform::mGpuAIEnable = false;
    Make();
    auto on = Setup(2, 0xff);
    EXPECT_EQ(Dc().GpuCounterInit(on), 0);
    EXPECT_EQ(Dc().GpuCounterInit(on), 0);
    EXPECT_TRUE(IoctlsNamed("GpuCounterInit").empty());
    EXPECT_EQ(Dc().GetGpuCounterData(), -1);
}

TEST_F(DeviceControllerDdrGpuTest, ForwardedKernelReadings)
{
    // The values differ from field to field, so a reading that picked up the wrong one would show.
    K().WithModel([](emu::PerfCtlModel& m) {
        m.gpuFreq = 600;
        m.gpuWindowTime = 16000;
        m.gpuBusyTime = 8000;
        m.gpuBufferBlocks = 12;
        m.ddrOtherVote = 3;
        m.cpuFlux = 111;
        m.gpuFlux = 222;
        m.fenceSeqNo[kPid] = 99;
        m.yieldTimeNs[kRender] = 2500;
        m.dqDurationNs = 4000;
    });
    Make();
    IoctlDevice::GpuData gpu{};
    EXPECT_EQ(Dc().GetGpuData(gpu), 0);
    EXPECT_EQ(gpu.windowTime, 16000u);
    EXPECT_EQ(gpu.busyTime, 8000u);
    int blocks = 0;
    EXPECT_EQ(Dc().GetGpuBufferSize(blocks), 0);
    EXPECT_EQ(blocks, 12);
    int vote = 0;
    EXPECT_EQ(Dc().GetDdrOtherVote(vote), 0);
    EXPECT_EQ(vote, 3);
    // These two numbers come from the kernel model, not from the cpu_flux and gpu_flux text files
    // that GetDdrFlux parses, so there is no averaging.
    IoctlDevice::DdrBandwidth bw{};
    EXPECT_EQ(Dc().GetDdrBandwidth(bw), 0);
    EXPECT_EQ(bw.cpuFlux, 111);
    EXPECT_EQ(bw.gpuFlux, 222);
    IoctlDevice::GpuFence fence{};
    // The pid is an input inside the output structure. It selects the entry, here 99, and has to
    // be set before the call.
    fence.pid = kPid;
    EXPECT_EQ(Dc().GetGpuFenceData(fence), 0);
    EXPECT_EQ(fence.signaledSeqNo, 99u);
    // The model holds nanoseconds and the result is a thousandth of that, rounded down: 2500 gives
    // 2. The frame duration below is passed on unconverted.
    EXPECT_EQ(Dc().GetThreadYieldTime(kRender), 2);
    IoctlDevice::FrameMsg msg{};
    EXPECT_EQ(Dc().GetFrameMsg(msg), 0);
    EXPECT_EQ(msg.dqDuration, 4000u);
}

// ---- Kernel features and log-only operations -----------------------------------------

TEST_F(DeviceControllerDdrGpuTest, KernelFeatureSwitches)
{
    Make();
    EXPECT_EQ(Dc().EnableL3Exclusive(), 0);
    EXPECT_EQ(Dc().DisableL3Exclusive(), 0);
    EXPECT_EQ(Dc().SetVEZeravCtrlFreq(1), 0);
    EXPECT_EQ(Dc().SetVEZeravSyncFreqForTcore(1804800), 0);
    // One file takes both states, so the order of the writes matters: 1 for enable, then 0 for
    // disable.
    EXPECT_EQ(Writes("/sys/devices/platform/l3extension/control/mode"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(File("/proc/sys/walt/vezerav_ctrl_freq"), "1");
    EXPECT_EQ(File("/proc/sys/walt/vezerav_sync_freq"), "1804800");
    K().VanishFile("/proc/sys/walt/vezerav_ctrl_freq");
    LogCapture log;
    EXPECT_EQ(Dc().SetVEZeravCtrlFreq(0), -1);
}

TEST_F(DeviceControllerDdrGpuTest, LogOnlyOperations)
{
    Make();
    K().ClearRecords();
    ScopedLogLevel debug(3);
    LogCapture log;
    // These operations return -1 and reach the kernel in no way; their one effect is a debug line,
    // hence the raised level.
    EXPECT_EQ(Dc().EnableMemLatency(1), -1);
    EXPECT_EQ(Dc().DisableMemLatency(2), -1);
    EXPECT_EQ(Dc().SetGpuMinFreq(585), -1);
    Dc().ResetGpuMinFreq();
    Dc().SetLatencyGpu();
    Dc().ResetLatencyGpu();
    // The whole list is compared, so an additional line or a changed order fails too. The numbers
    // at the ends are the arguments passed above.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "EnableMemLatency doesn't support Tunewise. 1",
                                  "DisableMemLatency doesn't support Tunewise. 2",
                                  "SetGpuMinFreq doesn't support Tunewise. 585",
                                  "ResetGpuMinFreq doesn't support Tunewise.",
                                  "SetLatencyGpu doesn't support Tunewise.",
                                  "ResetLatencyGpu doesn't support Tunewise.",
                              }));
    EXPECT_TRUE(K().Calls().empty());
}

}  // namespace
