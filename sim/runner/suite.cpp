#include "runner/suite.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "report/report.h"

namespace sim {

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The child: one run, its result and its extras into files of its own directory.
int Child(const SocModel& soc, const SuiteOptions& options, const SuiteJob& job, const std::string& dir)
{
    RunOptions run = options.run;
    run.workDir = dir;
    run.keepRecords = !options.csvPath.empty() || !options.plotDir.empty();
    ScenarioResult r = RunScenario(soc, run, job.scenario, job.fps);
    if (!options.csvPath.empty()) {
        std::ofstream(dir + "/frames.csv") << CsvRows(r, soc);
    }
    if (!options.plotDir.empty()) {
        std::string message;
        Plot(r, soc, options.plotDir, dir, message);
        std::ofstream(dir + "/plot.txt") << message;
    }
    std::ofstream out(dir + "/result.txt");
    out << Serialize(r);
    out.flush();
    return out ? 0 : 1;
}

}  // namespace

std::vector<ScenarioResult> RunSuite(const SocModel& soc, const SuiteOptions& options, const std::vector<SuiteJob>& jobs,
                                     std::vector<std::string>& messages)
{
    std::vector<ScenarioResult> results(jobs.size());
    std::vector<std::string> dirs(jobs.size());
    std::map<pid_t, size_t> running;
    size_t next = 0;
    const int parallel = options.jobs > 0 ? options.jobs : 1;
    fflush(stdout);
    fflush(stderr);
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && static_cast<int>(running.size()) < parallel) {
            dirs[next] = options.run.workDir + "/run" + std::to_string(next);
            mkdir(dirs[next].c_str(), 0700);
            pid_t pid = fork();
            if (pid == 0) {
                _exit(Child(soc, options, jobs[next], dirs[next]));
            }
            if (pid < 0) {
                results[next].scenario = jobs[next].scenario;
                results[next].fps = jobs[next].fps;
                results[next].errors.push_back("cannot start a process for the run");
            } else {
                running[pid] = next;
            }
            ++next;
        }
        if (running.empty()) {
            continue;
        }
        int status = 0;
        pid_t done = wait(&status);
        if (done < 0) {
            break;
        }
        auto it = running.find(done);
        if (it == running.end()) {
            continue;
        }
        const size_t k = it->second;
        running.erase(it);
        ScenarioResult& r = results[k];
        if (!Deserialize(ReadAll(dirs[k] + "/result.txt"), r)) {
            r = ScenarioResult();
            r.scenario = jobs[k].scenario;
            r.fps = jobs[k].fps;
            std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "exit status " + std::to_string(WEXITSTATUS(status));
            r.errors.push_back("the run ended without a result (" + how + "); see " + dirs[k] + "/library.log");
        }
    }
    if (!options.csvPath.empty()) {
        std::ofstream csv(options.csvPath);
        csv << CsvHeader(soc);
        for (size_t k = 0; k < jobs.size(); ++k) {
            csv << ReadAll(dirs[k] + "/frames.csv");
        }
        messages.push_back(csv ? "frames: " + options.csvPath : "cannot write " + options.csvPath);
    }
    if (!options.plotDir.empty()) {
        for (size_t k = 0; k < jobs.size(); ++k) {
            std::string m = ReadAll(dirs[k] + "/plot.txt");
            if (!m.empty()) {
                messages.push_back(m);
            }
        }
    }
    return results;
}

}  // namespace sim
