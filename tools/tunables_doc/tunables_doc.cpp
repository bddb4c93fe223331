// tunables_doc: writes the tunables reference (docs/tunables.md) from the
// library's tunable table and the sources that read each parameter.
#include <cstdio>
#include <map>
#include <string>

#include "tool_cli.h"
#include "tunable_readers.h"
#include "tunables_markdown.h"
#include "write_file.h"

// Runs in three stages: check the arguments, collect the uses from the source tree, then render
// the Markdown in memory. Output starts only once the whole text exists, so a failed scan writes
// nothing.
int main(int argc, char** argv)
{
    std::string source;
    std::string out;
    CLI::App app{"Writes the tunables reference: index, name, default, range, scaling, presets and the "
                 "library files that read each parameter."};
    tools::SetUpApp(app, "tunables_doc", "0 done, 2 wrong usage or an I/O error");
    app.add_option("--source", source, "the library's src/ directory, searched for readers")->required();
    app.add_option("--out", out, "where to write the Markdown (default: standard output)");
    const int parsed = tools::Parse(app, argc, argv);
    // A result of zero or more is the exit code to leave with at once; a negative one means carry
    // on.
    if (parsed >= 0) {
        return parsed;
    }
    std::string error;
    // The output path is checked before the scan, so that a bad one is reported without walking
    // the tree. Messages go to stderr, which keeps them out of Markdown sent to standard output.
    if (!out.empty() && !tools::CheckOutputPath(out, error)) {
        std::fprintf(stderr, "tunables_doc: %s\n", error.c_str());
        return tools::kExitUsage;
    }
    std::map<std::string, tools::TunableUse> uses;
    if (!tools::FindTunableUses(source, uses, error)) {
        std::fprintf(stderr, "tunables_doc: --source: %s\n", error.c_str());
        return tools::kExitUsage;
    }
    const std::string md = tools::TunablesMarkdown(uses);
    if (out.empty()) {
        std::fwrite(md.data(), 1, md.size(), stdout);
        return 0;
    }
    if (!tools::WriteFile(out, md.data(), md.size())) {
        std::fprintf(stderr, "tunables_doc: cannot write %s\n", out.c_str());
        return tools::kExitUsage;
    }
    return 0;
}
