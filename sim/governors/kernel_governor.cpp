/*
 * Models the phone's scheduler and frequency governors: from a set of controls it picks a domain
 * for each thread and a performance state for each CPU domain, the GPU and the memory. Decide
 * places the threads first, because a domain's frequency follows the threads it received, and then
 * applies the caller's limits. Observe closes the loop after the frame by deriving thread
 * utilisation, the GPU state and the memory step from the outcome, and the next Decide starts from
 * these. Decide also updates state, since CpuOpp remembers the governor's last state per domain
 * and when it changed, so times are expected to rise from call to call.
 */
#include "governors/kernel_governor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace sim {

namespace {

constexpr double kInitialUtil = 512.0;     // a new task starts at half a big CPU
// Share of the old estimate kept when a thread's load falls: with no work in a frame, 512 drops to
// 384.
constexpr double kDecay = 0.75;
constexpr double kGpuUpThreshold = 90.0;
constexpr double kGpuTargetLoad = 87.5;    // up threshold less half the down differential
// A memory step is enough while the demand is at most this share of its bandwidth, so 6000 MB/s
// needs a step of 10000 MB/s.
constexpr double kDdrUpShare = 0.6;

// Longest first onto the least loaded of n bins; the fullest bin.
double MaxBin(std::vector<double> items, size_t n)
{
    if (n == 0 || items.empty()) {
        return 0.0;
    }
    // Sorting first evens out the bins: 400, 300 and 200 on two bins give a fullest bin of 500,
    // while the order 200, 300, 400 would give 600.
    std::stable_sort(items.begin(), items.end(), [](double a, double b) { return a > b; });
    std::vector<double> bins(n, 0.0);
    for (double v : items) {
        *std::min_element(bins.begin(), bins.end()) += v;
    }
    return *std::max_element(bins.begin(), bins.end());
}

}  // namespace

double KernelGovernor::DomainPerf(std::vector<CpuTask> tasks, size_t cpus)
{
    if (cpus == 0 || tasks.empty()) {
        return 0.0;
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const CpuTask& a, const CpuTask& b) { return a.util > b.util; });
    // The clamps start at zero so that a queue ends up with the highest of its tasks' values;
    // starting uclampMax at 1024 would undo every cap.
    std::vector<CpuTask> rq(cpus, CpuTask{0.0, 0.0, 0.0});
    for (const CpuTask& t : tasks) {
        CpuTask& q = *std::min_element(rq.begin(), rq.end(),
                                       [](const CpuTask& a, const CpuTask& b) { return a.util < b.util; });
        q.util += t.util;
        q.uclampMin = std::max(q.uclampMin, t.uclampMin);
        q.uclampMax = std::max(q.uclampMax, t.uclampMax);
    }
    double top = 0.0;
    for (const CpuTask& q : rq) {
        if (q.util > 0.0) {
            // Clamps apply to the queue's sum, not to single tasks: utilisations 200 and 100 on
            // one CPU ask for 1.25 * 300 = 375, and a uclampMin of 480 on either task lifts that
            // to 480.
            top = std::max(top, std::max(q.uclampMin, std::min(kHeadroom * q.util, q.uclampMax)));
        }
    }
    return top;
}

KernelGovernor::KernelGovernor(const FrameModel& model, size_t threads)
    : mModel(model),
      mUtilEst(threads, kInitialUtil),
      mCpuUtil(static_cast<size_t>(model.Soc().CpuCount()), 0.0),
      mLastChangeUs(model.Soc().domains.size(), 0.0)
{
    const SocModel& soc = model.Soc();
    for (const auto& d : soc.domains) {
        mLastOpp.push_back(static_cast<int>(d.ps.size()) - 1);  // boots at the top
    }
    mGpuOpp = static_cast<int>(soc.gpu.ps.size()) - 1;
    mDdrOpp = static_cast<int>(soc.ddr.ps.size()) - 1;
}

namespace {

// A cgroup clamp file's percent as the kernel's utilisation ("max" is 100 %).
int ClampOf(const std::string& text, int fallback)
{
    if (text == "max") {
        return 1024;
    }
    char* end = nullptr;
    double pct = strtod(text.c_str(), &end);
    // The negated comparison also rejects NaN. Empty text or characters after the number, even a
    // newline, select the fallback.
    if (text.empty() || end == nullptr || *end != '\0' || !(pct >= 0.0) || pct > 100.0) {
        return fallback;
    }
    return static_cast<int>(std::lround(pct * 1024.0 / 100.0));
}

}  // namespace

Controls KernelGovernor::Neutral(const SocModel& soc, size_t threads)
{
    Controls c;
    ThreadControls t;
    // The game's threads live in the top-app group, with the clamps the phone booted with.
    t.uclampMax = ClampOf(soc.BootText(kTopAppUclampMax, "max"), 1024);
    t.uclampMin = std::min(ClampOf(soc.BootText(kTopAppUclampMin, "0"), 0), t.uclampMax);
    c.threads.assign(threads, t);
    c.domains.assign(soc.domains.size(), DomainControls());
    c.online.assign(static_cast<size_t>(soc.CpuCount()), true);
    return c;
}

double KernelGovernor::Clamped(size_t t, const Controls& c) const
{
    double u = mUtilEst[t];
    if (t < c.threads.size()) {
        u = std::max(u, static_cast<double>(c.threads[t].uclampMin));
        // Applied after the minimum, so the maximum wins when the two cross.
        u = std::min(u, static_cast<double>(c.threads[t].uclampMax));
    }
    return u;
}

std::vector<int> KernelGovernor::Place(const Controls& c) const
{
    const SocModel& soc = mModel.Soc();
    const size_t nd = soc.domains.size();
    const size_t nt = mUtilEst.size();
    std::vector<int> placement(nt, 0);
    std::vector<size_t> order(nt);
    for (size_t i = 0; i < nt; ++i) {
        order[i] = i;
    }
    auto vip = [&](size_t t) { return t < c.threads.size() ? c.threads[t].vip : 0; };
    // Early threads get first pick of the free CPUs, so higher vip goes first, then larger clamped
    // utilisation; equal threads keep their index order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (vip(a) != vip(b)) {
            return vip(a) > vip(b);
        }
        return Clamped(a, c) > Clamped(b, c);
    });

    // Threads placed per domain. The stages below compare it with the CPUs available, so that
    // threads take free CPUs before they start to share.
    std::vector<int> used(nd, 0);
    std::vector<std::vector<double>> utils(nd);   // clamped utilisations placed so far
    auto onlineIn = [&](size_t d, uint64_t allowed) {
        int n = 0;
        for (int cpu : soc.domains[d].cpus) {
            bool on = static_cast<size_t>(cpu) < c.online.size() && c.online[static_cast<size_t>(cpu)];
            if (on && (allowed >> cpu & 1ull) != 0) {
                ++n;
            }
        }
        return n;
    };
    // Energy of domain d if it ran the utilisations u: EAS's estimate.
    auto domainEnergy = [&](size_t d, const std::vector<double>& u) {
        const CpuDomainModel& dm = soc.domains[d];
        int cpus = std::max(1, onlineIn(d, ~0ull));
        double top = MaxBin(u, static_cast<size_t>(cpus));
        double sum = 0;
        for (double v : u) {
            sum += v;
        }
        // For a capacity of 1000, a top frequency of 2000000 kHz and a fullest CPU of 400, this
        // asks for 1.25 * 2000000 * 0.4 = 1000000 kHz. At a state of exactly that frequency, a sum
        // of 400 is a busy share of 0.8.
        double want = kHeadroom * static_cast<double>(dm.MaxKhz()) * top / dm.capacity;
        const PerfState& s = dm.ps[static_cast<size_t>(OppAtLeast(dm.ps, static_cast<int64_t>(want)))];
        double busyShare = sum / dm.capacity * static_cast<double>(dm.MaxKhz()) / static_cast<double>(s.freqKhz);
        // Static power is charged once the domain holds a thread, so the first thread placed in an
        // empty domain bears that cost.
        return busyShare * static_cast<double>(s.powerUw) + (u.empty() ? 0.0 : static_cast<double>(s.staticUw));
    };

    for (size_t t : order) {
        const ThreadControls tc = t < c.threads.size() ? c.threads[t] : ThreadControls();
        std::vector<int> avail(nd, 0);
        bool any = false;
        for (size_t d = 0; d < nd; ++d) {
            avail[d] = onlineIn(d, tc.allowedCpus);
            any = any || avail[d] > 0;
        }
        if (!any) {
            // Allowed only on offline CPUs: the kernel breaks the affinity.
            for (size_t d = 0; d < nd; ++d) {
                avail[d] = onlineIn(d, ~0ull);
            }
        }
        const double u = Clamped(t, c);
        int chosen = -1;
        // A forced domain skips the checks for free CPUs and capacity, but is ignored if the
        // thread has no available CPU there.
        if (tc.forcedDomain >= 0 && static_cast<size_t>(tc.forcedDomain) < nd &&
            avail[static_cast<size_t>(tc.forcedDomain)] > 0) {
            chosen = tc.forcedDomain;
        }
        size_t start = tc.minDomain > 0 ? std::min(static_cast<size_t>(tc.minDomain), nd - 1) : 0;
        bool anyFrom = false;
        for (size_t d = start; d < nd; ++d) {
            anyFrom = anyFrom || avail[d] > 0;
        }
        // The preferred minimum gives way when no domain from it upwards has a CPU for this
        // thread.
        if (!anyFrom) {
            start = 0;
        }
        if (chosen < 0 && tc.favorLittle) {
            for (size_t d = start; d < nd && chosen < 0; ++d) {
                if (avail[d] > used[d]) {
                    chosen = static_cast<int>(d);
                }
            }
        }
        if (chosen < 0) {
            double best = std::numeric_limits<double>::infinity();
            for (size_t d = start; d < nd; ++d) {
                if (avail[d] <= used[d] || u * kHeadroom > soc.domains[d].capacity) {
                    continue;
                }
                std::vector<double> with = utils[d];
                with.push_back(u);
                // The cost is the increase for the whole domain, including what its earlier
                // threads pay if the frequency must rise. The strict comparison below keeps the
                // lower domain on a tie.
                double delta = domainEnergy(d, with) - domainEnergy(d, utils[d]);
                if (delta < best) {
                    best = delta;
                    chosen = static_cast<int>(d);
                }
            }
        }
        if (chosen < 0) {
            // No domain with a free CPU had the capacity, so the highest-numbered one with a free
            // CPU is taken. The decrement inside the condition lets the unsigned index stop at
            // start, even when that is 0.
            for (size_t d = nd; d-- > start && chosen < 0;) {
                if (avail[d] > used[d]) {
                    chosen = static_cast<int>(d);
                }
            }
        }
        if (chosen < 0) {
            double best = std::numeric_limits<double>::infinity();
            for (size_t d = start; d < nd; ++d) {
                if (avail[d] == 0) {
                    continue;
                }
                double load = static_cast<double>(used[d]) / avail[d];
                // With the CPUs all taken, threads share where there are fewest per CPU. Equality
                // passes, so four threads on four CPUs lose to one thread on one CPU in a later
                // domain.
                if (load <= best) {
                    best = load;
                    chosen = static_cast<int>(d);
                }
            }
        }
        if (chosen < 0) {
            // Reached when no domain has an online CPU; the index stays valid for the counters
            // below.
            chosen = static_cast<int>(nd) - 1;
        }
        placement[t] = chosen;
        ++used[static_cast<size_t>(chosen)];
        utils[static_cast<size_t>(chosen)].push_back(u);
    }
    return placement;
}

int KernelGovernor::CpuOpp(size_t d, const Controls& c, const std::vector<int>& placement, double nowUs)
{
    const CpuDomainModel& dm = mModel.Soc().domains[d];
    std::vector<CpuTask> u;
    for (size_t t = 0; t < placement.size(); ++t) {
        if (placement[t] == static_cast<int>(d)) {
            const ThreadControls tc = t < c.threads.size() ? c.threads[t] : ThreadControls();
            // The raw estimate goes in with its clamps beside it, because DomainPerf combines
            // clamps per run queue. Clamping here would add boosted values together.
            u.push_back({mUtilEst[t], static_cast<double>(tc.uclampMin), static_cast<double>(tc.uclampMax)});
        }
    }
    size_t cpus = 0;
    for (int cpu : dm.cpus) {
        if (static_cast<size_t>(cpu) < c.online.size() && c.online[static_cast<size_t>(cpu)]) {
            ++cpus;
        }
    }
    // Each CPU asks for max(uclamp.min, min(1.25 x util, uclamp.max)) with
    // its run queue's clamps, the highest of its tasks'; the domain follows
    // the CPU that asks most.
    const double perf = std::min(DomainPerf(u, std::max<size_t>(cpus, 1)), static_cast<double>(dm.capacity));
    double want = static_cast<double>(dm.MaxKhz()) * perf / dm.capacity;
    int gov = OppAtLeast(dm.ps, static_cast<int64_t>(want));
    // Rises take effect at once, but a drop waits until the limit has passed since the last change
    // in either direction.
    if (gov < mLastOpp[d] && nowUs - mLastChangeUs[d] < kDownRateLimitUs) {
        gov = mLastOpp[d];
    }
    if (gov != mLastOpp[d]) {
        // The history is stored before the caller's limits are applied, so a direct frequency or a
        // cap never shows up as the governor's own last state.
        mLastOpp[d] = gov;
        mLastChangeUs[d] = nowUs;
    }
    int opp = gov;
    const DomainControls dc = d < c.domains.size() ? c.domains[d] : DomainControls();
    // The order sets the priority: a direct frequency replaces the governor's choice, a floor can
    // raise it, and a cap comes last and wins over both. The index comparisons rely on states
    // sorted by rising frequency.
    if (dc.directKhz > 0) {
        opp = OppAtLeast(dm.ps, dc.directKhz);
    }
    if (dc.floorKhz > 0) {
        opp = std::max(opp, OppAtLeast(dm.ps, dc.floorKhz));
    }
    if (dc.capKhz > 0) {
        opp = std::min(opp, OppAtMost(dm.ps, dc.capKhz));
    }
    return opp;
}

OperatingPoint KernelGovernor::Decide(const Controls& c, double nowUs)
{
    const SocModel& soc = mModel.Soc();
    OperatingPoint op;
    op.domainOf = Place(c);
    for (size_t d = 0; d < soc.domains.size(); ++d) {
        op.cpuOpp.push_back(CpuOpp(d, c, op.domainOf, nowUs));
    }
    int gpu = mGpuOpp;
    if (c.gpuFixedKhz > 0) {
        gpu = OppAtLeast(soc.gpu.ps, c.gpuFixedKhz);
    }
    if (c.gpuFloorKhz > 0) {
        gpu = std::max(gpu, OppAtLeast(soc.gpu.ps, c.gpuFloorKhz));
    }
    if (c.gpuCapKhz > 0) {
        gpu = std::min(gpu, OppAtMost(soc.gpu.ps, c.gpuCapKhz));
    }
    op.gpuOpp = gpu;
    int ddr = mDdrOpp;
    if (c.ddrVoteMBps > 0) {
        // Starts at the last step, which stands if no step can carry the vote.
        int vote = static_cast<int>(soc.ddr.ps.size()) - 1;
        for (size_t i = 0; i < soc.ddr.ps.size(); ++i) {
            if (soc.ddr.BandwidthMBps(static_cast<int>(i)) >= static_cast<double>(c.ddrVoteMBps)) {
                vote = static_cast<int>(i);
                break;
            }
        }
        ddr = std::max(ddr, vote);
    }
    if (c.ddrFloorKhz > 0) {
        ddr = std::max(ddr, OppAtLeast(soc.ddr.ps, c.ddrFloorKhz));
    }
    if (c.ddrCapKhz > 0) {
        ddr = std::min(ddr, OppAtMost(soc.ddr.ps, c.ddrCapKhz));
    }
    op.ddrOpp = ddr;
    return op;
}

void KernelGovernor::Observe(const OperatingPoint& op, const FrameOutcome& out)
{
    const SocModel& soc = mModel.Soc();
    const double interval = out.intervalUs > 0 ? out.intervalUs : 1.0;
    auto scale = [&](int d) {
        const CpuDomainModel& dm = soc.domains[static_cast<size_t>(d)];
        double f = static_cast<double>(dm.ps[static_cast<size_t>(op.cpuOpp[static_cast<size_t>(d)])].freqKhz);
        // Turns busy time into utilisation on the common capacity scale: 8000 us of a 16000 us
        // interval at half the top frequency of a domain with capacity 1000 gives 250.
        return dm.capacity * f / static_cast<double>(dm.MaxKhz()) / interval;
    };
    for (size_t t = 0; t < mUtilEst.size() && t < out.threads.size(); ++t) {
        const ThreadRun& r = out.threads[t];
        // A thread without a domain keeps its estimate undecayed.
        if (r.domain < 0) {
            continue;
        }
        double u = r.runUs * scale(r.domain);
        // Estimates rise at once and fall slowly: from 400, a frame at 500 gives 500, but a frame
        // at 200 gives 0.75 * 400 + 0.25 * 200 = 350.
        mUtilEst[t] = std::max(u, kDecay * mUtilEst[t] + (1.0 - kDecay) * u);
    }
    for (size_t cpu = 0; cpu < mCpuUtil.size(); ++cpu) {
        int d = soc.DomainOfCpu(static_cast<int>(cpu));
        mCpuUtil[cpu] = d >= 0 && cpu < out.cpuBusyUs.size() ? out.cpuBusyUs[cpu] * scale(d) : 0.0;
    }
    const double load = 100.0 * std::min(out.gpuUs, interval) / interval;
    mLastGpuLoad = load;
    if (load > kGpuUpThreshold) {
        mGpuOpp = static_cast<int>(soc.gpu.ps.size()) - 1;
    } else {
        double cur = static_cast<double>(soc.gpu.ps[static_cast<size_t>(op.gpuOpp)].freqKhz);
        // Scales from the state that really ran, with the caller's limits included: 600000 kHz at
        // a load of 70 asks for 480000 kHz.
        mGpuOpp = OppAtLeast(soc.gpu.ps, static_cast<int64_t>(cur * load / kGpuTargetLoad));
    }
    mLastDemandMBps = out.ddrDemandMBps;
    // The last step stands if the demand exceeds the usable share of them all.
    mDdrOpp = static_cast<int>(soc.ddr.ps.size()) - 1;
    for (size_t i = 0; i < soc.ddr.ps.size(); ++i) {
        if (kDdrUpShare * soc.ddr.BandwidthMBps(static_cast<int>(i)) >= out.ddrDemandMBps) {
            mDdrOpp = static_cast<int>(i);
            break;
        }
    }
    mDdrOpp = std::max(mDdrOpp, StallVote(op, out));
    mObserved = true;
}

int KernelGovernor::StallVote(const OperatingPoint& op, const FrameOutcome& out) const
{
    const SocModel& soc = mModel.Soc();
    const size_t steps = soc.ddr.ps.size();
    std::vector<double> run(mCpuUtil.size(), 0.0), stall(mCpuUtil.size(), 0.0);
    for (const ThreadRun& r : out.threads) {
        if (r.cpu >= 0 && static_cast<size_t>(r.cpu) < run.size()) {
            // Summed per CPU, since the stall ratio below is judged for all the threads that
            // shared it.
            run[static_cast<size_t>(r.cpu)] += r.runUs;
            stall[static_cast<size_t>(r.cpu)] += r.stallUs;
        }
    }
    int vote = 0;
    for (size_t cpu = 0; cpu < run.size(); ++cpu) {
        const int d = soc.DomainOfCpu(static_cast<int>(cpu));
        if (d < 0 || run[cpu] <= 0.0 || stall[cpu] < kStallRatio * run[cpu] || steps == 0) {
            continue;
        }
        // The CPU's frequency, as a share of its domain's top, picks the same
        // share of the memory's steps, as a core-to-memory frequency table does.
        const CpuDomainModel& dm = soc.domains[static_cast<size_t>(d)];
        const double share = static_cast<double>(dm.ps[static_cast<size_t>(op.cpuOpp[static_cast<size_t>(d)])].freqKhz) /
                             static_cast<double>(dm.MaxKhz());
        // With five steps, a share of 0.6 gives 2.4 and so step 3, while 0.5 gives step 2. The
        // small subtraction keeps rounding noise from pushing a whole number up a step. The CPU
        // that asks most decides.
        vote = std::max(vote, static_cast<int>(std::ceil(share * static_cast<double>(steps - 1) - 1e-9)));
    }
    return std::min(vote, static_cast<int>(steps) - 1);
}

}  // namespace sim
