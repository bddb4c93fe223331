// A kernel that answers with garbage and a host that misuses the interface,
// met through the loaded library on the virtual phone: whatever the replies
// and the calls, the host is not aborted, its frame path does not hang, the
// library writes only where it should, and after delete the phone is as it
// booted.
#include <errno.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fault_game.h"

namespace {

using namespace fault_game;

constexpr const char* kGpuUserFreq = "/sys/class/devfreq/13000000.mali/userspace/set_freq";
constexpr unsigned long kCmdGpuCounterSetup = 0x40188009;
constexpr const char* kPerfCtlNode = "/dev/qx_perf_ctrl";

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

// ---- Pipeline tasks ------------------------------------------------------------

constexpr int kPipelineTaskNr = 56;  // E_IDX_PIPELINE_TASK_NR

TEST_F(FaultGame, PipelineTasksAreClearedByPauseAndDelete)
{
    Configure(Mode::Cap);
    TlvBuilder pipeline{{kPipelineTaskNr, 2}};
    ASSERT_EQ(0, mSched->HandleTlvMsg(0, pipeline.Msg()));
    ToProfiling();
    // Key threads are found over a few windows of profiled frames.
    Play(400);
    ASSERT_FALSE(mKernel->DeviceState().pipelineTasks.empty()) << "no pipeline task was ever set";
    mSched->Pause();
    EXPECT_TRUE(mKernel->DeviceState().pipelineTasks.empty()) << "pause left the pipeline tasks";
    Play(400);
    ASSERT_FALSE(mKernel->DeviceState().pipelineTasks.empty()) << "no pipeline task was set again";
    DeleteScheduler();
    // The prime task's cpuset goes back to the root group, which the emulated
    // kernel does not model as a move; the perf-control device must be clear.
    EXPECT_EQ(std::vector<std::string>{}, mKernel->DeviceChanges());
}

// ---- An undo that fails is tried again -----------------------------------------

TEST_F(FaultGame, ARenderChangeWhileThePerfNodeIsGoneIsUndoneOnceItIsBack)
{
    Configure(Mode::Cap);
    ToProfiling();
    ASSERT_EQ(std::set<int>{kRenderTid}, mKernel->DeviceState().renderTids);
    mKernel->VanishFile(kPerfCtlNode);
    ASSERT_EQ(0, mSched->ChangeRenderTid(kNewRenderTid));
    mFeed = std::make_unique<emu::FrameFeed>(*mKernel, kNewRenderTid);
    mRenderTidNow = kNewRenderTid;
    Play(20);
    mKernel->RestoreFile(kPerfCtlNode);
    mSched->Pause();
    EXPECT_EQ(0u, mKernel->DeviceState().renderTids.count(kRenderTid)) << "the old render thread stays registered";
    emu::ThreadState old;
    ASSERT_TRUE(mKernel->GetThread(kRenderTid, old));
    EXPECT_EQ(0u, old.vip) << "the old render thread keeps its VIP priority";
    ExpectBackAtWork();
    ExpectNeutralAfterDelete();
}

}  // namespace
