// The baselines that run on the phone's own scheduler: performance (every
// frequency at the top), schedutil (the phone's governors untouched) and the
// platform's hint-session controller (ADPF).
#pragma once

#include <vector>

#include "governors/kernel_governor.h"
#include "governors/policy.h"

namespace sim {

class PerformancePolicy : public Policy {
public:
    PerformancePolicy(const FrameModel& model, size_t threads);
    std::string Name() const override { return "performance"; }
    OperatingPoint Decide(const FrameContext& ctx) override;
    void Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                 const FrameOutcome& out) override;

private:
    const FrameModel& mModel;
    KernelGovernor mKernel;
    Controls mControls;
};

class SchedutilPolicy : public Policy {
public:
    SchedutilPolicy(const FrameModel& model, size_t threads);
    std::string Name() const override { return "schedutil"; }
    OperatingPoint Decide(const FrameContext& ctx) override;
    void Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                 const FrameOutcome& out) override;

private:
    KernelGovernor mKernel;
    Controls mControls;
};

// The platform's hint-session controller as phones ship it (the Android 15
// power HAL of recent Pixel phones, with a published game profile): the
// session's threads report each frame's work duration against a target; a PID
// on the error, with separate gains over and under target, moves a uclamp.min
// vote on every thread of the session, kept within limits that a jank-driven
// boost raises.
struct AdpfConfig {
    double pidPo = 3.0;              // proportional gain over target
    double pidPu = 0.6;              // under target
    double pidI = 0.0;
    double pidIInit = 200;
    double pidIHigh = 512;
    double pidILow = -30;
    double pidDo = 500.0;            // derivative gain while the error rises
    double pidDu = 0.0;
    int samplingWindowP = 1;         // last samples of a report each term uses; 0: all
    int samplingWindowI = 0;
    int samplingWindowD = 1;
    int uclampMinInit = 256;
    int uclampMinHigh = 480;
    int uclampMinLow = 2;
    double targetTimeFactor = 1.0;
    double reportingRateLimitUs = 16666.666;
    double staleTimeFactor = 15.0;
    int floorRange[2] = {256, 410};     // HBoostUclampMinFloorRange
    int ceilingRange[2] = {480, 722};   // HBoostUclampMinCeilingRange
    int moderateJank = 2;
    int severeJank = 4;
    double severeJankPidPu = 0.3;
    double jankCheckTimeFactor = 1.2;
    int maxRecords = 300;
};

class AdpfPolicy : public Policy {
public:
    // session: the threads the game registers (logic, render and the workers).
    AdpfPolicy(const FrameModel& model, size_t threads, std::vector<size_t> session,
               const AdpfConfig& config = AdpfConfig());
    std::string Name() const override { return "adpf"; }
    OperatingPoint Decide(const FrameContext& ctx) override;
    void Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                 const FrameOutcome& out) override;

    // The controller's output and the limits it is kept in now.
    int UclampMin() const { return mUclampMin; }
    int Floor() const { return mFloor; }
    int Ceiling() const { return mCeiling; }
    int Reports() const { return mReports; }
    // The vote the session's threads carry at time us (0 once it went stale).
    int VoteAt(double us) const;
    // What the last Decide imposed on the phone's scheduler.
    const Controls& Imposed() const { return mControls; }

    // One frame's report: its work duration against the target, both in us.
    void Report(double actualUs, double targetUs, double nowUs);

private:
    void Send(double targetUs, double nowUs);
    void UpdateJankLimits();

    AdpfConfig mConfig;
    KernelGovernor mKernel;
    Controls mControls;
    Controls mBoot;
    std::vector<size_t> mSession;
    int mUclampMin;
    int mFloor;
    int mCeiling;
    double mPu;
    double mIntegral;
    long long mPrevError = 0;
    std::vector<long long> mBatch;       // errors held for the next report, in 100 us
    double mUnderSinceUs = -1;           // start of the current run of under-target frames
    double mLastSendUs = -1e18;
    double mStaleUs = 0;
    std::vector<bool> mJanky;            // the last frames, a ring
    size_t mJankyAt = 0;
    int mJankyCount = 0;
    int mReports = 0;
};

}  // namespace sim
