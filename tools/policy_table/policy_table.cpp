// policy_table: builds, dumps and checks the RL agent's policy table
// (freq_info.bin) through its readable text form.
//
//   policy_table build <table.txt> <freq_info.bin>
//   policy_table dump <freq_info.bin> [<table.txt>]
//   policy_table check [--domains N] <freq_info.bin>
//
// Exit status: 0 done, 1 the input is faulty, 2 wrong usage or an I/O error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decision/freq_info_table.h"
#include "decision/freq_info_text.h"
#include "tool_cli.h"
#include "write_file.h"

namespace {

using tools::WriteFile;

constexpr int kOk = 0;
constexpr int kFaulty = 1;
// Shared with the other tools, so that wrong usage gives the same status everywhere.
constexpr int kUsage = tools::kExitUsage;

// Reads in binary mode, so the bytes arrive unchanged and the same helper serves the text form and
// the binary table. On failure the caller reports errno.
bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    // For an empty file this sets the fail bit of s and not of in, so the result is empty text and
    // true.
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::string text;
    if (!ReadText(path, text)) {
        return false;
    }
    // Each char converts to uint8_t modulo 256, so a byte 0xff remains 255 even where char is
    // signed.
    bytes.assign(text.begin(), text.end());
    return true;
}

// Goes from text to table to bytes and checks those bytes before dst is touched. A faulty source
// therefore leaves an existing output file as it was.
int Build(const std::string& src, const std::string& dst)
{
    std::string text;
    if (!ReadText(src, text)) {
        std::fprintf(stderr, "policy_table: cannot read %s: %s\n", src.c_str(), std::strerror(errno));
        return kUsage;
    }
    FreqInfoTable table;
    std::string error;
    if (!FreqInfoFromText(text, table, error)) {
        std::fprintf(stderr, "policy_table: %s: %s\n", src.c_str(), error.c_str());
        return kFaulty;
    }
    const std::vector<uint8_t> bytes = FreqInfoEncode(table);
    // What was built must pass the loader's rules.
    FreqInfoStream stream;
    stream.OpenMemory(bytes.data(), bytes.size());
    // The 0 sets no required number of CPU domains, the same value the check subcommand uses by
    // default.
    const FreqInfoCheckResult check = FreqInfoCheck(stream, 0);
    // Problems are printed only when at least one is an error. A table with mere warnings is
    // written without a word; the check subcommand shows them.
    if (check.HasErrors()) {
        for (const auto& p : check.problems) {
            std::fprintf(stderr, "policy_table: %s: built table: %s\n", src.c_str(), p.message.c_str());
        }
        return kFaulty;
    }
    if (!WriteFile(dst, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "policy_table: cannot write %s: %s\n", dst.c_str(), std::strerror(errno));
        return kUsage;
    }
    return kOk;
}

// Decodes the whole table before any output, so a faulty one yields status 1 and no partial text.
int Dump(const std::string& src, const std::string& dst)
{
    std::vector<uint8_t> bytes;
    if (!ReadBytes(src, bytes)) {
        std::fprintf(stderr, "policy_table: cannot read %s: %s\n", src.c_str(), std::strerror(errno));
        return kUsage;
    }
    FreqInfoStream stream;
    stream.OpenMemory(bytes.data(), bytes.size());
    FreqInfoTable table;
    FreqInfoError err;
    std::string where;
    if (!FreqInfoDecode(stream, 256, table, err, where)) {
        std::fprintf(stderr, "policy_table: %s: %s (%s)\n", src.c_str(), FreqInfoFaultText(err).c_str(),
                     where.c_str());
        return kFaulty;
    }
    const std::string text = FreqInfoToText(table);
    // No second argument leaves dst empty, which selects standard output. Messages go to stderr
    // and do not mix with the text.
    if (dst.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return kOk;
    }
    if (!WriteFile(dst, text.data(), text.size())) {
        std::fprintf(stderr, "policy_table: cannot write %s: %s\n", dst.c_str(), std::strerror(errno));
        return kUsage;
    }
    return kOk;
}

// Prints each problem to stderr and a single result line to stdout, so the two can be redirected
// apart. Warnings are shown but do not change the status.
int Check(const std::string& src, int domains)
{
    std::vector<uint8_t> bytes;
    if (!ReadBytes(src, bytes)) {
        std::fprintf(stderr, "policy_table: cannot read %s: %s\n", src.c_str(), std::strerror(errno));
        return kUsage;
    }
    FreqInfoStream stream;
    stream.OpenMemory(bytes.data(), bytes.size());
    const FreqInfoCheckResult r = FreqInfoCheck(stream, domains);
    for (const auto& p : r.problems) {
        std::fprintf(stderr, "%s: %s: %s\n", src.c_str(), p.error ? "error" : "warning", p.message.c_str());
    }
    // The count of loading blocks is for information only; blocks that do not load affect the
    // status only through HasErrors.
    size_t loading = 0;
    for (const auto& b : r.blocks) {
        loading += b.loads ? 1 : 0;
    }
    std::printf("%s: %zu blocks indexed, %zu load, %s\n", src.c_str(), r.blocks.size(), loading,
                r.HasErrors() ? "FAULTY" : "OK");
    return r.HasErrors() ? kFaulty : kOk;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Builds, dumps and checks the RL agent's policy table (freq_info.bin) through its readable text form."};
    tools::SetUpApp(app, "policy_table", "0 done, 1 the input is faulty, 2 wrong usage or an I/O error");
    // At most one; none is reported after the parse, so that an unknown option is named first.
    app.require_subcommand(0, 1);
    // At most one subcommand can be given, so all three bind their arguments to the same
    // variables. Their order differs: src is the text form for build and the binary table for dump
    // and check.
    std::string src;
    std::string dst;
    int domains = 0;
    CLI::App* build = app.add_subcommand("build", "build freq_info.bin from its text form");
    build->add_option("table.txt", src, "the text form")->required();
    build->add_option("freq_info.bin", dst, "the table to write")->required();
    CLI::App* dump = app.add_subcommand("dump", "write the text form of freq_info.bin");
    dump->add_option("freq_info.bin", src, "the table to read")->required();
    dump->add_option("table.txt", dst, "where to write the text (default: standard output)");
    CLI::App* check = app.add_subcommand("check", "check freq_info.bin as the agent loads it");
    // The range applies to a value the user gives, so an explicit 0 is refused. The default 0
    // remains as the sign for any number of domains.
    check->add_option("--domains", domains, "CPU domains every block must map (default: any)")
        ->check(CLI::Range(1, 256));
    check->add_option("freq_info.bin", src, "the table to check")->required();
    const int parsed = tools::Parse(app, argc, argv);
    // A result of 0 or more is already the exit status; only a negative one goes on to the
    // subcommands.
    if (parsed >= 0) {
        return parsed;
    }
    if (build->parsed()) {
        return Build(src, dst);
    }
    if (dump->parsed()) {
        return Dump(src, dst);
    }
    if (check->parsed()) {
        return Check(src, domains);
    }
    // Reached only when the options parsed well but no subcommand was named.
    std::fprintf(stderr, "policy_table: a subcommand is required: build, dump or check\nRun with --help for more information.\n");
    return kUsage;
}
