// The causal oracle: the oracle's search, planned on the previous frame's
// work grown by a margin instead of on the frame to come. It is the best a
// governor that cannot see the future could hope for: it knows the phone's
// model exactly and only guesses the work. Before it has seen a frame the
// phone's own governors decide.
#pragma once

#include <vector>

#include "governors/controls.h"
#include "governors/kernel_governor.h"
#include "governors/oracle_policy.h"
#include "governors/policy.h"

namespace sim {

class OracleCausalPolicy : public Policy {
public:
    OracleCausalPolicy(const FrameModel& model, size_t threads, double margin = kMargin);

    std::string Name() const override { return "oracle-causal"; }
    OperatingPoint Decide(const FrameContext& ctx) override;
    void Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                 const FrameOutcome& out) override;

    // The previous frame's work grown by the margin: what the plan assumes.
    static FrameWork Grown(const FrameWork& work, double margin);

    // Share by which the planned work exceeds the last frame's: the smallest
    // that keeps the row's janky frames, over the training set at 60 and 120
    // fps, no higher than schedutil's (sim/README.md).
    static constexpr double kMargin = 0.20;

private:
    OraclePolicy mOracle;
    KernelGovernor mKernel;
    Controls mControls;
    double mMargin;
    bool mSeen = false;
    FrameWork mLast;
};

}  // namespace sim
