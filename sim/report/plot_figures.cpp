/*
 * Builds the data and the script of gnuplot figures as strings; it neither writes files nor starts
 * gnuplot. RunFigure makes a grid of panels for one run, with a data block per policy.
 * SummaryFigure plots the totals that SuitePoints gathers per set and MarkFrontier marks. The
 * scripts find their data by block index and column number, so the order in which data is written
 * and the numbers in the plot commands must change together.
 */
#include "report/plot_figures.h"

#include <algorithm>
#include <deque>
#include <sstream>

#include "games/game_scenario.h"

namespace sim {

namespace {

// Text that is safe inside a gnuplot single-quoted string.
std::string Quoted(const std::string& s)
{
    // gnuplot reads a doubled quote as one quote, so "it's" becomes 'it''s'. Line breaks are
    // dropped, as they would split the command.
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

double TopMhz(const std::vector<PerfState>& ps)
{
    int64_t top = 0;
    for (const PerfState& p : ps) {
        top = std::max(top, p.freqKhz);
    }
    return static_cast<double>(top) / 1000.0;
}

constexpr double kWindowUs = 500000;   // the frame rate over the last half second
constexpr double kHeadroom = 1.05;     // above a panel's highest possible value
const char kPolicyColour[] = "'royalblue'";
const char kOracleColour[] = "'grey70'";

}  // namespace

GnuplotFigure RunFigure(const ScenarioResult& r, const SocModel& soc, const std::string& dataPath, const std::string& pngPath)
{
    GnuplotFigure fig;
    const size_t domains = soc.domains.size();
    // Data columns: time, loss, each domain's MHz, GPU and DDR MHz, janky.
    const size_t gpuColumn = 3 + domains;
    // With three domains, time and loss are columns 1 and 2, the domains 3 to 5, the GPU 6, the
    // DDR 7 and the janky flag 8.
    const size_t jankyColumn = 5 + domains;
    double endS = 0;
    double maxLoss = 1;   // fps; a run without loss still gets a scale
    int oracle = -1;
    {
        std::ostringstream out;
        for (size_t i = 0; i < r.runs.size(); ++i) {
            const PolicyRun& p = r.runs[i];
            oracle = p.policy == "oracle" ? static_cast<int>(i) : oracle;
            out << "# " << p.policy << "\n";
            std::deque<double> window;
            for (const FrameRecord& f : p.records) {
                window.push_back(f.presentUs);
                while (window.size() > 1 && window.back() - window.front() > kWindowUs) {
                    window.pop_front();
                }
                // n presents in the window span n - 1 intervals: 31 presents over 500000 us make
                // 60 fps. The first frame has no interval yet and takes the target rate, so its
                // loss is 0. Running above the target counts as no loss.
                const double fps =
                    window.size() > 1 ? (window.size() - 1) * 1e6 / (window.back() - window.front()) : r.fps;
                const double loss = std::max(0.0, r.fps - fps);
                maxLoss = std::max(maxLoss, loss);
                out << f.presentUs / 1e6 << " " << loss;
                for (size_t d = 0; d < domains; ++d) {
                    // A domain the record lacks is written as 0, so that the columns after it keep
                    // their numbers.
                    out << " " << (d < f.cpuKhz.size() ? f.cpuKhz[d] : 0) / 1000.0;
                }
                out << " " << f.gpuKhz / 1000.0 << " " << f.ddrKhz / 1000.0 << " " << (f.janky ? 1 : 0) << "\n";
                endS = std::max(endS, f.presentUs / 1e6);
            }
            // Two blank lines end a gnuplot data block, which makes block i the run r.runs[i].
            out << "\n\n";
        }
        fig.data = out.str();
    }
    struct Column {
        std::string title;
        double top;
    };
    // The top comes from the largest loss of all policies, so the rows can be compared by eye.
    std::vector<Column> columns = {{"fps loss (target - fps over 0.5 s; red: janky frames)", kHeadroom * maxLoss}};
    for (const auto& d : soc.domains) {
        columns.push_back({d.name + " MHz", kHeadroom * TopMhz(d.ps)});
    }
    columns.push_back({"gpu MHz", kHeadroom * TopMhz(soc.gpu.ps)});
    columns.push_back({"ddr MHz", kHeadroom * TopMhz(soc.ddr.ps)});
    const size_t rows = r.runs.size();
    std::ostringstream s;
    s << "set terminal pngcairo size " << 300 * columns.size() << "," << 60 + 170 * rows << " noenhanced font ',9'\n";
    s << "set output " << Quoted(pngPath) << "\n";
    s << "set multiplot layout " << rows << "," << columns.size() << " rowsfirst title "
      << Quoted(r.scenario + " @ " + std::to_string(r.fps) + " fps, seed " + std::to_string(r.seed) +
                (oracle >= 0 ? " (grey: the oracle's)" : ""))
      << "\n";
    s << "set grid\nunset key\nset xrange [0:" << endS << "]\n";
    const std::string data = Quoted(dataPath);
    for (size_t i = 0; i < rows; ++i) {
        for (size_t c = 0; c < columns.size(); ++c) {
            s << "set title " << Quoted(i == 0 ? columns[c].title : "") << "\n";
            s << "set ylabel " << Quoted(c == 0 ? r.runs[i].policy : "") << "\n";
            s << "set xlabel " << Quoted(i + 1 == rows ? "s" : "") << "\n";
            s << "set yrange [0:" << columns[c].top << "]\n";
            if (c == 0) {
                // Janky frames are dots at 95% of the panel's height. For the other frames 1/0 is
                // undefined, and gnuplot draws no point.
                s << "plot " << data << " index " << i << " using 1:2 with lines lc rgb " << kPolicyColour << ", "
                  << data << " index " << i << " using 1:(column(" << jankyColumn << ") > 0 ? "
                  << 0.95 * columns[c].top << " : 1/0) with points pt 7 ps 0.4 lc rgb 'red'\n";
                continue;
            }
            // Panel 0 is the loss, handled above. With three domains, panels 1 to 3 read columns 3
            // to 5, panel 4 the GPU's column 6 and panel 5 the DDR's 7.
            const size_t column = c <= domains ? 2 + c : gpuColumn + (c - domains - 1);
            s << "plot ";
            // The oracle's line is drawn first, so that the policy's own lies on top; the oracle's
            // own row needs no such line.
            if (oracle >= 0 && static_cast<int>(i) != oracle) {
                s << data << " index " << oracle << " using 1:" << column << " with steps lw 2 lc rgb "
                  << kOracleColour << ", ";
            }
            s << data << " index " << i << " using 1:" << column << " with steps lc rgb " << kPolicyColour << "\n";
        }
    }
    s << "unset multiplot\n";
    fig.script = s.str();
    return fig;
}

void MarkFrontier(std::vector<FrontierPoint>& points)
{
    for (FrontierPoint& p : points) {
        // p is compared with itself too, which is harmless because beating takes a strictly lower
        // value. A point at 2% and 10 J beats one at 2% and 12 J, while two points both at 2% and
        // 10 J stay.
        p.onFrontier = !p.floor && std::none_of(points.begin(), points.end(), [&](const FrontierPoint& q) {
            return !q.floor && q.jankyPercent <= p.jankyPercent && q.energyJ <= p.energyJ &&
                   (q.jankyPercent < p.jankyPercent || q.energyJ < p.energyJ);
        });
    }
}

std::vector<std::pair<std::string, std::vector<FrontierPoint>>> SuitePoints(const std::vector<ScenarioResult>& results)
{
    std::vector<std::pair<std::string, std::vector<FrontierPoint>>> sets;
    for (bool heldOut : {false, true}) {
        std::vector<FrontierPoint> points;
        // Runs parallel to points: frames[k] belongs to points[k], so both must grow together.
        std::vector<long> frames;
        for (const ScenarioResult& r : results) {
            if (r.HeldOut() != heldOut) {
                continue;
            }
            for (const RunRow& row : r.rows) {
                auto it = std::find_if(points.begin(), points.end(),
                                       [&](const FrontierPoint& p) { return p.policy == row.policy; });
                if (it == points.end()) {
                    // The oracle sees each frame's work before it runs: the floor, not a contender.
                    points.push_back({row.policy, 0, 0, row.policy == "oracle", false});
                    frames.push_back(0);
                    // push_back may have moved the points, so the iterator is taken afresh.
                    it = points.end() - 1;
                }
                const size_t k = static_cast<size_t>(it - points.begin());
                it->jankyPercent += row.janky;   // a count until the division below
                it->energyJ += row.energy.Total() / 1e6;
                frames[k] += row.frames;
            }
        }
        if (points.empty()) {
            continue;
        }
        for (size_t k = 0; k < points.size(); ++k) {
            // Dividing the summed counts weighs runs by their length: 5 janky of 200 frames and 25
            // of 1000 give 30 of 1200, or 2.5%. MarkFrontier has to wait for this, as raw counts
            // over different numbers of frames do not compare.
            points[k].jankyPercent = frames[k] > 0 ? 100.0 * points[k].jankyPercent / frames[k] : 0.0;
        }
        MarkFrontier(points);
        sets.emplace_back(SetName(heldOut), std::move(points));
    }
    return sets;
}

GnuplotFigure SummaryFigure(const std::vector<ScenarioResult>& results, const std::string& dataPath,
                     const std::string& pngPath)
{
    GnuplotFigure fig;
    const auto sets = SuitePoints(results);
    if (sets.empty()) {
        return fig;
    }
    std::ostringstream d;
    for (const auto& [name, points] : sets) {
        // Each set writes two blocks, its points and then its frontier, so set k is read from
        // index 2k and 2k + 1.
        d << "# " << name << ": janky%, energy J, policy\n";
        for (const FrontierPoint& p : points) {
            d << p.jankyPercent << " " << p.energyJ << " \"" << p.policy << "\"\n";
        }
        d << "\n\n# " << name << ": the frontier, by janky frames\n";
        std::vector<FrontierPoint> front;
        for (const FrontierPoint& p : points) {
            if (p.onFrontier) {
                front.push_back(p);
            }
        }
        // The line joins points in file order, so they must run from left to right.
        std::sort(front.begin(), front.end(),
                  [](const FrontierPoint& a, const FrontierPoint& b) { return a.jankyPercent < b.jankyPercent; });
        for (const FrontierPoint& p : front) {
            d << p.jankyPercent << " " << p.energyJ << " \"" << p.policy << "\"\n";
        }
        d << "\n\n";
    }
    fig.data = d.str();
    std::ostringstream s;
    s << "set terminal pngcairo size " << 700 * sets.size() << ",480 noenhanced font ',9'\n";
    s << "set output " << Quoted(pngPath) << "\n";
    s << "set multiplot layout 1," << sets.size()
      << " title 'energy against janky frames over whole runs; frontier: no other policy has both fewer janky frames "
         "and less energy (the oracle, which sees each frame before it runs, aside)'\n";
    s << "set grid\nset key outside right top\nset xlabel 'janky frames %'\nset ylabel 'energy J'\n"
         "set offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05\n";
    const std::string data = Quoted(dataPath);
    for (size_t k = 0; k < sets.size(); ++k) {
        size_t runs = 0;
        for (const ScenarioResult& r : results) {
            // The set carries no held-out flag of its own, so it is told by its name.
            runs += r.HeldOut() == (sets[k].first == SetName(true)) ? 1 : 0;
        }
        s << "set title " << Quoted(sets[k].first + " (" + std::to_string(runs) + (runs == 1 ? " run)" : " runs)"))
          << "\n";
        // Only the first panel titles the line; an empty title keeps it out of the key elsewhere.
        s << "plot " << data << " index " << 2 * k + 1 << " using 1:2 with lines lw 2 lc rgb 'red' title "
          << Quoted(k == 0 ? "frontier" : "");
        const std::vector<FrontierPoint>& points = sets[k].second;
        for (size_t i = 0; i < points.size(); ++i) {
            // "every ::i::i" picks the single point i, which gives each policy its own symbol and
            // key entry. The symbol follows the position in the set, so the order of the points
            // decides it.
            s << ", " << data << " index " << 2 * k << " every ::" << i << "::" << i << " using 1:2 with points pt "
              << 4 + i << " ps 1.6 lw 2 title " << Quoted(points[i].policy + (points[i].floor ? " (floor)" : ""));
        }
        s << "\n";
    }
    s << "unset multiplot\n";
    fig.script = s.str();
    return fig;
}

}  // namespace sim
