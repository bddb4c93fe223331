// The baselines that run on the phone's own scheduler: performance (every
// frequency at the top), schedutil (the phone's governors untouched) and an
// ADPF-like controller (a PID on the frame's work duration moving the uclamp
// minimum of the game's hint-session threads, the way the platform's
// per-frame performance hints do).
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

class AdpfPolicy : public Policy {
public:
    // session: the threads that report their work duration (logic and render).
    AdpfPolicy(const FrameModel& model, size_t threads, std::vector<size_t> session);
    std::string Name() const override { return "adpf"; }
    OperatingPoint Decide(const FrameContext& ctx) override;
    void Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                 const FrameOutcome& out) override;

    // Gains of the incremental PID, in uclamp units per unit of relative error.
    static constexpr double kP = 300.0;
    static constexpr double kI = 150.0;
    // The session's target work duration, as a share of the period.
    static constexpr double kTargetShare = 0.9;
    double UclampMin() const { return mUclampMin; }

private:
    const FrameModel& mModel;
    KernelGovernor mKernel;
    Controls mControls;
    std::vector<size_t> mSession;
    double mUclampMin = 0;
    double mLastError = 0;
};

}  // namespace sim
