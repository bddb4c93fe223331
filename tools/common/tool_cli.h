// The command-line habits every tool shares: --help on standard output with
// status 0, --version, a bad option or value named on standard error with
// status 2, and output paths tried before any long work starts.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef GS_TOOL_VERSION
#define GS_TOOL_VERSION "0.0.0"
#endif
#ifndef GS_BUILD_ID
#define GS_BUILD_ID "local"
#endif

namespace tools {

// Wrong usage, a bad value or an output that cannot be written.
constexpr int kExitUsage = 2;

inline std::string VersionLine(const std::string& tool)
{
    return tool + " " GS_TOOL_VERSION " (build " GS_BUILD_ID ")";
}

// An application named after the tool, with --version and a footer that
// documents the exit statuses.
inline void SetUpApp(CLI::App& app, const std::string& tool, const std::string& exitStatus)
{
    app.name(tool);
    app.set_version_flag("--version", VersionLine(tool));
    app.footer("exit status: " + exitStatus);
    app.get_formatter()->column_width(28);
}

// Parses argv; returns -1 to go on, otherwise the status to exit with (0
// after --help or --version, kExitUsage after a parse error, which is
// written as "tool: message").
inline int Parse(CLI::App& app, int argc, const char* const* argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(e);
        }
        std::string message = e.what();
        // The library checks what is required before it looks for what it
        // does not know; an unknown argument is the likelier mistake.
        const std::vector<std::string> extra = app.remaining(true);
        if (!extra.empty() && e.get_name() == "RequiredError") {
            message = "The following argument was not expected: " + extra.front();
        }
        std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", app.get_name().c_str(), message.c_str());
        return kExitUsage;
    }
    return -1;
}

// True when path can be written the way WriteFile writes it (a file beside
// it, then a rename): tried by creating that file and removing it again.
inline bool CheckOutputPath(const std::string& path, std::string& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": is a directory";
        return false;
    }
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    std::remove(tmp.c_str());
    return true;
}

}  // namespace tools
