// Profiling as the host drives it: the built library loaded with dlopen, its
// system calls served by the emulated kernel of the virtual phone, 300
// training frames, then profiled frames whose decisions reach the kernel as
// per-domain frequency requests, and a late frame boosted by the monitor.
//
// The library runs in virtual time: frames come at their period, and the
// monitor acts at its deadlines only, whatever this machine's load.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "so_game_test.h"

namespace {

constexpr int kPid = 2100000200;
constexpr int kRenderTid = 2100000201;
constexpr int kBoostDelay = 0;        // E_IDX_BOOST_DELAY
constexpr int kCgroupUclampCtl = 93;  // E_IDX_CGROUP_UCLAMP_CTL

// The virtual phone's boost ladder (domain, kHz), lightest first.
const std::vector<std::pair<int, int>> kBoostLadder = {
    {1, 1209600}, {1, 1555200}, {1, 1881600}, {1, 2112000}, {1, 2342400}, {1, 2572800},
    {1, 2745600}, {2, 2361600}, {2, 2707200}, {2, 2995200}, {2, 3187200},
};

struct Request {
    int tid;
    int domain;
    int freqKhz;
};

class ProfilingE2eTest : public SoGameTest {
protected:
    ProfilingE2eTest() : SoGameTest(kPid, kRenderTid) {}

    void SetUp() override
    {
        SoGameTest::SetUp();
        UseVirtualTime();
    }

    // The render thread alone on the middle domain, at utilisation util.
    emu::FrameActivity Work(uint64_t util) const { return RenderFrame(util); }

    int Play(const emu::FrameActivity& frame) { return PlayFrame(frame); }

    // Per-domain requests (direct mode), a boost delay that keeps frames
    // played back to back in time, and the preparation and 300 training frames.
    void Train(int boostDelayUs)
    {
        TlvBuilder direct{{kCgroupUclampCtl, 0}, {kBoostDelay, boostDelayUs}};
        ASSERT_EQ(0, mSched->HandleTlvMsg(0, direct.Msg()));
        ASSERT_EQ(0, Play(Work(400)));
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(0, Play(Work(400)));
        }
    }

    std::vector<Request> Requests() const
    {
        std::vector<Request> out;
        for (const auto& r : mKernel->Ioctls()) {
            if (r.name == "SetClusterMinFreq") {
                out.push_back({static_cast<int>(r.fields.at("tid")), static_cast<int>(r.fields.at("cluster")),
                               static_cast<int>(r.fields.at("minFreq") / 1000)});
            }
        }
        return out;
    }

    // Plays frames at util; the frequency the last of them asked for the middle domain.
    int Settle(uint64_t util, int frames)
    {
        int last = 0;
        for (int i = 0; i < frames; ++i) {
            mKernel->ClearRecords();
            EXPECT_EQ(0, Play(Work(util)));
            // The frame's own decision, and nothing else: the frame was in time.
            size_t decisions = 0;
            for (const Request& r : Requests()) {
                EXPECT_EQ(0, r.tid) << "frame " << i << " at " << util;
                if (r.tid == 0) {
                    ++decisions;
                    EXPECT_EQ(1, r.domain);
                    last = r.freqKhz;
                }
            }
            EXPECT_EQ(1u, decisions) << "frame " << i << " at " << util;
        }
        return last;
    }
};

TEST_F(ProfilingE2eTest, EveryProfiledFrameRequestsFrequenciesThatFollowTheWork)
{
    Train(20000);
    // Training decides nothing; from the first profiled frame on every frame does.
    const int steady = Settle(400, 10);
    EXPECT_GT(steady, 0);
    const int heavy = Settle(900, 10);
    EXPECT_GT(heavy, steady);
    const int light = Settle(100, 10);
    EXPECT_LT(light, steady);
    std::string types;
    mSched->GetScheduleContext(types);
    EXPECT_EQ("0%,0%,0%,100%,", types);  // every frame by the load rule, without frame flow
}

TEST_F(ProfilingE2eTest, LateFrameIsBoostedThroughTheCombinations)
{
    Train(2000);
    Settle(100, 4);
    // No next frame: the monitor raises the configuration a period plus the
    // delay after the frame's start, then at every time-out (8 ms).
    auto boostsOf = [this]() {
        std::vector<Request> out;
        for (const Request& r : Requests()) {
            if (r.tid == kRenderTid) {
                out.push_back(r);
            }
        }
        return out;
    };
    mKernel->ClearRecords();
    ASSERT_EQ(0, Play(Work(100)));
    const int64_t start = NowUs();
    AdvanceTo(start + kPeriodUs + 2000 - 1);
    EXPECT_TRUE(boostsOf().empty());
    for (size_t k = 0; k < 3; ++k) {
        AdvanceTo(start + kPeriodUs + 2000 + static_cast<int64_t>(k) * 8000);
        EXPECT_EQ(boostsOf().size(), k + 1) << k;
    }
    const std::vector<Request> all = Requests();
    // The pause withdraws the decision and every boost.
    mSched->Pause();
    for (const auto& cluster : mKernel->DeviceState().clusterMin) {
        EXPECT_EQ(0u, cluster.second.minFreq) << "cluster " << cluster.first;
    }

    ASSERT_FALSE(all.empty());
    EXPECT_EQ(0, all[0].tid);  // the frame's own decision comes first
    const int decided = all[0].freqKhz;
    std::vector<Request> boosts;
    for (const Request& r : all) {
        if (r.tid == kRenderTid) {
            boosts.push_back(r);
        }
    }
    ASSERT_GE(boosts.size(), 3u);
    size_t rung = 0;
    for (size_t i = 0; i < boosts.size(); ++i) {
        // Each boost is a rung of the ladder above the one before it.
        while (rung < kBoostLadder.size() && kBoostLadder[rung] != std::make_pair(boosts[i].domain, boosts[i].freqKhz)) {
            ++rung;
        }
        ASSERT_LT(rung, kBoostLadder.size()) << "boost " << i << ": " << boosts[i].domain << " " << boosts[i].freqKhz;
        ++rung;
    }
    // From the light frame's step below the ladder the first boost takes its second rung.
    EXPECT_LT(decided, kBoostLadder[0].second);
    EXPECT_EQ(kBoostLadder[1], std::make_pair(boosts[0].domain, boosts[0].freqKhz));
}

}  // namespace
