// A scheduler core on the virtual phone with the emulated vendor services, and
// a peer that reaches the state host events and thread tracking change.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/text_maps.h"
#include "core/game_scheduler_impl.h"
#include "emulated_core.h"
#include "log_capture.h"
#include "platform/properties.h"
#include "vendor_services.h"

// Gives tests a running scheduler core together with direct access to its private state. The peer
// wraps an existing core and hands out references to its members; the fixture prepares the
// emulated kernel, the vendor services and extra game threads, and StartCore then creates the core
// and its peer. A scripted detector can be swapped in so that a test decides which thread is
// reported. Apart from the one setter that takes the core's mutex, the accessors do not lock, so a
// test must ensure that no other thread is using the same state.
class GameSchedulerImplEventsPeer {
public:
    explicit GameSchedulerImplEventsPeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    // Accessors returning a reference let a test force a value as well as read it; those returning
    // a plain value are for checking. A reference is good for as long as the core lives.
    int& State() { return mImpl.mState; }
    int& TargetFps() { return mImpl.mTargetFps; }
    int& FpsX10() { return mImpl.mFpsX10; }
    int& TrackedTid() { return mImpl.mTrackedTid; }
    int RenderTid() const { return mImpl.mRenderTid; }
    int& CpuDomain() { return mImpl.mCpuDomain; }
    int& FrameLenUs() { return mImpl.mFrameLenUs; }
    int& KeyThreadCount() { return mImpl.mKeyThreadCount; }
    bool UserFpsSet() const { return mImpl.mUserFpsSet; }
    int UserFps() const { return mImpl.mUserFps; }

    Profiler::ProfileConfig& BoostConfig() { return mImpl.mBoostConfig; }
    Profiler::ProfileConfig& ProfileConfig() { return mImpl.mProfileConfig; }
    GpuProfiler::ProfileData& GpuBoostData() { return mImpl.mGpuBoostData; }
    GpuProfiler::ProfileData& GpuData() { return mImpl.mGpuData; }
    // The slot is used as an index after conversion to an unsigned type, so a negative number
    // would become a huge index.
    int& EventFrames(int slot) { return mImpl.mSchedEvents[static_cast<size_t>(slot)].frames; }
    int& AppliedEvents() { return mImpl.mAppliedEvents; }
    bool& JerkFreqswitch() { return mImpl.mJerkFreqswitch; }
    std::vector<int>& EventVipTids() { return mImpl.mEventVipTids; }

    bool& OnlineLearning() { return mImpl.mOnlineLearning; }
    std::vector<double>& ParaDelta() { return mImpl.mParaDelta; }
    std::map<int, std::vector<double>>& ParaDeltaByTid() { return mImpl.mParaDeltaByTid; }
    std::vector<std::vector<std::vector<double>>>& Gradients() { return mImpl.mGradients; }
    std::vector<std::vector<std::vector<double>>>& GradientSquares() { return mImpl.mGradientSquares; }
    double& PredError() { return mImpl.mPredError; }

    bool& UnlimitEnabled() { return mImpl.mUnlimitEnabled; }
    long& UnlimitWindowNs() { return mImpl.mUnlimitWindowNs; }
    long& UnlimitHold() { return mImpl.mUnlimitHold; }
    int& UnlimitThreshold() { return mImpl.mUnlimitThreshold; }
    int& UnlimitCount() { return mImpl.mUnlimitCount; }
    int& UnlimitCalls() { return mImpl.mUnlimitCalls; }
    int64_t& UnlimitWindowStart() { return mImpl.mUnlimitWindowStart; }
    int64_t& UnlimitLastCall() { return mImpl.mUnlimitLastCall; }
    int64_t& UnlimitStart() { return mImpl.mUnlimitStart; }
    bool& UnlimitActive() { return mImpl.mUnlimitActive; }
    long& UnlimitTotal() { return mImpl.mUnlimitTotal; }
    int& UnlimitTimes() { return mImpl.mUnlimitTimes; }
    // Reads the core's own clock, so a test can build time stamps on the same base.
    int64_t NowNs() const { return mImpl.NowNs(); }

    // The facade's lock, which the core shares with its monitors.
    std::mutex& HostMutex() { return *mImpl.mHostMutex; }
    // Off: the frame monitor leaves the frame alone until the next one is profiled.
    void SetProfilingActive(bool on)
    {
        // Takes the core's mutex itself. Do not call this with the mutex already held, because a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(mImpl.mCoreMutex);
        mImpl.mProfilingActive = on;
    }

    ThreadManager& Manager() { return mImpl.mThreadManager; }
    DeviceController& Device() { return mImpl.mDeviceController; }
    Profiler& Prof() { return mImpl.mProfiler; }
    // The core keeps ownership. A pointer obtained here dangles once ReplaceDetector has run.
    ThreadDetectorRelatedCheck* Detector() { return mImpl.mThreadDetector.get(); }
    Calibrator* Calib() { return mImpl.mCalibrator.get(); }
    const std::vector<std::unique_ptr<CpuPmuCollector>>& CpuPmuCollectors() const { return mImpl.mCpuPmuCollectors; }
    const std::vector<std::unique_ptr<SchedStatCollector>>& SchedStatCollectors() const
    {
        return mImpl.mSchedStatCollectors;
    }

    // Puts another detector in; the utilisation collector follows its snapshot.
    void ReplaceDetector(std::unique_ptr<ThreadDetectorRelatedCheck> detector)
    {
        // The collector was built on the old detector's snapshot, so it goes before that detector
        // is destroyed. The new detector must not be null, since its snapshot is read straight
        // away to build the next collector.
        mImpl.mUtilsCollector.reset();
        mImpl.mThreadDetector = std::move(detector);
        mImpl.mUtilsCollector = std::make_unique<UtilsCollector>(mImpl.mThreadDetector->GetRenderHt(),
                                                                 mImpl.mTrackedTid);
    }

private:
    GameSchedulerImpl& mImpl;
};

// A detector whose verdicts the test decides.
class ScriptedDetector : public ThreadDetectorRelatedCheck {
public:
    using ThreadDetectorRelatedCheck::ThreadDetectorRelatedCheck;

    // Records its input and answers from the fields below. The candidate is written to trackTid
    // even when the verdict is false, so a test can check that the caller honours the return
    // value.
    bool Observe(int frameLenUs, int cpuDomain, int& trackTid) override
    {
        observedFrameLenUs = frameLenUs;
        observedDomain = cpuDomain;
        ++observeCalls;
        trackTid = candidate;
        return found;
    }
    int GetKeyThreadNum() override { return keyThreads; }

    bool found = false;
    int candidate = 0;
    int keyThreads = 0;
    int observeCalls = 0;
    // Starts at -1, which cannot be mistaken for a real frame length; it stays so until the first
    // call.
    int observedFrameLenUs = -1;
    int observedDomain = -1;
};

class EventsCoreTest : public EmulatedCoreTest {
protected:
    static constexpr int kWorkerTid = 3002;
    static constexpr int kLogicTid = 3003;

    void SetUp() override
    {
        EmulatedCoreTest::SetUp();
        // A failed assertion leaves SetUp at once, so the vendor services are not used unless they
        // loaded.
        ASSERT_TRUE(Vendor().Loaded()) << Vendor().Error();
        Vendor().RegisterWith(K());
        Vendor().Reset();
        // Set here so that it is in place before a test calls StartCore.
        platform::testing::SetProperty("ro.vendor.extension_library", emu::VendorServices::kPerfLockPath);
        K().AddThread(kWorkerTid, kPid, "worker");
        K().AddThread(kLogicTid, kPid, "logic");
        // The map is global and tests may change it. The copy is written back in TearDown so that
        // one test does not affect the next.
        mSavedUnlimitMap = unlimitFrequency;
    }

    void TearDown() override
    {
        // The peer holds a reference into the core, so it is dropped before the base class tears
        // down.
        mEv.reset();
        EmulatedCoreTest::TearDown();
        unlimitFrequency = mSavedUnlimitMap;
        Vendor().Reset();
        platform::testing::SetProperty("ro.vendor.extension_library", "");
    }

    // Until this has been called mEv is null. Tests can therefore adjust threads, files or
    // properties first and create the core afterwards.
    GameSchedulerImpl& StartCore()
    {
        MakeCore();
        mEv = std::make_unique<GameSchedulerImplEventsPeer>(*mImpl);
        return *mImpl;
    }

    static const emu::VendorServices& Vendor() { return emu::VendorServices::Instance(); }

    uint32_t VipOf(int tid)
    {
        emu::ThreadState ts;
        // An unknown thread marks the test as failed but does not stop it, so the value returned
        // in that case means nothing.
        EXPECT_TRUE(K().GetThread(tid, ts)) << tid;
        return ts.vip;
    }

    bool Listed(const std::vector<int>& list, int tid)
    {
        for (int t : list) {
            if (t == tid) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<GameSchedulerImplEventsPeer> mEv;
    std::map<int, std::string> mSavedUnlimitMap;
};

// The same with two more threads of the game, a and b, for events naming them.
class EventsTwoThreadsTest : public EventsCoreTest {
protected:
    static constexpr int kA = 1234;
    static constexpr int kB = 5678;

    // The base class runs first because it sets up the emulated kernel; both threads then exist
    // before the test starts a core.
    void SetUp() override
    {
        EventsCoreTest::SetUp();
        K().AddThread(kA, kPid, "a");
        K().AddThread(kB, kPid, "b");
    }
};
