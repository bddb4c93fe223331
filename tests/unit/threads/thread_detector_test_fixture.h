// The thread manager and the key-thread detector on the emulated kernel: a
// device controller initialised on it, a thread manager, and a game whose
// threads the kernel's related and highest-thread snapshots follow.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "emu/game_threads.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "scoped_platform.h"
#include "threads/thread_detector_related_check.h"
#include "threads/thread_manager.h"

namespace threads_test {

constexpr int kPid = 100;
constexpr int kRender = 100;
const char kTasksFile[] = "/dev/cpuctl/top-app/tasks";

// The device side: kernel, platform paths, tunables and an initialised
// controller of the game gamePid (whose threads' cgroups it reads before a move).
class DeviceFixture {
public:
    explicit DeviceFixture(bool supportVip, int gamePid = kPid)
    {
        Platform::mPerfCtlPath = "/dev/qx_perf_ctrl";
        Platform::mCpuCtlTasks = kTasksFile;
        mTunable.Reset();  // every current value at its default, as a facade leaves them
        mTunable.SetParameter(E_IDX_SUPPORT_VIP_THREAD, supportVip ? 1 : 0);
        mController = std::make_unique<DeviceController>(Platform::Instance(), mTunable, std::vector<std::vector<int>>());
        mController->Init();
        mController->SetGamePid(gamePid);
    }
    ~DeviceFixture()
    {
        mController.reset();
        mTunable.Reset();
    }
    DeviceFixture(const DeviceFixture&) = delete;
    DeviceFixture& operator=(const DeviceFixture&) = delete;

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }
    Tunable& T() { return mTunable; }
    DeviceController& Dc() { return *mController; }

    int Vip(int tid)
    {
        emu::ThreadState s;
        return K().GetThread(tid, s) ? static_cast<int>(s.vip) : -1;
    }
    int Nice(int tid)
    {
        emu::ThreadState s;
        return K().GetThread(tid, s) ? s.nice : -100;
    }
    emu::ThreadState State(int tid)
    {
        emu::ThreadState s;
        K().GetThread(tid, s);
        return s;
    }
    // Commands of one kind the kernel received, in order.
    std::vector<emu::IoctlRecord> Ioctls(const std::string& name)
    {
        std::vector<emu::IoctlRecord> out;
        for (const auto& r : K().Ioctls()) {
            if (r.name == name) {
                out.push_back(r);
            }
        }
        return out;
    }

private:
    EmulatedKernelEnv mEnv;
    ScopedEmptyPlatform mPlatform;
    ScopedLogLevel mQuiet{-1};  // tests that look at lines raise it
    Tunable mTunable;
    std::unique_ptr<DeviceController> mController;
};

// A game on the device with a thread manager and a detector on its render thread.
class DetectorFixture : public ::testing::Test {
protected:
    explicit DetectorFixture(bool supportVip = true)
        : mDevice(supportVip),
          mGame(mDevice.K(), kPid, kRender),
          mManager(Platform::Instance(), mDevice.T(), mDevice.Dc())
    {
        EXPECT_EQ(mDevice.Dc().InitRenderPid(kRender), 0);
        mDetector = std::make_unique<ThreadDetectorRelatedCheck>(kRender, mDevice.T(), mDevice.Dc(), mManager);
    }

    // One profiled frame as the core runs it: the two snapshots, then Observe.
    bool Frame(int boostedCount = 0)
    {
        mGame.Advance();
        mDetector->UpdateRelatedThread();
        mDetector->UpdateHighestRelatedThread(boostedCount);
        mTrackTid = 0;
        return mDetector->Observe(16000, 0, mTrackTid);
    }
    // Frames until one returns true; the frame number, or 0 when none did.
    int FramesUntilChange(int limit, int boostedCount = 0)
    {
        for (int i = 1; i <= limit; ++i) {
            if (Frame(boostedCount)) {
                return i;
            }
        }
        return 0;
    }
    void Frames(int n, int boostedCount = 0)
    {
        for (int i = 0; i < n; ++i) {
            Frame(boostedCount);
        }
    }

    bool IsKey(int tid) const { return mDetector->GetKeyThreads().count(tid) != 0; }
    bool IsHtKey(int tid) const { return mDetector->GetHtKeyThreads().count(tid) != 0; }

    Tunable& T() { return mDevice.T(); }
    emu::EmulatedKernel& K() { return mDevice.K(); }

    DeviceFixture mDevice;
    emu::GameThreads mGame;
    ThreadManager mManager;
    std::unique_ptr<ThreadDetectorRelatedCheck> mDetector;
    int mTrackTid = 0;
};

}  // namespace threads_test
