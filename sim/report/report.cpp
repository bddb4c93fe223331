#include "report/report.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace sim {

namespace {

constexpr size_t kPolicyWidth = 16;   // "library-fusion" and two blanks

std::string Fmt(const char* format, double v)
{
    char buf[64];
    snprintf(buf, sizeof(buf), format, v);
    return buf;
}

std::string Pad(const std::string& s, size_t width, bool left = false)
{
    if (s.size() >= width) {
        return s;
    }
    return left ? s + std::string(width - s.size(), ' ') : std::string(width - s.size(), ' ') + s;
}

std::string FindGnuplot()
{
    const char* path = getenv("PATH");
    std::string all = path != nullptr ? path : "/usr/bin:/bin";
    std::istringstream in(all);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) {
            continue;
        }
        std::string exe = dir + "/gnuplot";
        if (access(exe.c_str(), X_OK) == 0) {
            return exe;
        }
    }
    return std::string();
}

// Characters that are safe inside a gnuplot single-quoted string.
std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "''";
        } else if (c != '\n' && c != '\r') {
            out.push_back(c);
        }
    }
    return out + "'";
}

}  // namespace

std::string FormatRun(const ScenarioResult& r, const SocModel& soc)
{
    std::ostringstream out;
    out << r.scenario << " @ " << r.fps << " fps: " << r.frames << " frames, seed " << r.seed << ", "
        << SetName(r.HeldOut()) << "\n";
    std::string head = "  " + Pad("policy", kPolicyWidth, true) + Pad("fps", 7) + Pad("loss", 7) + Pad("janky%", 8) +
                       Pad("energy J", 10);
    for (const auto& d : soc.domains) {
        head += Pad(d.name, 8);
    }
    head += Pad("gpu", 8) + Pad("ddr", 8) + Pad("vs oracle", 11);
    out << head << "\n";
    const RunRow* oracle = r.Row("oracle");
    const double floor = oracle != nullptr ? oracle->energy.Total() : 0.0;
    for (const RunRow& row : r.rows) {
        double fps = row.Fps();
        double total = row.energy.Total() / 1e6;
        std::string line = "  " + Pad(row.policy, kPolicyWidth, true) + Pad(Fmt("%.2f", fps), 7) +
                           Pad(Fmt("%.2f", std::fabs(r.fps - fps) < 0.005 ? 0.0 : r.fps - fps), 7) +
                           Pad(Fmt("%.2f", row.frames > 0 ? 100.0 * row.janky / row.frames : 0.0), 8) +
                           Pad(Fmt("%.3f", total), 10);
        for (size_t d = 0; d < soc.domains.size(); ++d) {
            double e = d < row.energy.domains.size() ? row.energy.domains[d] : 0.0;
            line += Pad(Fmt("%.3f", e / 1e6), 8);
        }
        line += Pad(Fmt("%.3f", row.energy.gpu / 1e6), 8) + Pad(Fmt("%.3f", row.energy.ddr / 1e6), 8);
        line += Pad(floor > 0 ? Fmt("%+.1f%%", 100.0 * (row.energy.Total() / floor - 1.0)) : "-", 11);
        out << line << "\n";
    }
    for (const std::string& e : r.errors) {
        out << "  error: " << e << "\n";
    }
    for (const LibraryPlay& p : r.plays) {
        if (p.failedProceeds > 0) {
            out << "  " << p.policy << ": Proceed returned an error for " << p.failedProceeds << " frames\n";
        }
    }
    if (!r.plays.empty()) {
        std::string monitors = "  frame monitors (time-out boosts, of them combination steps, GPU-bound checks):";
        for (size_t i = 0; i < r.plays.size(); ++i) {
            const LibraryPlay& p = r.plays[i];
            monitors += std::string(i == 0 ? " " : ", ") + p.policy + " " + std::to_string(p.timeOutBoosts) + "/" +
                        std::to_string(p.boostSteps) + "/" + std::to_string(p.gpuChecks) +
                        (p.timeOutPause ? " (paused after 500 time-outs)" : "");
        }
        out << monitors << "\n";
    }
    if (r.infeasibleFrames > 0) {
        out << "  " << r.infeasibleFrames << " frames are too heavy for the phone at any setting\n";
    }
    if (!r.plays.empty()) {
        std::string rules = "  profiled frames decided by the RL table:";
        for (size_t i = 0; i < r.plays.size(); ++i) {
            const LibraryPlay& p = r.plays[i];
            rules += std::string(i == 0 ? " " : ", ") + p.policy + " " +
                     (p.rlShare >= 0 ? std::to_string(p.rlShare) + "%" : std::string("none profiled"));
        }
        out << rules << "\n";
    }
    for (const std::string& n : r.notes) {
        out << "  " << n << "\n";
    }
    if (r.LibraryRan()) {
        out << "  device neutral after the scheduler was deleted: " << (r.Neutral() ? "yes" : "NO") << "\n";
        for (const LibraryPlay& p : r.plays) {
            for (const std::string& c : p.changes) {
                out << "    left changed (" << p.policy << "): " << c << "\n";
            }
        }
    } else {
        out << "  device neutral after the scheduler was deleted: not checked (the library did not run)\n";
    }
    return out.str();
}

std::string FormatSummary(const std::vector<ScenarioResult>& results)
{
    struct Acc {
        double energy = 0, oracle = 0;
        long frames = 0, janky = 0;
        double lossSum = 0;
        int runs = 0;
    };
    std::ostringstream out;
    int neutral = 0, checked = 0;
    for (const ScenarioResult& r : results) {
        for (const LibraryPlay& p : r.plays) {
            ++checked;
            neutral += p.neutral ? 1 : 0;
        }
    }
    // The training set, then the held-out set, each on its own.
    for (bool heldOut : {false, true}) {
        std::map<std::string, Acc> acc;
        std::vector<std::string> order;
        size_t runs = 0;
        for (const ScenarioResult& r : results) {
            if (r.HeldOut() != heldOut) {
                continue;
            }
            ++runs;
            const RunRow* oracle = r.Row("oracle");
            for (const RunRow& row : r.rows) {
                if (acc.count(row.policy) == 0) {
                    order.push_back(row.policy);
                }
                Acc& a = acc[row.policy];
                a.energy += row.energy.Total();
                a.oracle += oracle != nullptr ? oracle->energy.Total() : 0.0;
                a.frames += row.frames;
                a.janky += row.janky;
                a.lossSum += r.fps - row.Fps();
                ++a.runs;
            }
        }
        if (runs == 0) {
            continue;
        }
        out << SetName(heldOut) << " (" << runs << (runs == 1 ? " run" : " runs")
            << (heldOut ? ", scenarios not used to train the policy table" : "") << "):\n";
        out << "  " << Pad("policy", kPolicyWidth, true) << Pad("mean loss", 11) << Pad("janky%", 8)
            << Pad("energy J", 11) << Pad("vs oracle", 11) << "\n";
        for (const std::string& p : order) {
            const Acc& a = acc[p];
            out << "  " << Pad(p, kPolicyWidth, true)
                << Pad(Fmt("%.2f", a.runs > 0 && std::fabs(a.lossSum / a.runs) >= 0.005 ? a.lossSum / a.runs : 0.0), 11)
                << Pad(Fmt("%.2f", a.frames > 0 ? 100.0 * a.janky / a.frames : 0.0), 8)
                << Pad(Fmt("%.3f", a.energy / 1e6), 11)
                << Pad(a.oracle > 0 ? Fmt("%+.1f%%", 100.0 * (a.energy / a.oracle - 1.0)) : "-", 11) << "\n";
        }
    }
    if (checked > 0) {
        out << "  device neutral after every run: " << neutral << " of " << checked << " library runs\n";
    }
    return out.str();
}

std::string CsvHeader(const SocModel& soc)
{
    std::string h = "scenario,target_fps,policy,frame,present_ms,duration_ms,interval_ms,janky";
    for (const auto& d : soc.domains) {
        h += "," + d.name + "_khz";
    }
    return h + ",gpu_khz,ddr_khz,render_domain,logic_domain,energy_uj\n";
}

std::string CsvRows(const ScenarioResult& r, const SocModel& soc)
{
    std::ostringstream out;
    char buf[160];
    for (const PolicyRun& p : r.runs) {
        for (size_t n = 0; n < p.records.size(); ++n) {
            const FrameRecord& f = p.records[n];
            snprintf(buf, sizeof(buf), "%s,%d,%s,%zu,%.3f,%.3f,%.3f,%d", r.scenario.c_str(), r.fps, p.policy.c_str(),
                     n, f.presentUs / 1000.0, f.durationUs / 1000.0, f.intervalUs / 1000.0, f.janky ? 1 : 0);
            out << buf;
            for (size_t d = 0; d < soc.domains.size(); ++d) {
                out << "," << (d < f.cpuKhz.size() ? f.cpuKhz[d] : 0);
            }
            snprintf(buf, sizeof(buf), ",%lld,%lld,%d,%d,%.1f\n", static_cast<long long>(f.gpuKhz),
                     static_cast<long long>(f.ddrKhz), f.renderDomain, f.logicDomain, f.energyUj);
            out << buf;
        }
    }
    return out.str();
}

bool HaveGnuplot()
{
    return !FindGnuplot().empty();
}

bool Plot(const ScenarioResult& r, const SocModel& soc, const std::string& dir, const std::string& scratch,
          std::string& message)
{
    const std::string exe = FindGnuplot();
    if (exe.empty()) {
        message = "gnuplot not found: no plot (Debian: apt-get install gnuplot-nox)";
        return false;
    }
    const std::string name = r.scenario + "_" + std::to_string(r.fps);
    const std::string data = scratch + "/" + name + ".dat";
    const std::string script = scratch + "/" + name + ".gp";
    const std::string png = dir + "/" + name + ".png";
    // One block per policy: time, frame rate over the last half second, frequencies in MHz.
    {
        std::ofstream out(data);
        for (const PolicyRun& p : r.runs) {
            out << "# " << p.policy << "\n";
            std::deque<double> window;
            for (const FrameRecord& f : p.records) {
                window.push_back(f.presentUs);
                while (window.size() > 1 && window.back() - window.front() > 500000.0) {
                    window.pop_front();
                }
                double fps = window.size() > 1 ? (window.size() - 1) * 1e6 / (window.back() - window.front()) : 0.0;
                out << f.presentUs / 1e6 << " " << fps;
                for (int64_t k : f.cpuKhz) {
                    out << " " << k / 1000.0;
                }
                out << " " << f.gpuKhz / 1000.0 << "\n";
            }
            out << "\n\n";
        }
    }
    {
        std::ofstream out(script);
        out << "set terminal pngcairo size 1200," << 260 * (1 + r.runs.size()) << " noenhanced\n";
        out << "set output " << Quoted(png) << "\n";
        out << "set multiplot layout " << (1 + r.runs.size()) << ",1 title "
            << Quoted(r.scenario + " @ " + std::to_string(r.fps) + " fps") << "\n";
        out << "set ylabel 'fps'\nset key outside right\nset grid\nset autoscale xfix\nset yrange [0:" << r.fps * 1.1 << "]\n";
        out << "plot ";
        for (size_t i = 0; i < r.runs.size(); ++i) {
            out << (i ? ", " : "") << Quoted(data) << " index " << i << " using 1:2 with lines title "
                << Quoted(r.runs[i].policy);
        }
        out << "\nset ylabel 'MHz'\nset yrange [0:*]\n";
        for (size_t i = 0; i < r.runs.size(); ++i) {
            out << "set title " << Quoted(r.runs[i].policy + ": frequencies") << "\nplot ";
            for (size_t d = 0; d <= soc.domains.size(); ++d) {
                std::string label = d < soc.domains.size() ? soc.domains[d].name : std::string("gpu");
                out << (d ? ", " : "") << Quoted(data) << " index " << i << " using 1:" << (3 + d)
                    << " with steps title " << Quoted(label);
            }
            out << "\n";
        }
        out << "unset multiplot\n";
    }
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(script.c_str()), nullptr};
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
        message = "cannot start gnuplot";
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        message = "gnuplot failed on " + script;
        return false;
    }
    message = "plot: " + png;
    return true;
}

}  // namespace sim
