// The CPU profiler on the virtual phone: the shipped configuration set, a
// device controller and a thread manager on the emulated kernel, and helpers
// to read back what reached the kernel. Tunables are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "decision/profiler.h"
#include "device/device_controller.h"
#include "emulated_phone.h"
#include "log_capture.h"
#include "threads/thread_manager.h"
#include "trace_capture.h"
#include "tunable_snapshot.h"

namespace profiler_test {

constexpr int kPid = 500;
constexpr int kRender = 501;
constexpr int kWorker = 502;
constexpr int kHelper = 503;
const char kCapFile[] = "/dev/cpuctl/top-app/cpu.uclamp.max";
const char kTablePath[] = "/odm/etc/xml/freq_info.bin";

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSaved = TunableSnapshot(TunableSnapshot::Of::Values);
        mTunable.Reset();  // every current value at its default, as a facade leaves them
        mPhone = std::make_unique<EmulatedPhone>();
        mLog = std::make_unique<LogCapture>();  // after the phone, whose load installs a sink of its own
        K().AddThread(kPid, kPid, "game");
        K().AddThread(kRender, kPid, "render");
        K().AddThread(kWorker, kPid, "worker");
        K().AddThread(kHelper, kPid, "helper");
        // The direct mode is the plainer one; tests of the cap mode switch it on.
        mTunable.SetParameter(E_IDX_CGROUP_UCLAMP_CTL, 0);
    }

    void TearDown() override
    {
        mProfiler.reset();
        mThreads.reset();
        mDc.reset();
        mPhone.reset();
        mLog.reset();
        mSaved.Restore();
    }

    emu::EmulatedKernel& K() { return mPhone->Kernel(); }

    // Builds the profiler; overrides give per domain {maximum frequency, capacity}.
    Profiler& Make(std::vector<std::vector<int>> overrides = {})
    {
        mProfiler.reset();
        mThreads.reset();
        mDc.reset();
        mDc = std::make_unique<DeviceController>(Platform::Instance(), mTunable, std::move(overrides));
        mDc->Init();
        mDc->SetGamePid(kPid);
        mThreads = std::make_unique<ThreadManager>(Platform::Instance(), mTunable, *mDc);
        mProfiler = std::make_unique<Profiler>(mTunable, Platform::Instance(), *mDc, *mThreads);
        K().ClearRecords();
        return *mProfiler;
    }

    void WriteTable(const std::vector<uint8_t>& bytes)
    {
        K().SetFile(kTablePath, std::string(bytes.begin(), bytes.end()));
    }

    // The last frequency (kHz) requested for a domain, 0 for none.
    int Requested(int domain)
    {
        const auto state = K().DeviceState();
        auto it = state.clusterMin.find(domain);
        return it == state.clusterMin.end() ? 0 : static_cast<int>(it->second.minFreq / 1000);
    }
    // How many frequency requests reached the kernel since the last ClearRecords.
    size_t RequestCount()
    {
        size_t n = 0;
        for (const auto& r : K().Ioctls()) {
            n += r.name == "SetClusterMinFreq" ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> CapWrites() { return K().WritesTo(kCapFile); }

    static Profiler::ProfileFrameInfo Frame(double predLoad, int allowedUs, std::vector<int> utils = {150, 0, 0, 0, 0, 0, 0},
                                            int fpsGapX10 = 0, int recentFpsLoss = 0)
    {
        Profiler::ProfileFrameInfo f;
        f.utils = std::move(utils);
        f.predLoad = predLoad;
        f.allowedTimeUs = allowedUs;
        f.periodUs = 16666;
        f.frameLenUs = 16666;
        f.fpsGapX10 = fpsGapX10;
        f.recentFpsLoss = recentFpsLoss;
        return f;
    }

    static Profiler::ProfileConfig Config(int domain, int freq = 0, int ddr = 0)
    {
        Profiler::ProfileConfig c;
        c.cpuDomain = domain;
        c.cpuFreq = freq;
        c.ddrFreq = ddr;
        return c;
    }

    int Decide(const Profiler::ProfileFrameInfo& f, Profiler::ProfileConfig& c)
    {
        return mProfiler->SetProfile(kRender, f, c, mParaDelta, 0);
    }

    std::unique_ptr<EmulatedPhone> mPhone;
    ScopedLogLevel mQuiet{1};  // tests that look at info or debug lines raise it
    std::unique_ptr<LogCapture> mLog;  // keeps the expected error lines out of the test output
    Tunable mTunable;
    TunableSnapshot mSaved;
    std::unique_ptr<DeviceController> mDc;
    std::unique_ptr<ThreadManager> mThreads;
    std::unique_ptr<Profiler> mProfiler;
    std::vector<double> mParaDelta = std::vector<double>(5, 1.0);
};

}  // namespace profiler_test
