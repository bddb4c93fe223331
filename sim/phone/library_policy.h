// The library's row: zuvodizuvido.so loaded and driven exactly as the phone's
// host drives it, on the emulated kernel, with the phone's own scheduler and
// governors obeying what the library sets there.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emu/emulated_kernel.h"
#include "games/game_scenario.h"
#include "governors/kernel_governor.h"
#include "governors/policy.h"
#include "phone/library_host.h"
#include "phone/phone_kernel.h"
#include "phone/thread_watch.h"

namespace sim {

// The phone's CLOCK_MONOTONIC when a play starts (the host's time stamps start
// after a second of uptime): virtual time t of a play reads as this plus t.
constexpr int64_t kPlayClockBaseUs = 1000000;

struct LibrarySetup {
    std::string name = "library";   // the row's name
    std::string soPath;
    std::string configDir;       // the configuration set (its odm/ tree goes to /odm)
    std::string policyTable;     // a freq_info.bin for /odm/etc/xml; empty: whatever the set carries
    std::string workDir;         // properties, the library's log and trace
    bool realtime = false;       // pace frames on the wall clock
    bool trace = false;          // switch the graphics trace tag on
    std::vector<std::pair<int, int>> tunables;   // extra TLV records before the first frame
    // Debug commands sent after the first frame (the scheduler core exists
    // from then on); the files they write end up under workDir/perflog.
    std::vector<std::string> debug;
};

class LibraryPolicy : public Policy {
public:
    LibraryPolicy(const FrameModel& model, const GameRun& run, LibrarySetup setup);
    ~LibraryPolicy() override;

    // Builds the phone, loads the library, creates the scheduler and configures it.
    bool Start(std::string& error);
    std::string Name() const override { return mSetup.name; }
    OperatingPoint Decide(const FrameContext& ctx) override;
    double NextChangeUs(const FrameContext& ctx, double fromUs, double untilUs) override;
    OperatingPoint ChangeAt(const FrameContext& ctx, double atUs, const OperatingPoint& current) override;
    void Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                 const FrameOutcome& out) override;
    // Deletes the scheduler and tells whether the device is as it was.
    NeutralReport Finish();

    int FailedFrames() const { return mFailed; }
    // The scheduler's statistics of its frequency rules, asked for (as a host
    // asks) just before it was deleted; empty until then.
    const std::string& ScheduleContext() const { return mScheduleContext; }
    // What the library's monitors did at their deadlines (in virtual time).
    struct MonitorCounts {
        long long timeOutBoosts = 0;   // the frame monitor found a frame late
        long long boostSteps = 0;      // of those, the ones that changed the phone
        long long gpuChecks = 0;       // the GPU frame monitor checked a late frame
        bool paused = false;           // 500 time-outs in a row paused the scheduler
    };
    const MonitorCounts& Monitors() const { return mMonitors; }
    // What the library did to the game's special threads, for the report.
    std::vector<std::string> ThreadNotes() const { return mWatch.Notes(); }
    // Where the library's log went.
    std::string LogPath() const { return mSetup.workDir + "/library.log"; }

private:
    void Apply(const PhoneEvent& e);
    // The phone's operating point at atUs from the frame's start.
    OperatingPoint PhonePoint(const FrameContext& ctx, double atUs);
    // The virtual instant atUs from the frame's start, in ns of CLOCK_MONOTONIC.
    int64_t ClockNs(const FrameContext& ctx, double atUs) const;
    // Runs the next library thread due at or before untilNs and counts what it did.
    bool RunDeadline(int64_t untilNs);
    void WaitForHotplugHandling(long long mark);
    void KeepDumps();

    const FrameModel& mModel;
    const GameRun& mRun;
    LibrarySetup mSetup;
    std::unique_ptr<emu::EmulatedKernel> mKernel;
    std::unique_ptr<PhoneKernel> mPhone;
    LibraryHost mHost;
    GameSchedInterface* mSched = nullptr;
    KernelGovernor mGovernor;
    size_t mRender;
    int mFailed = 0;
    std::string mScheduleContext;
    ThreadWatch mWatch;
    int mFrame = 0;
    bool mUeventListener = false;
    std::chrono::steady_clock::time_point mWallStart;
    MonitorCounts mMonitors;
    uint64_t mLastFrameStamp = 0;   // the clock's wait stamp as the last frame was handed over
    int64_t mNextNs = -1;           // the deadline NextChangeUs last named, exactly
};

}  // namespace sim
