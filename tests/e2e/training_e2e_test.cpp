// Training as the host drives it: the built library loaded with dlopen, its
// system calls served by the emulated kernel of the virtual phone, frames
// through the public interface, kernel figures moved frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "so_game_test.h"

namespace {

constexpr int kPid = 2100000100;
constexpr int kRenderTid = 2100000101;

class TrainingE2eTest : public SoGameTest {
protected:
    TrainingE2eTest() : SoGameTest(kPid, kRenderTid) {}

    emu::FrameActivity Busy(uint64_t instructions = kInstructions) const { return RenderFrame(450, instructions); }

    int Play(const emu::FrameActivity& frame, int64_t lenUs = kPeriodUs) { return PlayFrame(frame, lenUs); }

    // Frames whose trace shows a training step since the mark.
    size_t TrainingSteps() const
    {
        const std::string text = NewTrace();
        const std::string key = "|TrainingProcess\n";
        size_t n = 0;
        for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
            ++n;
        }
        return n;
    }

    std::vector<uint32_t> VipPrioritiesOf(int tid) const
    {
        std::vector<uint32_t> out;
        for (const auto& r : mKernel->Ioctls()) {
            if (r.name == "SetVipNode" && r.fields.at("tid") == tid) {
                out.push_back(static_cast<uint32_t>(r.fields.at("prio")));
            }
        }
        return out;
    }

    std::string KeyThreadInfo()
    {
        std::string out;
        mSched->GetKeyThreadInfo(out);
        return out;
    }
};

TEST_F(TrainingE2eTest, ThreeHundredSuccessfulFramesThenTheSetUpAndProfiling)
{
    ASSERT_EQ(0, Play(Busy()));  // the first frame prepares
    Mark();
    // 29 frames without instructions pass; the 30th fails and is not counted.
    int successes = 0;
    for (int frame = 1; frame <= 30; ++frame) {
        const int ret = Play(Busy(0));
        EXPECT_EQ(frame == 30 ? -1 : 0, ret) << frame;
        successes += ret == 0 ? 1 : 0;
    }
    while (successes < 299) {
        ASSERT_EQ(0, Play(Busy()));
        ++successes;
    }
    EXPECT_EQ(300u, TrainingSteps());  // every frame since the mark, the failed one too
    EXPECT_TRUE(VipPrioritiesOf(kPid).empty());

    mKernel->ClearRecords();
    ASSERT_EQ(0, Play(Busy()));  // the 300th success
    // The step's own VIP command for the process, then the per-game set-up,
    // which gives it again among its settings.
    EXPECT_EQ((std::vector<uint32_t>{8, 8}), VipPrioritiesOf(kPid));
    std::vector<std::string> writes;
    for (const auto& w : mKernel->Writes()) {
        writes.push_back(w.path);
    }
    auto pos = [&](const std::string& path) {
        return std::find(writes.begin(), writes.end(), path) - writes.begin();
    };
    const auto uclamp = pos("/dev/cpuctl/top-app/cpu.uclamp.min");
    const auto sync = pos("/proc/sys/walt/vezerav_sync_freq");
    const auto penalty = pos("/proc/sys/walt/sched_auto_penalty");
    ASSERT_LT(static_cast<size_t>(penalty), writes.size());
    EXPECT_LT(uclamp, sync);
    EXPECT_LT(sync, penalty);

    // From now on frames are profiled, not trained.
    Mark();
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_EQ(0, Play(Busy()));
    }
    EXPECT_EQ(0u, TrainingSteps());
    EXPECT_EQ((std::vector<uint32_t>{8, 8}), VipPrioritiesOf(kPid));
}

TEST_F(TrainingE2eTest, LongFramesAreKeptInARingOfFive)
{
    ASSERT_EQ(0, Play(Busy()));
    ASSERT_EQ(0, Play(Busy()));
    EXPECT_EQ("", KeyThreadInfo());

    ASSERT_EQ(0, Play(Busy(), 4 * kPeriodUs + 1000));
    const std::string one = KeyThreadInfo();
    EXPECT_EQ(1, std::count(one.begin(), one.end(), '|')) << one;
    // The render thread's running, waiting and third time (us), none of a heavy thread.
    EXPECT_EQ(0u, one.find("5000,1000,0,0,0,0,")) << one;
    EXPECT_EQ("," + std::to_string(4 * kPeriodUs + 1000) + "|", one.substr(one.rfind(',')));

    for (int k = 2; k <= 6; ++k) {
        ASSERT_EQ(0, Play(Busy()));
        ASSERT_EQ(0, Play(Busy(), 100000 + k));
    }
    const std::string five = KeyThreadInfo();
    EXPECT_EQ(5, std::count(five.begin(), five.end(), '|')) << five;
    EXPECT_EQ(std::string::npos, five.find("," + std::to_string(4 * kPeriodUs + 1000) + "|")) << five;
    // Slot order: the sixth long frame sits where the first was.
    const size_t sixth = five.find(",100006|");
    const size_t second = five.find(",100002|");
    ASSERT_NE(std::string::npos, sixth);
    ASSERT_NE(std::string::npos, second);
    EXPECT_LT(sixth, second);
}

}  // namespace
