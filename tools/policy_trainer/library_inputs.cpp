/*
 * Turns simulated frames into the input vector of the agent. Each observed frame is converted to
 * capacity-scaled utilisation per thread and per CPU, reduced to a few figures and pushed into
 * short histories, next to a window of frame lengths. Reading the current inputs changes nothing:
 * it averages the histories without their outliers and compares the mean frame rate with the
 * target. Frames have to be observed in order, since the histories and the frame length correction
 * depend on the frames before.
 */
#include "library_inputs.h"

#include <algorithm>
#include <cmath>

namespace trainer {

namespace {

constexpr int kGapOffset = 20;   // the agent adds this to the gap before tile coding

}  // namespace

// Needs at least one domain and a target rate of 1 to 1000, since later divisions use the rate and
// 1000 / rate as whole numbers. An out-of-range default domain is moved to the nearest valid one.
// mCapacity reads mDefaultDomain, so it must be declared after it.
LibraryInputs::LibraryInputs(const sim::SocModel& soc, int defaultDomain, int targetFps, size_t renderIndex)
    : mSoc(soc),
      mDefaultDomain(std::max(0, std::min(defaultDomain, static_cast<int>(soc.domains.size()) - 1))),
      mTargetFps(targetFps),
      mRenderIndex(renderIndex),
      mCapacity(soc.domains[static_cast<size_t>(mDefaultDomain)].capacity)
{
}

void LibraryInputs::Predictor::Push(double v)
{
    for (int i = 0; i + 1 < kHistory; ++i) {
        history[static_cast<size_t>(i)] = history[static_cast<size_t>(i + 1)];
    }
    history[kHistory - 1] = v;
}

// Mean of the history without an extreme high or low value, divided by the capacity. For 100, 100,
// 100, 400 the mean is 175; 400 exceeds 262.5 and is dropped, which leaves 100. The factor 0.25 is
// tied to a history of four entries.
double LibraryInputs::Predictor::Load(double capacity) const
{
    double sum = 0;
    for (double h : history) {
        sum += h;
    }
    const double mean = sum * 0.25;
    const auto [minIt, maxIt] = std::minmax_element(history.begin(), history.end());
    double kept = sum;
    int count = kHistory;
    if (*maxIt > mean * 1.5) {
        kept -= *maxIt;
        --count;
    }
    if (*minIt < mean * 0.5) {
        kept -= *minIt;
        --count;
    }
    return kept / count / capacity;
}

void LibraryInputs::Observe(const sim::FrameWork& work, const sim::OperatingPoint& op, const sim::FrameOutcome& out)
{
    const double period = 1e6 / mTargetFps;
    const double interval = out.intervalUs > 0 ? out.intervalUs : period;
    // The host stamps the next frame when this one's interval ends.
    const int frameLen = static_cast<int>(interval);
    // Factor from busy microseconds to utilisation: with a capacity of 1024, half the top
    // frequency and an interval of 16000 us, 8000 us busy give 256.
    auto scale = [&](int domain) {
        const sim::CpuDomainModel& dm = mSoc.domains[static_cast<size_t>(domain)];
        const double f = static_cast<double>(dm.ps[static_cast<size_t>(op.cpuOpp[static_cast<size_t>(domain)])].freqKhz);
        return dm.capacity * f / static_cast<double>(dm.MaxKhz()) / interval;
    };

    std::vector<double> util(out.threads.size(), 0.0);
    for (size_t t = 0; t < out.threads.size() && t < work.threads.size(); ++t) {
        const sim::ThreadRun& r = out.threads[t];
        if (r.domain >= 0) {
            util[t] = std::floor((r.runUs + work.threads[t].yieldUs) * scale(r.domain));
        }
    }
    double tracked = mRenderIndex < util.size() ? util[mRenderIndex] : 0.0;
    double other = 0;
    double total = 0;
    for (size_t t = 0; t < util.size(); ++t) {
        total += util[t];
        if (t != mRenderIndex) {
            // The busiest single thread besides the tracked one, not their sum.
            other = std::max(other, util[t]);
        }
    }
    std::vector<double> sum(mSoc.domains.size(), 0.0);
    std::vector<double> max(mSoc.domains.size(), 0.0);
    for (size_t cpu = 0; cpu < out.cpuBusyUs.size(); ++cpu) {
        const int d = mSoc.DomainOfCpu(static_cast<int>(cpu));
        if (d < 0) {
            continue;
        }
        const double u = std::floor(out.cpuBusyUs[cpu] * scale(d));
        sum[static_cast<size_t>(d)] += u;
        max[static_cast<size_t>(d)] = std::max(max[static_cast<size_t>(d)], u);
    }
    const size_t gold = static_cast<size_t>(mDefaultDomain);
    const size_t prime = mSoc.domains.size() - 1;
    // The order is shared with Current, which reads the predictors by the same positions. If the
    // default domain is also the last one, its figures appear twice.
    const double values[kUtilCount] = {tracked, other, total, sum[gold], sum[prime], max[gold], max[prime]};
    for (int k = 0; k < kUtilCount; ++k) {
        // Multiplied by the frame length, the share becomes work per frame, so a long frame at the
        // same utilisation counts for more.
        mPredictors[static_cast<size_t>(k)].Push(frameLen * values[k]);
    }

    const int periodUs = 1000000 / mTargetFps;
    const int half = periodUs / 2;
    const int high = 3 * half;
    int v = frameLen;
    // A very short frame after a very long one is credited with the excess. At 60 fps high is
    // 24999, so 5000 after 40000 counts as 20001.
    if (mLastFrameLen > high && frameLen < half) {
        v += mLastFrameLen - high;
    }
    mLastFrameLen = frameLen;
    // At 60 fps lengths are held within 8333 and 24999, so one stall cannot dominate the average.
    mFrameLens.push_back(std::min(std::max(v, half), high));
    if (mFrameLens.size() > kFpsWindow) {
        mFrameLens.pop_front();
    }
    ++mFrames;
}

Inputs LibraryInputs::Current() const
{
    // Whole milliseconds: 60 fps gives 16, not 16.67. Steady utilisation of 256 at a capacity of
    // 1024 and frames of 16666 us then yields 260.
    const double periodMs = static_cast<double>(1000 / mTargetFps);
    int u[kUtilCount];
    for (int k = 0; k < kUtilCount; ++k) {
        u[k] = static_cast<int>(mPredictors[static_cast<size_t>(k)].Load(mCapacity) / periodMs);
    }
    int fpsX10 = 0;
    if (!mFrameLens.empty()) {
        long long sum = 0;
        for (int len : mFrameLens) {
            sum += len;
        }
        const long long avg = sum / static_cast<long long>(mFrameLens.size());
        // Tenths of a frame per second: an average of 16666 us gives 600. Before the first frame
        // it stays 0 and the gap is the full target.
        fpsX10 = avg > 0 ? static_cast<int>(10000000LL / avg) : 0;
    }
    const int gap = mTargetFps * 10 - fpsX10;
    // The positions are the input numbers that keys and thresholds refer to, so their order is
    // fixed. A frame rate on target gives 20 at position 3, and a lower rate gives more.
    return {u[0], u[1], u[2], gap + kGapOffset, u[2] - u[1], u[2] - u[1] - u[0], u[3], u[4], u[5], u[6]};
}

}  // namespace trainer
