/*
 * Plans each frame from the work the previous one reported. Observe stores that work and Decide
 * scales it for the oracle's search, so Observe must run after each frame or the next plan rests
 * on older work.
 */
#include "governors/oracle_causal_policy.h"

namespace sim {

OracleCausalPolicy::OracleCausalPolicy(const FrameModel& model, size_t threads, double margin)
    : mOracle(model), mKernel(model, threads), mControls(KernelGovernor::Neutral(model.Soc(), threads)), mMargin(margin)
{
}

FrameWork OracleCausalPolicy::Grown(const FrameWork& work, double margin)
{
    const double k = 1.0 + margin;
    FrameWork w = work;
    // With a margin of 0.20, 10 million instructions are planned as 12 million.
    for (ThreadWork& t : w.threads) {
        t.instructions *= k;
        t.cacheMisses *= k;
        t.branchMisses *= k;
    }
    w.gpuCycles *= k;
    w.gpuBytes *= k;
    return w;
}

OperatingPoint OracleCausalPolicy::Decide(const FrameContext& ctx)
{
    if (!mSeen) {
        mControls.online = *ctx.online;
        return mKernel.Decide(mControls, ctx.startUs);
    }
    // Plan needs the flag, but an infeasible plan is run all the same.
    bool feasible = false;
    return mOracle.Plan(Grown(mLast, mMargin), ctx.periodUs, *ctx.online, feasible);
}

void OracleCausalPolicy::Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                                 const FrameOutcome& out)
{
    (void)ctx;
    mKernel.Observe(op, out);
    mLast = work;
    mSeen = true;
}

}  // namespace sim
