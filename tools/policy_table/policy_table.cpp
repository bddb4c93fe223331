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
#include "write_file.h"

namespace {

using tools::WriteFile;

constexpr int kOk = 0;
constexpr int kFaulty = 1;
constexpr int kUsage = 2;

int Usage()
{
    std::fprintf(stderr,
                 "usage: policy_table build <table.txt> <freq_info.bin>\n"
                 "       policy_table dump <freq_info.bin> [<table.txt>]\n"
                 "       policy_table check [--domains N] <freq_info.bin>\n");
    return kUsage;
}

// Binary mode keeps the bytes as they are, which ReadBytes relies on for the binary table. An
// empty file is no failure: it gives an empty text and true, and the parser or decoder has to
// judge it.
bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

// Leaves bytes untouched when the file cannot be read.
bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::string text;
    if (!ReadText(path, text)) {
        return false;
    }
    bytes.assign(text.begin(), text.end());
    return true;
}

// Parses the text, encodes it, checks the encoded bytes and only then writes. A faulty source
// therefore never replaces an existing table at dst.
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
    // The check reads the encoded bytes from memory, so it sees exactly what would be written, not
    // the parsed table. bytes has to stay unchanged while the stream is in use.
    stream.OpenMemory(bytes.data(), bytes.size());
    // The domain count of 0 is what main also hands to Check when no --domains is given.
    const FreqInfoCheckResult check = FreqInfoCheck(stream, 0);
    // Only errors stop the build; a result with nothing but warnings is written without printing
    // them.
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

// Turns a binary table back into text. An empty dst selects stdout, which is how main passes on a
// missing third argument.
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
    // A table that does not decode gives no partial text: the fault and its place go to stderr and
    // the status is that of faulty input.
    if (!FreqInfoDecode(stream, 256, table, err, where)) {
        std::fprintf(stderr, "policy_table: %s: %s (%s)\n", src.c_str(), FreqInfoFaultText(err).c_str(),
                     where.c_str());
        return kFaulty;
    }
    const std::string text = FreqInfoToText(table);
    if (dst.empty()) {
        // Written by length, so the text needs no terminator and is not taken as a format.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return kOk;
    }
    if (!WriteFile(dst, text.data(), text.size())) {
        std::fprintf(stderr, "policy_table: cannot write %s: %s\n", dst.c_str(), std::strerror(errno));
        return kUsage;
    }
    return kOk;
}

// Reports each problem on stderr and one closing line on stdout, so the verdict can be captured
// apart from the details. Warnings are listed but leave the verdict at OK and the status at 0.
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
    // Counted apart from the indexed blocks, because a block can be in the index and still not
    // load.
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
    if (argc < 2) {
        return Usage();
    }
    const std::string cmd = argv[1];
    // Argument counts include the program and the command, so build needs exactly 4. A known
    // command with a wrong count falls through to the usage text at the end.
    if (cmd == "build" && argc == 4) {
        return Build(argv[2], argv[3]);
    }
    if (cmd == "dump" && (argc == 3 || argc == 4)) {
        return Dump(argv[2], argc == 4 ? argv[3] : "");
    }
    if (cmd == "check") {
        // Stays 0 when the option is absent; a given count must be at least 1, so the two cases
        // cannot be confused.
        int domains = 0;
        int i = 2;
        if (argc == 5 && std::strcmp(argv[2], "--domains") == 0) {
            char* end = nullptr;
            const long d = std::strtol(argv[3], &end, 10);
            // A number too large for long is clamped by strtol to the limit of long, so the range
            // test rejects it without a look at errno.
            if (end == argv[3] || *end != '\0' || d < 1 || d > 256) {
                return Usage();
            }
            domains = static_cast<int>(d);
            i = 4;
        }
        // Exactly one argument must remain: the file is argument 2 without the option and argument
        // 4 with it.
        if (argc == i + 1) {
            return Check(argv[i], domains);
        }
    }
    return Usage();
}
