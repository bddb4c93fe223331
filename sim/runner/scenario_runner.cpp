/*
 * Plays one scenario under the chosen library variants and the baseline policies and gathers the
 * outcome in a ScenarioResult. RunScenario makes the game once, so that all policies play the same
 * frames, and collects failures as error texts in the result. Serialize and Deserialize carry a
 * result as lines of text, and Merge joins partial results of one run into one. The order of
 * LibraryVariants links these steps: it gives the indices in the options and the order of the rows
 * after a merge.
 */
#include "runner/scenario_runner.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "games/game_scenario.h"
#include "governors/baseline_policies.h"
#include "governors/oracle_causal_policy.h"
#include "governors/oracle_policy.h"
#include "phone/library_policy.h"

namespace sim {

namespace {

// Copies the totals and leaves the frame records behind.
RunRow ToRow(const PolicyRun& p)
{
    RunRow r;
    r.policy = p.policy;
    r.frames = p.frames;
    r.janky = p.janky;
    r.seconds = p.seconds;
    r.energy = p.energy;
    r.profiled = p.profiled;
    return r;
}

// Writes gpu, ddr, the number of domains and then each domain, every value after a blank. The
// count lets ReadEnergy know where the list ends within a longer line; the two must change
// together.
void WriteEnergy(std::ostream& out, const EnergyUj& e)
{
    out << " " << e.gpu << " " << e.ddr << " " << e.domains.size();
    for (double d : e.domains) {
        out << " " << d;
    }
}

bool ReadEnergy(std::istream& in, EnergyUj& e)
{
    size_t domains = 0;
    in >> e.gpu >> e.ddr >> domains;
    // The limit keeps a damaged count from causing a huge allocation.
    if (!in || domains > 64) {
        return false;
    }
    e.domains.assign(domains, 0.0);
    for (double& d : e.domains) {
        in >> d;
    }
    // A failed read leaves the stream failed, so this one test covers all the values above.
    return static_cast<bool>(in);
}

// Free text on one line of the serialised form.
std::string OneLine(const std::string& s)
{
    std::string out;
    for (char c : s) {
        // The form has one entry per line, so a line break inside a text would start a bogus entry
        // when it is read back.
        out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    return out;
}

// The scheduler's statistics of its decisions, "a%,b%,c%,d%,": RL and load
// rule with a frame flow, then RL and load rule without.
void ScheduleShares(const std::string& text, int& rl, int& load)
{
    int v[4] = {0, 0, 0, 0};
    // All four numbers must parse. "40%,10%,30%,20%," gives an RL share of 40 + 30 = 70 and a load
    // share of 10 + 20 = 30. Any other text gives -1 for both, which the reports show as missing.
    if (sscanf(text.c_str(), "%d%%,%d%%,%d%%,%d%%,", &v[0], &v[1], &v[2], &v[3]) != 4) {
        rl = load = -1;
        return;
    }
    rl = v[0] + v[2];
    load = v[1] + v[3];
}

// The threads a game registers in its hint session: those that carry the frame.
std::vector<size_t> HintSession(const GameRun& run)
{
    std::vector<size_t> session;
    for (size_t t = 0; t < run.threads.size(); ++t) {
        const ThreadRole role = run.threads[t].role;
        if (role == ThreadRole::Logic || role == ThreadRole::Render || role == ThreadRole::Worker) {
            session.push_back(t);
        }
    }
    return session;
}

constexpr int kRlSchedEnableIndex = 77;     // E_IDX_RL_SCHED_ENABLE
constexpr int kFusionFreqEnableIndex = 80;  // E_IDX_FUSION_FREQ_ENABLE

}  // namespace

// The position in this list is the number used in RunOptions::variants and the rank used by Merge.
// Index 0 also supplies the thread notes, so a new variant belongs at the end.
const std::vector<LibraryVariant>& LibraryVariants()
{
    static const std::vector<LibraryVariant> list = {
        {"library", {}},
        {"library-rl", {{kRlSchedEnableIndex, 1}}},
        {"library-fusion", {{kRlSchedEnableIndex, 1}, {kFusionFreqEnableIndex, 1}}},
    };
    return list;
}

// Returns -1 for a name that is not a library variant, such as that of a baseline.
int LibraryVariantIndex(const std::string& name)
{
    const auto& list = LibraryVariants();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Returns the first row of that policy, or null. The pointer leads into rows and must not be used
// after rows has changed.
const RunRow* ScenarioResult::Row(const std::string& policy) const
{
    for (const RunRow& r : rows) {
        if (r.policy == policy) {
            return &r;
        }
    }
    return nullptr;
}

bool ScenarioResult::Neutral() const
{
    // all_of is true for an empty list, so without the first test a result with no plays would
    // count as neutral.
    return !plays.empty() && std::all_of(plays.begin(), plays.end(), [](const LibraryPlay& p) { return p.neutral; });
}

bool ScenarioResult::HeldOut() const
{
    return IsHeldOut(scenario);
}

// Does not throw away partial work: a variant that fails to start adds an error, and the others
// and the baselines still play. Rows come in the order of play, library variants first.
ScenarioResult RunScenario(const SocModel& soc, const RunOptions& options, const std::string& scenario, int fps)
{
    ScenarioResult result;
    result.scenario = scenario;
    result.fps = fps;
    result.seed = options.seed;
    const int seconds = options.seconds > 0 ? options.seconds : kDefaultSeconds;
    // A frame count in the options wins over the seconds. Without one, 10 seconds at 60 fps make
    // 600 frames.
    const int frames = options.frames > 0 ? options.frames : seconds * fps;
    result.frames = frames;
    GameRun run;
    std::string error;
    // On failure the result carries the names, the frame count and the error, but no rows.
    if (!MakeGameRun(scenario, fps, frames, options.seed, run, error)) {
        result.errors.push_back(error);
        return result;
    }
    FrameModel model(soc);
    const size_t threads = run.threads.size();

    auto keep = [&](PolicyRun p) {
        // The row is made before the run is moved away on the next step; the other way round it
        // would be read from an emptied object.
        result.rows.push_back(ToRow(p));
        if (options.keepRecords) {
            result.runs.push_back(std::move(p));
        }
    };

    for (int v : options.variants) {
        // An index outside the list is passed over without an error.
        if (v < 0 || static_cast<size_t>(v) >= LibraryVariants().size()) {
            continue;
        }
        const LibraryVariant& variant = LibraryVariants()[static_cast<size_t>(v)];
        LibrarySetup setup;
        setup.name = variant.name;
        setup.soPath = options.soPath;
        setup.configDir = options.configDir;
        setup.policyTable = options.policyTable;
        setup.workDir = options.workDir;
        setup.realtime = options.realtime;
        setup.trace = options.trace;
        setup.tunables = variant.tunables;
        // The caller's tunables are appended after the variant's own.
        setup.tunables.insert(setup.tunables.end(), options.tunables.begin(), options.tunables.end());
        setup.debug = options.debug;
        auto library = std::make_unique<LibraryPolicy>(model, run, setup);
        if (library->Start(error)) {
            PolicyRun p = Play(run, model, *library, options.keepRecords);
            LibraryPlay play;
            play.policy = variant.name;
            // The failed frames and the notes are read before Finish, the monitor counts and the
            // schedule statistics after it. Keep each read on its side of that call.
            play.failedProceeds = library->FailedFrames();
            // Only the first variant gives notes, so a run with several variants does not repeat
            // them.
            if (v == 0) {
                result.notes = library->ThreadNotes();
            }
            NeutralReport neutral = library->Finish();
            const LibraryPolicy::MonitorCounts& m = library->Monitors();
            play.timeOutBoosts = m.timeOutBoosts;
            play.boostSteps = m.boostSteps;
            play.gpuChecks = m.gpuChecks;
            play.timeOutPause = m.paused;
            ScheduleShares(library->ScheduleContext(), play.rlShare, play.loadShare);
            play.neutral = neutral.pristine;
            play.changes = neutral.changes;
            result.plays.push_back(std::move(play));
            keep(std::move(p));
        } else {
            result.errors.push_back(variant.name + ": " + error);
        }
    }
    // Lets a caller play library variants alone and Merge the baselines in from another part.
    if (!options.baselines) {
        return result;
    }
    {
        // Each baseline is a fresh object in its own block, so nothing it learns or stores reaches
        // the next one.
        PerformancePolicy p(model, threads);
        keep(Play(run, model, p, options.keepRecords));
    }
    {
        SchedutilPolicy p(model, threads);
        keep(Play(run, model, p, options.keepRecords));
    }
    {
        AdpfPolicy p(model, threads, HintSession(run));
        keep(Play(run, model, p, options.keepRecords));
    }
    {
        OraclePolicy p(model);
        keep(Play(run, model, p, options.keepRecords));
        // Known only after the oracle has played. It stays 0 in a result without baselines.
        result.infeasibleFrames = p.InfeasibleFrames();
    }
    {
        OracleCausalPolicy p(model, threads);
        keep(Play(run, model, p, options.keepRecords));
    }
    return result;
}

// Each line begins with a word for its kind, followed by fields separated by blanks. Names of
// scenarios and policies must therefore hold no blanks; only change, error and note lines carry
// free text. Of the kept runs only the policy and the records are written, not their totals. A new
// field must be added at the same place in Deserialize.
std::string Serialize(const ScenarioResult& r)
{
    std::ostringstream out;
    // 17 significant digits are enough to read a double back exactly.
    out.precision(17);
    out << "run " << r.scenario << " " << r.fps << " " << r.frames << " " << r.seed << " " << r.infeasibleFrames
        << "\n";
    for (const RunRow& row : r.rows) {
        out << "row " << row.policy << " " << row.frames << " " << row.janky << " " << row.seconds;
        WriteEnergy(out, row.energy);
        out << " " << row.profiled.frames << " " << row.profiled.janky << " " << row.profiled.seconds;
        WriteEnergy(out, row.profiled.energy);
        out << "\n";
    }
    for (const LibraryPlay& p : r.plays) {
        out << "play " << p.policy << " " << (p.neutral ? 1 : 0) << " " << p.failedProceeds << " " << p.rlShare
            << " " << p.loadShare << " " << p.timeOutBoosts << " " << p.boostSteps << " " << p.gpuChecks << " "
            << (p.timeOutPause ? 1 : 0) << "\n";
        // These lines do not name their play, so they must follow directly after it.
        for (const std::string& c : p.changes) {
            out << "change " << OneLine(c) << "\n";
        }
    }
    for (const std::string& e : r.errors) {
        out << "error " << OneLine(e) << "\n";
    }
    for (const std::string& n : r.notes) {
        out << "note " << OneLine(n) << "\n";
    }
    for (const PolicyRun& p : r.runs) {
        out << "frames " << p.policy << " " << p.records.size() << "\n";
        for (const FrameRecord& f : p.records) {
            out << "f " << f.presentUs << " " << f.durationUs << " " << f.intervalUs << " " << (f.janky ? 1 : 0) << " "
                << f.gpuKhz << " " << f.ddrKhz << " " << f.renderDomain << " " << f.logicDomain << " " << f.energyUj
                << " " << f.cpuKhz.size();
            for (int64_t k : f.cpuKhz) {
                out << " " << k;
            }
            out << " " << f.threads.size();
            for (const ThreadPlace& t : f.threads) {
                out << " " << t.domain << " " << t.endUs;
            }
            out << "\n";
        }
    }
    // Marks the text as complete; a text cut off earlier, for instance by a writer that died, is
    // refused by Deserialize.
    out << "end\n";
    return out.str();
}

// Returns false for a malformed line, a count over its limit or a missing end line. The result may
// then be partly filled and should not be used. Lines of an unknown kind are skipped.
bool Deserialize(const std::string& text, ScenarioResult& r)
{
    r = ScenarioResult();
    std::istringstream in(text);
    std::string line;
    bool ended = false;
    // Points at the run that the following "f" lines belong to. Adding to r.runs can move its
    // elements, so the pointer is set again after each addition.
    PolicyRun* frames = nullptr;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        const bool freeText = kind == "change" || kind == "error" || kind == "note";
        if (kind == "run") {
            ls >> r.scenario >> r.fps >> r.frames >> r.seed >> r.infeasibleFrames;
        } else if (kind == "row") {
            RunRow row;
            ls >> row.policy >> row.frames >> row.janky >> row.seconds;
            if (!ReadEnergy(ls, row.energy)) {
                return false;
            }
            ls >> row.profiled.frames >> row.profiled.janky >> row.profiled.seconds;
            if (!ReadEnergy(ls, row.profiled.energy)) {
                return false;
            }
            r.rows.push_back(row);
        } else if (kind == "play") {
            LibraryPlay p;
            int neutral = 0;
            int paused = 0;
            ls >> p.policy >> neutral >> p.failedProceeds >> p.rlShare >> p.loadShare >> p.timeOutBoosts >>
                p.boostSteps >> p.gpuChecks >> paused;
            p.timeOutPause = paused != 0;
            p.neutral = neutral != 0;
            r.plays.push_back(p);
        } else if (freeText) {
            // Takes all after the kind and one blank, so that inner and leading blanks of the text
            // survive, which reading with >> would lose. A line with nothing there gives an empty
            // string.
            std::string rest = line.size() > kind.size() + 1 ? line.substr(kind.size() + 1) : std::string();
            if (kind == "change") {
                // A change belongs to the latest play, so one that comes before any play is an
                // error.
                if (r.plays.empty()) {
                    return false;
                }
                r.plays.back().changes.push_back(rest);
            } else {
                (kind == "error" ? r.errors : r.notes).push_back(rest);
            }
        } else if (kind == "frames") {
            PolicyRun p;
            size_t n = 0;
            ls >> p.policy >> n;
            // Tested before the reserve below, so that a damaged count cannot ask for vast memory.
            if (!ls || n > 10000000) {
                return false;
            }
            // The number of records stands in for the frame total, which is not in the text.
            p.frames = static_cast<int>(n);
            p.records.reserve(n);
            r.runs.push_back(std::move(p));
            frames = &r.runs.back();
        } else if (kind == "f") {
            if (frames == nullptr) {
                return false;
            }
            FrameRecord f;
            int janky = 0;
            size_t domains = 0;
            ls >> f.presentUs >> f.durationUs >> f.intervalUs >> janky >> f.gpuKhz >> f.ddrKhz >> f.renderDomain >>
                f.logicDomain >> f.energyUj >> domains;
            // The stream is tested together with the limit because the count sizes the list that
            // is filled next.
            if (!ls || domains > 64) {
                return false;
            }
            f.janky = janky != 0;
            f.cpuKhz.assign(domains, 0);
            for (int64_t& k : f.cpuKhz) {
                ls >> k;
            }
            size_t threads = 0;
            ls >> threads;
            if (!ls || threads > 4096) {
                return false;
            }
            f.threads.assign(threads, ThreadPlace());
            for (ThreadPlace& t : f.threads) {
                ls >> t.domain >> t.endUs;
            }
            frames->records.push_back(std::move(f));
        } else if (kind == "end") {
            ended = true;
        }
        // One test for all kinds: a missing or unreadable field leaves the stream failed,
        // whichever read it was. A blank line fails here too, as it has no kind.
        if (!ls && !freeText && kind != "end") {
            return false;
        }
    }
    return ended;
}

// Joins a part of the same scenario, rate and seed; it does not check that they agree. The part's
// runs are moved out, so it should not be used afterwards.
void Merge(ScenarioResult& into, ScenarioResult&& part)
{
    // A frame count of 0 marks a target that is still empty and takes its identity from the first
    // part.
    if (into.frames == 0) {
        into.scenario = part.scenario;
        into.fps = part.fps;
        into.frames = part.frames;
        into.seed = part.seed;
    }
    auto rank = [](const std::string& policy) {
        const int v = LibraryVariantIndex(policy);
        // Library variants rank 0, 1, 2 by their place in the list, and all other policies share
        // the rank after them. "library-rl" thus sorts before "oracle" whichever part came first.
        return v >= 0 ? v : static_cast<int>(LibraryVariants().size());
    };
    // Stable: the baselines keep the order they were played in.
    auto byRank = [&](const auto& a, const auto& b) { return rank(a.policy) < rank(b.policy); };
    into.rows.insert(into.rows.end(), part.rows.begin(), part.rows.end());
    std::stable_sort(into.rows.begin(), into.rows.end(), byRank);
    into.plays.insert(into.plays.end(), part.plays.begin(), part.plays.end());
    std::stable_sort(into.plays.begin(), into.plays.end(), byRank);
    for (PolicyRun& p : part.runs) {
        into.runs.push_back(std::move(p));
    }
    std::stable_sort(into.runs.begin(), into.runs.end(), byRank);
    into.errors.insert(into.errors.end(), part.errors.begin(), part.errors.end());
    into.notes.insert(into.notes.end(), part.notes.begin(), part.notes.end());
    // A part without baselines reports 0, so the larger value is the oracle's count. A sum would
    // count the same frames twice if two parts had played it.
    into.infeasibleFrames = std::max(into.infeasibleFrames, part.infeasibleFrames);
}

}  // namespace sim
