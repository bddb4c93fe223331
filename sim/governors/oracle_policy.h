// The oracle: it knows each frame's work and picks, for that frame, the CPU
// domain of every thread and the states of every domain, the GPU and the
// memory that finish the frame within the period at the lowest energy the
// model allows. Since a frame's energy depends only on these choices, no
// policy that keeps every frame within the period can use less: it is the
// energy floor at no frame loss. A frame too heavy for the phone counts as
// infeasible and gets the plan that finishes it soonest at the least energy
// (every part may take as long as the slowest must), so the oracle is a
// floor on those frames too.
#pragma once

#include <vector>

#include "governors/policy.h"
#include "model/frame_model.h"

namespace sim {

class OraclePolicy : public Policy {
public:
    explicit OraclePolicy(const FrameModel& model);

    std::string Name() const override { return "oracle"; }
    bool KnowsTheFuture() const override { return true; }
    OperatingPoint Decide(const FrameContext& ctx) override;

    // The plan for one frame; feasible tells whether it meets the period.
    OperatingPoint Plan(const FrameWork& work, double periodUs, const std::vector<bool>& online,
                        bool& feasible) const;
    int InfeasibleFrames() const { return mInfeasible; }

    static constexpr size_t kMaxThreads = 8;

private:
    struct DomainPlan {
        double energyUj;
        int opp;
    };
    // Lowest-energy state at which the threads of mask fit in the period on domain d.
    DomainPlan BestDomain(size_t d, unsigned mask, const std::vector<double>& cycles,
                          const std::vector<double>& stallUs, double periodUs, int cpus) const;
    // The fullest CPU when the threads of mask share cpus CPUs, longest first;
    // bins, when given, receives each CPU's work (cpus entries, at most 64).
    static double MaxBin(unsigned mask, const double* runUs, size_t threads, int cpus, double* bins = nullptr);
    // A domain's energy over the period with its CPUs' work in bins (busy: their sum).
    double DomainUj(size_t d, int opp, const double* bins, int cpus, double busy, double periodUs) const;
    OperatingPoint Fastest(const FrameWork& work, double periodUs, const std::vector<bool>& online) const;
    // The cheapest placement, CPU and memory states that end every thread
    // within deadlineUs (the game's rate gives periodUs); false if none does.
    bool Search(const FrameWork& work, double periodUs, double deadlineUs, const std::vector<bool>& online,
                OperatingPoint& best) const;
    // The GPU's cheapest state within deadlineUs (the top when none fits).
    bool CheapestGpu(const FrameWork& work, double deadlineUs, OperatingPoint& op) const;

    const FrameModel& mModel;
    std::vector<bool> mMonotone;   // per domain: energy never falls with frequency
    std::vector<bool> mBusyRising; // per domain: the busy CPUs' energy never falls with frequency
    int mInfeasible = 0;
};

}  // namespace sim
