// Reach into the scheduler core's console, dumps and status report, and a core
// on the virtual phone whose data partition has the dump directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/game_scheduler_impl.h"
#include "emulated_core.h"
#include "log_capture.h"

// Gives tests direct access to the core's internal state. Most accessors return a reference to the
// field itself, so a test can plant a value as well as read it. They take no lock, so the caller
// must keep other threads from using the field meanwhile. The peer stores only a reference and
// must not outlive the core.
class GameSchedulerImplConsolePeer {
public:
    using LoadAvg = GameSchedulerImpl::LoadAvg;
    using LongFrameRecord = GameSchedulerImpl::LongFrameRecord;

    explicit GameSchedulerImplConsolePeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    int& State() { return mImpl.mState; }
    bool& DumpOnly() { return mImpl.mDumpOnly; }
    // Returns the pointer by reference, so a test can check whether a dump is open or swap the
    // stream; ownership stays with the core.
    FILE*& DumpFile() { return mImpl.mDumpFile; }
    FILE*& RLDumpFile() { return mImpl.mRLDumpFile; }
    int& CpuDomain() { return mImpl.mCpuDomain; }
    Profiler::ProfileConfig& ProfileConfig() { return mImpl.mProfileConfig; }
    Profiler::ProfileConfig& BoostConfig() { return mImpl.mBoostConfig; }
    GpuProfiler::ProfileData& GpuData() { return mImpl.mGpuData; }
    GpuProfiler::ProfileData& GpuBoostData() { return mImpl.mGpuBoostData; }
    int& BoostedCount() { return mImpl.mBoostedCount; }
    int& GpuBoostedCount() { return mImpl.mGpuBoostedCount; }
    int& TargetFps() { return mImpl.mTargetFps; }
    int& FpsX10() { return mImpl.mFpsX10; }
    int& MarginUs() { return mImpl.mMarginUs; }
    int& AllowedTimeUs() { return mImpl.mAllowedTimeUs; }
    int64_t& FrameTimeUs() { return mImpl.mFrameTimeUs; }
    int& FrameLenUs() { return mImpl.mFrameLenUs; }
    int& RunningUs() { return mImpl.mRunningUs; }
    int& WaitingUs() { return mImpl.mWaitingUs; }
    int64_t& Bandwidth() { return mImpl.mDdrBandwidth; }
    int64_t& PredBandwidth() { return mImpl.mPredBandwidth; }
    int& DdrBandwidthReading() { return mImpl.mDdrBandwidthReading; }
    int& RealDdrFreq() { return mImpl.mDdrRealFreq; }
    // Some accessor names differ from the fields they expose: this one gives mPmuCounts, and
    // PmuLastPred gives mPmuPrevPredictions.
    std::vector<int64_t>& PmuActual() { return mImpl.mPmuCounts; }
    std::vector<int64_t>& PmuLastPred() { return mImpl.mPmuPrevPredictions; }
    std::vector<double>& ParaDelta() { return mImpl.mParaDelta; }
    double& PredError() { return mImpl.mPredError; }
    int& KeyThreadCount() { return mImpl.mKeyThreadCount; }
    int& RenderTid() { return mImpl.mRenderTid; }
    int& TrackedTid() { return mImpl.mTrackedTid; }
    int& UserFps() { return mImpl.mUserFps; }
    bool& UserFpsSet() { return mImpl.mUserFpsSet; }
    std::array<int, GameSchedulerImpl::THERMAL_STAT_COUNT>& ThermalLimits() { return mImpl.mThermalStats; }
    std::array<LoadAvg, 3>& ThreadLoadAvg() { return mImpl.mThreadLoadAvg; }
    std::array<LongFrameRecord, GameSchedulerImpl::LONG_FRAME_COUNT>& LongFrames() { return mImpl.mLongFrames; }
    std::vector<std::map<int, int>>& CpuFreqStats() { return mImpl.mFreqStats; }
    std::map<int, int>& DdrFreqStats() { return mImpl.mDdrFreqStats; }
    std::map<int, int>& BoostCountStats() { return mImpl.mBoostCountStats; }
    int& StatFrames() { return mImpl.mStatFrames; }
    int& StatFrameLenSum() { return mImpl.mStatFrameLenSum; }
    // Returns a copy of the count, so it cannot be used to set it. The slot is not checked here,
    // and a negative one would turn into a huge index.
    int EventFrames(int slot) const { return mImpl.mSchedEvents[static_cast<size_t>(slot)].frames; }
    bool ProfilingActive()
    {
        // This flag is read and written under the core's mutex, unlike the plain references above.
        // The mutex is not recursive, so do not call either function on a thread that already
        // holds it.
        std::lock_guard<std::mutex> lock(mImpl.mCoreMutex);
        return mImpl.mProfilingActive;
    }
    void SetProfilingActive(bool on)
    {
        std::lock_guard<std::mutex> lock(mImpl.mCoreMutex);
        mImpl.mProfilingActive = on;
    }
    Profiler& GetProfiler() { return mImpl.mProfiler; }
    GpuProfiler& GetGpuProfiler() { return mImpl.mGpuProfiler; }

private:
    GameSchedulerImpl& mImpl;
};

// A core on the virtual phone with "/data/vendor/perflog/" in place.
class ConsoleCoreTest : public EmulatedCoreTest {
protected:
    static constexpr const char* kPerflog = "/data/vendor/perflog";

    void SetUp() override
    {
        // The base set-up has to run first, since HostPath needs the virtual phone's root
        // directory.
        EmulatedCoreTest::SetUp();
        std::filesystem::create_directories(HostPath(kPerflog));
    }

    void TearDown() override
    {
        // Drops the peer before the base class tears down, so that it is never left with a
        // reference to a destroyed core.
        mConsole.reset();
        EmulatedCoreTest::TearDown();
    }

    GameSchedulerImpl& StartCore(bool init = true)
    {
        GameSchedulerImpl& core = MakeCore(init);
        // The peer is bound to this core, so C() may be used only after StartCore; before that
        // mConsole is null. A second call replaces the peer with one for the new core.
        mConsole = std::make_unique<GameSchedulerImplConsolePeer>(core);
        return core;
    }

    GameSchedulerImplConsolePeer& C() { return *mConsole; }

    void Debug(const std::string& cmd)
    {
        // The command runs inside Locked, and the 0 is only a dummy result for it.
        Locked([&] {
            mImpl->Debug(cmd);
            return 0;
        });
    }

    // Plain joining of strings, so devicePath must begin with a slash. The path operator / would
    // drop the root when given an absolute path.
    std::string HostPath(const std::string& devicePath) { return K().Root() + devicePath; }

    // Kernel calls since the last ClearRecords, without those the background
    // threads make for themselves when they start and wait (their own
    // priority, the uevent socket and its epoll set).
    std::vector<emu::CallRecord> ForegroundCalls()
    {
        std::vector<emu::CallRecord> out;
        for (const emu::CallRecord& c : K().Calls()) {
            // Calls are filtered by kind and not by thread, so a SchedSetScheduler or epoll call
            // made by the foreground is left out too.
            switch (c.call) {
                case emu::Sys::SchedSetScheduler:
                case emu::Sys::UeventOpenSocket:
                case emu::Sys::UeventRecv:
                case emu::Sys::EpollCreate:
                case emu::Sys::EpollCtl:
                case emu::Sys::EpollWait:
                    break;
                default:
                    out.push_back(c);
            }
        }
        return out;
    }

    // The dump files, in name order (which is not always the order they were made in).
    std::vector<std::string> Dumps()
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(HostPath(kPerflog))) {
            // fps_info.csv lies in the same directory but is not counted as a dump.
            if (e.path().extension() == ".csv" && e.path().filename() != "fps_info.csv") {
                out.push_back(e.path().string());
            }
        }
        // Directory iteration has no defined order, so sorting makes the result repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }

public:
    // File helpers, for other fixtures too.
    static std::string Read(const std::string& hostPath)
    {
        // A file that cannot be opened gives an empty string, just like an empty file, so check
        // that it exists where the difference matters.
        std::ifstream in(hostPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string line;
        // A final newline adds no extra line, but blank lines inside the text are kept: "a\n\nb\n"
        // gives "a", "" and "b".
        while (std::getline(in, line)) {
            out.push_back(line);
        }
        return out;
    }

    // Fields as a CSV reader sees them (no quoting in these files).
    static std::vector<std::string> Fields(const std::string& line)
    {
        std::vector<std::string> out;
        size_t start = 0;
        while (true) {
            const size_t comma = line.find(',', start);
            // Empty fields are kept so that column positions hold: "a,,b," gives "a", "", "b" and
            // "", and an empty line gives one empty field.
            out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) {
                return out;
            }
            start = comma + 1;
        }
    }

    static mode_t Mode(const std::string& hostPath)
    {
        // Zeroed first, so a failed stat records a test failure and then returns 0 instead of
        // random bits.
        struct stat st {};
        EXPECT_EQ(0, stat(hostPath.c_str(), &st)) << hostPath;
        // Keeps the permission bits only, dropping the file type: a regular file with mode 0100640
        // gives 0640.
        return st.st_mode & 0777;
    }

protected:
    std::unique_ptr<GameSchedulerImplConsolePeer> mConsole;
};
