// A game on the virtual phone as the host plays it: the built library loaded
// with dlopen (SoHost), its system calls served by an emulated kernel that
// holds the shipped configuration set, the game's process and render thread,
// a frame feed that moves the kernel's figures on before every frame, and one
// scheduler made by the exported factory. Each test runs in a process of its
// own (ctest), so the library's process-wide platform description is loaded
// from this test's phone.
//
// The frame monitor runs on the wall clock. A test whose checks must not
// depend on how fast this machine is holds it (HoldMonitor) before the first
// frame: the monitor then waits at its first call, its switch to real-time
// priority, until ReleaseMonitor or the end of the test, so no deadline of
// it can pass while the test thread is descheduled.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emu/emulated_kernel.h"
#include "emu/frame_feed.h"
#include "emu/guard_table.h"
#include "game_sched_backend.h"
#include "so_host.h"
#include "vendor_services.h"

// The table the tests install: the emulated kernel's, with the scheduling
// call that a thread makes on itself at real-time priority (only the frame
// monitor does) held while the latch is closed.
class MonitorLatch {
public:
    static MonitorLatch& Get()
    {
        static MonitorLatch latch;
        return latch;
    }

    const GameSchedSysCallTable* Wrap(const GameSchedSysCallTable* base)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBase = base;
        mTable = *base;
        mTable.sched_setscheduler = &MonitorLatch::SetScheduler;
        return &mTable;
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mHeld = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mHeld = false;
        }
        mCond.notify_all();
    }
    // Whether a call is waiting at the latch now.
    bool Holding()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mWaiting > 0;
    }

private:
    static int SetScheduler(pid_t tid, int policy, const struct sched_param* param)
    {
        MonitorLatch& self = Get();
        const GameSchedSysCallTable* base = nullptr;
        {
            std::unique_lock<std::mutex> lock(self.mMutex);
            if (tid == 0 && policy == SCHED_FIFO) {
                ++self.mWaiting;
                self.mCond.wait(lock, [&self] { return !self.mHeld; });
                --self.mWaiting;
            }
            base = self.mBase;
        }
        return base->sched_setscheduler(tid, policy, param);
    }

    std::mutex mMutex;
    std::condition_variable mCond;
    const GameSchedSysCallTable* mBase = nullptr;
    GameSchedSysCallTable mTable{};
    bool mHeld = false;
    int mWaiting = 0;
};

class SoGameTest : public ::testing::Test {
protected:
    static constexpr int kPeriodUs = 16666;
    static constexpr uint64_t kInstructions = 3000000;

    // Ids that no thread of this machine has, so nothing real is ever addressed.
    SoGameTest(int pid, int renderTid) : mPid(pid), mRenderTid(renderTid) {}

    void SetUp() override
    {
        SoHost& host = SoHost::Get();
        ASSERT_TRUE(host.Loaded()) << host.Error();
        mInstall = reinterpret_cast<GameSchedInstallSysCallTableFn>(dlsym(host.Handle(), "GameSchedInstallSysCallTable"));
        ASSERT_NE(nullptr, mInstall);
        // The library maps its paths below the root it read at load.
        const char* root = getenv("GAMESCHED_ROOT");
        ASSERT_NE(nullptr, root);
        mKernel = std::make_unique<emu::EmulatedKernel>(emu::SocDescription::Default(), root);
        ASSERT_TRUE(mKernel->InstallTree(std::string(GS_SOURCE_DIR) + "/config/odm", "/odm"));
        mKernel->AddThread(mPid, mPid, "game");
        mKernel->AddThread(mRenderTid, mPid, "RenderThread");
        ASSERT_EQ(0, mInstall(MonitorLatch::Get().Wrap(mKernel->Table())));
        mFeed = std::make_unique<emu::FrameFeed>(*mKernel, mRenderTid);
        BeforeCreate();
        mSched.reset(host.Create(mPid, mRenderTid));
        ASSERT_NE(nullptr, mSched);
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        mTimeUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    void TearDown() override
    {
        DeleteScheduler();
        if (mInstall != nullptr) {
            mInstall(emu::GuardTable());
        }
        if (mVendor) {
            emu::VendorServices::Instance().Reset();
        }
        mFeed.reset();
        mKernel.reset();
    }

    // The kernel is installed and the scheduler not made yet: the first
    // scheduler of the process loads the configuration.
    virtual void BeforeCreate() {}

    // The host deletes the scheduler; its threads have ended when this returns.
    void DeleteScheduler()
    {
        MonitorLatch::Get().Release();
        mSched.reset();
    }

    // Before the first frame: the frame monitor waits until ReleaseMonitor.
    void HoldMonitor() { MonitorLatch::Get().Hold(); }
    // The monitor goes on; returns once it has started its loop. A frame's
    // notification that reaches it before it waits is lost, so the first
    // late frame after this may go unnoticed.
    bool ReleaseMonitor()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!MonitorLatch::Get().Holding() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!MonitorLatch::Get().Holding()) {
            return false;
        }
        const size_t mark = SoHost::SizeOf(SoHost::Get().LogPath());
        MonitorLatch::Get().Release();
        while (SoHost::ReadFrom(SoHost::Get().LogPath(), mark).find("MonitorThread begin") == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The emulated vendor services answer the library's dlopen (before the
    // first frame, which loads them).
    void UseVendorServices(bool perfLock = true, bool fluxaClient = true)
    {
        emu::VendorServices& services = emu::VendorServices::Instance();
        ASSERT_TRUE(services.Loaded()) << services.Error();
        services.Reset();
        services.RegisterWith(*mKernel, perfLock, fluxaClient);
        mVendor = true;
    }

    // The phone as its init leaves it (the boot section of
    // config/soc/qx8475_energy_model.txt, or the values given): the top-app
    // clamps and the WALT sync switch, and the game's threads in the top-app
    // group from the start, as a foreground game's are. This becomes the
    // state DeviceDifferences compares with.
    void BootNeutral(const std::vector<int>& gameTids, const std::string& uclampMin = "0",
                     const std::string& uclampMax = "max", const std::string& syncFreq = "0")
    {
        mKernel->SetFile("/dev/cpuctl/top-app/cpu.uclamp.min", uclampMin);
        mKernel->SetFile("/dev/cpuctl/top-app/cpu.uclamp.max", uclampMax);
        mKernel->SetFile("/proc/sys/walt/vezerav_sync_freq", syncFreq);
        std::string members;
        for (int tid : gameTids) {
            members += std::to_string(tid) + "\n";
        }
        mKernel->SetFile("/dev/cpuctl/top-app/tasks", members);
        mKernel->Rebase();
    }

    // A frame of the render thread alone on the middle domain.
    emu::FrameActivity RenderFrame(uint64_t util = 450, uint64_t instructions = kInstructions) const
    {
        return emu::FrameFeed::RenderOnly(mRenderTid, 4, 5000000, 1000000, util, instructions);
    }

    // Before the first frame: the library runs on the emulated kernel's
    // virtual clock, which each frame moves to its time stamp; the monitors
    // act at their deadlines, and this thread holds on while they do.
    void UseVirtualTime()
    {
        mKernel->Clock().Start(mTimeUs * 1000, kVirtualWallNs);
        mVirtualTime = true;
    }
    // Virtual time: the clock moves to atUs, running every monitor due before.
    void AdvanceTo(int64_t atUs) { mKernel->Clock().AdvanceTo(atUs * 1000); }
    int64_t NowUs() const { return mTimeUs; }

    // The feed moves the kernel on, then the host calls Proceed lenUs after
    // the previous frame.
    int PlayFrame(const emu::FrameActivity& frame, int64_t lenUs = kPeriodUs, int targetFps = 60)
    {
        mFeed->Play(frame);
        mTimeUs += lenUs;
        if (mVirtualTime) {
            AdvanceTo(mTimeUs);
        }
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mTimeUs;
        const int ret = mSched->Proceed(targetFps, info, {});
        if (mVirtualTime) {
            // The first frame started both monitors; they wait before any deadline comes.
            mMonitorsWaiting = mMonitorsWaiting || mKernel->Clock().WaitForWaiters(2, std::chrono::seconds(10));
            mKernel->Clock().Settle();
        }
        return ret;
    }

    // Marks of the log and trace files; the readers below see what came after.
    void Mark()
    {
        mTraceMark = SoHost::SizeOf(SoHost::Get().TracePath());
        mLogMark = SoHost::SizeOf(SoHost::Get().LogPath());
    }
    std::string NewTrace() const { return SoHost::ReadFrom(SoHost::Get().TracePath(), mTraceMark); }
    std::string NewLog() const { return SoHost::ReadFrom(SoHost::Get().LogPath(), mLogMark); }
    std::vector<long long> Counter(const std::string& name) const { return SoHost::Counter(NewTrace(), name); }
    bool Logged(const std::string& text) const { return NewLog().find(text) != std::string::npos; }

    // What the phone holds that it did not hold at the start: files, the
    // game's threads, the perf-control device's state and, when they are in
    // use, the vendor services. Empty on a neutral device.
    std::vector<std::string> DeviceDifferences() const
    {
        std::vector<std::string> out;
        for (const emu::FileChange& f : mKernel->FileChanges()) {
            out.push_back(f.path + ": \"" + f.before + "\" -> \"" + f.after + "\"" +
                          (f.existsNow ? "" : " (missing)"));
        }
        for (const emu::ThreadChange& t : mKernel->ThreadChanges()) {
            // The library's own threads end with it; only the game's keep what was set.
            emu::ThreadState ts;
            if (mKernel->GetThread(t.tid, ts) && ts.pid != mPid) {
                continue;
            }
            out.push_back("tid " + std::to_string(t.tid) + " " + t.field + ": " + std::to_string(t.before) + " -> " +
                          std::to_string(t.after));
        }
        for (const std::string& d : mKernel->DeviceChanges()) {
            out.push_back(d);
        }
        if (mVendor) {
            for (const std::string& c : emu::VendorServices::Instance().Changes()) {
                out.push_back("vendor service: " + c);
            }
        }
        return out;
    }

    struct Deleter {
        void operator()(GameSchedInterface* s) const { delete s; }
    };

    const int mPid;
    const int mRenderTid;
    GameSchedInstallSysCallTableFn mInstall = nullptr;
    std::unique_ptr<emu::EmulatedKernel> mKernel;
    std::unique_ptr<emu::FrameFeed> mFeed;
    std::unique_ptr<GameSchedInterface, Deleter> mSched;
    int64_t mTimeUs = 0;
    static constexpr int64_t kVirtualWallNs = 1798761600LL * 1000000000LL;
    bool mVirtualTime = false;
    bool mMonitorsWaiting = false;
    size_t mTraceMark = 0;
    size_t mLogMark = 0;
    bool mVendor = false;
};
