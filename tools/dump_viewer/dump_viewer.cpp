// dump_viewer: prints a summary of a scheduler dump (a frame dump of either
// layout or an RL dump) or of one play of the simulator's frames (phone_sim
// --csv) and draws it as a PNG with gnuplot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dump_table.h"
#include "dump_view.h"
#include "gnuplot_plot.h"
#include "tool_cli.h"

namespace {

// Replaces a trailing ".csv" and otherwise appends: "run.csv" gives "run.png", "run.txt" gives
// "run.txt.png". The match is case-sensitive, and a file named just ".csv" becomes ".csv.png".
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
    bool noPlot = false;
    int fps = 0;
    std::string play;
    CLI::App app{"Prints a summary of a scheduler dump (a frame dump of either layout or an RL dump) or of one play "
                 "of the simulator's frames (phone_sim --csv), and draws it as a PNG with gnuplot."};
    tools::SetUpApp(app, "dump_viewer", "0 done, 1 not a dump, 2 bad options, 3 summary printed but no plot");
    app.add_option("DUMP.csv", dump, "the dump")->required();
    app.add_option("--png", png, "where to draw the plot (default: DUMP with .png for .csv)");
    app.add_flag("--no-plot", noPlot, "the summary only");
    app.add_option("--fps", fps, "target frame rate, for a dump-only dump that does not carry it")
        ->check(CLI::Range(1, 1000));
    app.add_option("--gnuplot", gnuplot, "the gnuplot to run (default: the one on PATH)");
    app.add_option("--play", play,
                   "of the simulator's frames, the first play whose name holds this text, such as \"steady @ 60 fps\" "
                   "or \": oracle\" (default: the file's first)");
    const int parsed = tools::Parse(app, argc, argv);
    // A negative result means carry on; anything else is the exit status to end with.
    if (parsed >= 0) {
        return parsed;
    }
    const bool plot = !noPlot;
    if (plot && png.empty()) {
        png = DefaultPng(dump);
    }
    std::string error;
    // Checked before the dump is read, so an unusable output path ends the run before any summary
    // is printed. With --no-plot the path is not looked at, even if --png was given.
    if (plot && !tools::CheckOutputPath(png, error)) {
        fprintf(stderr, "dump_viewer: %s\n", error.c_str());
        return tools::kExitUsage;
    }

    dumpview::DumpTable table;
    if (!dumpview::LoadDump(dump, table, error)) {
        fprintf(stderr, "dump_viewer: %s: %s\n", dump.c_str(), error.c_str());
        return 1;
    }
    const dumpview::View view = dumpview::MakeView(table, static_cast<double>(fps), play);
    // MakeView leaves play empty when no name holds the text. That counts as a wrong option, not
    // as a faulty dump, hence the usage status.
    if (table.layout == dumpview::Layout::Simulator && view.play.empty()) {
        fprintf(stderr, "dump_viewer: --play %s: no play of %s holds it\n", play.c_str(), dump.c_str());
        return tools::kExitUsage;
    }
    fputs(dumpview::Summary(view, dump).c_str(), stdout);
    const std::vector<std::string> plays = dumpview::Plays(table);
    // Scheduler dumps have no plays, so this line appears only for simulator files with at least
    // two.
    if (plays.size() > 1) {
        printf("plays in the file: %zu (--play picks one), from \"%s\" to \"%s\"\n", plays.size(),
               plays.front().c_str(), plays.back().c_str());
    }
    if (table.skippedLines > 0) {
        printf("rows skipped (wrong number of cells): %zu\n", table.skippedLines);
    }
    if (!plot) {
        return 0;
    }
    // FindGnuplot may return empty text; PlotPng then reports that there is no gnuplot.
    if (gnuplot.empty()) {
        gnuplot = dumpview::FindGnuplot();
    }
    std::string message;
    const bool ok = dumpview::PlotPng(view, dump, png, gnuplot, message);
    fprintf(ok ? stdout : stderr, "%s\n", message.c_str());
    // The summary is already on stdout by now, so a failed plot gets a status of its own. PlotPng
    // fills message in both cases, and only the stream differs.
    return ok ? 0 : 3;
}
