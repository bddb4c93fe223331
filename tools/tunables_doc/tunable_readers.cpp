/*
 * Finds the tunables a source tree uses by matching patterns in its text. Each .cpp or .h file
 * goes through CodeOnly first and is then searched twice: getter calls add the file to a tunable's
 * readers, and SetDefaultParameter calls record its platform default. A tunable found by neither
 * search gets no entry in the map.
 */
#include "tunable_readers.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

namespace tools {

namespace fs = std::filesystem;

// A small state machine that takes its decisions from source and writes blanks to out, so a
// blanked character never affects the state. Characters are replaced, not removed, which keeps
// length and line numbers.
std::string CodeOnly(const std::string& source)
{
    std::string out = source;
    enum class In { Code, LineComment, BlockComment, String, Char } in = In::Code;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = source[i];
        const char next = i + 1 < source.size() ? source[i + 1] : '\0';
        switch (in) {
            case In::Code:
                if (c == '/' && next == '/') {
                    in = In::LineComment;
                    out[i] = ' ';
                } else if (c == '/' && next == '*') {
                    in = In::BlockComment;
                    out[i] = ' ';
                    // The star is consumed together with the slash, so that slash-star-slash is
                    // not taken for a comment that closes at once.
                    out[++i] = ' ';
                } else if (c == '"') {
                    in = In::String;
                } else if (c == '\'') {
                    in = In::Char;
                }
                break;
            case In::LineComment:
                if (c == '\n') {
                    in = In::Code;
                } else {
                    out[i] = ' ';
                }
                break;
            case In::BlockComment:
                if (c == '*' && next == '/') {
                    in = In::Code;
                    out[i] = ' ';
                    out[++i] = ' ';
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
            case In::String:
            case In::Char:
                if (c == '\\') {
                    // A backslash takes the next character with it, so an escaped quote does not
                    // end the literal. A line end after it is left to the next step, which keeps
                    // it.
                    out[i] = ' ';
                    if (i + 1 < out.size() && next != '\n') {
                        out[++i] = ' ';
                    }
                } else if ((in == In::String && c == '"') || (in == In::Char && c == '\'')) {
                    in = In::Code;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
        }
    }
    return out;
}

bool FindTunableUses(const std::string& root, std::map<std::string, TunableUse>& uses, std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        error = root + ": not a directory";
        return false;
    }
    // A getter's argument: whatever stands between its parentheses.
    static const std::regex getter(R"(\bGet(Int|Bool)?Parameter\s*\(([^()]*)\))");
    static const std::regex name(R"(\bE_IDX_[A-Z0-9_]+\b)");
    // The value runs to the last parenthesis before the semicolon, so nested calls survive:
    // SetDefaultParameter(E_IDX_A, F(1, 2)); yields F(1, 2).
    static const std::regex platformDefault(R"(\bSetDefaultParameter\s*\(\s*(E_IDX_[A-Z0-9_]+)\s*,\s*([^;]*)\)\s*;)");
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        if (!it->is_regular_file(ec) || (ext != ".cpp" && ext != ".h")) {
            continue;
        }
        // Without its extension a header and its source share one name, so a/b.h and a/b.cpp count
        // as one reader.
        const std::string rel = fs::relative(p, root, ec).replace_extension().generic_string();
        if (rel == "config/tunable") {
            continue;
        }
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string code = CodeOnly(text.str());
        for (std::sregex_iterator g(code.begin(), code.end(), getter), gend; g != gend; ++g) {
            const std::string args = (*g)[2].str();
            for (std::sregex_iterator n(args.begin(), args.end(), name), nend; n != nend; ++n) {
                uses[n->str()].readers.insert(rel);
            }
        }
        for (std::sregex_iterator d(code.begin(), code.end(), platformDefault), dend; d != dend; ++d) {
            uses[(*d)[1].str()].platformDefault = std::regex_replace((*d)[2].str(), std::regex(R"(\s+)"), " ");
        }
    }
    // A failed step of the walk ends the loop with ec still set; uses then keeps what was found
    // before it.
    if (ec) {
        error = root + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace tools
