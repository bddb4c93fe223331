// dump_viewer: prints a summary of a scheduler dump (a frame dump of either
// layout or an RL dump) and draws it as a PNG with gnuplot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dump_table.h"
#include "dump_view.h"
#include "gnuplot_plot.h"

namespace {

const char kUsage[] =
    "usage: dump_viewer [options] DUMP.csv\n"
    "  --png FILE      where to draw the plot (default: DUMP with .png for .csv)\n"
    "  --no-plot       the summary only\n"
    "  --fps N         target frame rate, for a dump-only dump that does not carry it\n"
    "  --gnuplot PATH  the gnuplot to run (default: the one on PATH)\n"
    "exit status: 0 done, 1 not a dump, 2 bad options, 3 summary printed but no plot\n";

// Returns the exit status for bad options, so that main can leave with "return Usage(...)"
// wherever a check fails. The reason and the usage text go to stderr, while --help prints the same
// text to stdout and ends with 0.
int Usage(const std::string& message)
{
    fprintf(stderr, "dump_viewer: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Only a trailing .csv is replaced: "run.csv" gives "run.png", "run.txt" gives "run.txt.png". The
// strict size test makes a file named just ".csv" into ".csv.png" rather than a bare ".png".
std::string DefaultPng(const std::string& dump)
{
    const std::string ext = ".csv";
    if (dump.size() > ext.size() && dump.compare(dump.size() - ext.size(), ext.size(), ext) == 0) {
        return dump.substr(0, dump.size() - ext.size()) + ".png";
    }
    return dump + ".png";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dump;
    std::string png;
    std::string gnuplot;
    bool plot = true;
    double fps = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last fails its own branch and ends up as a bad
        // option below.
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--png" && hasValue) {
            png = argv[++i];
        } else if (a == "--gnuplot" && hasValue) {
            gnuplot = argv[++i];
        } else if (a == "--no-plot") {
            plot = false;
        } else if (a == "--fps" && hasValue) {
            char* end = nullptr;
            errno = 0;
            const long v = strtol(argv[++i], &end, 10);
            // An empty value leaves end at the start, "60x" leaves text behind it, and a number
            // too large for long sets errno, which is why errno is cleared first.
            if (errno != 0 || end == argv[i] || *end != '\0' || v < 1 || v > 1000) {
                return Usage("--fps takes a rate of 1 to 1000");
            }
            fps = static_cast<double>(v);
        } else if (!a.empty() && a[0] == '-') {
            return Usage("bad option " + a);
        } else if (dump.empty()) {
            dump = a;
        } else {
            return Usage("one dump at a time");
        }
    }
    if (dump.empty()) {
        return Usage("no dump given");
    }

    dumpview::DumpTable table;
    std::string error;
    if (!dumpview::LoadDump(dump, table, error)) {
        fprintf(stderr, "dump_viewer: %s: %s\n", dump.c_str(), error.c_str());
        return 1;
    }
    const dumpview::View view = dumpview::MakeView(table, fps);
    // The summary is out before any plotting starts, so a missing or failing gnuplot costs only
    // the picture and status 3.
    fputs(dumpview::Summary(view, dump).c_str(), stdout);
    if (table.skippedLines > 0) {
        printf("rows skipped (wrong number of cells): %zu\n", table.skippedLines);
    }
    if (!plot) {
        return 0;
    }
    if (png.empty()) {
        png = DefaultPng(dump);
    }
    if (gnuplot.empty()) {
        gnuplot = dumpview::FindGnuplot();
    }
    std::string message;
    const bool ok = dumpview::PlotPng(view, dump, png, gnuplot, message);
    // The message is either the path of the plot or the reason there is none, and goes to the
    // matching stream.
    fprintf(ok ? stdout : stderr, "%s\n", message.c_str());
    return ok ? 0 : 3;
}
