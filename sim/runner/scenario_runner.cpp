#include "runner/scenario_runner.h"

#include <memory>
#include <sstream>

#include "games/game_scenario.h"
#include "governors/baseline_policies.h"
#include "governors/oracle_policy.h"
#include "phone/library_policy.h"

namespace sim {

namespace {

RunRow ToRow(const PolicyRun& p)
{
    RunRow r;
    r.policy = p.policy;
    r.frames = p.frames;
    r.janky = p.janky;
    r.seconds = p.seconds;
    r.energy = p.energy;
    return r;
}

// Free text on one line of the serialised form.
std::string OneLine(const std::string& s)
{
    std::string out;
    for (char c : s) {
        out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    return out;
}

}  // namespace

const RunRow* ScenarioResult::Row(const std::string& policy) const
{
    for (const RunRow& r : rows) {
        if (r.policy == policy) {
            return &r;
        }
    }
    return nullptr;
}

ScenarioResult RunScenario(const SocModel& soc, const RunOptions& options, const std::string& scenario, int fps)
{
    ScenarioResult result;
    result.scenario = scenario;
    result.fps = fps;
    result.seed = options.seed;
    const int frames = options.frames > 0 ? options.frames : kDefaultSeconds * fps;
    result.frames = frames;
    GameRun run;
    std::string error;
    if (!MakeGameRun(scenario, fps, frames, options.seed, run, error)) {
        result.errors.push_back(error);
        return result;
    }
    FrameModel model(soc);
    const size_t threads = run.threads.size();

    auto keep = [&](PolicyRun p) {
        result.rows.push_back(ToRow(p));
        if (options.keepRecords) {
            result.runs.push_back(std::move(p));
        }
    };

    if (options.library) {
        LibrarySetup setup;
        setup.soPath = options.soPath;
        setup.configDir = options.configDir;
        setup.workDir = options.workDir;
        setup.realtime = options.realtime;
        setup.trace = options.trace;
        setup.tunables = options.tunables;
        auto library = std::make_unique<LibraryPolicy>(model, run, setup);
        if (library->Start(error)) {
            PolicyRun p = Play(run, model, *library, options.keepRecords);
            result.failedProceeds = library->FailedFrames();
            result.notes = library->ThreadNotes();
            NeutralReport neutral = library->Finish();
            result.libraryRan = true;
            result.neutral = neutral.pristine;
            result.changes = neutral.changes;
            keep(std::move(p));
        } else {
            result.errors.push_back("library: " + error);
        }
    }
    {
        PerformancePolicy p(model, threads);
        keep(Play(run, model, p, options.keepRecords));
    }
    {
        SchedutilPolicy p(model, threads);
        keep(Play(run, model, p, options.keepRecords));
    }
    {
        AdpfPolicy p(model, threads, {run.ThreadIndex(ThreadRole::Logic), run.ThreadIndex(ThreadRole::Render)});
        keep(Play(run, model, p, options.keepRecords));
    }
    {
        OraclePolicy p(model);
        keep(Play(run, model, p, options.keepRecords));
        result.infeasibleFrames = p.InfeasibleFrames();
    }
    return result;
}

std::string Serialize(const ScenarioResult& r)
{
    std::ostringstream out;
    out.precision(17);
    out << "run " << r.scenario << " " << r.fps << " " << r.frames << " " << r.seed << "\n";
    for (const RunRow& row : r.rows) {
        out << "row " << row.policy << " " << row.frames << " " << row.janky << " " << row.seconds << " "
            << row.energy.gpu << " " << row.energy.ddr << " " << row.energy.domains.size();
        for (double d : row.energy.domains) {
            out << " " << d;
        }
        out << "\n";
    }
    out << "library " << (r.libraryRan ? 1 : 0) << " " << (r.neutral ? 1 : 0) << " " << r.failedProceeds << " "
        << r.infeasibleFrames << "\n";
    for (const std::string& c : r.changes) {
        out << "change " << OneLine(c) << "\n";
    }
    for (const std::string& e : r.errors) {
        out << "error " << OneLine(e) << "\n";
    }
    for (const std::string& n : r.notes) {
        out << "note " << OneLine(n) << "\n";
    }
    out << "end\n";
    return out.str();
}

bool Deserialize(const std::string& text, ScenarioResult& r)
{
    r = ScenarioResult();
    std::istringstream in(text);
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "run") {
            ls >> r.scenario >> r.fps >> r.frames >> r.seed;
        } else if (kind == "row") {
            RunRow row;
            size_t domains = 0;
            ls >> row.policy >> row.frames >> row.janky >> row.seconds >> row.energy.gpu >> row.energy.ddr >> domains;
            if (!ls || domains > 64) {
                return false;
            }
            row.energy.domains.assign(domains, 0.0);
            for (double& d : row.energy.domains) {
                ls >> d;
            }
            r.rows.push_back(row);
        } else if (kind == "library") {
            int ran = 0, neutral = 0;
            ls >> ran >> neutral >> r.failedProceeds >> r.infeasibleFrames;
            r.libraryRan = ran != 0;
            r.neutral = neutral != 0;
        } else if (kind == "change" || kind == "error" || kind == "note") {
            std::string rest = line.size() > kind.size() + 1 ? line.substr(kind.size() + 1) : std::string();
            (kind == "change" ? r.changes : kind == "error" ? r.errors : r.notes).push_back(rest);
        } else if (kind == "end") {
            ended = true;
        }
        if (!ls && kind != "change" && kind != "error" && kind != "note" && kind != "end") {
            return false;
        }
    }
    return ended;
}

}  // namespace sim
