// A kernel that answers with garbage and a host that misuses the interface,
// met through the loaded library on the virtual phone: whatever the replies
// and the calls, the host is not aborted, its frame path does not hang, the
// library writes only where it should, and after delete the phone is as it
// booted.
#include <errno.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fault_game.h"

namespace {

using namespace fault_game;

constexpr const char* kGpuUserFreq = "/sys/class/devfreq/13000000.mali/userspace/set_freq";
constexpr unsigned long kCmdGpuCounterSetup = 0x40188009;

// ---- The GPU driver's buffer size ----------------------------------------------

struct BufferCase : NamedCase {
    int32_t blocks;
    bool counters;  // whether the counters may be set up on that buffer
};

using LyingGpuBufferSize = FaultCase<BufferCase>;

// A size no GPU has is refused before anything is allocated for it.
TEST_P(LyingGpuBufferSize, OnlyASizeAGpuCanHaveGetsABuffer)
{
    const BufferCase& c = GetParam();
    mKernel->WithModel([&c](emu::PerfCtlModel& m) { m.gpuBufferBlocks = c.blocks; });
    Configure(Mode::Cap);
    ToProfiling();
    EXPECT_EQ(c.counters, mKernel->DeviceState().counterBuffer != 0);
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, LyingGpuBufferSize,
                         ::testing::Values(BufferCase{"Twelve", 12, true}, BufferCase{"Largest", 128, true},
                                           BufferCase{"JustBeyond", 129, false},
                                           BufferCase{"SixtyFourMegabytes", 262144, false},
                                           BufferCase{"IntMax", INT_MAX, false}),
                         ::testing::PrintToStringParamName());

// ---- The GPU's frequency request when its counters cannot be switched on -------

struct GpuRequestCase : NamedCase {
    int32_t blocks;
    bool failSetup;  // the counter set-up command fails
};

using GpuRequestWithoutCounters = FaultCase<GpuRequestCase>;

TEST_P(GpuRequestWithoutCounters, TheRequestIsWithdrawnByPauseAndDelete)
{
    const GpuRequestCase& c = GetParam();
    mKernel->WithModel([&c](emu::PerfCtlModel& m) {
        m.gpuBufferBlocks = c.blocks;
        // A busy GPU: the profiler asks for a frequency every frame.
        m.gpuFreq = 848;
        m.gpuWindowTime = 16000000;
        m.gpuBusyTime = 15000000;
    });
    if (c.failSetup) {
        mKernel->InjectFault({emu::Sys::Ioctl, EIO, -1, "/dev/mali0", static_cast<long long>(kCmdGpuCounterSetup)});
    }
    const std::string boot = mKernel->FileContent(kGpuUserFreq);
    Configure(Mode::Cap);
    ToProfiling();
    ASSERT_FALSE(mKernel->WritesTo(kGpuUserFreq).empty()) << "the profiler never asked for a GPU frequency";
    mSched->Pause();
    EXPECT_EQ(boot, mKernel->FileContent(kGpuUserFreq)) << "pause left the request";
    ToProfiling();
    ExpectNeutralAfterDelete();
}

INSTANTIATE_TEST_SUITE_P(Fault, GpuRequestWithoutCounters,
                         ::testing::Values(GpuRequestCase{"NoBuffer", 0, false},
                                           GpuRequestCase{"FailingSetup", 12, true}),
                         ::testing::PrintToStringParamName());

}  // namespace
