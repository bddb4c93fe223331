// The frame-time and energy model on a small phone whose numbers can be
// followed by hand, and energy integration over a known trace.
#include <gtest/gtest.h>

#include <string>

#include "governors/policy.h"
#include "model/frame_model.h"
#include "runner/player.h"
#include "tiny_phone.h"

namespace {

class FixedPolicy : public sim::Policy {
public:
    explicit FixedPolicy(sim::OperatingPoint op) : mOp(std::move(op)) {}
    std::string Name() const override { return "fixed"; }
    sim::OperatingPoint Decide(const sim::FrameContext&) override { return mOp; }

private:
    sim::OperatingPoint mOp;
};

class FrameEnergy : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim::SocModel::Parse(TinyPhone(), mSoc, error)) << error;
        mOp.cpuOpp = {0};
        mOp.gpuOpp = 0;
        mOp.ddrOpp = 0;
    }
    sim::SocModel mSoc;
    sim::OperatingPoint mOp;
    std::vector<bool> mOnline{true, true};
};

TEST_F(FrameEnergy, OneFrameByHand)
{
    sim::FrameModel model(mSoc);
    sim::FrameWork w;
    // 2e6 instructions at IPC 2 plus 100 branch misses of 10 cycles: 1.001e6 cycles,
    // 1001 us at 1 GHz; 1000 misses x 100 ns x 0.5 exposed: 50 us more.
    w.threads = {{2e6, 1000, 100}};
    w.gpuCycles = 1e6;   // 2000 us at 500 MHz
    w.gpuBytes = 64e3;   // 1000 lines
    mOp.domainOf = {0};
    sim::FrameOutcome out = model.Run(w, mOp, 10000.0, mOnline);
    ASSERT_EQ(out.threads.size(), 1u);
    EXPECT_NEAR(out.threads[0].runUs, 1051.0, 1e-9);
    EXPECT_NEAR(out.threads[0].stallUs, 50.0, 1e-9);
    EXPECT_NEAR(out.gpuUs, 2000.0, 1e-9);
    EXPECT_FALSE(out.janky);
    EXPECT_DOUBLE_EQ(out.intervalUs, 10000.0);
    // CPU: 1 W x 1051 us + 0.1 W x 10000 us; GPU: 2 W x 2000 us + 0.05 W x 10000 us;
    // DDR: 0.3 W x 10000 us + 2000 lines x 1 nJ.
    EXPECT_NEAR(out.energy.domains[0], 1051.0 + 1000.0, 1e-6);
    EXPECT_NEAR(out.energy.gpu, 4000.0 + 500.0, 1e-6);
    EXPECT_NEAR(out.energy.ddr, 3000.0 + 2.0, 1e-6);
}

TEST_F(FrameEnergy, ThreadsShareCpusAndALateFrameStretchesItsInterval)
{
    sim::FrameModel model(mSoc);
    sim::FrameWork w;
    // Three threads of 4000, 3000 and 2000 us on two CPUs: 4000 | 3000 + 2000.
    w.threads = {{8e6, 0, 0}, {6e6, 0, 0}, {4e6, 0, 0}};
    mOp.domainOf = {0, 0, 0};
    sim::FrameOutcome out = model.Run(w, mOp, 4500.0, mOnline);
    EXPECT_NEAR(out.threads[1].waitUs + out.threads[2].waitUs, 5000.0, 1e-9);
    EXPECT_NEAR(out.durationUs, 5000.0, 1e-9);
    EXPECT_TRUE(out.janky);
    EXPECT_DOUBLE_EQ(out.intervalUs, 5000.0);
    // With one CPU offline everything runs on the other.
    sim::FrameOutcome single = model.Run(w, mOp, 4500.0, {true, false});
    EXPECT_NEAR(single.durationUs, 9000.0, 1e-9);
    EXPECT_NEAR(single.cpuBusyUs[0], 9000.0, 1e-9);
    EXPECT_DOUBLE_EQ(single.cpuBusyUs[1], 0.0);
}

TEST_F(FrameEnergy, IntegratesAKnownTrace)
{
    // Three frames at 100 fps: 2000 us, 12000 us (late) and 5000 us of CPU work.
    sim::SocModel soc = mSoc;
    sim::FrameModel model(soc);
    sim::GameRun run;
    run.scenario = "trace";
    run.targetFps = 100;
    run.frames = 3;
    run.threads = {{1, "t", sim::ThreadRole::Render}};
    for (double us : {2000.0, 12000.0, 5000.0}) {
        sim::FrameWork w;
        w.threads = {{us * 2000.0, 0, 0}};  // IPC 2 at 1000 MHz: 2000 instructions per us
        run.work.push_back(w);
    }
    run.events.resize(3);
    mOp.domainOf = {0};
    FixedPolicy policy(mOp);
    sim::PolicyRun r = sim::Play(run, model, policy, true);
    EXPECT_EQ(r.frames, 3);
    EXPECT_EQ(r.janky, 1);
    // Intervals 10000, 12000, 10000 us.
    EXPECT_NEAR(r.seconds, 0.032, 1e-12);
    EXPECT_NEAR(r.Fps(), 3 / 0.032, 1e-9);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_NEAR(r.records[2].presentUs, 32000.0, 1e-9);
    // CPU: 1 W x 19000 us busy + 0.1 W x 32000 us; GPU static 0.05 W x 32000 us;
    // DDR 0.3 W x 32000 us; no memory traffic.
    EXPECT_NEAR(r.energy.domains[0], 19000.0 + 3200.0, 1e-6);
    EXPECT_NEAR(r.energy.gpu, 1600.0, 1e-6);
    EXPECT_NEAR(r.energy.ddr, 9600.0, 1e-6);
    EXPECT_NEAR(r.energy.Total(), 19000.0 + 3200.0 + 1600.0 + 9600.0, 1e-6);
    double sum = 0;
    for (const auto& f : r.records) {
        sum += f.energyUj;
    }
    EXPECT_NEAR(sum, r.energy.Total(), 1e-6);
}

}  // namespace
