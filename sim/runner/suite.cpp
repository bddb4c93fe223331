/*
 * Splits each job into parts, one per chosen way of playing the library and one for the baselines,
 * and plays every part in a forked child. A child hands its outcome back only as text in the
 * result file of its own directory; the parent waits for children, reads that file and falls back
 * to an error entry when it cannot be parsed. The vectors for parts, directories and finished
 * results share one index, and the map from process id to that index ties a child to its slot.
 * Once the children are dealt with, the parent merges the parts into one result per job, then
 * writes the CSV, the Perfetto trace and the plots from the merged results.
 */
#include "runner/suite.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "report/perfetto_trace_writer.h"
#include "report/report.h"

namespace sim {

namespace {

// A file that cannot be opened gives an empty string and no error, so it is left to the caller's
// parser to tell a missing result.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One child's share of a run: one way of playing the library, or the baselines.
struct Part {
    size_t job = 0;
    int variant = -1;   // -1: the baselines
};

// The child: its part of a run, the result into a file of its own directory.
int Child(const SocModel& soc, const SuiteOptions& options, const SuiteJob& job, const Part& part,
          const std::string& dir)
{
    RunOptions run = options.run;
    run.workDir = dir;
    run.seed = job.seed;
    // Records go through the result text, so they are kept only when an output asked for needs
    // single frames.
    run.keepRecords = !options.csvPath.empty() || !options.plotDir.empty() || !options.perfettoPath.empty();
    // The Perfetto trace carries the library's own markers.
    run.trace = run.trace || !options.perfettoPath.empty();
    // The copied options still name every way of the suite; the list is emptied so that a
    // baselines part loads no library at all.
    run.variants.clear();
    if (part.variant >= 0) {
        run.variants.push_back(part.variant);
    }
    run.baselines = part.variant < 0;
    ScenarioResult r = RunScenario(soc, run, job.scenario, job.fps);
    std::ofstream out(dir + "/result.txt");
    out << Serialize(r);
    out.flush();
    // The stream keeps any earlier write error, so testing it after the flush covers the whole
    // result.
    return out ? 0 : 1;
}

}  // namespace

std::vector<ScenarioResult> RunSuite(const SocModel& soc, const SuiteOptions& options, const std::vector<SuiteJob>& jobs,
                                     std::vector<std::string>& messages)
{
    // Parts of one job stay next to each other, which the plot loop below relies on. With two
    // jobs, three ways and the baselines, parts 0 to 3 belong to job 0 and 4 to 7 to job 1.
    std::vector<Part> parts;
    for (size_t k = 0; k < jobs.size(); ++k) {
        for (int v : options.run.variants) {
            parts.push_back({k, v});
        }
        if (options.run.baselines) {
            parts.push_back({k, -1});
        }
    }
    std::vector<ScenarioResult> results(jobs.size());
    for (size_t k = 0; k < jobs.size(); ++k) {
        results[k].scenario = jobs[k].scenario;
        results[k].fps = jobs[k].fps;
        results[k].seed = jobs[k].seed;
    }
    std::vector<ScenarioResult> done(parts.size());
    std::vector<std::string> dirs(parts.size());
    std::map<pid_t, size_t> running;
    size_t next = 0;
    const int parallel = options.jobs > 0 ? options.jobs : 1;
    // A forked child inherits a copy of unwritten output; flushing first keeps that text from
    // being printed a second time.
    fflush(stdout);
    fflush(stderr);
    while (next < parts.size() || !running.empty()) {
        while (next < parts.size() && static_cast<int>(running.size()) < parallel) {
            const SuiteJob& job = jobs[parts[next].job];
            dirs[next] = options.run.workDir + "/run" + std::to_string(next);
            mkdir(dirs[next].c_str(), 0700);
            pid_t pid = fork();
            if (pid == 0) {
                // Leaving with _exit skips the exit handlers and static destructors that the child
                // copied from the parent.
                _exit(Child(soc, options, job, parts[next], dirs[next]));
            }
            // A failed fork uses up the part with an error in its slot, and the loop goes on to
            // the next one.
            if (pid < 0) {
                done[next].scenario = job.scenario;
                done[next].fps = job.fps;
                done[next].seed = job.seed;
                done[next].errors.push_back("cannot start a process for the run");
            } else {
                running[pid] = next;
            }
            ++next;
        }
        // Reached when every fork of this round failed; waiting now would find no child.
        if (running.empty()) {
            continue;
        }
        int status = 0;
        pid_t pid = wait(&status);
        if (pid < 0) {
            break;
        }
        auto it = running.find(pid);
        // A child that this loop did not start has no slot here and is passed over.
        if (it == running.end()) {
            continue;
        }
        const size_t k = it->second;
        running.erase(it);
        ScenarioResult& r = done[k];
        // The text decides whether the part succeeded; the exit status only goes into the message.
        // The result is reset first because a failed parse may have filled some of it.
        if (!Deserialize(ReadAll(dirs[k] + "/result.txt"), r)) {
            const SuiteJob& job = jobs[parts[k].job];
            r = ScenarioResult();
            r.scenario = job.scenario;
            r.fps = job.fps;
            r.seed = job.seed;
            std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "exit status " + std::to_string(WEXITSTATUS(status));
            const std::string what =
                parts[k].variant >= 0 ? LibraryVariants()[static_cast<size_t>(parts[k].variant)].name : "baselines";
            r.errors.push_back(what + ": the run ended without a result (" + how + "); see " + dirs[k] +
                               "/library.log");
        }
    }
    // Merging in part order, not in the order children ended, keeps the report the same however
    // the plays were timed. Each entry is moved from and must not be read afterwards.
    for (size_t k = 0; k < parts.size(); ++k) {
        for (LibraryPlay& p : done[k].plays) {
            p.traceFile = dirs[k] + "/trace.txt";
        }
        Merge(results[parts[k].job], std::move(done[k]));
    }
    if (!options.csvPath.empty()) {
        std::ofstream csv(options.csvPath);
        csv << CsvHeader(soc);
        for (const ScenarioResult& r : results) {
            csv << CsvRows(r, soc);
        }
        messages.push_back(csv ? "frames: " + options.csvPath : "cannot write " + options.csvPath);
    }
    if (!options.perfettoPath.empty()) {
        std::string error;
        const bool markers = !options.run.realtime;
        if (WritePerfettoTrace(options.perfettoPath, results, soc, options.seedInNames, markers, error)) {
            messages.push_back("Perfetto trace: " + options.perfettoPath + " (open it at ui.perfetto.dev)" +
                               (markers ? "" : "; the library's markers, on the machine's clock, are left out"));
        } else {
            messages.push_back(error);
        }
    }
    if (!options.plotDir.empty()) {
        // Plots once per job, at its first part, and uses that part's directory. In the example of
        // eight parts above, that is at k = 0 and k = 4.
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k > 0 && parts[k - 1].job == parts[k].job) {
                continue;
            }
            std::string message;
            Plot(results[parts[k].job], soc, options.plotDir, dirs[k], options.seedInNames, message);
            if (!message.empty()) {
                messages.push_back(message);
            }
        }
        std::string message;
        PlotSummary(results, options.plotDir, options.run.workDir, message);
        if (!message.empty()) {
            messages.push_back(message);
        }
    }
    return results;
}

}  // namespace sim
