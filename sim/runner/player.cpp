/*
 * Plays a game frame by frame on the frame model under one policy, on a virtual clock. For each
 * frame the policy decides an operating point, may change it while the frame runs, and then
 * observes the outcome. That outcome goes into the totals, into the profiled totals from
 * kTrainingFrames on, and into a record when asked.
 */
#include "runner/player.h"

namespace sim {

PolicyRun Play(const GameRun& run, const FrameModel& model, Policy& policy, bool keepRecords)
{
    const SocModel& soc = model.Soc();
    PolicyRun result;
    result.policy = policy.Name();
    // Gives one zero per domain even to a run without frames.
    result.energy.domains.assign(soc.domains.size(), 0.0);
    result.profiled.energy.domains.assign(soc.domains.size(), 0.0);
    // Kept across frames: a CPU taken offline stays so until an event brings it back.
    std::vector<bool> online(static_cast<size_t>(soc.CpuCount()), true);
    const size_t render = run.ThreadIndex(ThreadRole::Render);
    const size_t logic = run.ThreadIndex(ThreadRole::Logic);
    double now = 0;
    for (int n = 0; n < run.frames; ++n) {
        const std::vector<PhoneEvent>& events = run.events[static_cast<size_t>(n)];
        for (const PhoneEvent& e : events) {
            // The sign is tested before the cast, which would turn -1 into a huge index.
            if ((e.kind == PhoneEvent::Kind::CpuOffline || e.kind == PhoneEvent::Kind::CpuOnline) && e.value >= 0 &&
                static_cast<size_t>(e.value) < online.size()) {
                online[static_cast<size_t>(e.value)] = e.kind == PhoneEvent::Kind::CpuOnline;
            }
        }
        const FrameWork& work = run.work[static_cast<size_t>(n)];
        FrameContext ctx;
        ctx.index = n;
        ctx.targetFps = run.targetFps;
        ctx.periodUs = run.PeriodUs();
        ctx.startUs = now;
        ctx.online = &online;
        ctx.events = &events;
        // Only a policy that claims to know the future sees the frame's work before it decides.
        ctx.upcoming = policy.KnowsTheFuture() ? &work : nullptr;
        std::vector<FrameModel::Segment> segments{{0.0, policy.Decide(ctx)}};
        FrameOutcome out = model.Run(work, segments[0].op, ctx.periodUs, online);
        // Changes made while the frame runs take effect for the rest of it.
        for (double at = policy.NextChangeUs(ctx, 0.0, out.durationUs); at >= 0;
             at = policy.NextChangeUs(ctx, at, out.durationUs)) {
            OperatingPoint next = policy.ChangeAt(ctx, at, segments.back().op);
            // An unchanged point adds no segment and saves a run of the model.
            if (next.cpuOpp != segments.back().op.cpuOpp || next.gpuOpp != segments.back().op.gpuOpp ||
                next.ddrOpp != segments.back().op.ddrOpp || next.domainOf != segments.back().op.domainOf) {
                segments.push_back({at, std::move(next)});
                // Replays the whole frame with all segments and replaces the outcome. The loop
                // then goes on with the new duration, so a change can bring the frame's end nearer
                // or push it back.
                out = model.RunSegments(work, segments, ctx.periodUs, online);
            }
        }
        const OperatingPoint& op = segments.back().op;
        policy.Observe(ctx, work, op, out);
        now += out.intervalUs;
        ++result.frames;
        result.janky += out.janky ? 1 : 0;
        result.energy.Add(out.energy);
        // Frames count from 0: index 300 is the first profiled one, and a run of 300 frames has
        // none.
        if (n >= kTrainingFrames) {
            ++result.profiled.frames;
            result.profiled.janky += out.janky ? 1 : 0;
            result.profiled.seconds += out.intervalUs / 1e6;
            result.profiled.energy.Add(out.energy);
        }
        if (keepRecords) {
            FrameRecord r;
            r.presentUs = now;
            r.durationUs = out.durationUs;
            r.intervalUs = out.intervalUs;
            r.janky = out.janky;
            // Records the last setting of the frame, while the energy covers all its segments.
            for (size_t d = 0; d < soc.domains.size(); ++d) {
                r.cpuKhz.push_back(soc.domains[d].ps[static_cast<size_t>(op.cpuOpp[d])].freqKhz);
            }
            r.gpuKhz = soc.gpu.ps[static_cast<size_t>(op.gpuOpp)].freqKhz;
            r.ddrKhz = soc.ddr.ps[static_cast<size_t>(op.ddrOpp)].freqKhz;
            r.renderDomain = out.threads[render].domain;
            r.logicDomain = out.threads[logic].domain;
            r.energyUj = out.energy.Total();
            r.threads.reserve(out.threads.size());
            for (const ThreadRun& t : out.threads) {
                r.threads.push_back({t.domain, t.runUs > 0 ? t.waitUs + t.runUs : 0.0});
            }
            result.records.push_back(std::move(r));
        }
    }
    result.seconds = now / 1e6;
    return result;
}

}  // namespace sim
