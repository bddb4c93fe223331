// A scheduler core on the virtual phone whose frames carry host time stamps
// and whose kernel figures move frame by frame through a frame feed.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_training_peer.h"
#include "emu/frame_feed.h"
#include "emulated_core.h"
#include "log_capture.h"

class TrainingCoreTest : public EmulatedCoreTest {
protected:
    static constexpr int kWorkerTid = 3002;
    static constexpr int kPeriodUs = 16666;
    static constexpr uint64_t kInstructions = 2000000;

    void SetUp() override
    {
        EmulatedCoreTest::SetUp();
        K().AddThread(kWorkerTid, kPid, "worker");
        GameSchedulerImplTrainingPeer::SetRLLastFrameLenUs(0);
        // Host time stamps on the monotonic clock, so the first frame, measured
        // from the core's own clock reading, has an ordinary length.
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        mTimeUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    void TearDown() override
    {
        mTrain.reset();
        mImpl.reset();
        mFeed.reset();
        EmulatedCoreTest::TearDown();
    }

    void StartCore()
    {
        MakeCore();
        mFeed = std::make_unique<emu::FrameFeed>(K(), kRenderTid);
        mTrain = std::make_unique<GameSchedulerImplTrainingPeer>(*mImpl);
    }

    // The render thread alone, busy 4 ms of the frame on CPU 4.
    static emu::FrameActivity Busy()
    {
        return emu::FrameFeed::RenderOnly(kRenderTid, 4, 4000000, 1000000, 400, kInstructions);
    }

    // One frame as the facade delivers it, lenUs after the previous one.
    int Play(const emu::FrameActivity& frame, int64_t lenUs = kPeriodUs, int fps = 60)
    {
        mFeed->Play(frame);
        mTimeUs += lenUs;
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mTimeUs;
        bool notifyCpu = false;
        bool notifyGpu = false;
        int ret = Locked([&] { return mImpl->Proceed(fps, info, notifyCpu, notifyGpu); });
        if (ret == 0 && notifyCpu) {
            mCond.NotifyOne();
        }
        return ret;
    }
    int Play() { return Play(Busy()); }

    // The first frame prepares. The core then measures the next frame from its
    // own clock reading; it is set to the host's time so that every frame
    // length is exactly what the test played.
    void ToTraining()
    {
        ASSERT_EQ(0, Play());
        ASSERT_EQ(STATE_TRAINING, Locked([&] { return mTrain->State(); }));
        Locked([&] { mTrain->FrameTimeUs() = mTimeUs; });
    }

    // The VIP commands the kernel received for a thread, as (tid, prio).
    std::vector<std::pair<int, int>> VipCommands(int tid)
    {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : K().Ioctls()) {
            if (r.name == "SetVipNode" && r.fields.at("tid") == tid) {
                out.emplace_back(tid, static_cast<int>(r.fields.at("prio")));
            }
        }
        return out;
    }

    std::unique_ptr<emu::FrameFeed> mFeed;
    std::unique_ptr<GameSchedulerImplTrainingPeer> mTrain;
    int64_t mTimeUs = 0;
};
