/*
 * Predicts the time and energy one frame takes on the modelled SoC at a chosen operating point.
 * Run turns the DDR load into a congestion factor, places threads on powered domains, computes
 * their run times, packs them onto CPUs, and derives the frame's interval before charging energy
 * over it. RunSegments handles an operating point that changes within the frame by running the
 * whole frame at each point and blending the results by the share of work done there. The model
 * keeps no state between frames. Times are in microseconds; microwatts times microseconds give
 * picojoules, hence the divisions by 1e6 to reach microjoules.
 */
#include "model/frame_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kLineBytes = 64.0;
// Above this share of the peak bandwidth, queueing stretches every access.
constexpr double kBandwidthKnee = 0.8;
// A frame within this much of the period still makes it (rounding of times).
constexpr double kSlackUs = 1e-6;

}  // namespace

double EnergyUj::Total() const
{
    double t = gpu + ddr;
    for (double d : domains) {
        t += d;
    }
    return t;
}

void EnergyUj::Add(const EnergyUj& other)
{
    // Growing to the longer list lets a default-constructed total, which has no domains yet,
    // accumulate frames.
    if (domains.size() < other.domains.size()) {
        domains.resize(other.domains.size(), 0.0);
    }
    for (size_t i = 0; i < other.domains.size(); ++i) {
        domains[i] += other.domains[i];
    }
    gpu += other.gpu;
    ddr += other.ddr;
}

FrameModel::FrameModel(const SocModel& soc) : mSoc(soc) {}

// CPU misses already count lines, so only the GPU's bytes are converted; the sum is the frame's
// DDR accesses.
double FrameModel::Lines(const FrameWork& work)
{
    double lines = work.gpuBytes / kLineBytes;
    for (const ThreadWork& t : work.threads) {
        lines += t.cacheMisses;
    }
    return lines;
}

double FrameModel::DemandMBps(const FrameWork& work, double periodUs) const
{
    // bytes per microsecond are MB/s
    return periodUs > 0 ? Lines(work) * kLineBytes / periodUs : 0.0;
}

double FrameModel::Congestion(const FrameWork& work, int ddrOpp, double periodUs) const
{
    // The load is measured against 80% of the peak: a demand of 9600 MB/s on a 10000 MB/s peak
    // gives 9600 / 8000 = 1.2, while 8000 or less gives 1. Demand is spread over the period rather
    // than the frame's duration, because the duration itself depends on this factor.
    double load = DemandMBps(work, periodUs) / (kBandwidthKnee * mSoc.ddr.BandwidthMBps(ddrOpp));
    return load > 1.0 ? load : 1.0;
}

double FrameModel::StallUs(const ThreadWork& w, int domain, int ddrOpp, double congestion) const
{
    const CpuDomainModel& d = mSoc.domains[static_cast<size_t>(domain)];
    // Misses times nanoseconds, divided by 1000, give microseconds: 10000 misses at 100 ns with
    // half exposed and congestion 1.2 stall for 600 us.
    return w.cacheMisses * mSoc.ddr.LatencyNs(ddrOpp) * d.memoryExposed * congestion / 1000.0;
}

double FrameModel::RunUs(const ThreadWork& w, int domain, int opp, int ddrOpp, double congestion) const
{
    const CpuDomainModel& d = mSoc.domains[static_cast<size_t>(domain)];
    double cycles = w.instructions / d.ipc + w.branchMisses * d.branchPenalty;
    double mhz = static_cast<double>(d.ps[static_cast<size_t>(opp)].freqKhz) / 1000.0;
    // MHz is cycles per microsecond, so 1100000 cycles at 1100 MHz take 1000 us. The stall is
    // added as time, so a higher CPU frequency shortens only the first part.
    return cycles / mhz + StallUs(w, domain, ddrOpp, congestion);
}

// Congestion does not enter here; it stretches only the CPU threads' stalls.
double FrameModel::GpuUs(const FrameWork& work, int gpuOpp) const
{
    double mhz = static_cast<double>(mSoc.gpu.ps[static_cast<size_t>(gpuOpp)].freqKhz) / 1000.0;
    return work.gpuCycles / mhz;
}

// Places the longest threads first, each on the online CPU with the least work so far. Run times
// of 5, 4 and 3 on two CPUs end as loads of 5 and 7. The stable sort and the strict comparison
// settle ties by input order and CPU order, so results repeat. cpuOf follows the order of threads,
// whose values index runUs; busy follows the domain's online CPUs. Returns false, with every cpuOf
// at -1, when no CPU is online.
bool FrameModel::Pack(int domain, const std::vector<int>& threads, const std::vector<double>& runUs,
                      const std::vector<bool>& online, std::vector<int>& cpuOf, std::vector<double>& busy) const
{
    const CpuDomainModel& d = mSoc.domains[static_cast<size_t>(domain)];
    std::vector<int> cpus;
    for (int c : d.cpus) {
        if (static_cast<size_t>(c) < online.size() && online[static_cast<size_t>(c)]) {
            cpus.push_back(c);
        }
    }
    cpuOf.assign(threads.size(), -1);
    busy.assign(cpus.size(), 0.0);
    if (cpus.empty()) {
        return false;
    }
    std::vector<size_t> order(threads.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return runUs[static_cast<size_t>(threads[a])] > runUs[static_cast<size_t>(threads[b])];
    });
    for (size_t k : order) {
        size_t best = 0;
        for (size_t c = 1; c < cpus.size(); ++c) {
            if (busy[c] < busy[best]) {
                best = c;
            }
        }
        busy[best] += runUs[static_cast<size_t>(threads[k])];
        cpuOf[k] = cpus[best];
    }
    return true;
}

double FrameModel::DomainEnergyUj(int domain, int opp, double busyUs, double intervalUs, bool powered) const
{
    if (!powered) {
        return 0.0;
    }
    const PerfState& s = mSoc.domains[static_cast<size_t>(domain)].ps[static_cast<size_t>(opp)];
    // busyUs is the sum over the domain's CPUs and may exceed the interval, while static power is
    // charged once for the domain. For example, 500000 uW over 4000 us is 2000 uJ.
    return (static_cast<double>(s.powerUw) * busyUs + static_cast<double>(s.staticUw) * intervalUs) / 1e6;
}

double FrameModel::IdleDomainEnergyUj(int domain, int opp, const std::vector<double>& busyUs, double intervalUs,
                                      std::vector<double>& exitUs) const
{
    // The buffer must hold busyUs.size() entries before the call below writes through its pointer;
    // CPUs beyond the plan's limit keep an exit of 0.
    exitUs.assign(busyUs.size(), 0.0);
    return IdleDomainEnergyUj(domain, opp, busyUs.data(), busyUs.size(), intervalUs, exitUs.data());
}

double FrameModel::IdleDomainEnergyUj(int domain, int opp, const double* busyUs, size_t cpus, double intervalUs,
                                      double* exitUs) const
{
    const IdlePlan plan = PlanIdle(domain, busyUs, cpus, intervalUs);
    if (exitUs != nullptr) {
        std::copy(plan.exitUs, plan.exitUs + plan.cpus, exitUs);
    }
    return IdleWindowUj(domain, opp, plan, busyUs, 0.0, intervalUs);
}

FrameModel::IdlePlan FrameModel::PlanIdle(int domain, const double* busyUs, size_t cpus, double intervalUs) const
{
    const IdleStates& idle = mSoc.domains[static_cast<size_t>(domain)].idle;
    IdlePlan plan;
    plan.cpus = std::min(cpus, kMaxIdleCpus);
    bool allCollapsed = true;
    double lastEndUs = 0;  // the last CPU's work, with its exits, if the domain comes back from off
    for (size_t c = 0; c < plan.cpus; ++c) {
        const double b = busyUs[c];
        // A CPU collapses if it has no work, or if the time left after its work and exit covers
        // the residency. In a 10000 us interval with 9000 us of work, an exit of 100 and a
        // residency of 800, the 900 us left are enough.
        plan.collapsed[c] = b <= 0.0 || intervalUs - b - idle.collapseExitUs >= idle.collapseResidencyUs;
        allCollapsed = allCollapsed && plan.collapsed[c];
        if (b > 0.0) {
            // Assumes the domain does go off, so both exits count; the test for going off must
            // already allow for the delay it would cause.
            lastEndUs = std::max(lastEndUs, b + idle.collapseExitUs + idle.offExitUs);
        }
    }
    // The domain goes off only if all its CPUs collapse and the last one to finish leaves enough
    // time. A domain without any work skips the residency test. The check on cpus is needed
    // because allCollapsed stays true for an empty domain.
    plan.off = plan.cpus > 0 && idle.clusterOff && allCollapsed &&
               (lastEndUs <= 0.0 || intervalUs - lastEndUs >= idle.offResidencyUs);
    // This needs its own pass, since each exit depends on plan.off, which is known only after
    // every CPU has been looked at. A CPU without work has nothing to wake for and pays no exit.
    for (size_t c = 0; c < plan.cpus; ++c) {
        if (busyUs[c] > 0.0 && plan.collapsed[c]) {
            plan.exitUs[c] = idle.collapseExitUs + (plan.off ? idle.offExitUs : 0.0);
        }
    }
    for (size_t c = 0; c < plan.cpus; ++c) {
        plan.idleFromUs[c] = std::min(intervalUs, plan.exitUs[c] + std::max(0.0, busyUs[c]));
    }
    plan.intervalUs = intervalUs;
    // Static power is drawn until this time: to the end of the interval if the domain stays on, to
    // the last CPU's end if it goes off, and not at all if it had no work.
    plan.upUs = plan.off ? std::min(intervalUs, lastEndUs) : intervalUs;
    return plan;
}

// Charges the part of a frame's plan that falls between fromUs and toUs, so adjoining windows add
// up to the whole frame. workUs is the work done inside this window, which the caller has already
// apportioned; only exits, idle time and static power are cut to the window.
double FrameModel::IdleWindowUj(int domain, int opp, const IdlePlan& plan, const double* workUs, double fromUs,
                                double toUs) const
{
    const CpuDomainModel& d = mSoc.domains[static_cast<size_t>(domain)];
    const PerfState& s = d.ps[static_cast<size_t>(opp)];
    if (plan.cpus == 0 || toUs <= fromUs) {
        return 0.0;
    }
    // The length shared by [a, b] and the window, or 0 if they do not meet: idle time from 4000 to
    // 10000 overlaps a window from 0 to 6000 by 2000.
    auto overlap = [&](double a, double b) { return std::max(0.0, std::min(b, toUs) - std::max(a, fromUs)); };
    double uj = 0;
    for (size_t c = 0; c < plan.cpus; ++c) {
        const double work = std::max(0.0, workUs[c]);
        // The exit passes clock-gated at the frame's start, the idle time after all the work.
        const double exit = overlap(0.0, plan.exitUs[c]);
        const double idleUs = overlap(plan.idleFromUs[c], plan.intervalUs);
        const double idleUw =
            plan.collapsed[c] ? static_cast<double>(d.idle.collapseUw) : static_cast<double>(s.idleUw);
        uj += (static_cast<double>(s.powerUw) * work + static_cast<double>(s.idleUw) * exit + idleUw * idleUs) / 1e6;
    }
    return uj + static_cast<double>(s.staticUw) * overlap(0.0, plan.upUs) / 1e6;
}

double FrameModel::GpuEnergyUj(int opp, double busyUs, double intervalUs) const
{
    const PerfState& s = mSoc.gpu.ps[static_cast<size_t>(opp)];
    return (static_cast<double>(s.powerUw) * std::min(busyUs, intervalUs) +
            static_cast<double>(s.staticUw) * intervalUs) /
           1e6;
}

double FrameModel::DdrEnergyUj(int opp, double lines, double intervalUs) const
{
    const PerfState& s = mSoc.ddr.ps[static_cast<size_t>(opp)];
    // The state's power is drawn for the whole interval whatever the traffic; each line
    // transferred adds its access energy in picojoules.
    return static_cast<double>(s.powerUw) * intervalUs / 1e6 + lines * mSoc.ddr.AccessEnergyPj(opp) / 1e6;
}

double FrameModel::IntervalUs(double durationUs, double periodUs)
{
    return durationUs > periodUs ? durationUs : periodUs;
}

bool FrameModel::Janky(double durationUs, double periodUs)
{
    return durationUs > periodUs + kSlackUs;
}

// The operating point needs one cpuOpp entry for each domain, as they are indexed unchecked.
// domainOf may be shorter than the thread list.
FrameOutcome FrameModel::Run(const FrameWork& work, const OperatingPoint& op, double periodUs,
                             const std::vector<bool>& online) const
{
    const size_t nd = mSoc.domains.size();
    const size_t nt = work.threads.size();
    FrameOutcome out;
    out.threads.resize(nt);
    out.cpuBusyUs.assign(static_cast<size_t>(mSoc.CpuCount()), 0.0);
    out.energy.domains.assign(nd, 0.0);
    out.congestion = Congestion(work, op.ddrOpp, periodUs);
    out.ddrDemandMBps = DemandMBps(work, periodUs);

    std::vector<bool> powered(nd, false);
    for (size_t d = 0; d < nd; ++d) {
        for (int c : mSoc.domains[d].cpus) {
            if (static_cast<size_t>(c) < online.size() && online[static_cast<size_t>(c)]) {
                powered[d] = true;
            }
        }
    }
    // Place every thread on a powered domain: the chosen one, else the nearest.
    std::vector<std::vector<int>> members(nd);
    std::vector<double> runUs(nt, 0.0);
    for (size_t t = 0; t < nt; ++t) {
        // A thread without a domainOf entry asks for the last domain, and an index out of range is
        // clamped to the nearest valid one.
        int want = t < op.domainOf.size() ? op.domainOf[t] : static_cast<int>(nd) - 1;
        want = std::max(0, std::min(want, static_cast<int>(nd) - 1));
        int d = -1;
        for (int dist = 0; dist < static_cast<int>(nd) && d < 0; ++dist) {
            // The higher index is tried first, so it wins at equal distance: if domain 1 is off
            // while 0 and 2 are on, a thread wanting 1 goes to 2.
            for (int cand : {want + dist, want - dist}) {
                if (cand >= 0 && cand < static_cast<int>(nd) && powered[static_cast<size_t>(cand)] && d < 0) {
                    d = cand;
                }
            }
        }
        if (d < 0) {
            continue;  // no CPU at all: the work cannot run
        }
        int opp = op.cpuOpp[static_cast<size_t>(d)];
        const CpuDomainModel& dm = mSoc.domains[static_cast<size_t>(d)];
        ThreadRun& r = out.threads[t];
        r.domain = d;
        r.runUs = RunUs(work.threads[t], d, opp, op.ddrOpp, out.congestion);
        r.stallUs = StallUs(work.threads[t], d, op.ddrOpp, out.congestion);
        double mhz = static_cast<double>(dm.ps[static_cast<size_t>(opp)].freqKhz) / 1000.0;
        // The stall is part of runUs, so these cycles include the stallCycles below.
        r.cycles = r.runUs * mhz;
        r.stallCycles = r.stallUs * mhz;
        runUs[t] = r.runUs;
        members[static_cast<size_t>(d)].push_back(static_cast<int>(t));
    }

    double duration = 0.0;
    std::vector<double> domainBusy(nd, 0.0);
    std::vector<std::vector<double>> cpuBusy(nd);  // per online CPU, in CPU order
    std::vector<std::vector<int>> onlineCpus(nd);
    for (size_t d = 0; d < nd; ++d) {
        std::vector<int> cpuOf;
        std::vector<double> busy;
        if (!Pack(static_cast<int>(d), members[d], runUs, online, cpuOf, busy)) {
            continue;
        }
        for (size_t k = 0; k < members[d].size(); ++k) {
            ThreadRun& r = out.threads[static_cast<size_t>(members[d][k])];
            r.cpu = cpuOf[k];
            out.cpuBusyUs[static_cast<size_t>(r.cpu)] += r.runUs;
        }
        // This waits for the first loop to finish, because a CPU's total is complete only then.
        // Each thread is charged the full run time of those sharing its CPU: runs of 5000 and 3000
        // us wait 3000 and 5000, and both end at 8000.
        for (size_t k = 0; k < members[d].size(); ++k) {
            ThreadRun& r = out.threads[static_cast<size_t>(members[d][k])];
            double onCpu = out.cpuBusyUs[static_cast<size_t>(r.cpu)];
            r.waitUs = onCpu - r.runUs;
            duration = std::max(duration, onCpu);
        }
        for (double b : busy) {
            domainBusy[d] += b;
        }
        cpuBusy[d] = std::move(busy);
        // Lists the online CPUs in the order Pack used, so that entry k of exitUs below belongs to
        // entry k here.
        for (int c : mSoc.domains[d].cpus) {
            if (static_cast<size_t>(c) < online.size() && online[static_cast<size_t>(c)]) {
                onlineCpus[d].push_back(c);
            }
        }
    }
    out.gpuUs = GpuUs(work, op.gpuOpp);
    duration = std::max(duration, out.gpuUs);
    // Idle states decide on the frame's interval without exits: a CPU only
    // collapses when its exit and the residency fit before the next frame, so
    // an exit can lengthen the frame's work but never its interval.
    const double intervalUs = IntervalUs(duration, periodUs);
    for (size_t d = 0; d < nd; ++d) {
        if (!mSoc.domains[d].idle.enabled) {
            out.energy.domains[d] =
                DomainEnergyUj(static_cast<int>(d), op.cpuOpp[d], domainBusy[d], intervalUs, powered[d]);
            continue;
        }
        std::vector<double> exitUs;
        out.energy.domains[d] = IdleDomainEnergyUj(static_cast<int>(d), op.cpuOpp[d], cpuBusy[d], intervalUs, exitUs);
        // Leaving an idle state delays every thread on that CPU, so the exit counts as waiting and
        // can extend the duration.
        for (int t : members[d]) {
            ThreadRun& r = out.threads[static_cast<size_t>(t)];
            for (size_t k = 0; k < onlineCpus[d].size() && k < exitUs.size(); ++k) {
                if (onlineCpus[d][k] == r.cpu) {
                    r.waitUs += exitUs[k];
                }
            }
            duration = std::max(duration, r.runUs + r.waitUs);
        }
    }
    out.durationUs = duration;
    out.janky = Janky(duration, periodUs);
    out.intervalUs = intervalUs;
    out.energy.gpu = GpuEnergyUj(op.gpuOpp, out.gpuUs, out.intervalUs);
    out.energy.ddr = DdrEnergyUj(op.ddrOpp, Lines(work), out.intervalUs);
    return out;
}

// Gives a segment's work for each online CPU in the domain's CPU order, the order in which the
// idle plan indexes its entries.
std::vector<double> FrameModel::SegmentWork(size_t domain, const FrameOutcome& whole, double share,
                                            const std::vector<bool>& online) const
{
    std::vector<double> work;
    for (int c : mSoc.domains[domain].cpus) {
        if (static_cast<size_t>(c) < online.size() && online[static_cast<size_t>(c)]) {
            work.push_back(share * whole.cpuBusyUs[static_cast<size_t>(c)]);
        }
    }
    return work;
}

// Segment starts must ascend, since each span is the difference between neighbours. Energy is
// counted from the first segment's start.
FrameOutcome FrameModel::RunSegments(const FrameWork& work, const std::vector<Segment>& segments, double periodUs,
                                     const std::vector<bool>& online) const
{
    if (segments.size() <= 1) {
        return Run(work, segments.empty() ? OperatingPoint{} : segments[0].op, periodUs, online);
    }
    const size_t nd = mSoc.domains.size();
    std::vector<FrameOutcome> whole;
    for (const Segment& s : segments) {
        whole.push_back(Run(work, s.op, periodUs, online));
    }
    // The share of the work each segment does, and when the frame ends.
    std::vector<double> share(segments.size(), 0.0);
    double left = 1.0;
    double duration = 0.0;
    for (size_t i = 0; i < segments.size() && left > 0; ++i) {
        const double d = whole[i].durationUs;
        const bool last = i + 1 == segments.size();
        const double span = last ? 0.0 : segments[i + 1].startUs - segments[i].startUs;
        // The share is the span over the time the whole frame would take at this point. If the
        // first point needs 10000 us and the second, starting at 4000, needs 5000, the shares are
        // 0.4 and 0.6 and the frame ends at 4000 + 3000 = 7000 us. A frame that takes no time
        // finishes within the segment.
        const double can = d > 0 ? span / d : left;
        share[i] = last ? left : std::min(left, can);
        left -= share[i];
        duration = segments[i].startUs + share[i] * d;
    }
    // Thread placement and the congestion factor are kept from the last segment's run; times and
    // energies are cleared here and summed again below.
    FrameOutcome out = whole.back();
    out.durationUs = duration;
    out.janky = Janky(duration, periodUs);
    out.intervalUs = IntervalUs(duration, periodUs);
    out.ddrDemandMBps = whole.front().ddrDemandMBps;
    for (ThreadRun& r : out.threads) {
        r.runUs = r.waitUs = r.stallUs = r.cycles = r.stallCycles = 0;
    }
    std::fill(out.cpuBusyUs.begin(), out.cpuBusyUs.end(), 0.0);
    out.gpuUs = 0;
    out.energy = EnergyUj{};
    out.energy.domains.assign(nd, 0.0);
    // Idle states from each online CPU's work over the whole frame.
    std::vector<IdlePlan> plans(nd);
    for (size_t d = 0; d < nd; ++d) {
        if (!mSoc.domains[d].idle.enabled) {
            continue;
        }
        // The work of all segments is added up first, so each CPU gets one idle decision for the
        // frame instead of one per segment.
        std::vector<double> total;
        for (size_t i = 0; i < segments.size(); ++i) {
            const std::vector<double> part = SegmentWork(d, whole[i], share[i], online);
            total.resize(part.size(), 0.0);
            for (size_t k = 0; k < part.size(); ++k) {
                total[k] += part[k];
            }
        }
        plans[d] = PlanIdle(static_cast<int>(d), total.data(), total.size(), out.intervalUs);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        const FrameOutcome& w = whole[i];
        const double f = share[i];
        const double from = segments[i].startUs;
        // The last segment also covers the idle tail up to the next frame. A segment that starts
        // after the interval has ended gets a span of 0 and adds no energy.
        const double to = i + 1 == segments.size() ? out.intervalUs : std::min(segments[i + 1].startUs, out.intervalUs);
        const double spanUs = std::max(0.0, to - from);
        for (size_t t = 0; t < out.threads.size(); ++t) {
            ThreadRun& r = out.threads[t];
            r.runUs += f * w.threads[t].runUs;
            r.waitUs += f * w.threads[t].waitUs;
            r.stallUs += f * w.threads[t].stallUs;
            r.cycles += f * w.threads[t].cycles;
            r.stallCycles += f * w.threads[t].stallCycles;
        }
        for (size_t c = 0; c < out.cpuBusyUs.size(); ++c) {
            out.cpuBusyUs[c] += f * w.cpuBusyUs[c];
        }
        out.gpuUs += f * w.gpuUs;
        const OperatingPoint& op = segments[i].op;
        for (size_t d = 0; d < nd; ++d) {
            if (mSoc.domains[d].idle.enabled) {
                // Every segment uses the same plan but its own performance state, so a CPU idling
                // across a switch is charged at each state's power for the time spent there.
                out.energy.domains[d] += IdleWindowUj(static_cast<int>(d), op.cpuOpp[d], plans[d],
                                                      SegmentWork(d, w, f, online).data(), from, to);
                continue;
            }
            double busy = 0;
            bool powered = false;
            for (int c : mSoc.domains[d].cpus) {
                busy += w.cpuBusyUs[static_cast<size_t>(c)];
                powered = powered || (static_cast<size_t>(c) < online.size() && online[static_cast<size_t>(c)]);
            }
            out.energy.domains[d] += DomainEnergyUj(static_cast<int>(d), op.cpuOpp[d], f * busy, spanUs, powered);
        }
        // Work is split by share and static power by time, so a segment entered after the work is
        // done still pays for its span.
        out.energy.gpu += GpuEnergyUj(op.gpuOpp, f * w.gpuUs, spanUs);
        out.energy.ddr += DdrEnergyUj(op.ddrOpp, f * Lines(work), spanUs);
    }
    return out;
}

}  // namespace sim
