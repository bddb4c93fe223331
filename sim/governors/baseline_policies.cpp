/*
 * Expresses three policies as sets of controls and leaves placement and frequencies to the
 * KernelGovernor that each policy owns. Decide refreshes the online CPUs and the values its policy
 * drives, then hands the set over with the frame's start time; Observe passes the outcome back, so
 * that the governor's estimates follow the load. The session policy adds a loop of its own:
 * Observe measures the frame, Report queues its error, and Send turns the queued errors into the
 * vote that the next Decide applies.
 */
#include "governors/baseline_policies.h"

#include <algorithm>
#include <vector>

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
    mControls.ddrFloorKhz = soc.ddr.ps.back().freqKhz;
    return mKernel.Decide(mControls, ctx.startUs);
}

void PerformancePolicy::Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                                const FrameOutcome& out)
{
    (void)ctx;
    (void)work;
    // The frequencies are pinned, but threads are still placed by estimated utilisation, which
    // these outcomes keep current.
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

// mBoot is copied from mControls, so mControls must stay declared before it. The jank ring gets at
// least one slot, since Report takes a remainder by its size.
AdpfPolicy::AdpfPolicy(const FrameModel& model, size_t threads, std::vector<size_t> session,
                       const AdpfConfig& config)
    : mConfig(config),
      mKernel(model, threads),
      mControls(KernelGovernor::Neutral(model.Soc(), threads)),
      mBoot(mControls),
      mSession(std::move(session)),
      mUclampMin(config.uclampMinInit),
      mFloor(config.uclampMinLow),
      mCeiling(config.uclampMinHigh),
      mPu(config.pidPu),
      mIntegral(config.pidIInit),
      mJanky(static_cast<size_t>(std::max(1, config.maxRecords)), false)
{
}

int AdpfPolicy::VoteAt(double us) const
{
    // Before the first report the session starts from its initial vote.
    if (mReports > 0 && us - mLastSendUs > mStaleUs) {
        return 0;
    }
    return mUclampMin;
}

OperatingPoint AdpfPolicy::Decide(const FrameContext& ctx)
{
    mControls.online = *ctx.online;
    const int vote = VoteAt(ctx.startUs);
    // The vote, within the clamps of the threads' cgroup; the maximum the
    // power HAL writes (1024) is the cgroup's.
    for (size_t t : mSession) {
        if (t < mControls.threads.size()) {
            const ThreadControls& g = mBoot.threads[t];
            // The clamps come from the boot copy, not from the last controls; otherwise a past
            // vote would act as a floor and the value could never fall from 334 to 300.
            mControls.threads[t].uclampMin = std::max(g.uclampMin, std::min(vote, g.uclampMax));
        }
    }
    return mKernel.Decide(mControls, ctx.startUs);
}

void AdpfPolicy::Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                         const FrameOutcome& out)
{
    (void)work;
    mKernel.Observe(op, out);
    // The work duration of the frame: until the last of the session's threads is done.
    double actual = 0;
    for (size_t t : mSession) {
        if (t < out.threads.size()) {
            actual = std::max(actual, out.threads[t].runUs + out.threads[t].waitUs);
        }
    }
    Report(actual, ctx.periodUs * mConfig.targetTimeFactor, ctx.startUs + actual);
}

void AdpfPolicy::Report(double actualUs, double targetUs, double nowUs)
{
    const bool janky = actualUs > targetUs * mConfig.jankCheckTimeFactor;
    // The slot about to be overwritten leaves the count as the new frame enters it, so its old
    // flag must be read first.
    mJankyCount += (janky ? 1 : 0) - (mJanky[mJankyAt] ? 1 : 0);
    mJanky[mJankyAt] = janky;
    mJankyAt = (mJankyAt + 1) % mJanky.size();

    // Truncated toward zero: 18000 us against 16666.67 us gives 13, while a frame less than 100 us
    // late gives 0 and counts as early below.
    const long long e = static_cast<long long>((actualUs - targetUs) / 100.0);
    mBatch.push_back(e);
    // The app side sends a late frame at once; after a run of early frames
    // longer than the preferred rate, early frames go about once per rate.
    bool send = true;
    if (e <= 0) {
        if (mUnderSinceUs < 0) {
            mUnderSinceUs = nowUs;
        }
        // Early frames go out freely during the first rate period of a run, then only when the
        // last send is a period old. Unsent errors stay in mBatch for the next send.
        send = nowUs - mUnderSinceUs < mConfig.reportingRateLimitUs ||
               nowUs - mLastSendUs >= mConfig.reportingRateLimitUs;
    } else {
        mUnderSinceUs = -1;
    }
    if (send) {
        Send(targetUs, nowUs);
    }
}

void AdpfPolicy::UpdateJankLimits()
{
    const AdpfConfig& c = mConfig;
    if (mJankyCount < c.moderateJank) {
        mFloor = c.uclampMinLow;
        mCeiling = c.uclampMinHigh;
        mPu = c.pidPu;
        return;
    }
    double share = 1.0;
    // With the defaults, three janky frames give a share of 0.5: floor 333, ceiling 601,
    // under-target gain 0.45. A severe limit not above the moderate one keeps the share at 1 and
    // avoids dividing by zero.
    if (mJankyCount < c.severeJank && c.severeJank > c.moderateJank) {
        share = static_cast<double>(mJankyCount - c.moderateJank) / (c.severeJank - c.moderateJank);
    }
    mFloor = c.floorRange[0] + static_cast<int>(share * (c.floorRange[1] - c.floorRange[0]));
    mCeiling = c.ceilingRange[0] + static_cast<int>(share * (c.ceilingRange[1] - c.ceilingRange[0]));
    mPu = c.pidPu + share * (c.severeJankPidPu - c.pidPu);
}

void AdpfPolicy::Send(double targetUs, double nowUs)
{
    const AdpfConfig& c = mConfig;
    const long long dt = std::max(1LL, static_cast<long long>(targetUs / 100.0));
    const size_t n = mBatch.size();
    // Index of the first sample to use: for n = 3, a window of 1 starts at 2, and 0 or 5 starts at
    // 0. Report queues an error before calling Send, so a window is never empty.
    auto window = [n](int w) { return w <= 0 || static_cast<size_t>(w) > n ? 0 : n - static_cast<size_t>(w); };

    long long sum = 0;
    for (long long e : mBatch) {
        sum += e;
    }
    UpdateJankLimits();
    double meanP = 0;
    for (size_t i = window(c.samplingWindowP); i < n; ++i) {
        meanP += static_cast<double>(mBatch[i]);
    }
    meanP /= static_cast<double>(n - window(c.samplingWindowP));
    const long long p = static_cast<long long>((sum > 0 ? c.pidPo : mPu) * meanP);

    for (size_t i = window(c.samplingWindowI); i < n; ++i) {
        mIntegral += static_cast<double>(mBatch[i] * dt);
    }
    long long integral = 0;
    if (c.pidI != 0.0) {
        mIntegral = std::max(c.pidILow / c.pidI, std::min(c.pidIHigh / c.pidI, mIntegral));
        integral = static_cast<long long>(c.pidI * mIntegral);
    }

    // Derivatives carry the previous report's last error over.
    std::vector<long long> deriv(n);
    long long prev = mPrevError;
    for (size_t i = 0; i < n; ++i) {
        deriv[i] = mBatch[i] - prev;
        prev = mBatch[i];
    }
    double meanD = 0;
    for (size_t i = window(c.samplingWindowD); i < n; ++i) {
        meanD += static_cast<double>(deriv[i]);
    }
    meanD /= static_cast<double>(n - window(c.samplingWindowD));
    const long long d = static_cast<long long>((meanD > 0 ? c.pidDo : c.pidDu) * meanD / static_cast<double>(dt));

    const long long u = static_cast<long long>(mUclampMin) + p + integral + d;
    // The old vote is the base that the terms move. A first error of 13 at a 16666.67 us target
    // gives p = 39 and d = 500 * 13 / 166 = 39, so with the defaults 256 becomes 334.
    mUclampMin = static_cast<int>(std::max<long long>(mFloor, std::min<long long>(mCeiling, u)));
    mPrevError = mBatch.back();
    mBatch.clear();
    mLastSendUs = nowUs;
    mStaleUs = std::max(targetUs * c.staleTimeFactor, 2.0 * c.reportingRateLimitUs);
    ++mReports;
}

}  // namespace sim
