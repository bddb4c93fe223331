// Idle states of the power model on a small domain whose numbers can be
// followed by hand: clock-gated idle, power collapse past its residency with
// its exit latency before the next work, the cluster off when every CPU is
// collapsed long enough; and the description lines that switch them on (the
// lines refused are in soc_model_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/frame_model.h"

namespace {

// Two CPUs at 1 GHz: 1 W busy, 50 mW clock-gated, 1 mW collapsed (residency
// 1000 us, exit 100 us); the cluster leaks 100 mW while up and goes off after
// 3000 us (exit 500 us).
const char kIdlePhone[] = R"(soc tiny
cpu_domain one
  cpus 0 1
  capacity 1024
  ipc 2.0
  idle_collapse 1000 1000 100
  idle_cluster_off 3000 500
  ps 1000000 1000000 100000 50000
end
gpu g
  ps 500000 2000000 50000
end
ddr d
  ps 1000000 300000
end
)";

class IdleStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim::SocModel::Parse(kIdlePhone, mSoc, error)) << error;
    }
    sim::SocModel mSoc;
};

TEST_F(IdleStates, EnergyAndExitsByHand)
{
    struct Case {
        const char* what;
        std::vector<double> busyUs;
        double intervalUs;
        double energyUj;
        std::vector<double> exitUs;
    };
    const Case cases[] = {
        // Both collapsed, cluster off: only the collapsed cost, 2 x 1 mW x 10 ms.
        {"no work: all off", {0, 0}, 10000, 20.0, {0, 0}},
        // CPU 0 works 2 ms, collapses (10000 - 2000 - 100 >= 1000), and the cluster
        // is off (10000 - 2600 >= 3000): both exits before its work; the cluster is
        // up 2600 us; the exit passes clock-gated.
        {"short work, long frame: off", {2000, 0}, 10000, 2000 + 30 + 7.4 + 10 + 260, {600, 0}},
        // The same work in a 4 ms frame: collapsed, but no room for the off state.
        {"collapse without off", {2000, 0}, 4000, 2000 + 5 + 1.9 + 4 + 400, {100, 0}},
        // 3.5 ms of work leaves 400 us, short of the residency: clock-gated.
        {"busy: clock-gated", {3500, 0}, 4000, 3500 + 25 + 4 + 400, {0, 0}},
        // 1050 us left, but the exit would take 100 of them: clock-gated.
        {"exit leaves too little", {2950, 0}, 4000, 2950 + 52.5 + 4 + 400, {0, 0}},
        // Collapsed; both exits after 6.5 ms of work leave 2900 us, short of off.
        {"both exits leave too little for off", {6500, 0}, 10000, 6500 + 5 + 3.4 + 10 + 1000, {100, 0}},
        // Both CPUs at work: each collapses and exits; the last end, 2000 + 600, leaves room for off.
        {"both work, off", {2000, 1500}, 10000, 2000 + 30 + 7.4 + 1500 + 30 + 7.9 + 260, {600, 600}},
    };
    sim::FrameModel model(mSoc);
    for (const Case& c : cases) {
        std::vector<double> exits;
        EXPECT_NEAR(model.IdleDomainEnergyUj(0, 0, c.busyUs, c.intervalUs, exits), c.energyUj, 1e-6) << c.what;
        EXPECT_EQ(exits, c.exitUs) << c.what;
    }
}

TEST_F(IdleStates, ExitDelaysTheWorkButNotTheNextFrame)
{
    sim::FrameModel model(mSoc);
    sim::FrameWork work;
    work.threads.resize(1);
    work.threads[0].instructions = 4e6;  // 2 ms at IPC 2 and 1 GHz
    sim::OperatingPoint op;
    op.cpuOpp = {0};
    op.domainOf = {0};
    const sim::FrameOutcome out = model.Run(work, op, 10000.0, {true, true});
    EXPECT_DOUBLE_EQ(out.threads[0].runUs, 2000.0);
    EXPECT_DOUBLE_EQ(out.threads[0].waitUs, 600.0);  // collapse and cluster exits
    EXPECT_DOUBLE_EQ(out.durationUs, 2600.0);
    EXPECT_DOUBLE_EQ(out.intervalUs, 10000.0);
    EXPECT_FALSE(out.janky);
    EXPECT_DOUBLE_EQ(out.cpuBusyUs[0], 2000.0);  // the kernel counts the exit as idle time
    EXPECT_NEAR(out.energy.domains[0], 2000 + 30 + 7.4 + 10 + 260, 1e-6);

    // Work that nearly fills the period keeps its CPU clock-gated: no exit, no late frame.
    work.threads[0].instructions = 19e6;  // 9.5 ms
    const sim::FrameOutcome full = model.Run(work, op, 10000.0, {true, true});
    EXPECT_DOUBLE_EQ(full.durationUs, 9500.0);
    EXPECT_FALSE(full.janky);
    // An offline CPU costs nothing, not even its collapsed state; the online one stays clock-gated.
    const sim::FrameOutcome alone = model.Run(work, op, 10000.0, {true, false});
    EXPECT_NEAR(alone.energy.domains[0], 9500 + 25 + 1000, 1e-6);
}

TEST_F(IdleStates, AFrameInPartsAtOneStateCostsTheWholeFrame)
{
    // The idle states come from the whole frame's work, whatever the parts.
    sim::FrameModel model(mSoc);
    sim::FrameWork work;
    work.threads.resize(2);
    work.threads[0].instructions = 4e6;  // 2 ms
    work.threads[1].instructions = 3e6;  // 1.5 ms
    sim::OperatingPoint op;
    op.cpuOpp = {0};
    op.domainOf = {0, 0};
    for (double period : {10000.0, 4000.0, 2200.0}) {
        SCOPED_TRACE(period);
        const sim::FrameOutcome whole = model.Run(work, op, period, {true, true});
        const sim::FrameOutcome parts = model.RunSegments(work, {{0, op}, {700, op}, {1500, op}}, period, {true, true});
        EXPECT_NEAR(parts.energy.domains[0], whole.energy.domains[0], 1e-6);
        EXPECT_NEAR(parts.intervalUs, whole.intervalUs, 1e-9);
    }
}

TEST_F(IdleStates, DomainWithoutIdleStatesKeepsItsStaticPower)
{
    // The same domain without idle lines: idle CPUs free, static over the whole frame.
    std::string text = kIdlePhone;
    for (const char* line : {"  idle_collapse 1000 1000 100\n", "  idle_cluster_off 3000 500\n"}) {
        text.erase(text.find(line), std::string(line).size());
    }
    text.replace(text.find(" 50000\n"), 7, "\n");
    sim::SocModel plain;
    std::string error;
    ASSERT_TRUE(sim::SocModel::Parse(text, plain, error)) << error;
    EXPECT_FALSE(plain.domains[0].idle.enabled);
    sim::FrameModel model(plain);
    sim::FrameWork work;
    work.threads.resize(1);
    work.threads[0].instructions = 4e6;
    sim::OperatingPoint op;
    op.cpuOpp = {0};
    op.domainOf = {0};
    const sim::FrameOutcome out = model.Run(work, op, 10000.0, {true, true});
    EXPECT_DOUBLE_EQ(out.durationUs, 2000.0);
    EXPECT_NEAR(out.energy.domains[0], 2000 + 1000, 1e-6);
}

TEST_F(IdleStates, DescriptionLines)
{
    const sim::IdleStates& idle = mSoc.domains[0].idle;
    EXPECT_TRUE(idle.enabled);
    EXPECT_EQ(idle.collapseUw, 1000);
    EXPECT_DOUBLE_EQ(idle.collapseResidencyUs, 1000.0);
    EXPECT_DOUBLE_EQ(idle.collapseExitUs, 100.0);
    EXPECT_TRUE(idle.clusterOff);
    EXPECT_DOUBLE_EQ(idle.offResidencyUs, 3000.0);
    EXPECT_DOUBLE_EQ(idle.offExitUs, 500.0);
    EXPECT_EQ(mSoc.domains[0].ps[0].idleUw, 50000);
}

}  // namespace
