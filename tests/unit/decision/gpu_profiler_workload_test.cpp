// The GPU profiler in a closed loop with a GPU that runs a game's GPU work:
// each frame the GPU runs at the frequency chosen for it, and the next choice
// comes from what the GPU reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../device/device_controller_fixture.h"
#include "decision/gpu_profiler.h"
#include "emu/virtual_gpu.h"

namespace {

using namespace dctest;

constexpr int kPeriodUs = 16666;

class GpuProfilerWorkloadTest : public DeviceControllerTest {
protected:
    void SetUp() override
    {
        DeviceControllerTest::SetUp();
        Platform::mGpuAIEnable = true;
        Platform::mGpuFreqs.assign(K().Soc().gpuFreqsMhz.begin(), K().Soc().gpuFreqsMhz.end());
        Platform::mGpuMaxFreq = Platform::mGpuFreqs.back();
        Platform::mGpuRunLoadRate = 96;
        Platform::mGpuFullLoad = 100;
        BaseEventDescrpit active;
        active.rawId = 6;
        Platform::mCounterEvents = {active};
        SetParam(E_IDX_GPU_AI_ENABLE, 1);
        SetParam(E_IDX_GPU_TARGET_LOAD, 90);
        SetParam(E_IDX_GPU_MIN_LOSS, 0);
        SetParam(E_IDX_GPU_MAX_LOSS, 0);
        gpu_profiler::testing::ResetSharedFrameCount();
        emu::VirtualGpu::Config c;
        c.pid = kPid;
        c.defaultMhz = 848;
        mGpu = std::make_unique<emu::VirtualGpu>(K(), c);
        Make();
        mProfiler = std::make_unique<GpuProfiler>(mTunable, Dc(), kPid);
        mProfiler->Initialize();
    }
    void TearDown() override
    {
        mProfiler.reset();
        mGpu.reset();
        DeviceControllerTest::TearDown();
    }

    // Plays frames of the given GPU work; the frequency of the last one.
    int Play(int frames, uint64_t cycles)
    {
        for (int i = 0; i < frames; ++i) {
            mGpu->Submit(cycles);
            mNowUs += kPeriodUs;
            mGpu->AdvanceTo(mNowUs);
            mData.runUs = 0;
            mData.topCycles = 0;
            EXPECT_EQ(mProfiler->SetProfile(mData, GpuProfiler::ProfileData(), kPeriodUs, 0), 0);
        }
        return mGpu->FrequencyMhz();
    }

    std::unique_ptr<emu::VirtualGpu> mGpu;
    std::unique_ptr<GpuProfiler> mProfiler;
    GpuProfiler::ProfileData mData;
    int64_t mNowUs = 0;
};

TEST_F(GpuProfilerWorkloadTest, TheGpuFrequencyFollowsTheGpuWork)
{
    ASSERT_EQ(mProfiler->Reset(), 0);  // counters on: user space sets the GPU's frequency
    // 90 % of the period is 14999 us; the lowest frequency that carries the
    // work in it is the choice: 3000000 cycles need 200 MHz, 9000000 need 600,
    // 1500000 need 100.
    struct Phase {
        uint64_t cycles;
        int mhz;
    };
    const std::vector<Phase> phases = {{3000000, 265}, {9000000, 600}, {1500000, 150}, {6000000, 400}};
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.cycles);
        EXPECT_EQ(Play(60, p.cycles), p.mhz);
        EXPECT_EQ(mData.topFreq, p.mhz);
        EXPECT_EQ(mProfiler->GetGpuMargin(), 0);
        EXPECT_LE(mGpu->PendingFrames(), 1u);  // the GPU keeps up
        EXPECT_NEAR(mData.topCycles, static_cast<int64_t>(p.cycles), p.mhz);  // whole microseconds
        EXPECT_EQ(mData.runUs, static_cast<int>(p.cycles / static_cast<uint64_t>(p.mhz)));
    }
    EXPECT_EQ(K().FileContent("/sys/class/devfreq/13000000.mali/userspace/set_freq"), "400000000");
}

TEST_F(GpuProfilerWorkloadTest, AnOverloadedGpuIsRaisedUntilItCatchesUp)
{
    ASSERT_EQ(mProfiler->Reset(), 0);
    Play(20, 1000000);  // settles at the bottom of the table
    ASSERT_EQ(mGpu->FrequencyMhz(), 150);
    // Far more work than 150 MHz carries: the busy GPU reports the whole
    // window, so each estimate is above the last. Work queues up meanwhile,
    // and the frequency goes to the top until the queue has drained.
    std::vector<int> seen;
    while (seen.size() < 40 && (seen.empty() || seen.back() < 848)) {
        seen.push_back(Play(1, 10000000));
    }
    ASSERT_EQ(seen.back(), 848);
    EXPECT_LE(seen.size(), 20u);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]) << i;
    }
    EXPECT_GT(mGpu->PendingFrames(), 1u);
    EXPECT_EQ(Play(40, 10000000), 700);  // 10000000 / 14999 us = 666 MHz
    EXPECT_LE(mGpu->PendingFrames(), 1u);
}

}  // namespace
