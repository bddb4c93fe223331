/*
 * Turns the text form of a game into a GameDescription, line by line, and refuses values outside
 * their ranges. LoadGameDescription reads a file and hands its text to ParseGameDescription, which
 * splits each line with Tokenize and gives it to ParseLine, where the first word picks the branch.
 * The longer lines have their own Parse functions, which read the remaining words through the
 * Words cursor into a local spec and append it only when the whole line has passed. Threads,
 * phases, effects and events therefore keep the order of their lines. Errors rise as bare messages
 * and get the origin and line number at the top.
 */
#include "games/game_description.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// The messages in ParseThread and ParseLine spell out these three limits as 32, 15 and 32, so a
// change here needs the same change there.
constexpr size_t kMaxThreads = 32;
constexpr size_t kMaxThreadName = 15;   // the kernel's comm field, without its terminator
constexpr size_t kMaxGameName = 32;
// With at most 1000000 frames in a run, frames x num stays at or below 1e12, and so do the cross
// products in RunPosition::Before; both fit a long long.
constexpr long long kMaxDen = 1000000;
constexpr double kMaxWork = 1e12;
// Seconds of a burst, a gap or a delay (a day), and the largest factor: a
// frame count stays an int and a level stays finite.
constexpr double kMaxSeconds = 86400;
constexpr double kMaxFactor = 1000;

// In the order of WorkPart: PartIndex returns a place in this table, and that place indexes the
// levels, on and factor arrays.
const char* const kPartNames[kWorkParts] = {"logic", "render", "workers", "background", "gpu"};

struct Token {
    std::string text;
    // Number and Position refuse a quoted word; names, keywords and CPU numbers are read by their
    // text alone.
    bool quoted = false;
};

// Splits a line into words; "..." keeps blanks in one word; # starts a comment.
bool Tokenize(const std::string& line, std::vector<Token>& out, std::string& error)
{
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // There are no escapes, so the next quote ends the word. No blank is needed around the
            // quotes: a"b c"d becomes three words.
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                error = "a quoted word has no closing quote";
                return false;
            }
            out.push_back({line.substr(i + 1, end - i - 1), true});
            i = end + 1;
        } else {
            size_t end = i;
            // A # or a quote ends a word even in its middle, so render#x gives render and the rest
            // is a comment.
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
                   line[end] != '#' && line[end] != '"') {
                ++end;
            }
            out.push_back({line.substr(i, end - i), false});
            i = end;
        }
    }
    return true;
}

bool PlainNumber(const std::string& s, double& out)
{
    // strtod turns an empty string into 0 with end on the terminator, which would pass the tests
    // below as a number.
    if (s.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // errno catches values out of range such as 1e999, *end catches trailing text as in 3x, and
    // isfinite catches inf and nan, which strtod accepts.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

// A decimal number, or a quotient "a/b" of two (so that 3/4.5 is exactly 3 / 4.5).
bool Number(const Token& t, double& out)
{
    if (t.quoted) {
        return false;
    }
    const size_t slash = t.text.find('/');
    if (slash == std::string::npos) {
        return PlainNumber(t.text, out);
    }
    double a = 0, b = 0;
    // Each half must be a plain number, so 1/2/3 fails on its second half, 2/3.
    if (!PlainNumber(t.text.substr(0, slash), a) || !PlainNumber(t.text.substr(slash + 1), b) || b == 0) {
        return false;
    }
    out = a / b;
    // Two finite numbers can still overflow, as 1e300/1e-300 does; out has then been written
    // although the result is false.
    return std::isfinite(out);
}

// Takes digits only, so a sign or a point fails. lo and hi are themselves allowed, and out is
// written only on success.
bool Integer(const std::string& s, long long lo, long long hi, long long& out)
{
    // 18 digits stay below 1e18, which a long long holds, so std::stoll cannot throw below.
    if (s.empty() || s.size() > 18) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    const long long v = std::stoll(s);
    if (v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// "P%" (a whole percentage below 100), "A/B" (whole numbers, A < B) or "0".
bool Position(const Token& t, RunPosition& out)
{
    const std::string& s = t.text;
    long long a = 0, b = 0;
    if (t.quoted) {
        return false;
    }
    // A bare 0 has neither a % nor a slash, so it would fail both forms below.
    if (s == "0") {
        out = {0, 1};
        return true;
    }
    if (!s.empty() && s.back() == '%') {
        if (!Integer(s.substr(0, s.size() - 1), 0, 99, a)) {
            return false;
        }
        out = {a, 100};
        return true;
    }
    const size_t slash = s.find('/');
    // a < b keeps the position inside the run: 3/3 would name the frame after the last, and
    // MakeGameRun uses the frame as an index. 1/3 of 100 frames is frame 33.
    if (slash == std::string::npos || !Integer(s.substr(0, slash), 0, kMaxDen, a) ||
        !Integer(s.substr(slash + 1), 1, kMaxDen, b) || a >= b) {
        return false;
    }
    out = {a, b};
    return true;
}

// Returns -1 for a word that is not a part, so test the result before using it as an index.
int PartIndex(const std::string& s)
{
    for (size_t i = 0; i < kWorkParts; ++i) {
        if (s == kPartNames[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The role is worker, while the part that a phase or burst scales is workers; PartOf joins the
// two. out keeps its value when no name matches.
bool Role(const std::string& s, ThreadRole& out)
{
    static const struct {
        const char* name;
        ThreadRole role;
    } kRoles[] = {{"logic", ThreadRole::Logic},
                  {"render", ThreadRole::Render},
                  {"worker", ThreadRole::Worker},
                  {"background", ThreadRole::Background}};
    for (const auto& r : kRoles) {
        if (s == r.name) {
            out = r.role;
            return true;
        }
    }
    return false;
}

bool GameName(const std::string& s)
{
    if (s.empty() || s.size() > kMaxGameName) {
        return false;
    }
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return s != "." && s != "..";
}

bool ThreadName(const std::string& s)
{
    if (s.empty() || s.size() > kMaxThreadName) {
        return false;
    }
    for (char c : s) {
        // A byte of 0x80 or more fails whether or not char is signed: as a signed value it is
        // negative and so below 0x20.
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

// An absolute device path inside the phone's root: no "..", no odd characters.
bool DevicePath(const std::string& s)
{
    if (s.size() < 2 || s[0] != '/' || s.size() > 255) {
        return false;
    }
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || c == '/';
        if (!ok) {
            return false;
        }
    }
    std::istringstream in(s);
    // Compares whole components, so /a..b passes while /a/../b fails. The leading slash and
    // doubled slashes only yield empty parts.
    for (std::string part; std::getline(in, part, '/');) {
        if (part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

// Reads the words of one line in turn.
class Words {
public:
    // Keeps a reference, so the token vector has to outlive this object. Peek and Take do not
    // check for the end; call More first.
    explicit Words(const std::vector<Token>& t) : mT(t) {}
    bool More() const { return mI < mT.size(); }
    const Token& Peek() const { return mT[mI]; }
    const Token& Take() { return mT[mI++]; }
    bool NextIsNumber() const
    {
        double v = 0;
        return More() && Number(mT[mI], v);
    }
    // The cursor moves only when the word is a number, so a failed call leaves the word for the
    // next reader.
    bool TakeNumber(double& out) { return More() && Number(mT[mI], out) && (++mI, true); }
    // "LO [HI]": a fixed number, or a range drawn per use.
    bool TakeDraw(Draw& out)
    {
        if (!TakeNumber(out.lo)) {
            return false;
        }
        out.hi = out.lo;
        out.random = false;
        // The second number is taken whenever it is there: seconds 2 4 draws between 2 and 4,
        // while seconds 2 followed by a keyword is fixed at 2.
        if (NextIsNumber()) {
            TakeNumber(out.hi);
            out.random = true;
        }
        return out.lo >= 0 && out.hi >= out.lo;
    }
    // Uses up the words it reads even on failure, so a caller has to give up on the line when this
    // is false.
    bool TakeAt(RunPosition& out)
    {
        return More() && Take().text == "at" && More() && Position(Take(), out);
    }

private:
    const std::vector<Token>& mT;
    size_t mI = 0;
};

bool Work(double v)
{
    return v >= 0 && v <= kMaxWork;
}

// Name, role and three work figures come in a fixed order; the options after them may come in any
// order.
bool ParseThread(Words& w, GameDescription& g, std::string& error)
{
    ThreadSpec t;
    if (!w.More() || !ThreadName(w.Peek().text)) {
        error = "thread: a name of 1 to 15 printable characters comes first";
        return false;
    }
    t.name = w.Take().text;
    if (!w.More() || !Role(w.Take().text, t.role)) {
        error = "thread " + t.name + ": the role is logic, render, worker or background";
        return false;
    }
    if (!w.TakeNumber(t.instructions) || !w.TakeNumber(t.cacheMisses) || !w.TakeNumber(t.branchMisses) ||
        !Work(t.instructions) || !Work(t.cacheMisses) || !Work(t.branchMisses)) {
        error = "thread " + t.name + ": instructions, cache misses and branch misses per frame follow the role";
        return false;
    }
    // For yield the condition itself stores the three values in t, which is why its branch is
    // empty. A bad value makes both conditions false and ends in the error.
    while (w.More()) {
        const std::string key = w.Take().text;
        double v = 0;
        // The number is read as a double, so the floor test is what refuses 2.5. 0 is refused too,
        // since it stands for the role's usual count.
        if (key == "wakeups" && w.TakeNumber(v) && v >= 1 && v <= 10000 && v == std::floor(v)) {
            t.wakeups = static_cast<uint32_t>(v);
        } else if (key == "yield" && w.TakeNumber(t.yieldShare) && w.TakeNumber(t.yieldMinUs) &&
                   w.TakeNumber(t.yieldMaxUs) && t.yieldShare > 0 && t.yieldShare <= 1 && t.yieldMinUs >= 0 &&
                   t.yieldMaxUs >= t.yieldMinUs && t.yieldMaxUs <= 1e6) {
        } else {
            error = "thread " + t.name + ": after the work come wakeups N or yield SHARE MIN_US MAX_US";
            return false;
        }
    }
    if (g.threads.size() >= kMaxThreads) {
        error = "a game has at most 32 threads";
        return false;
    }
    g.threads.push_back(t);
    return true;
}

bool ParsePhase(Words& w, GameDescription& g, std::string& error)
{
    PhaseSpec p;
    if (!w.TakeAt(p.at)) {
        error = "phase: at POSITION comes first (0, P% or A/B of the run)";
        return false;
    }
    // Each start must be strictly later than the one before. Cross-multiplying compares the
    // different forms exactly: 1/2 after 50% fails, since 50 x 2 < 1 x 100 is false.
    if (!g.phases.empty() && !g.phases.back().at.Before(p.at)) {
        error = "phase: phases come in the order they start";
        return false;
    }
    // A part left out of the line gets level 1 from PartLevels, not the level of the phase before.
    while (w.More()) {
        const std::string key = w.Take().text;
        const int part = PartIndex(key);
        double v = 0;
        if (part >= 0 && w.TakeNumber(v) && v >= 0 && v <= kMaxFactor) {
            p.levels.v[part] = v;
        } else if (key == "ramp" && w.TakeNumber(v) && v >= 1 && v <= 1e6 && v == std::floor(v)) {
            p.rampFrames = static_cast<int>(v);
        } else {
            error = "phase: expected a part (logic, render, workers, background, gpu) with its level, or ramp FRAMES";
            return false;
        }
    }
    g.phases.push_back(p);
    return true;
}

// A part name, optionally followed by its own factor.
bool TakePart(Words& w, const std::string& key, bool* on, double* factor)
{
    const int part = PartIndex(key);
    if (part < 0) {
        return false;
    }
    on[part] = true;
    // Without a number the part keeps the factor already in the caller's array, which is 1 for a
    // burst.
    if (w.NextIsNumber()) {
        w.TakeNumber(factor[part]);
        return factor[part] >= 0;
    }
    return true;
}

// Reads the options in any order, so how they go together can be checked only after the last word.
bool ParseBurst(Words& w, bool touch, GameDescription& g, std::string& error)
{
    EffectSpec e;
    e.kind = EffectSpec::Kind::Burst;
    BurstSpec& b = e.burst;
    b.touch = touch;
    const std::string what = touch ? "touch" : "burst";
    bool haveChance = false, haveLength = false, any = false;
    while (w.More()) {
        const std::string key = w.Take().text;
        double v = 0;
        bool ok = true;
        if (key == "chance") {
            ok = w.TakeNumber(b.chance) && b.chance > 0 && b.chance <= 1;
            haveChance = true;
        } else if (key == "first") {
            ok = w.TakeDraw(b.first) && b.first.hi <= kMaxSeconds;
            b.hasFirst = true;
        } else if (key == "every" || key == "pause") {
            // every and pause share gap and the scheduled flag, so a second one of either is
            // refused; fromStart records which it was.
            ok = !b.scheduled && w.TakeDraw(b.gap) && b.gap.hi <= kMaxSeconds;
            b.scheduled = true;
            b.fromStart = key == "every";
        } else if (key == "seconds") {
            ok = !haveLength && w.TakeDraw(b.seconds) && b.seconds.hi <= kMaxSeconds;
            haveLength = true;
        } else if (key == "frames") {
            ok = !haveLength && w.TakeNumber(v) && v >= 1 && v <= 1e6 && v == std::floor(v);
            b.frames = static_cast<int>(v);
            haveLength = true;
        } else if (key == "scale") {
            ok = w.TakeDraw(b.scale) && b.scale.hi <= kMaxFactor;
        } else {
            // TakePart is false for an unknown word, and && then keeps PartIndex's -1 from being
            // used as an index.
            ok = TakePart(w, key, b.on, b.factor) && b.factor[PartIndex(key)] <= kMaxFactor;
            any = any || ok;
        }
        if (!ok) {
            error = what + ": cannot read " + key;
            return false;
        }
    }
    // Equal flags mean that both or neither were given; a burst has exactly one way of starting.
    if (haveChance == b.scheduled) {
        error = what + ": give either chance P or a schedule (every or pause)";
        return false;
    }
    if (b.hasFirst && !b.scheduled) {
        error = what + ": first goes with a schedule";
        return false;
    }
    if (!haveLength) {
        error = what + ": give its length, seconds LO [HI] or frames N";
        return false;
    }
    // A touch may scale nothing, because MakeGameRun still reports its event.
    if (!any && !touch) {
        error = what + ": name the parts it scales (logic, render, workers, background, gpu)";
        return false;
    }
    g.effects.push_back(e);
    return true;
}

bool ParseSwell(Words& w, GameDescription& g, std::string& error)
{
    EffectSpec e;
    e.kind = EffectSpec::Kind::Swell;
    SwellSpec& s = e.swell;
    bool any = false, havePeriod = false;
    double unused[kWorkParts];
    while (w.More()) {
        const std::string key = w.Take().text;
        bool ok = true;
        if (key == "base") {
            // base and amplitude may be negative; MakeGameRun cuts the resulting level off at 0.
            ok = w.TakeNumber(s.base) && std::fabs(s.base) <= kMaxFactor;
        } else if (key == "amplitude") {
            ok = w.TakeNumber(s.amplitude) && std::fabs(s.amplitude) <= kMaxFactor;
        } else if (key == "period") {
            // MakeGameRun divides by the period, so it has to be above 0.
            ok = w.TakeNumber(s.periodS) && s.periodS > 0 && s.periodS <= kMaxSeconds;
            havePeriod = true;
        } else if (key == "walk") {
            ok = w.TakeNumber(s.walk) && w.TakeNumber(s.bound) && s.walk >= 0 && s.bound >= 0 &&
                 s.walk <= kMaxFactor && s.bound <= kMaxFactor;
        } else {
            // The parts of a swell share one level, so a number after a part is refused. That also
            // means TakePart never touches unused.
            ok = PartIndex(key) >= 0 && !w.NextIsNumber() && TakePart(w, key, s.on, unused);
            any = any || ok;
        }
        if (!ok) {
            error = "swell: cannot read " + key;
            return false;
        }
    }
    if (!havePeriod || !any) {
        error = "swell: give period SECONDS and the parts it scales";
        return false;
    }
    g.effects.push_back(e);
    return true;
}

// key has to be one of the five event words ParseLine sends here: the last branch takes whatever
// is not file-vanish as file-restore.
bool ParseEvent(const std::string& key, Words& w, GameDescription& g, std::string& error)
{
    EventSpec e;
    // No value is read here: the new thread id depends on how MakeGameRun numbers the threads, so
    // it is set there.
    if (key == "recreate-render") {
        e.kind = PhoneEvent::Kind::RenderThreadChange;
    } else if (key == "cpu-offline" || key == "cpu-online") {
        e.kind = key == "cpu-offline" ? PhoneEvent::Kind::CpuOffline : PhoneEvent::Kind::CpuOnline;
        long long cpu = 0;
        if (!w.More() || !Integer(w.Take().text, 0, 255, cpu)) {
            error = key + ": the CPU number comes first";
            return false;
        }
        e.value = static_cast<int>(cpu);
    } else {
        e.kind = key == "file-vanish" ? PhoneEvent::Kind::FileVanish : PhoneEvent::Kind::FileRestore;
        if (!w.More() || !DevicePath(w.Peek().text)) {
            error = key + ": an absolute device path without .. comes first";
            return false;
        }
        e.path = w.Take().text;
    }
    if (!w.TakeAt(e.at) || w.More()) {
        error = key + ": at POSITION (0, P% or A/B of the run) ends the line";
        return false;
    }
    g.events.push_back(e);
    return true;
}

bool ParseLine(const std::vector<Token>& tokens, const std::string& line, GameDescription& g, std::string& error)
{
    Words w(tokens);
    // Takes the first word without a check, so the line must hold at least one token;
    // ParseGameDescription skips blank and comment lines.
    const std::string key = w.Take().text;
    double a = 0, b = 0;
    if (key == "game") {
        // A filled name means an earlier game line, as GameName refuses an empty one.
        if (!g.name.empty() || !w.More() || !GameName(w.Peek().text) || tokens.size() != 2) {
            error = "game: one name of letters, digits, '_', '-' or '.' (at most 32), once";
            return false;
        }
        g.name = w.Take().text;
    } else if (key == "summary") {
        // The summary is cut from the raw line, which keeps its inner blanks and quotes. Tokenize
        // has still read the line, so an unclosed quote in it is an error.
        const size_t at = line.find("summary") + 7;
        const size_t hash = line.find('#', at);
        std::string text = line.substr(at, hash == std::string::npos ? std::string::npos : hash - at);
        const size_t first = text.find_first_not_of(" \t");
        const size_t last = text.find_last_not_of(" \t\r");
        g.summary = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    } else if (key == "set") {
        const std::string v = w.More() ? w.Take().text : std::string();
        if ((v != "training" && v != "held-out") || w.More()) {
            error = "set: training or held-out";
            return false;
        }
        g.heldOut = v == "held-out";
    } else if (key == "fault") {
        g.fault = true;
    } else if (key == "vendor-libraries") {
        if (!w.More() || w.Take().text != "absent" || w.More()) {
            error = "vendor-libraries: absent";
            return false;
        }
        g.vendorLibraries = false;
    } else if (key == "thread") {
        return ParseThread(w, g, error);
    } else if (key == "gpu") {
        if (!w.TakeNumber(a) || !w.TakeNumber(b) || w.More() || !Work(a) || !Work(b)) {
            error = "gpu: cycles and bytes per frame";
            return false;
        }
        g.gpuCycles = a;
        g.gpuBytes = b;
    } else if (key == "noise") {
        if (!w.TakeNumber(a) || w.More() || a < 0 || a > 1) {
            error = "noise: a standard deviation from 0 to 1";
            return false;
        }
        g.noise = a;
    } else if (key == "high-rate") {
        long long above = 0;
        if (!w.More() || !Integer(w.Take().text, 1, 1000, above) || !w.TakeNumber(b) || w.More() || b <= 0 || b > 10) {
            error = "high-rate: a target rate and the share of the work a frame carries above it";
            return false;
        }
        g.highRateAbove = static_cast<int>(above);
        g.highRateScale = b;
    } else if (key == "phase") {
        return ParsePhase(w, g, error);
    } else if (key == "burst" || key == "touch") {
        return ParseBurst(w, key == "touch", g, error);
    } else if (key == "swell") {
        return ParseSwell(w, g, error);
    } else if (key == "recreate-render" || key == "cpu-offline" || key == "cpu-online" || key == "file-vanish" ||
               key == "file-restore") {
        return ParseEvent(key, w, g, error);
    } else {
        error = "unknown key " + key;
        return false;
    }
    // This catches extra words after fault, the one branch that arrives here without its own
    // check. The words of a summary are never taken from w, so it is exempt.
    if (key != "summary" && key != "game" && w.More()) {
        error = key + ": too many words";
        return false;
    }
    return true;
}

}  // namespace

bool ParseGameDescription(const std::string& text, const std::string& origin, GameDescription& out, std::string& error)
{
    // Everything is gathered in g, so out keeps its old value when this returns false.
    GameDescription g;
    g.origin = origin;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<Token> tokens;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a message matches the line in the
        // file.
        ++number;
        std::string message;
        if (!Tokenize(line, tokens, message) || (!tokens.empty() && !ParseLine(tokens, line, g, message))) {
            error = origin + ":" + std::to_string(number) + ": " + message;
            return false;
        }
    }
    std::string missing;
    bool logic = false, render = false;
    // Lines may come in any order, so what a game must have can be checked only after the last
    // one.
    for (const ThreadSpec& t : g.threads) {
        logic = logic || t.role == ThreadRole::Logic;
        render = render || t.role == ThreadRole::Render;
    }
    if (g.name.empty()) {
        missing = "no game line";
    } else if (!logic || !render) {
        missing = "a game needs a logic thread and a render thread";
    }
    if (!missing.empty()) {
        error = origin + ": " + missing;
        return false;
    }
    out = std::move(g);
    return true;
}

bool LoadGameDescription(const std::string& path, GameDescription& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    // The bytes arrive unchanged, and a \r at a line's end counts as a blank. An empty file gives
    // an empty string, which fails for want of a game line.
    ss << in.rdbuf();
    return ParseGameDescription(ss.str(), path, out, error);
}

}  // namespace sim
