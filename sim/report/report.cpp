/*
 * Turns finished scenario results into text tables, CSV lines and PNG figures. FormatRun prints
 * one run from its rows and plays. FormatSummary first adds the rows up into a SetTotals per seed
 * and policy, then lets Figures derive the columns and Cell print each as a value or as a mean
 * with its spread. CsvHeader and CsvRows need the same SocModel, since both take their domain
 * columns from it. Plot and PlotSummary look for gnuplot on PATH, write its data and script to the
 * scratch directory and run it as a child process. NaN marks a figure that does not exist and
 * prints as a dash.
 */
#include "report/report.h"

#include "report/plot_figures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

// Declared outside namespace sim so that it names the C library's own variable; RunGnuplot hands
// it to the child as its environment.
extern char** environ;

namespace sim {

namespace {

constexpr size_t kPolicyWidth = 16;   // "library-fusion" and two blanks

// The format must take exactly one double. The result is cut at 63 characters.
std::string Fmt(const char* format, double v)
{
    char buf[64];
    snprintf(buf, sizeof(buf), format, v);
    return buf;
}

// Characters, not bytes: the summaries print "±".
size_t Width(const std::string& s)
{
    size_t n = 0;
    for (char c : s) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "1.2±0.3" is 8
        // bytes but 7 characters, so padding by bytes would put its column one place off.
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    }
    return n;
}

std::string Pad(const std::string& s, size_t width, bool left = false)
{
    const size_t w = Width(s);
    // Text that is too wide comes back whole: the columns after it shift, but no digit is lost.
    if (w >= width) {
        return s;
    }
    return left ? s + std::string(width - w, ' ') : std::string(width - w, ' ') + s;
}

// Percentages to one decimal, with no "-0.0" for a hair below zero.
std::string Percent(double v)
{
    // -0.04 prints as "0.0", while -0.3 keeps its sign.
    return Fmt("%.1f", std::fabs(v) < 0.05 ? 0.0 : v);
}

// Takes a fraction, not a percentage: 0.75 prints as "75.0%", and NaN as "-".
std::string Share(double v)
{
    return std::isnan(v) ? std::string("-") : Percent(100.0 * v) + "%";
}

// Returns the full path of the first executable gnuplot in PATH order, or an empty string when
// there is none. The callers take the empty string as "not installed".
std::string FindGnuplot()
{
    const char* path = getenv("PATH");
    std::string all = path != nullptr ? path : "/usr/bin:/bin";
    std::istringstream in(all);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        // In PATH an empty entry stands for the current directory. It is skipped, so a gnuplot
        // that happens to lie there is not picked up through it.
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

}  // namespace

// Builds the table in the order of r.rows, then adds errors, library statistics and notes below
// it. The header and the row loop must add the same columns with the same widths, or the table
// goes out of line.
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
    head += Pad("gpu", 8) + Pad("ddr", 8) + Pad("vs oracle", 11) + Pad("prof J", 10) + Pad("capture", 9);
    out << head << "\n";
    // Either pointer is null when the run has no such row, for instance when the baselines were
    // not played. The columns that compare against it then show a dash.
    const RunRow* oracle = r.Row("oracle");
    const RunRow* schedutil = r.Row("schedutil");
    // Zero stands for "no oracle to compare with" and is tested before the division below.
    const double floor = oracle != nullptr ? oracle->energy.Total() : 0.0;
    for (const RunRow& row : r.rows) {
        double fps = row.Fps();
        double total = row.energy.Total() / 1e6;
        std::string line = "  " + Pad(row.policy, kPolicyWidth, true) + Pad(Fmt("%.2f", fps), 7) +
                           Pad(Fmt("%.2f", std::fabs(r.fps - fps) < 0.005 ? 0.0 : r.fps - fps), 7) +
                           Pad(Fmt("%.2f", row.frames > 0 ? 100.0 * row.janky / row.frames : 0.0), 8) +
                           Pad(Fmt("%.3f", total), 10);
        for (size_t d = 0; d < soc.domains.size(); ++d) {
            // A row with fewer domain energies than the SoC has domains prints zeros, which keeps
            // the gpu and ddr columns under their headings.
            double e = d < row.energy.domains.size() ? row.energy.domains[d] : 0.0;
            line += Pad(Fmt("%.3f", e / 1e6), 8);
        }
        line += Pad(Fmt("%.3f", row.energy.gpu / 1e6), 8) + Pad(Fmt("%.3f", row.energy.ddr / 1e6), 8);
        // Relative to the oracle's energy over the whole run: 110 J against 100 J prints "+10.0%".
        line += Pad(floor > 0 ? Fmt("%+.1f%%", 100.0 * (row.energy.Total() / floor - 1.0)) : "-", 11);
        const bool profiled = row.profiled.frames > 0;
        line += Pad(profiled ? Fmt("%.3f", row.profiled.energy.Total() / 1e6) : "-", 10);
        // Stays NaN, and so prints as a dash, unless this row has profiled frames and both
        // reference rows exist.
        double capture = std::nan("");
        if (profiled && oracle != nullptr && schedutil != nullptr) {
            capture = CaptureShare(row.profiled.energy.Total(), schedutil->profiled.energy.Total(),
                                   oracle->profiled.energy.Total());
        }
        line += Pad(Share(capture), 9);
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
            // One entry per play, in the form "library 3/1/2": boosts, then the combination steps
            // among them, then GPU checks.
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
    // Neutral() is also false when there are no plays. Asking LibraryRan() first keeps "not
    // checked" apart from a real "NO".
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

double CaptureShare(double row, double schedutil, double oracle)
{
    // With schedutil at 100, the oracle at 80 and a row at 85 the room is 20 and the share 15 / 20
    // = 0.75. A row that uses more than schedutil gets a negative share. Without positive room the
    // ratio would divide by zero or change its sign, hence NaN.
    const double room = schedutil - oracle;
    return room > 0 ? (schedutil - row) / room : std::nan("");
}

namespace {

// One policy's totals over the runs of one seed in one set.
struct SetTotals {
    double energy = 0, oracle = 0;
    double prof = 0, profOracle = 0, profSchedutil = 0;
    long frames = 0, janky = 0, profFrames = 0, profJanky = 0;
    double lossSum = 0;
    int runs = 0;
    bool compared = true;   // every run had the oracle and schedutil rows
};

// The figures of one summary line, for one seed.
enum Figure { kLoss, kJanky, kEnergy, kVsOracle, kProf, kProfJanky, kCapture, kFigures };

std::vector<double> Figures(const SetTotals& a)
{
    // Every figure starts as NaN, and those without a basis, such as the profiled ones of a run
    // that is too short, stay that way.
    std::vector<double> f(kFigures, std::nan(""));
    // The mean loss per run. Values under 0.005 either way become zero, so that "%.2f" cannot
    // print "-0.00".
    f[kLoss] = a.runs > 0 && std::fabs(a.lossSum / a.runs) >= 0.005 ? a.lossSum / a.runs : 0.0;
    f[kJanky] = a.frames > 0 ? 100.0 * a.janky / a.frames : 0.0;
    f[kEnergy] = a.energy / 1e6;
    if (a.oracle > 0) {
        f[kVsOracle] = 100.0 * (a.energy / a.oracle - 1.0);
    }
    if (a.profFrames > 0) {
        f[kProf] = a.prof / 1e6;
        f[kProfJanky] = 100.0 * a.profJanky / a.profFrames;
        // If a single run lacked one of the two reference rows, its sum would cover fewer runs
        // than the others and the share would mean nothing.
        if (a.compared) {
            f[kCapture] = CaptureShare(a.prof, a.profSchedutil, a.profOracle);
        }
    }
    return f;
}

// A cell: the figure of one seed, or the mean and spread over several.
std::string Cell(const std::vector<double>& values, const char* format, double scale = 1.0, const char* unit = "")
{
    std::vector<double> v;
    for (double x : values) {
        if (!std::isnan(x)) {
            v.push_back(scale * x);
        }
    }
    // One missing seed blanks the whole cell, because a mean over the remaining seeds would not
    // compare with the cells beside it.
    if (v.empty() || v.size() != values.size()) {
        return "-";
    }
    if (v.size() == 1) {
        return (scale == 100.0 ? Percent(v[0]) : Fmt(format, v[0])) + unit;
    }
    double mean = 0;
    for (double x : v) {
        mean += x;
    }
    mean /= static_cast<double>(v.size());
    double ss = 0;
    for (double x : v) {
        ss += (x - mean) * (x - mean);
    }
    // The sample standard deviation, with n - 1. At least two values are left here, so the divisor
    // is not zero. Values 1 and 3 have the mean 2 and a squared sum of 2, which "%.2f" prints as
    // "2.00±1.41".
    const double sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
    // The spread has no sign even where the mean has one.
    std::string spread = Fmt(format, sd);
    if (!spread.empty() && spread[0] == '+') {
        spread.erase(0, 1);
    }
    return (scale == 100.0 ? Percent(mean) : Fmt(format, mean)) + "\u00b1" + spread + unit;
}

}  // namespace

// Works in two passes: the first collects the seeds and counts neutral plays over all results, the
// second builds one table per set. A seed's position in the seeds list is also its index in acc
// and in each list of values given to Cell.
std::string FormatSummary(const std::vector<ScenarioResult>& results)
{
    std::ostringstream out;
    int neutral = 0, checked = 0;
    std::vector<uint64_t> seeds;
    for (const ScenarioResult& r : results) {
        for (const LibraryPlay& p : r.plays) {
            ++checked;
            neutral += p.neutral ? 1 : 0;
        }
        if (std::find(seeds.begin(), seeds.end(), r.seed) == seeds.end()) {
            seeds.push_back(r.seed);
        }
    }
    const bool several = seeds.size() > 1;
    // The training set, then the held-out set, each on its own.
    for (bool heldOut : {false, true}) {
        // Per seed, per policy in the order the rows come.
        std::vector<std::map<std::string, SetTotals>> acc(seeds.size());
        std::vector<std::string> order;
        size_t runs = 0;
        for (const ScenarioResult& r : results) {
            if (r.HeldOut() != heldOut) {
                continue;
            }
            ++runs;
            // The search cannot fail, since the first pass put the seed of every result in the
            // list.
            const size_t k = static_cast<size_t>(std::find(seeds.begin(), seeds.end(), r.seed) - seeds.begin());
            const RunRow* oracle = r.Row("oracle");
            const RunRow* schedutil = r.Row("schedutil");
            for (const RunRow& row : r.rows) {
                // The map would sort policies by name; this list keeps the order in which they
                // first appear.
                if (std::find(order.begin(), order.end(), row.policy) == order.end()) {
                    order.push_back(row.policy);
                }
                // The first access creates zero sums with compared set to true.
                SetTotals& a = acc[k][row.policy];
                a.energy += row.energy.Total();
                a.oracle += oracle != nullptr ? oracle->energy.Total() : 0.0;
                a.prof += row.profiled.energy.Total();
                a.profOracle += oracle != nullptr ? oracle->profiled.energy.Total() : 0.0;
                a.profSchedutil += schedutil != nullptr ? schedutil->profiled.energy.Total() : 0.0;
                // Once false it stays false, so one incomplete run rules out the capture figure
                // for this seed and policy.
                a.compared = a.compared && oracle != nullptr && schedutil != nullptr;
                a.frames += row.frames;
                a.janky += row.janky;
                a.profFrames += row.profiled.frames;
                a.profJanky += row.profiled.janky;
                a.lossSum += r.fps - row.Fps();
                ++a.runs;
            }
        }
        // A set without runs gets no heading and no table.
        if (runs == 0) {
            continue;
        }
        // Supposes that each seed played the same number of runs: 6 runs over 3 seeds print as "2
        // runs x 3 seeds".
        const size_t perSeed = runs / seeds.size();
        if (several) {
            out << SetName(heldOut) << " (" << perSeed << (perSeed == 1 ? " run" : " runs") << " x " << seeds.size()
                << " seeds, mean\u00b1sd over the seeds"
                << (heldOut ? "; scenarios not used to train the policy table" : "") << "):\n";
        } else {
            out << SetName(heldOut) << " (" << runs << (runs == 1 ? " run" : " runs")
                << (heldOut ? ", scenarios not used to train the policy table" : "") << "):\n";
        }
        // Wider cells hold a mean and its spread.
        const size_t w = several ? 8 : 0;
        out << "  " << Pad("policy", kPolicyWidth, true) << Pad("mean loss", 11 + w) << Pad("janky%", 8 + w)
            << Pad("energy J", 11 + w) << Pad("vs oracle", 11 + w) << Pad("prof J", 11 + w)
            << Pad("prof janky%", 12 + w) << Pad("capture", 9 + w) << "\n";
        for (const std::string& p : order) {
            // Turns the data round: acc is ordered by seed, while Cell needs all seeds of one
            // figure together.
            std::vector<std::vector<double>> f(kFigures);
            for (size_t k = 0; k < seeds.size(); ++k) {
                auto it = acc[k].find(p);
                // A policy that is absent for one seed contributes NaN for it, which makes its
                // cells dashes.
                const std::vector<double> one = it != acc[k].end() ? Figures(it->second) : std::vector<double>(kFigures, std::nan(""));
                for (size_t i = 0; i < kFigures; ++i) {
                    f[i].push_back(one[i]);
                }
            }
            out << "  " << Pad(p, kPolicyWidth, true) << Pad(Cell(f[kLoss], "%.2f"), 11 + w)
                << Pad(Cell(f[kJanky], "%.2f"), 8 + w) << Pad(Cell(f[kEnergy], "%.3f"), 11 + w)
                << Pad(Cell(f[kVsOracle], "%+.1f", 1.0, "%"), 11 + w) << Pad(Cell(f[kProf], "%.3f"), 11 + w)
                << Pad(Cell(f[kProfJanky], "%.2f"), 12 + w) << Pad(Cell(f[kCapture], "%.1f", 100.0, "%"), 9 + w)
                << "\n";
        }
    }
    if (checked > 0) {
        out << "  device neutral after every run: " << neutral << " of " << checked << " library runs\n";
    }
    return out.str();
}

// The column order must match what CsvRows writes: fixed columns, one frequency per domain, then
// the rest.
std::string CsvHeader(const SocModel& soc)
{
    std::string h = "scenario,target_fps,policy,frame,present_ms,duration_ms,interval_ms,janky";
    for (const auto& d : soc.domains) {
        h += "," + d.name + "_khz";
    }
    return h + ",gpu_khz,ddr_khz,render_domain,logic_domain,energy_uj,seed\n";
}

std::string CsvRows(const ScenarioResult& r, const SocModel& soc)
{
    std::ostringstream out;
    char buf[160];
    // Runs are kept only when records were asked for; without them there are no lines.
    for (const PolicyRun& p : r.runs) {
        for (size_t n = 0; n < p.records.size(); ++n) {
            const FrameRecord& f = p.records[n];
            snprintf(buf, sizeof(buf), "%s,%d,%s,%zu,%.3f,%.3f,%.3f,%d", r.scenario.c_str(), r.fps, p.policy.c_str(),
                     n, f.presentUs / 1000.0, f.durationUs / 1000.0, f.intervalUs / 1000.0, f.janky ? 1 : 0);
            out << buf;
            for (size_t d = 0; d < soc.domains.size(); ++d) {
                // Writes 0 for a domain the record lacks, because leaving the field out would
                // shift all later columns.
                out << "," << (d < f.cpuKhz.size() ? f.cpuKhz[d] : 0);
            }
            // The casts make the integers match %lld and %llu whatever type the platform uses for
            // 64 bits.
            snprintf(buf, sizeof(buf), ",%lld,%lld,%d,%d,%.1f,%llu\n", static_cast<long long>(f.gpuKhz),
                     static_cast<long long>(f.ddrKhz), f.renderDomain, f.logicDomain, f.energyUj,
                     static_cast<unsigned long long>(r.seed));
            out << buf;
        }
    }
    return out.str();
}

bool HaveGnuplot()
{
    return !FindGnuplot().empty();
}

namespace {

// Returns true only when gnuplot ran and exited with status 0; otherwise the message says which
// step failed. The data and script files are left in place.
bool RunGnuplot(const std::string& exe, const GnuplotFigure& fig, const std::string& data, const std::string& script,
                std::string& message)
{
    {
        // The inner block closes both files before the child starts. Without it, text still in the
        // stream buffers might not be on disk when gnuplot reads them.
        std::ofstream out(data);
        out << fig.data;
        std::ofstream gp(script);
        gp << fig.script;
        if (!out || !gp) {
            message = "cannot write " + script;
            return false;
        }
    }
    pid_t pid = 0;
    // posix_spawn wants pointers to non-const characters, and the list must end with a null
    // pointer.
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(script.c_str()), nullptr};
    // Returns an error number, not -1, so every non-zero value is a failure. The path is already
    // complete and needs no search.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
        message = "cannot start gnuplot";
        return false;
    }
    int status = 0;
    // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first; a
    // gnuplot killed by a signal counts as failed.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        message = "gnuplot failed on " + script;
        return false;
    }
    return true;
}

const char kNoGnuplot[] = "gnuplot not found: no plot (Debian: apt-get install gnuplot-nox)";

}  // namespace

// The message is set on success too, to the path of the picture. Neither dir nor scratch is
// created here.
bool Plot(const ScenarioResult& r, const SocModel& soc, const std::string& dir, const std::string& scratch,
          bool seedInName, std::string& message)
{
    const std::string exe = FindGnuplot();
    if (exe.empty()) {
        message = kNoGnuplot;
        return false;
    }
    // "name_60" or, with seedInName, "name_60_seed7". Without the seed, runs of one scenario and
    // rate under several seeds would overwrite each other's files.
    const std::string name = r.scenario + "_" + std::to_string(r.fps) + (seedInName ? "_seed" + std::to_string(r.seed) : "");
    const std::string data = scratch + "/" + name + ".dat";
    const std::string png = dir + "/" + name + ".png";
    // The same data path goes to RunFigure and to RunGnuplot, so the figure is built for the file
    // that is then written.
    if (!RunGnuplot(exe, RunFigure(r, soc, data, png), data, scratch + "/" + name + ".gp", message)) {
        return false;
    }
    message = "plot: " + png;
    return true;
}

bool PlotSummary(const std::vector<ScenarioResult>& results, const std::string& dir, const std::string& scratch,
                 std::string& message)
{
    const std::string exe = FindGnuplot();
    if (exe.empty()) {
        message = kNoGnuplot;
        return false;
    }
    const std::string data = scratch + "/summary.dat";
    const std::string png = dir + "/summary.png";
    const GnuplotFigure fig = SummaryFigure(results, data, png);
    // An empty script means there is nothing to draw. The result is false with an empty message,
    // which lets a caller tell this from a failure.
    if (fig.script.empty()) {
        message.clear();
        return false;
    }
    if (!RunGnuplot(exe, fig, data, scratch + "/summary.gp", message)) {
        return false;
    }
    message = "plot: " + png;
    return true;
}

}  // namespace sim
