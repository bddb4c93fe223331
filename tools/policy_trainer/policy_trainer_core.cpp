/*
 * Learns a frequency map for each CPU domain by playing games on a modelled phone and working out
 * what every frame would have needed. For each rate, Train first lets the governor run alone, then
 * plays again under the block fitted last. Play turns frames into samples and Fit turns samples
 * into the next block, through CapBlock in cap mode. There a sample is one level of a ladder
 * shared by all domains; in direct mode it is one index per domain. Fitting and lookup must use
 * the same tiles, so each block carries its own.
 */
#include "policy_trainer_core.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "games/game_scenario.h"
#include "governors/controls.h"
#include "governors/kernel_governor.h"
#include "governors/oracle_causal_policy.h"

namespace trainer {

namespace {

// Positions in Inputs, which index TileThresholds as well. They are written into the table as key
// inputs and tile numbers, so changing one changes what a stored map means.
constexpr int kTotalInput = 2;
constexpr int kGapInput = 3;
constexpr int kRestInput = 5;
constexpr int kDefaultMaxInput = 8;
constexpr int kLastMaxInput = 9;
// The core gives the render thread and its most related thread this VIP level.
constexpr int kVipLevel = 8;
// Frames of history the inputs need before they mean anything.
constexpr int kWarmFrames = 4;
// The library's cap: a share of the state's utilisation, in percent.
constexpr double kUclampFactor = 0.8;
constexpr int kUclampScale = 100;

// Ascending thresholds with both ends included; step must be positive or the loop does not
// advance. Steps(20, 1600, 20) gives 80 thresholds and therefore 81 tiles, the last for values of
// 1600 and more.
std::vector<int32_t> Steps(int32_t from, int32_t to, int32_t step)
{
    std::vector<int32_t> v;
    for (int32_t x = from; x <= to; x += step) {
        v.push_back(x);
    }
    return v;
}

// The block's index for domain, or -1 when it has no map for it.
int Lookup(const FreqInfoBlock& block, const TileThresholds& tiles, const Inputs& inputs, int domain)
{
    for (const FreqInfoAgent& a : block.agents) {
        if (a.agentId != domain) {
            continue;
        }
        // The keys come from the block rather than from AgentKeys, so a map is read in the layout
        // it was written with.
        std::vector<int> keys(a.keyInputs.begin(), a.keyInputs.end());
        const size_t cell = CellOf(inputs, tiles, keys);
        // A cell outside the map counts as no answer, which Actuate skips, instead of reading past
        // the end.
        return cell < a.freqMap.size() ? a.freqMap[cell] : -1;
    }
    return -1;
}

}  // namespace

// Inputs left empty here are not coded and do not appear in the block. A value equal to a
// threshold belongs to the next tile: a gap input of 20 is tile 1, 21 is tile 2, and 100 or more
// is tile 7. With 81 load tiles and 8 gap tiles a map has 648 cells.
TileThresholds DefaultTiles()
{
    TileThresholds t;
    // gap + 20: ahead of the target, on it, then 0.5 to 8 frames per second behind.
    t[kGapInput] = {15, 21, 25, 30, 40, 60, 100};
    t[kRestInput] = Steps(20, 1600, 20);
    t[kDefaultMaxInput] = Steps(20, 1600, 20);
    t[kLastMaxInput] = Steps(20, 1600, 20);
    return t;
}

// The load comes first and the gap second, an order WithGapSteps depends on. The default domain is
// tested first, so when it is also the last domain it keys on kDefaultMaxInput.
std::vector<int> AgentKeys(int domain, int domains, int defaultDomain)
{
    if (domain == defaultDomain) {
        return {kDefaultMaxInput, kGapInput};
    }
    if (domain == domains - 1) {
        return {kLastMaxInput, kGapInput};
    }
    return {kRestInput, kGapInput};
}

std::vector<int> CapKeys()
{
    return {kTotalInput, kGapInput};
}

// The gap thresholds must stay those of DefaultTiles: WithGapSteps takes its column count from
// mTiles for cap maps too, and a different count would put the steps in the wrong cells. The load
// goes higher than in DefaultTiles because it is a sum over all threads.
TileThresholds CapTiles()
{
    TileThresholds t;
    t[kGapInput] = DefaultTiles()[kGapInput];
    t[kTotalInput] = Steps(40, 3200, 40);
    return t;
}

// Works out per domain the lowest state at which the threads that ran there fit into budgetUs.
// Placement and congestion are taken from the outcome and the memory state from op; only the
// domain's own state is varied, so each domain is judged separately. A domain without threads gets
// 0.
std::vector<int> MinIndices(const sim::FrameModel& model, const sim::FrameWork& work, const sim::OperatingPoint& op,
                            const sim::FrameOutcome& outcome, double budgetUs)
{
    const sim::SocModel& soc = model.Soc();
    const size_t nd = soc.domains.size();
    std::vector<bool> online(static_cast<size_t>(soc.CpuCount()), true);
    std::vector<int> result(nd, 0);
    for (size_t d = 0; d < nd; ++d) {
        std::vector<int> members;
        // Threads that were not placed in this domain are passed over, and a thread with a
        // negative domain belongs to no group.
        for (size_t t = 0; t < outcome.threads.size() && t < work.threads.size(); ++t) {
            if (outcome.threads[t].domain == static_cast<int>(d)) {
                members.push_back(static_cast<int>(t));
            }
        }
        if (members.empty()) {
            continue;
        }
        const int states = static_cast<int>(soc.domains[d].ps.size());
        // Stays at the top state when even that one misses the budget, so a frame that is too
        // heavy asks for the most there is.
        int found = states - 1;
        std::vector<double> runUs(work.threads.size(), 0.0);
        for (int opp = 0; opp < states; ++opp) {
            for (int t : members) {
                runUs[static_cast<size_t>(t)] = model.RunUs(work.threads[static_cast<size_t>(t)], static_cast<int>(d),
                                                            opp, op.ddrOpp, outcome.congestion);
            }
            // Packed again for every state, since other run times can spread the threads over the
            // CPUs differently. The CPU with the most work decides: at 60 fps and a deadline share
            // of 0.95 the budget is about 15833 us, so 17000 us at state 3 and 15500 us at state 4
            // give 4.
            std::vector<int> cpuOf;
            std::vector<double> busy;
            model.Pack(static_cast<int>(d), members, runUs, online, cpuOf, busy);
            const double longest = busy.empty() ? 0.0 : *std::max_element(busy.begin(), busy.end());
            if (longest <= budgetUs) {
                found = opp;
                break;
            }
        }
        result[d] = found;
    }
    return result;
}

// The ceiling in percent for a domain's state, with index limited to the existing states. The
// result is cut, not rounded: capacity 400 at the top frequency is 39.06 percent of 1024, times
// 0.8 is 31.25, which gives 31.
int LibraryCapPct(const sim::SocModel& soc, int domain, int index, int capPct)
{
    const sim::CpuDomainModel& d = soc.domains[static_cast<size_t>(domain)];
    const int top = static_cast<int>(d.ps.size()) - 1;
    const double freq = static_cast<double>(d.ps[static_cast<size_t>(std::max(0, std::min(index, top)))].freqKhz);
    // The library's arithmetic, term for term, so that the percent truncates alike.
    const double factor = capPct == kDefaultCapPct ? kUclampFactor : capPct / 100.0;
    const double v = factor * (freq * d.capacity / 1024 / static_cast<double>(d.MaxKhz()) * kUclampScale);
    return static_cast<int>(v);
}

// Percent to the 0 to 1024 scale of the clamps, rounded: 80 gives 819. Percentages above 100,
// possible when capPct is over 100, end at 1024.
int CapUtil(int pct)
{
    return static_cast<int>(std::lround(std::max(0, std::min(pct, 100)) * 1024.0 / 100.0));
}

// Lists every distinct ceiling the domains' states can produce, in ascending order, each with the
// state it stands for in every domain.
std::vector<CapLevel> CapLadder(const sim::SocModel& soc, int capPct)
{
    const int nd = static_cast<int>(soc.domains.size());
    auto states = [&](int d) { return static_cast<int>(soc.domains[static_cast<size_t>(d)].ps.size()); };
    // Every agent answers at least its lowest state.
    int lowest = 0;
    std::vector<int> ceilings;
    for (int d = 0; d < nd; ++d) {
        // Actuate takes the highest percentage among the domains, so none below the largest of
        // their lowest states can come out. If the lowest states give 3, 8 and 12, the ladder
        // starts at 12.
        lowest = std::max(lowest, LibraryCapPct(soc, d, 0, capPct));
        for (int i = 0; i < states(d); ++i) {
            ceilings.push_back(LibraryCapPct(soc, d, i, capPct));
        }
    }
    // Sorting is needed for unique, which drops only neighbouring duplicates, and for
    // LowestCapLevel, whose search expects ascending levels.
    std::sort(ceilings.begin(), ceilings.end());
    ceilings.erase(std::unique(ceilings.begin(), ceilings.end()), ceilings.end());
    std::vector<CapLevel> ladder;
    for (int pct : ceilings) {
        if (pct < lowest) {
            continue;
        }
        CapLevel level;
        level.pct = pct;
        level.index.assign(static_cast<size_t>(nd), 0);
        // The last state that fits is kept, so with ascending states each domain gets the highest
        // one whose ceiling is within pct. The domain that produced pct gets that very state, and
        // Actuate's maximum over the indices comes back to pct.
        for (int d = 0; d < nd; ++d) {
            for (int i = 0; i < states(d); ++i) {
                if (LibraryCapPct(soc, d, i, capPct) <= pct) {
                    level.index[static_cast<size_t>(d)] = i;
                }
            }
        }
        ladder.push_back(level);
    }
    return ladder;
}

// When the last thread is done with its CPU work, counting its waiting time. Threads run side by
// side, so it is the longest and not the sum: 9000 + 2000 us and 12000 + 0 us give 12000. Threads
// without a domain are ignored, and without any placed thread the result is 0.
double CpuDoneUs(const sim::FrameOutcome& out)
{
    double done = 0;
    for (const sim::ThreadRun& r : out.threads) {
        if (r.domain >= 0) {
            done = std::max(done, r.runUs + r.waitUs);
        }
    }
    return done;
}

namespace {

// controls with every game thread's ceiling at most the level's.
sim::Controls Capped(const sim::Controls& controls, const CapLevel& level)
{
    // Works on a copy, so ceilings of different frames never add up. The minimum is lowered along
    // with the maximum to keep it from ending above it: at 20 percent the ceiling is 205, and a
    // minimum of 300 becomes 205. Ceilings already lower stay.
    sim::Controls c = controls;
    const int util = CapUtil(level.pct);
    for (sim::ThreadControls& t : c.threads) {
        t.uclampMax = std::min(t.uclampMax, util);
        t.uclampMin = std::min(t.uclampMin, t.uclampMax);
    }
    return c;
}

}  // namespace

// The lowest ladder level at which the modelled frame finishes its CPU work within budgetUs. The
// search halves the range and relies on a higher level never being slower. The top level is
// returned untried when no tested level meets the budget; an empty ladder gives 0.
int LowestCapLevel(const sim::FrameModel& model, const sim::KernelGovernor& governor, const sim::Controls& controls,
                   const std::vector<CapLevel>& ladder, const sim::FrameWork& work, double periodUs, double budgetUs,
                   double nowUs)
{
    auto meets = [&](int level) {
        // Each try decides on its own copy, so the caller's governor is still in its earlier state
        // when the real frame is decided.
        sim::KernelGovernor g = governor;
        const sim::Controls c = Capped(controls, ladder[static_cast<size_t>(level)]);
        const sim::OperatingPoint op = g.Decide(c, nowUs);
        return CpuDoneUs(model.Run(work, op, periodUs, c.online)) <= budgetUs;
    };
    int lo = 0;
    int hi = static_cast<int>(ladder.size()) - 1;
    if (hi < 0) {
        return 0;
    }
    // The answer always lies between lo and hi. With 8 levels of which 5 is the lowest that meets,
    // 3 fails, 5 meets, 4 fails, and lo ends at 5.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (meets(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// The ladder is built once, because Play stores positions in it as samples and CapBlock turns such
// positions back into indices; both must see the same levels.
PolicyTrainer::PolicyTrainer(const sim::SocModel& soc, const TrainOptions& options)
    : mSoc(soc), mModel(soc), mOptions(options), mTiles(DefaultTiles()),
      mLadder(CapLadder(soc, options.capPct))
{
}

sim::Controls PolicyTrainer::PhoneControls(const sim::SocModel& soc, const sim::GameRun& run)
{
    // The clamps the phone booted with, as the library's row and every baseline play on.
    sim::Controls controls = sim::KernelGovernor::Neutral(soc, run.threads.size());
    controls.threads[run.ThreadIndex(sim::ThreadRole::Render)].vip = kVipLevel;
    controls.threads[run.ThreadIndex(sim::ThreadRole::Logic)].vip = kVipLevel;
    return controls;
}

void PolicyTrainer::Actuate(const FreqInfoBlock* block, const TileThresholds& tiles, const Inputs& x, bool warm,
                            const sim::Controls& boot, sim::Controls& controls) const
{
    const int domains = static_cast<int>(mSoc.domains.size());
    // Every frame starts again from the boot controls, so a cap or fixed frequency of the frame
    // before does not linger. Without a block or enough history this is all that happens, and the
    // governor runs alone.
    controls = boot;
    if (block == nullptr || !warm) {
        return;
    }
    int pct = -1;
    for (int d = 0; d < domains; ++d) {
        const auto& ps = mSoc.domains[static_cast<size_t>(d)].ps;
        // A map value above the domain's top state is cut to it. The -1 for no answer passes
        // through min unchanged and leaves the domain out.
        const int idx = std::min(Lookup(*block, tiles, x, d), static_cast<int>(ps.size()) - 1);
        if (idx < 0) {
            continue;
        }
        if (mOptions.actuation == Actuation::Direct) {
            controls.domains[static_cast<size_t>(d)].directKhz = ps[static_cast<size_t>(idx)].freqKhz;
        } else {
            // One ceiling applies to all game threads, so the most demanding domain sets it:
            // answers of 31, 55 and 48 percent give 55.
            pct = std::max(pct, LibraryCapPct(mSoc, d, idx, mOptions.capPct));
        }
    }
    // Without any answer pct is still -1 and the boot clamps remain. Capped reads nothing but the
    // percentage, so the level's indices can stay empty.
    if (pct >= 0) {
        CapLevel level;
        level.pct = pct;
        controls = Capped(boot, level);
    }
}

bool PolicyTrainer::Play(const std::string& scenario, int fps, const FreqInfoBlock* block,
                         std::vector<Sample>& samples, std::string& error)
{
    const int frames = mOptions.frames > 0 ? mOptions.frames : fps * 20;
    sim::GameRun run;
    // Every pass asks for the game with the same seed and length, so the passes differ in the map
    // being applied and not in the request.
    if (!sim::MakeGameRun(scenario, fps, frames, mOptions.seed, run, error)) {
        return false;
    }
    const size_t nt = run.threads.size();
    const size_t render = run.ThreadIndex(sim::ThreadRole::Render);
    sim::KernelGovernor governor(mModel, nt);
    LibraryInputs inputs(mSoc, mOptions.defaultDomain, fps, render);
    const sim::Controls boot = PhoneControls(mSoc, run);
    sim::Controls controls = boot;
    const TileThresholds tiles = block != nullptr ? FreqInfoGridOf(*block) : TileThresholds();
    const double period = run.PeriodUs();
    const double budget = period * mOptions.deadlineShare;
    const bool causal = mOptions.target == Target::Causal;
    double nowUs = 0;
    for (int n = 0; n < frames; ++n) {
        // Read before this frame is observed, so a sample pairs the frame's need with inputs from
        // earlier frames only, as the agent would have them.
        const Inputs x = inputs.Current();
        const bool warm = inputs.Frames() >= kWarmFrames;
        Actuate(block, tiles, x, warm, boot, controls);
        const sim::FrameWork& work = run.work[static_cast<size_t>(n)];
        // What the setting is planned on: this frame, or the last one grown by the margin.
        const sim::FrameWork planned =
            causal && n > 0 ? sim::OracleCausalPolicy::Grown(run.work[static_cast<size_t>(n - 1)], mOptions.margin)
                            : work;
        int level = -1;
        if (warm && mOptions.actuation == Actuation::Cap) {
            // Must come before the governor decides the real frame, as the tries have to start
            // from the same state. They build on boot and not on controls, so the cap the current
            // map sets for this frame does not affect the level found.
            level = LowestCapLevel(mModel, governor, boot, mLadder, planned, period, budget, nowUs);
        }
        const sim::OperatingPoint op = governor.Decide(controls, nowUs);
        const sim::FrameOutcome out = mModel.Run(work, op, period, controls.online);
        // Cold frames give neither a sample nor a janky count, but they are still observed below
        // to build up the history.
        if (warm) {
            mJanky += out.janky ? 1 : 0;
            if (level >= 0) {
                samples.push_back({x, {level}});
            } else {
                samples.push_back({x, MinIndices(mModel, planned, op, out, budget)});
            }
        }
        governor.Observe(op, out);
        inputs.Observe(work, op, out);
        // The clock moves by the frame's actual interval, so a late frame also delays the next
        // decision.
        nowUs += out.intervalUs;
    }
    return true;
}

// Adds the gap steps to a fitted map with sign 1 and takes them out of a previous one with sign
// -1. Maps that do not have the gap as second key are returned unchanged.
std::vector<uint8_t> PolicyTrainer::WithGapSteps(std::vector<uint8_t> map, const std::vector<int>& keys,
                                                int sign) const
{
    if (keys.size() != 2 || keys[1] != kGapInput) {
        return map;
    }
    const size_t cols = mTiles[kGapInput].size() + 1;
    for (size_t i = 0; i < map.size(); ++i) {
        // The gap is the second key and runs fastest, so the remainder is its tile. With the
        // default steps, column 5 adds 5: a cell of 12 becomes 17, and sign -1 makes it 12 again.
        // The limits keep the byte from wrapping, so 2 - 5 gives 0 and not 253.
        const size_t c = i % cols;
        const int step = c < mOptions.gapSteps.size() ? mOptions.gapSteps[c] : 0;
        map[i] = static_cast<uint8_t>(std::max(0, std::min(255, map[i] + sign * step)));
    }
    return map;
}

FreqInfoBlock PolicyTrainer::CapBlock(const std::vector<Sample>& samples, std::vector<uint8_t>& levels) const
{
    // One ceiling for the whole phone, read off the load of all the game's
    // threads: unlike the tracked thread's, the heaviest other's or the
    // tracked domain's, that input does not change with the thread the
    // library tracks or the domain a boost moved its profile to.
    const std::vector<int> keys = CapKeys();
    const TileThresholds tiles = CapTiles();
    FreqInfoBlock block;
    for (int i = 0; i < kInputCount; ++i) {
        if (!tiles[static_cast<size_t>(i)].empty()) {
            block.tiles.push_back({i, tiles[static_cast<size_t>(i)]});
        }
    }
    const int domains = static_cast<int>(mSoc.domains.size());
    // Levels take the place of frequencies in FitMap: the ceilings serve as its ascending states
    // where it scales with the load.
    std::vector<int64_t> utils;
    for (const CapLevel& level : mLadder) {
        utils.push_back(CapUtil(level.pct));
    }
    // levels carries the last pass's level map in and this one's out, since the block itself holds
    // only domain indices. It is empty for the first fit, which then has no fallback map.
    std::vector<uint8_t> prev = levels;
    if (!prev.empty()) {
        prev = WithGapSteps(prev, keys, -1);
    }
    // The domain argument is 0 because a cap sample has a single entry, the level.
    levels = WithGapSteps(FitMap(samples, tiles, keys, 0, utils, mOptions.fit, prev), keys, 1);
    // The steps can lead past the ladder, so the cells are cut to its last level before they are
    // used as positions in it below.
    for (uint8_t& v : levels) {
        v = static_cast<uint8_t>(std::min<size_t>(v, mLadder.size() - 1));
    }
    for (int d = 0; d < domains; ++d) {
        FreqInfoAgent agent;
        agent.agentId = d;
        agent.keyInputs.assign(keys.begin(), keys.end());
        // All agents share keys and levels and differ only in the translation: a level with
        // indices 3, 9 and 11 becomes 3 for domain 0, 9 for domain 1 and 11 for domain 2.
        for (uint8_t v : levels) {
            agent.freqMap.push_back(static_cast<uint8_t>(mLadder[v].index[static_cast<size_t>(d)]));
        }
        block.agents.push_back(std::move(agent));
    }
    return block;
}

FreqInfoBlock PolicyTrainer::Fit(const std::vector<Sample>& samples, const FreqInfoBlock* previous,
                                 std::vector<uint8_t>& levels) const
{
    // Cap mode takes its fallback from levels and ignores previous; direct mode does the opposite
    // and leaves levels untouched.
    if (mOptions.actuation == Actuation::Cap) {
        return CapBlock(samples, levels);
    }
    FreqInfoBlock block;
    for (int i = 0; i < kInputCount; ++i) {
        if (!mTiles[static_cast<size_t>(i)].empty()) {
            block.tiles.push_back({i, mTiles[static_cast<size_t>(i)]});
        }
    }
    const int domains = static_cast<int>(mSoc.domains.size());
    for (int d = 0; d < domains; ++d) {
        FreqInfoAgent agent;
        agent.agentId = d;
        const std::vector<int> keys = AgentKeys(d, domains, mOptions.defaultDomain);
        agent.keyInputs.assign(keys.begin(), keys.end());
        std::vector<uint8_t> prev;
        // Agents are appended in domain order below, so position d in the previous block is the
        // map of domain d.
        if (previous != nullptr && static_cast<size_t>(d) < previous->agents.size()) {
            prev = previous->agents[static_cast<size_t>(d)].freqMap;
        }
        std::vector<int64_t> freqs;
        for (const sim::PerfState& ps : mSoc.domains[static_cast<size_t>(d)].ps) {
            freqs.push_back(ps.freqKhz);
        }
        // The previous map carries the gap steps already; fit on the bare one.
        if (!prev.empty()) {
            prev = WithGapSteps(prev, keys, -1);
        }
        agent.freqMap = WithGapSteps(FitMap(samples, mTiles, keys, d, freqs, mOptions.fit, prev), keys, 1);
        // The gap steps may go past the top state. With 15 states, 12 + 5 = 17 is stored as 14.
        for (uint8_t& v : agent.freqMap) {
            v = static_cast<uint8_t>(std::min<int>(v, static_cast<int>(freqs.size()) - 1));
        }
        block.agents.push_back(std::move(agent));
    }
    return block;
}

bool PolicyTrainer::Train(FreqInfoTable& table, std::string& error)
{
    mNotes.clear();
    mLastSamples.clear();
    if (mOptions.fps.empty() || mOptions.scenarios.empty()) {
        error = "no rates or no scenarios to train on";
        return false;
    }
    // Held-out games show how a table does on games it has not seen.
    for (const std::string& s : mOptions.scenarios) {
        if (sim::IsHeldOut(s)) {
            error = s + " is a held-out game, never used for training";
            return false;
        }
    }
    std::vector<FreqInfoBlock> blocks;
    // Rates are trained independently: each starts with the governor alone and has its own
    // samples, levels and block.
    for (int fps : mOptions.fps) {
        std::vector<Sample> samples;
        mJanky = 0;
        for (const std::string& s : mOptions.scenarios) {
            if (!Play(s, fps, nullptr, samples, error)) {
                return false;
            }
        }
        std::vector<uint8_t> levels;
        FreqInfoBlock block = Fit(samples, nullptr, levels);
        // A map changes how frames run and with that the inputs seen later, so it is played and
        // fitted again. Samples are replaced, not collected; the earlier passes live on only
        // through the previous map that fills thin cells.
        for (int pass = 0; pass < mOptions.passes; ++pass) {
            samples.clear();
            mJanky = 0;
            for (const std::string& s : mOptions.scenarios) {
                if (!Play(s, fps, &block, samples, error)) {
                    return false;
                }
            }
            // Fit returns a new block, and the assignment happens after it has finished reading
            // the old one through the pointer.
            block = Fit(samples, &block, levels);
        }
        std::ostringstream note;
        note << fps << " fps: " << samples.size() << " frames in the last pass, " << mJanky << " over the period";
        mNotes.push_back(note.str());
        mLastSamples.push_back(samples);
        blocks.push_back(std::move(block));
    }
    table = FreqInfoTable();
    table.defaultBlock = blocks.front();
    // Each block is stored under id 0 and under the game's id: rates 60 and 120 with game 1 give
    // four blocks. With game id 0 the second round would repeat the same keys, hence the break.
    for (int id : {0, mOptions.gameId}) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            table.blocks.push_back({id, mOptions.fps[i], blocks[i]});
        }
        if (mOptions.gameId == 0) {
            break;
        }
    }
    // An empty message means the table is valid. The table is already filled when validation
    // fails, so callers must go by the return value.
    error = FreqInfoValidate(table);
    return error.empty();
}

}  // namespace trainer
