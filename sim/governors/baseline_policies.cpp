/*
 * Runs three baselines on one pattern: each policy owns a kernel governor and a set of controls
 * that starts neutral. Decide copies the frame's online CPUs into the controls, adds the policy's
 * own requests and lets the governor choose the operating point. Observe then feeds the outcome
 * back, so the next Decide depends on it.
 */
#include "governors/baseline_policies.h"

#include <algorithm>

namespace sim {

PerformancePolicy::PerformancePolicy(const FrameModel& model, size_t threads)
    : mModel(model), mKernel(model, threads), mControls(KernelGovernor::Neutral(model.Soc(), threads))
{
}

OperatingPoint PerformancePolicy::Decide(const FrameContext& ctx)
{
    const SocModel& soc = mModel.Soc();
    mControls.online = *ctx.online;
    for (size_t d = 0; d < soc.domains.size(); ++d) {
        mControls.domains[d].directKhz = soc.domains[d].MaxKhz();
    }
    mControls.gpuFixedKhz = soc.gpu.ps.back().freqKhz;
    // Memory has no fixed-frequency control, so a floor at the last state pins it there, as no cap
    // is set.
    mControls.ddrFloorKhz = soc.ddr.ps.back().freqKhz;
    return mKernel.Decide(mControls, ctx.startUs);
}

void PerformancePolicy::Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                                const FrameOutcome& out)
{
    (void)ctx;
    (void)work;
    mKernel.Observe(op, out);
}

SchedutilPolicy::SchedutilPolicy(const FrameModel& model, size_t threads)
    : mKernel(model, threads), mControls(KernelGovernor::Neutral(model.Soc(), threads))
{
}

OperatingPoint SchedutilPolicy::Decide(const FrameContext& ctx)
{
    mControls.online = *ctx.online;
    return mKernel.Decide(mControls, ctx.startUs);
}

void SchedutilPolicy::Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                              const FrameOutcome& out)
{
    (void)ctx;
    (void)work;
    mKernel.Observe(op, out);
}

AdpfPolicy::AdpfPolicy(const FrameModel& model, size_t threads, std::vector<size_t> session)
    : mModel(model),
      mKernel(model, threads), mControls(KernelGovernor::Neutral(model.Soc(), threads)), mSession(std::move(session))
{
}

OperatingPoint AdpfPolicy::Decide(const FrameContext& ctx)
{
    mControls.online = *ctx.online;
    // The session's request, within the clamps of the thread's cgroup.
    const Controls boot = KernelGovernor::Neutral(mModel.Soc(), mControls.threads.size());
    for (size_t t : mSession) {
        if (t < mControls.threads.size()) {
            const ThreadControls& g = boot.threads[t];
            // Starts from the boot clamps each frame, so the request can fall as well as rise.
            // With boot clamps 102..512, a request of 700 gives 512 and one of 50 gives 102.
            mControls.threads[t].uclampMin = std::max(g.uclampMin, std::min(static_cast<int>(mUclampMin), g.uclampMax));
        }
    }
    return mKernel.Decide(mControls, ctx.startUs);
}

void AdpfPolicy::Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                         const FrameOutcome& out)
{
    (void)work;
    mKernel.Observe(op, out);
    // The session reports the longest work duration of its threads.
    double actual = 0;
    for (size_t t : mSession) {
        if (t < out.threads.size()) {
            actual = std::max(actual, out.threads[t].runUs + out.threads[t].waitUs);
        }
    }
    const double target = kTargetShare * ctx.periodUs;
    double error = (actual - target) / target;
    // At a 15000 us target, 16500 us of work is an error of 0.1: the first such frame adds 30 +
    // 15, a second adds just 15.
    mUclampMin += kP * (error - mLastError) + kI * error;
    // Bounding the stored sum stops a long overrun from winding it up past what a clamp can
    // express.
    mUclampMin = std::max(0.0, std::min(1024.0, mUclampMin));
    mLastError = error;
}

}  // namespace sim
