// A scheduler core on the virtual phone, built and driven as the facade does:
// constructed and initialised under the facade mutex, frames under it, and the
// frame monitor notified after each frame. Tunable defaults are restored.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/tunable.h"
#include "core/game_scheduler_impl.h"
#include "core_lifecycle_peer.h"
#include "emulated_phone.h"
#include "tunable_snapshot.h"

class EmulatedCoreTest : public ::testing::Test {
protected:
    static constexpr int kPid = 3000;
    static constexpr int kRenderTid = 3001;

    void SetUp() override
    {
        mDefaults = TunableSnapshot(TunableSnapshot::Of::Defaults);
        mTunable.Reset();
        mPhone = std::make_unique<EmulatedPhone>();
        K().AddThread(kPid, kPid, "game");
        K().AddThread(kRenderTid, kPid, "render");
    }

    void TearDown() override
    {
        mPeer.reset();
        mImpl.reset();
        mPhone.reset();
        mDefaults.Restore();
        mTunable.Reset();
    }

    emu::EmulatedKernel& K() { return mPhone->Kernel(); }

    GameSchedulerImpl& MakeCore(bool init = true)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        GameSchedulerImpl::ConstructParam param{kPid, kRenderTid, Platform::Instance(), mTunable, 60, &mMutex, &mCond};
        mImpl = std::make_unique<GameSchedulerImpl>(param, std::vector<std::vector<int>>{});
        if (init) {
            mImpl->Init();
        }
        mPeer = std::make_unique<GameSchedulerImplLifecyclePeer>(*mImpl);
        return *mImpl;
    }

    // One frame as the facade delivers it, the frame monitor notified when
    // the core asks for it; the core's result and its two notify requests.
    int FacadeFrame(bool& notifyCpu, bool& notifyGpu)
    {
        GameSchedInterface::FrameInfo info{};
        notifyCpu = false;
        notifyGpu = false;
        int ret;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ret = mImpl->Proceed(60, info, notifyCpu, notifyGpu);
        }
        if (ret == 0 && notifyCpu) {
            mCond.NotifyOne();
        }
        return ret;
    }

    // One frame as the facade delivers it; true when the monitor was notified.
    bool Frame()
    {
        bool notifyCpu = false;
        bool notifyGpu = false;
        return FacadeFrame(notifyCpu, notifyGpu) == 0 && notifyCpu;
    }

    // Runs fn under the facade mutex, as every interface call does.
    template <typename Fn>
    auto Locked(Fn fn)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return fn();
    }

    // Polls cond under the facade mutex until it holds or the time is up.
    bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Locked(cond)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Locked(cond);
    }

    Tunable mTunable;
    TunableSnapshot mDefaults;
    std::unique_ptr<EmulatedPhone> mPhone;
    std::mutex mMutex;
    platform::TimedCond mCond;
    std::unique_ptr<GameSchedulerImpl> mImpl;
    std::unique_ptr<GameSchedulerImplLifecyclePeer> mPeer;
};
