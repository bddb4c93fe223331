/*
 * Writes a view as a data file and a gnuplot script into a scratch directory, runs gnuplot on the
 * script and waits for it. The script addresses the data by column number, so the order in which a
 * row is written and the numbers used in the plot commands have to change together. The directory
 * is removed when PlotPng returns, which is why the wait must come before that.
 */
#include "gnuplot_plot.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that gnuplot runs
// in the same environment.
extern char** environ;

namespace dumpview {

namespace {

bool HasControl(const std::string& s)
{
    // The type must be unsigned: where char is signed, the bytes of UTF-8 text above 0x7f would be
    // negative and count as control characters.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// A gnuplot single-quoted string: a quote is doubled, nothing else is special.
// Control characters are dropped (titles only; paths with them are refused).
std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (unsigned char c : s) {
        if (c == '\'') {
            out += "''";
        } else if (c >= 0x20 && c != 0x7f) {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "'";
}

// Missing values are spelled exactly as the script's "set datafile missing" line expects, whatever
// snprintf would print for them.
std::string Cell(double v)
{
    if (!std::isfinite(v)) {
        return "NaN";
    }
    char buf[32];
    snprintf(buf, sizeof(buf), "%.9g", v);
    return buf;
}

// Gives NaN past the end, so a series shorter than the frames still fills its column and the later
// ones do not shift.
double At(const std::vector<double>& v, size_t i)
{
    return i < v.size() ? v[i] : NAN;
}

// Owns a fresh temporary directory and deletes it with its contents on destruction. An empty
// Path() means it could not be made. Copying is disabled because two owners would delete the same
// directory.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dump_viewer_XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated
        // buffer.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            mPath = buf.data();
        }
    }
    ~ScratchDir()
    {
        if (!mPath.empty()) {
            std::error_code ec;
            // The overload with an error code is used so that a failed removal does not throw out
            // of the destructor.
            std::filesystem::remove_all(mPath, ec);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

}  // namespace

std::string FindGnuplot()
{
    const char* path = getenv("PATH");
    std::istringstream in(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(in, dir, ':')) {
        // An empty PATH entry traditionally stands for the current directory; it is not searched
        // here.
        if (dir.empty()) {
            continue;
        }
        const std::string exe = dir + "/gnuplot";
        if (access(exe.c_str(), X_OK) == 0) {
            return exe;
        }
    }
    return std::string();
}

bool PlotPng(const View& v, const std::string& title, const std::string& pngPath, const std::string& gnuplot,
             std::string& message)
{
    // gnuplot must be a path, since posix_spawn does not search PATH: a bare name would be looked
    // for in the current directory.
    if (gnuplot.empty() || access(gnuplot.c_str(), X_OK) != 0) {
        message = "gnuplot not found: no plot (Debian: apt-get install gnuplot-nox)";
        return false;
    }
    if (HasControl(pngPath)) {
        message = "the PNG path has a control character in it";
        return false;
    }
    if (v.frameLenUs.empty()) {
        message = "no rows to plot";
        return false;
    }
    ScratchDir scratch;
    if (scratch.Path().empty()) {
        message = "cannot make a scratch directory";
        return false;
    }
    const std::string data = scratch.Path() + "/view.dat";
    const std::string script = scratch.Path() + "/view.gp";
    const bool margin = !v.marginUs.empty();
    // Columns 1 to 3 are time, rate and length, and the margin takes 4 when present. Without a
    // margin and with three frequency series, these are 4 to 6 and the janky marks 7.
    const size_t firstFreq = margin ? 5 : 4;
    {
        // The stream lives in its own block, so the file is flushed and closed before gnuplot
        // opens it.
        std::ofstream out(data);
        for (size_t i = 0; i < v.frameLenUs.size(); ++i) {
            out << Cell(At(v.timeS, i)) << ' ' << Cell(At(v.fps, i)) << ' ' << Cell(At(v.frameLenUs, i));
            if (margin) {
                out << ' ' << Cell(At(v.marginUs, i));
            }
            for (const Series& s : v.freqsMhz) {
                out << ' ' << Cell(At(s.values, i));
            }
            if (!v.janky.empty()) {
                // A janky frame repeats its length, which puts the dot on the length curve. Other
                // rows hold NaN and draw nothing.
                out << ' ' << Cell(At(v.janky, i) > 0 ? At(v.frameLenUs, i) : NAN);
            }
            out << '\n';
        }
        if (!out) {
            message = "cannot write " + data;
            return false;
        }
    }
    const int panels = 3 + (margin ? 1 : 0);
    {
        std::ofstream out(script);
        // noenhanced keeps characters such as underscores in names and titles from being read as
        // markup. The height grows with the panels: four give 1120 pixels.
        out << "set terminal pngcairo size 1200," << 280 * panels << " noenhanced\n";
        out << "set output " << Quoted(pngPath) << "\n";
        out << "set datafile missing 'NaN'\n";
        out << "set grid\nset key outside right\nset xlabel 'time (s)'\n";
        // The same margins and time range in every panel, so that they line up.
        out << "set lmargin 12\nset rmargin 30\nset offsets 0, 0, graph 0.05, graph 0.05\n";
        const double end = v.timeS.empty() || !std::isfinite(v.timeS.back()) ? 0.0 : v.timeS.back();
        // Without a positive end the range is left to gnuplot, as [0:0] would have no width.
        if (end > 0) {
            out << "set xrange [0:" << Cell(end) << "]\n";
        }
        out << "set multiplot layout " << panels << ",1 title " << Quoted(title) << "\n";
        const std::string file = Quoted(data);
        out << "set ylabel 'fps'\nplot " << file << " using 1:2 with lines title 'fps'";
        if (v.targetFps > 0) {
            out << ", " << Cell(v.targetFps) << " with lines dashtype 2 title 'target'";
        }
        out << "\nset ylabel 'frame length (us)'\nplot " << file << " using 1:3 with lines title 'frame length'";
        if (v.targetFps > 0) {
            out << ", " << Cell(1e6 / v.targetFps) << " with lines dashtype 2 title 'period'";
        }
        if (!v.janky.empty()) {
            out << ", " << file << " using 1:" << firstFreq + v.freqsMhz.size()
                << " with points pt 7 ps 0.5 lc rgb 'red' title 'janky'";
        }
        out << "\n";
        if (margin) {
            out << "set ylabel 'margin (us)'\nplot " << file << " using 1:4 with lines title 'margin'\n";
        }
        out << "set ylabel 'frequency (MHz)'\n";
        // The panel is drawn even without a series, because the layout above has reserved a row
        // for it.
        if (v.freqsMhz.empty()) {
            out << "plot 0 with lines title 'no frequency in this dump'\n";
        } else {
            out << "plot ";
            for (size_t k = 0; k < v.freqsMhz.size(); ++k) {
                out << (k > 0 ? ", " : "") << file << " using 1:" << firstFreq + k << " with steps title "
                    << Quoted(v.freqsMhz[k].name);
            }
            out << "\n";
        }
        out << "unset multiplot\n";
        if (!out) {
            message = "cannot write " + script;
            return false;
        }
    }
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(gnuplot.c_str()), const_cast<char*>(script.c_str()), nullptr};
    // No shell is involved, so a script path with spaces arrives as one argument.
    if (posix_spawn(&pid, gnuplot.c_str(), nullptr, nullptr, argv, environ) != 0) {
        message = "cannot start " + gnuplot;
        return false;
    }
    int status = 0;
    // The exit status is read only after WIFEXITED holds, so a gnuplot ended by a signal counts as
    // failed too.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        message = "gnuplot failed";
        return false;
    }
    message = "plot: " + pngPath;
    return true;
}

}  // namespace dumpview
