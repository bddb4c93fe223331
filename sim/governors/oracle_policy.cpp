/*
 * Finds the cheapest operating point for one frame by exhaustive search. Search prices each set of
 * threads on each domain through BestDomain, once per memory state, then adds those prices up for
 * every assignment of threads to domains. CheapestGpu picks the GPU state separately, since the
 * two sides share only the deadline. When either fails to fit, Plan takes the shortest frame from
 * Fastest as a new deadline and searches again. The search keeps no state between frames; only the
 * infeasible count changes.
 */
#include "governors/oracle_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Absorbs rounding, so that work which exactly fills the deadline is not rejected.
constexpr double kSlackUs = 1e-6;

}  // namespace

OraclePolicy::OraclePolicy(const FrameModel& model) : mModel(model)
{
    // With power per unit of frequency, power and static power all rising,
    // a frame's energy on a domain only grows with the state, so the lowest
    // state that fits is the cheapest and the search can stop there.
    for (const CpuDomainModel& d : model.Soc().domains) {
        // For example, 200000 uW at 1000000 kHz is 0.20 per kHz and 500000 uW at 2000000 kHz is
        // 0.25, so that step keeps the flag; one falling step clears it for the whole domain.
        bool mono = true;
        for (size_t i = 1; i < d.ps.size(); ++i) {
            double a = static_cast<double>(d.ps[i - 1].powerUw) / static_cast<double>(d.ps[i - 1].freqKhz);
            double b = static_cast<double>(d.ps[i].powerUw) / static_cast<double>(d.ps[i].freqKhz);
            mono = mono && b >= a && d.ps[i].powerUw >= d.ps[i - 1].powerUw &&
                   d.ps[i].staticUw >= d.ps[i - 1].staticUw;
        }
        // With idle states a faster state can buy a deeper idle, so the search
        // goes on while the busy CPUs (and the static power, where the domain
        // cannot go off) alone cost less than the best so far.
        mMonotone.push_back(mono && !d.idle.enabled);
        mBusyRising.push_back(mono);
    }
}

// Without idle states only the summed busy time counts. With them the spread over the CPUs matters
// too, so bins must hold the packing made for this same state.
double OraclePolicy::DomainUj(size_t d, int opp, const double* bins, int cpus, double busy, double periodUs) const
{
    if (!mModel.Soc().domains[d].idle.enabled) {
        return mModel.DomainEnergyUj(static_cast<int>(d), opp, busy, periodUs, true);
    }
    return mModel.IdleDomainEnergyUj(static_cast<int>(d), opp, bins, static_cast<size_t>(std::min(cpus, 64)), periodUs,
                                     nullptr);
}

// Runs of 6, 5 and 4 ms on two CPUs give 6 to the first, then 5 and 4 to the second, so the result
// is 9 ms although a perfect split would be 7.5.
double OraclePolicy::MaxBin(unsigned mask, const double* runUs, size_t threads, int cpus, double* binsOut)
{
    // The same packing as FrameModel::Pack: longest first (stable in thread
    // order), onto the least busy CPU, ties to the lower CPU.
    size_t order[kMaxThreads];
    size_t n = 0;
    for (size_t t = 0; t < threads; ++t) {
        if ((mask >> t & 1u) != 0) {
            order[n++] = t;
        }
    }
    std::stable_sort(order, order + n, [&](size_t a, size_t b) { return runUs[a] > runUs[b]; });
    double bins[64] = {};
    int used = std::min(cpus, 64);
    for (size_t k = 0; k < n; ++k) {
        int best = 0;
        for (int c = 1; c < used; ++c) {
            if (bins[c] < bins[best]) {
                best = c;
            }
        }
        bins[best] += runUs[order[k]];
    }
    double top = 0;
    for (int c = 0; c < used; ++c) {
        top = std::max(top, bins[c]);
        if (binsOut != nullptr) {
            binsOut[c] = bins[c];
        }
    }
    return top;
}

OraclePolicy::DomainPlan OraclePolicy::BestDomain(size_t d, unsigned mask, const std::vector<double>& cycles,
                                                   const std::vector<double>& stallUs, double periodUs,
                                                   int cpus) const
{
    const CpuDomainModel& dm = mModel.Soc().domains[d];
    const size_t nt = cycles.size();
    // A domain without threads is still charged for its lowest state over the period, so leaving
    // it empty is not free unless all its CPUs are offline.
    if (mask == 0) {
        const double idle[64] = {};
        return {cpus > 0 ? DomainUj(d, 0, idle, cpus, 0.0, periodUs) : 0.0, 0};
    }
    // Infinite energy marks a set that cannot run here; Search then drops every assignment that
    // uses it.
    if (cpus <= 0) {
        return {kInf, 0};
    }
    // A frequency below this cannot fit: each thread alone, and all of them
    // spread perfectly over the CPUs.
    double lowMhz = 0, sumCycles = 0, sumStall = 0;
    int count = 0;
    for (size_t t = 0; t < nt; ++t) {
        if ((mask >> t & 1u) == 0) {
            continue;
        }
        // Stall time does not shrink with frequency, so only the rest of the period is left for
        // cycles. Cycles per microsecond are MHz: 14000000 cycles with 2666 us of stall in a 16666
        // us period need 1000 MHz.
        double room = periodUs - stallUs[t];
        if (room <= 0) {
            return {kInf, 0};
        }
        lowMhz = std::max(lowMhz, cycles[t] / room);
        sumCycles += cycles[t];
        sumStall += stallUs[t];
        ++count;
    }
    // With no more threads than CPUs each can have its own, and the bound per thread is enough.
    // Otherwise the total matters: three threads on two CPUs share twice the period, less all
    // their stalls.
    if (count > cpus) {
        double room = cpus * periodUs - sumStall;
        if (room <= 0) {
            return {kInf, 0};
        }
        lowMhz = std::max(lowMhz, sumCycles / room);
    }
    // The bound is rounded down to whole kHz, and the check below allows 1 kHz, so rounding cannot
    // discard a state that just fits. It only sets where the search starts; the packing decides
    // whether a state really fits.
    int start = OppAtLeast(dm.ps, static_cast<int64_t>(std::floor(lowMhz * 1000.0)));
    if (static_cast<double>(dm.ps[static_cast<size_t>(start)].freqKhz) < lowMhz * 1000.0 - 1.0) {
        return {kInf, 0};  // even the top state is too slow
    }
    DomainPlan best{kInf, 0};
    // A domain at work that cannot go off before the period ends pays its static power throughout.
    const IdleStates& idle = dm.idle;
    // The time left after both exit delays must reach the off state's residency. With a 16000 us
    // period, exits of 500 and 1500 us and a residency of 15000 us, only 14000 us remain, so the
    // domain stays up.
    const bool staysUp = !idle.enabled || !idle.clusterOff ||
                         periodUs - idle.collapseExitUs - idle.offExitUs < idle.offResidencyUs;
    double run[kMaxThreads];
    for (size_t opp = static_cast<size_t>(start); opp < dm.ps.size(); ++opp) {
        double mhz = static_cast<double>(dm.ps[opp].freqKhz) / 1000.0;
        const double floorUw = staysUp ? static_cast<double>(dm.ps[opp].staticUw) : 0.0;
        double busy = 0;
        for (size_t t = 0; t < nt; ++t) {
            // At 1500 MHz, 12000000 cycles take 8000 us, and 1000 us of stall make it 9000 us.
            // Only the first part changes with the state.
            run[t] = cycles[t] / mhz + stallUs[t];
            if ((mask >> t & 1u) != 0) {
                busy += run[t];
            }
        }
        // This is a lower bound on the energy, in uJ because uW times us is divided by a million.
        // It rises with the state, so once it reaches the best energy no later state can win.
        // While nothing has fitted the best is infinite and the loop goes on.
        if (mBusyRising[d] && static_cast<double>(dm.ps[opp].powerUw) * busy / 1e6 + floorUw * periodUs / 1e6 >=
                                  best.energyUj) {
            break;
        }
        double bins[64];
        // The starting frequency assumed a perfect spread, so whole threads may still overfill one
        // CPU here and fit at a higher state.
        if (MaxBin(mask, run, nt, cpus, bins) > periodUs + kSlackUs) {
            continue;
        }
        double e = DomainUj(d, static_cast<int>(opp), bins, cpus, busy, periodUs);
        if (e < best.energyUj) {
            best = {e, static_cast<int>(opp)};
        }
        if (mMonotone[d]) {
            break;
        }
    }
    return best;
}

// Tries every assignment, which is domains to the power of threads runs of the model: 81 for three
// domains and four threads.
OperatingPoint OraclePolicy::Fastest(const FrameWork& work, double periodUs, const std::vector<bool>& online) const
{
    const SocModel& soc = mModel.Soc();
    const size_t nd = soc.domains.size();
    const size_t nt = work.threads.size();
    OperatingPoint op;
    for (const auto& d : soc.domains) {
        op.cpuOpp.push_back(static_cast<int>(d.ps.size()) - 1);
    }
    op.gpuOpp = static_cast<int>(soc.gpu.ps.size()) - 1;
    op.ddrOpp = static_cast<int>(soc.ddr.ps.size()) - 1;
    // Stands only if no assignment gives a finite duration.
    op.domainOf.assign(nt, static_cast<int>(nd) - 1);
    // The assignment with the shortest frame at the top states.
    std::vector<int> digit(nt, 0);
    double best = kInf;
    for (;;) {
        OperatingPoint trial = op;
        trial.domainOf = digit;
        FrameOutcome out = mModel.Run(work, trial, periodUs, online);
        if (out.durationUs < best) {
            best = out.durationUs;
            op.domainOf = digit;
        }
        // Counts like an odometer with the first thread turning fastest: with three domains {2, 0}
        // becomes {0, 1}. When every digit has wrapped, all assignments have been tried; with no
        // threads that is after one pass.
        size_t k = 0;
        while (k < nt && ++digit[k] == static_cast<int>(nd)) {
            digit[k++] = 0;
        }
        if (k == nt) {
            break;
        }
    }
    return op;
}

OperatingPoint OraclePolicy::Plan(const FrameWork& work, double periodUs, const std::vector<bool>& online,
                                  bool& feasible) const
{
    feasible = false;
    // BestDomain and MaxBin keep fixed arrays of kMaxThreads entries, so larger frames must not
    // reach Search.
    if (work.threads.size() > kMaxThreads) {
        return Fastest(work, periodUs, online);
    }
    OperatingPoint best;
    bool cpuFits = Search(work, periodUs, periodUs, online, best);
    bool gpuFits = CheapestGpu(work, periodUs, best);
    if (cpuFits && gpuFits) {
        feasible = true;
        return best;
    }
    // Too heavy for the period: the frame cannot end before the soonest
    // plan does, and every part may take until then, at the least energy.
    const OperatingPoint fastest = Fastest(work, periodUs, online);
    const FrameOutcome soonest = mModel.Run(work, fastest, periodUs, online);
    // The tiny relative allowance keeps rounding from shutting out the soonest plan itself.
    const double deadline = std::max(periodUs, soonest.durationUs) * (1.0 + 1e-9);
    OperatingPoint slow;
    if (!Search(work, periodUs, deadline, online, slow)) {
        slow = fastest;
    }
    // The result can be ignored, because the top GPU state is left in place when none fits.
    CheapestGpu(work, deadline, slow);
    // The search's packing may differ from the frame's in rounding; never
    // finish later than the soonest plan.
    if (mModel.Run(work, slow, periodUs, online).durationUs > soonest.durationUs * (1.0 + 1e-9)) {
        return fastest;
    }
    return slow;
}

// Goes through all states instead of stopping at the first that fits, as nothing here establishes
// that GPU energy rises with the state. Energy is charged up to the deadline, so a faster state
// also pays for its idle time.
bool OraclePolicy::CheapestGpu(const FrameWork& work, double deadlineUs, OperatingPoint& op) const
{
    const SocModel& soc = mModel.Soc();
    double bestGpu = kInf;
    op.gpuOpp = static_cast<int>(soc.gpu.ps.size()) - 1;
    bool fits = false;
    for (size_t g = 0; g < soc.gpu.ps.size(); ++g) {
        double us = mModel.GpuUs(work, static_cast<int>(g));
        if (us > deadlineUs + kSlackUs) {
            continue;
        }
        double e = mModel.GpuEnergyUj(static_cast<int>(g), us, deadlineUs);
        if (e < bestGpu) {
            bestGpu = e;
            op.gpuOpp = static_cast<int>(g);
            fits = true;
        }
    }
    return fits;
}

bool OraclePolicy::Search(const FrameWork& work, double periodUs, double deadlineUs, const std::vector<bool>& online,
                          OperatingPoint& best) const
{
    const SocModel& soc = mModel.Soc();
    const size_t nd = soc.domains.size();
    const size_t nt = work.threads.size();
    std::vector<int> cpus(nd, 0);
    for (size_t d = 0; d < nd; ++d) {
        for (int c : soc.domains[d].cpus) {
            // A CPU number beyond the end of online counts as offline.
            if (static_cast<size_t>(c) < online.size() && online[static_cast<size_t>(c)]) {
                ++cpus[d];
            }
        }
    }
    // One bit per thread, so Plan's limit of 8 threads keeps this at 256 subsets.
    const unsigned subsets = 1u << nt;
    std::vector<std::vector<double>> cycles(nd, std::vector<double>(nt, 0.0));
    for (size_t d = 0; d < nd; ++d) {
        for (size_t t = 0; t < nt; ++t) {
            const ThreadWork& w = work.threads[t];
            // Cycles depend on the domain but not on its frequency or the memory state, so they
            // are worked out once, ahead of the memory loop.
            cycles[d][t] = w.instructions / soc.domains[d].ipc + w.branchMisses * soc.domains[d].branchPenalty;
        }
    }
    const double lines = FrameModel::Lines(work);

    double bestTotal = kInf;
    // A domain's cost depends only on which threads it holds, so assignments can share entries.
    // Three domains and eight threads need 768 entries per memory state, while there are 6561
    // assignments. The entries are refilled for each memory state because the stalls change.
    std::vector<std::vector<DomainPlan>> table(nd, std::vector<DomainPlan>(subsets));
    std::vector<double> stall(nt, 0.0);
    std::vector<int> digit(nt, 0);
    for (size_t m = 0; m < soc.ddr.ps.size(); ++m) {
        // Memory congestion follows the game's rate, not how long a late frame takes.
        const double cong = mModel.Congestion(work, static_cast<int>(m), periodUs);
        for (size_t d = 0; d < nd; ++d) {
            for (size_t t = 0; t < nt; ++t) {
                stall[t] = mModel.StallUs(work.threads[t], static_cast<int>(d), static_cast<int>(m), cong);
            }
            for (unsigned s = 0; s < subsets; ++s) {
                table[d][s] = BestDomain(d, s, cycles[d], stall, deadlineUs, cpus[d]);
            }
        }
        const double ddrUj = mModel.DdrEnergyUj(static_cast<int>(m), lines, deadlineUs);
        std::fill(digit.begin(), digit.end(), 0);
        for (;;) {
            unsigned masks[16] = {};
            for (size_t t = 0; t < nt; ++t) {
                // Threads placed as {0, 2, 0} give mask 5 for domain 0 and mask 2 for domain 2.
                masks[digit[t]] |= 1u << t;
            }
            double total = ddrUj;
            // Stops adding once the total cannot win, which also discards assignments with an
            // infinite entry.
            for (size_t d = 0; d < nd && total < bestTotal; ++d) {
                total += table[d][masks[d]].energyUj;
            }
            // The strict comparison keeps the first of equal plans, hence the lower memory state.
            // bestTotal carries over from one memory state to the next, so the result is the
            // minimum over all of them.
            if (total < bestTotal) {
                bestTotal = total;
                best.cpuOpp.assign(nd, 0);
                for (size_t d = 0; d < nd; ++d) {
                    best.cpuOpp[d] = table[d][masks[d]].opp;
                }
                best.ddrOpp = static_cast<int>(m);
                best.domainOf = digit;
            }
            size_t k = 0;
            while (k < nt && ++digit[k] == static_cast<int>(nd)) {
                digit[k++] = 0;
            }
            if (k == nt) {
                break;
            }
        }
    }
    // False means best was never written; the GPU state is not set here in either case.
    return bestTotal < kInf;
}

// Needs ctx.upcoming and ctx.online to be set, as both are dereferenced unchecked.
OperatingPoint OraclePolicy::Decide(const FrameContext& ctx)
{
    bool feasible = false;
    OperatingPoint op = Plan(*ctx.upcoming, ctx.periodUs, *ctx.online, feasible);
    if (!feasible) {
        ++mInfeasible;
    }
    return op;
}

}  // namespace sim
