// Our own decision options on the core. The DDR ceiling: a step down after a
// run of frames on time, a step up at once on a late frame (or, when asked, on
// a frame whose domain runs high), never below its floor; written to the
// memory's devfreq maximum while profiling, the value found put back at reset.
// The cap's late-frame boost: up a step per late frame, down 1 % per frame.
// The cap's floor: our share of the busiest CPU's utilisation.
#include "decision/ddr_ceiling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_peer.h"
#include "emulated_core.h"

namespace {

const std::vector<int32_t> kSteps = {547000, 768000, 1017000, 1353000};

TEST(DdrCeiling, WalksDownOnTimeFramesAndUpOnALateOne)
{
    struct Case {
        const char* what;
        std::vector<bool> late;  // the frames, in order
        int downFrames;
        int minIndex;
        std::vector<int32_t> changes;  // what OnFrame returned, zeros left out
        int index;
    };
    const Case cases[] = {
        {"a run of three on time lowers a step", {false, false, false}, 3, 0, {1017000}, 2},
        {"short of the run nothing moves", {false, false}, 3, 0, {}, 3},
        {"a late frame restarts the run", {false, false, true, false, false, false}, 3, 0, {1017000}, 2},
        {"down to the floor and no further", std::vector<bool>(10, false), 1, 1, {1017000, 768000}, 1},
        {"up at once, not above the top", {false, true, true}, 1, 0, {1017000, 1353000}, 3},
        {"a floor above the table is its top", {false, false}, 1, 9, {}, 3},
        {"a negative floor is the bottom", std::vector<bool>(5, false), 1, -4, {1017000, 768000, 547000}, 0},
        {"a zero run counts as one", {false}, 0, 0, {1017000}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DdrCeiling ceiling(kSteps);
        std::vector<int32_t> changes;
        for (bool late : c.late) {
            const int32_t f = ceiling.OnFrame(late, c.downFrames, c.minIndex);
            if (f != 0) {
                changes.push_back(f);
            }
        }
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(ceiling.Index(), c.index);
    }
    DdrCeiling empty({});
    EXPECT_EQ(empty.OnFrame(false, 1, 0), 0);
}

class OwnOptionsCoreTest : public EmulatedCoreTest {};

const char kMaxFreq[] = "/sys/class/devfreq/ddrfreq/max_freq";

TEST_F(OwnOptionsCoreTest, FollowsTheFramesWhenSwitchedOnAndPutsTheFoundValueBack)
{
    const std::string boot = K().FileContent(kMaxFreq);
    ASSERT_FALSE(boot.empty());
    MakeCore();
    GameSchedulerImplTestPeer peer(*mImpl);
    auto frame = [&](int lenUs) {
        Locked([&] {
            peer.PeriodUs() = 16666;
            peer.FrameLenUs() = lenUs;
            peer.ApplyDdrCeiling();
            return 0;
        });
    };
    // Off by default: nothing is written however many frames are on time.
    for (int i = 0; i < 40; ++i) {
        frame(16666);
    }
    EXPECT_EQ(K().FileContent(kMaxFreq), boot);

    mTunable.SetParameter(E_IDX_OWN_DDR_CEILING_ENABLE, 1);
    mTunable.SetParameter(E_IDX_OWN_DDR_CEILING_DOWN_FRAMES, 2);
    mTunable.SetParameter(E_IDX_OWN_DDR_CEILING_MIN_IDX, 6);
    frame(16666);
    frame(16666 + 16666 / 32);  // within the rounding of a present: on time
    EXPECT_EQ(K().FileContent(kMaxFreq), "2736000");
    frame(16666);
    frame(16666);
    EXPECT_EQ(K().FileContent(kMaxFreq), "2092000");
    frame(16666);
    frame(16666);
    EXPECT_EQ(K().FileContent(kMaxFreq), "2092000");  // the floor, step 6
    frame(20000);
    EXPECT_EQ(K().FileContent(kMaxFreq), "2736000");

    // A domain above the share asked for counts as late: the memory goes up.
    mTunable.SetParameter(E_IDX_OWN_DDR_CEILING_CPU_PCT, 60);
    Locked([&] {
        peer.ProfileConfig().cpuDomain = 1;
        peer.ProfileConfig().cpuFreq = Platform::mCpuDomains[1].freqs.back();
        return 0;
    });
    frame(16666);
    EXPECT_EQ(K().FileContent(kMaxFreq), "3196000");
    Locked([&] {
        peer.ProfileConfig().cpuFreq = Platform::mCpuDomains[1].freqs.front();
        return 0;
    });
    frame(16666);
    frame(16666);
    EXPECT_EQ(K().FileContent(kMaxFreq), "2736000");

    mImpl.reset();  // the core's teardown resets the device
    EXPECT_EQ(K().FileContent(kMaxFreq), boot);
}

TEST_F(OwnOptionsCoreTest, CapBoostRisesWithLateFramesAndDecaysWhenOff)
{
    MakeCore();
    GameSchedulerImplTestPeer peer(*mImpl);
    auto boostAfter = [&](int lenUs) {
        return Locked([&] {
            peer.PeriodUs() = 16666;
            peer.FrameLenUs() = lenUs;
            peer.UpdateCapBoost();
            return peer.CapBoostPct();
        });
    };
    EXPECT_EQ(boostAfter(30000), 0);  // off by default
    mTunable.SetParameter(E_IDX_OWN_CAP_LATE_BOOST_PCT, 40);
    EXPECT_EQ(boostAfter(30000), 40);
    EXPECT_EQ(boostAfter(30000), 80);
    EXPECT_EQ(boostAfter(30000), 100);  // at most 100
    EXPECT_EQ(boostAfter(16666), 99);
    EXPECT_EQ(boostAfter(16000), 98);
    mTunable.SetParameter(E_IDX_OWN_CAP_LATE_BOOST_PCT, 0);
    EXPECT_EQ(boostAfter(30000), 0);  // switched off, the boost goes at once
}

// The cap's floor: the busiest CPU of the last frame, whatever its domain,
// times our share; the cap request goes no lower, and the reset puts the
// controller's maximum back.
TEST_F(OwnOptionsCoreTest, CapFollowsTheBusiestCpuWhenSwitchedOnAndIsPutBack)
{
    const char kCap[] = "/dev/cpuctl/top-app/cpu.uclamp.max";
    const std::string boot = K().FileContent(kCap);
    ASSERT_FALSE(boot.empty());
    MakeCore();
    GameSchedulerImplTestPeer peer(*mImpl);
    const int last = static_cast<int>(Platform::mCpuDomains.size()) - 1;
    ASSERT_GE(last, 1);
    const int lowest = Platform::mCpuDomains[static_cast<size_t>(last)].freqs.front();
    // The tracked thread asks for the last domain's lowest step while a CPU of
    // domain 1 (workers) ran at 600 of 1024.
    auto capAfter = [&](std::vector<int64_t> busiest) {
        return Locked([&] {
            peer.DomainUtilMax() = busiest;
            peer.UpdateCapUtilFloor();
            peer.Prof().SetDomainCpuFreq(last, lowest, 0);
            return K().FileContent(kCap);
        });
    };
    std::vector<int64_t> busy(Platform::mCpuDomains.size(), 50);
    busy[1] = 600;
    const std::string plain = capAfter(busy);  // off by default
    EXPECT_EQ(Locked([&] { return peer.CapUtilFloor(); }), 0);
    ASSERT_LT(std::stoi(plain), 64);

    mTunable.SetParameter(E_IDX_OWN_CAP_UTIL_FLOOR_PCT, 110);
    EXPECT_EQ(capAfter(busy), "65");  // 660 of 1024, rounded up
    EXPECT_EQ(Locked([&] { return peer.CapUtilFloor(); }), 660);
    busy[1] = 2000;  // a figure past the scale counts as a full CPU
    EXPECT_EQ(capAfter(busy), "100");
    busy[1] = 50;  // the workers are done: the tracked thread's cap again
    EXPECT_EQ(capAfter(busy), plain);
    busy[1] = 600;
    EXPECT_EQ(capAfter(busy), "65");

    // A pause resets the core: the controller's value found at the start
    // comes back and the floor is gone until the next profiled frame.
    Locked([&] {
        peer.CommonReset();
        return 0;
    });
    EXPECT_EQ(K().FileContent(kCap), boot);
    EXPECT_EQ(Locked([&] { return peer.CapUtilFloor(); }), 0);
    EXPECT_EQ(Locked([&] {
                  peer.Prof().SetDomainCpuFreq(last, lowest, 0);
                  return K().FileContent(kCap);
              }),
              plain);
    mImpl.reset();  // and so does the teardown
    EXPECT_EQ(K().FileContent(kCap), boot);
}

}  // namespace
