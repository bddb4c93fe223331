// Debug command texts through the facade's Debug, on a scheduler that is
// profiling a game on the emulated kernel with the shipped configuration,
// with a frame after every command. The kernel's root is a fresh temporary
// directory, so the dumps land under its /data/vendor/perflog/.
//
// Input: command texts separated by "##" lines. For every command:
// - a rejected one (empty, no token, unknown word, too few arguments)
//   changes nothing: no tunable value, log level, state, dump or file;
// - an accepted one does what its word says and no more (the tunable it
//   names and no other, the log levels asked for, the dumps it opens or
//   closes, the state it sets);
// - files appear only under the perflog directory, and only with the names
//   the scheduler makes itself (never a name taken from the text);
// - the command word reaches the log as text, whatever format characters it
//   holds.
// After the input every setting is put back through the host's own calls
// (at most four commands run, so that an input stays a few frames long).
// An input whose first segment starts with '@' sets the dump limits first:
// "@<dump_max_files>\t<dump_max_kb>", the two properties' texts as they
// stand (an absent one is unset); every dump closed then is empty only when
// its size limit is below any header row, starts with one of the scheduler's
// headers otherwise, and overshoots its limit by at most its longest row.
// Now and then (and at exit) the scheduler is deleted: the emulated device
// must then be as a scheduler that never saw a command leaves it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "core/dump_file.h"
#include "core/game_scheduler.h"
#include "core/game_scheduler_impl.h"
#include "core_test_peer.h"
#include "decision/gpu_profiler.h"
#include "emu/emulated_kernel.h"
#include "fuzz_support.h"
#include "platform/log_sink.h"
#include "platform/properties.h"
#include "platform/sched_log.h"
#include "shipped_kernel.h"

// What the console may change in the core, read and put back under the
// facade's lock as every host call does.
class GameSchedulerImplConsolePeer {
public:
    explicit GameSchedulerImplConsolePeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    struct State {
        int state;
        bool dumpOnly;
        bool dumpOpen;
        bool rlDumpOpen;
        int cpuDomain;
        int renderTid;
        int userFps;
        bool userFpsSet;
        bool gpuAi;
        bool operator==(const State& o) const
        {
            return state == o.state && dumpOnly == o.dumpOnly && dumpOpen == o.dumpOpen &&
                   rlDumpOpen == o.rlDumpOpen && cpuDomain == o.cpuDomain && renderTid == o.renderTid &&
                   userFps == o.userFps && userFpsSet == o.userFpsSet && gpuAi == o.gpuAi;
        }
    };
    State Take()
    {
        std::lock_guard<std::mutex> lock(*mImpl.mHostMutex);
        return State{mImpl.mState,    mImpl.mDumpOnly,  mImpl.mDumpFile != nullptr, mImpl.mRLDumpFile != nullptr,
                     mImpl.mCpuDomain, mImpl.mRenderTid, mImpl.mUserFps,            mImpl.mUserFpsSet,
                     mImpl.mGpuProfiler.GpuAiEnable()};
    }
    void RestoreUserFps(int fps, bool set)
    {
        std::lock_guard<std::mutex> lock(*mImpl.mHostMutex);
        mImpl.mUserFps = fps;
        mImpl.mUserFpsSet = set;
    }

private:
    GameSchedulerImpl& mImpl;
};

namespace {

using Peer = GameSchedulerImplConsolePeer;

constexpr int kPid = 4300;
constexpr int kRenderTid = 4301;
constexpr int kDebugLevel = 3;  // every line a command writes is formatted and checked
constexpr int kFrameLevel = 2;  // the frames in between log as they do by default
constexpr int kMaxCommands = 4;
// Deleting and making the scheduler again costs a training period; it is
// done for one input in this many, and at exit.
constexpr unsigned kRebuildEvery = 512;
const char kSep[] = "\n##\n";
const char kPerflog[] = "/data/vendor/perflog";
const char kFpsInfo[] = "fps_info.csv";
const char kFrameHead[] = "timestamp(ns),frame interval(us),";
const char kRLHead[] = "targetFps,rlfps,frameLenUs,";
const char kFpsInfoHead[] = "GameScheduler,Parameters,,,";
// Lines this long may have been cut by the log.
constexpr size_t kLogCut = 4000;

struct Command {
    const char* word;
    size_t args;
};
const Command kCommands[] = {
    {"setpara", 2}, {"getpara", 1}, {"resetpara", 1}, {"setgpumode", 1},   {"dumpcsv", 1}, {"reset", 1},
    {"log", 1},     {"chthrd", 1},  {"voteddr", 1},   {"event", 2},        {"debugfpsinfo", 2},
    {"dumpdata", 1},
};

// The runs of characters other than ':'.
std::vector<std::string> Tokens(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ':') {
            if (!cur.empty()) {
                out.push_back(cur);
                cur.clear();
            }
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) {
        out.push_back(cur);
    }
    return out;
}

// A number as atoll reads one, saturating where atoll would overflow.
int64_t Num64(const std::vector<std::string>& t, size_t i)
{
    if (i >= t.size()) {
        return 0;
    }
    const char* p = t[i].c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Magnitude up to 2^63, kept as unsigned to stay defined.
    uint64_t v = 0;
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1u : 0u);
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t d = static_cast<uint64_t>(*p - '0');
        if (v > (limit - d) / 10) {
            v = limit;
            for (; *p >= '0' && *p <= '9'; ++p) {
            }
            break;
        }
        v = v * 10 + d;
    }
    if (negative) {
        return v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
    }
    return static_cast<int64_t>(v);
}

int Num(const std::vector<std::string>& t, size_t i)
{
    const int64_t v = Num64(t, i);
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

// Keeps the lines written while a command runs; checks every line as the
// quiet sink does.
class CaptureSink : public platform::LogSink {
public:
    CaptureSink() { platform::SetLogSink(this); }
    ~CaptureSink() override { platform::SetLogSink(nullptr); }

    void Write(int prio, const char* tag, const char* msg) override
    {
        FUZZ_CHECK(tag != nullptr && msg != nullptr);
        FUZZ_CHECK(prio >= 0 && prio <= 3);
        FUZZ_CHECK(strnlen(msg, kMaxLine + 1) <= kMaxLine);
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRecording) {
            mLines.emplace_back(msg);
        }
    }
    void Record(bool on)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecording = on;
        mLines.clear();
    }
    bool Has(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::find(mLines.begin(), mLines.end(), line) != mLines.end();
    }
    template <typename Pred>
    bool Any(Pred pred)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::any_of(mLines.begin(), mLines.end(), pred);
    }

    static constexpr size_t kMaxLine = 4096;

private:
    std::mutex mMutex;
    bool mRecording = false;
    std::vector<std::string> mLines;
};

// A name the scheduler makes: "<y>_<m>_<d>_<H>_<M>_<S>_<usec>_<ns>.csv", digits only.
bool DumpName(const std::string& name)
{
    const std::string ext = ".csv";
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
        return false;
    }
    int fields = 1;
    bool digit = false;
    for (size_t i = 0; i < name.size() - ext.size(); ++i) {
        const char c = name[i];
        if (c == '_') {
            if (!digit) {
                return false;
            }
            ++fields;
            digit = false;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    return digit && fields == 8;
}

// The dump limits of an input: the two properties' texts, empty for unset.
struct DumpLimits {
    std::string files;
    std::string kb;

    void Apply() const
    {
        platform::testing::SetProperty(DumpFile::kMaxFilesProperty, files);
        platform::testing::SetProperty(DumpFile::kMaxKbProperty, kb);
    }
    // A dump's size limit as the text reads: a whole decimal number of
    // kilobytes above 0 (as strtol takes it), else the default.
    long double Bytes() const
    {
        char* end = nullptr;
        const long v = strtol(kb.c_str(), &end, 10);
        const bool whole = !kb.empty() && end != nullptr && *end == '\0' && v > 0;
        return static_cast<long double>(whole ? v : DumpFile::kDefaultMaxKb) * 1024.0L;
    }
};
// No header row of the scheduler's is this long.
constexpr long double kHeaderRowMax = 64 * 1024;

std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t LongestRow(const std::string& text)
{
    size_t row = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t next = text.find('\n', at);
        const size_t end = next == std::string::npos ? text.size() : next + 1;
        row = std::max(row, end - at);
        at = end;
    }
    return row;
}

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct World {
    World()
    {
        fuzz::AttachShippedKernel(kernel, kPid, kRenderTid, 4);
        std::filesystem::create_directories(kernel.Root() + kPerflog);
        platform_config::testing::ReloadPlatform();
        // What a scheduler's life leaves behind without any command (the
        // game's threads in the cgroups it chose, the files its reset writes)
        // is the state later deletions are held to.
        Build();
        peer.reset();
        facade.reset();
        kernel.Rebase();
        WatchTree();
        Build();
    }
    ~World()
    {
        Delete();
        fuzz::DetachKernel();
    }

    // A scheduler through training into profiling.
    void Build()
    {
        SchedLog::SetAllModuleLevel(kFrameLevel);
        facade = std::make_unique<GameScheduler>(kPid, kRenderTid);
        for (int i = 0; i < 320; ++i) {
            Frame();
        }
        peer = std::make_unique<Peer>(*GameSchedulerTestPeer(*facade).Impl());
        base = peer->Take();
        FUZZ_CHECK(base.state == STATE_PROFILING);
        // The values in force while profiling: the platform's defaults, scaled to the frame rate.
        Tunable t;
        for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
            baseParams[static_cast<size_t>(i)] = t.GetParameter(i);
        }
    }

    // Deleting the scheduler puts the device back as it was. The scheduler's
    // own threads end with it; only the game's threads keep what was set.
    void Delete()
    {
        peer.reset();
        facade.reset();
        ClearPerflog();
        std::string changes;
        for (const auto& c : kernel.FileChanges()) {
            changes += "file " + c.path + ": \"" + c.before.substr(0, 40) + "\" -> \"" + c.after.substr(0, 40) + "\"\n";
        }
        for (const auto& c : kernel.ThreadChanges()) {
            emu::ThreadState ts;
            if (!kernel.GetThread(c.tid, ts) || ts.pid != kPid) {
                continue;
            }
            changes += "thread " + std::to_string(c.tid) + " " + c.field + ": " + std::to_string(c.before) + " -> " +
                       std::to_string(c.after) + "\n";
        }
        for (const auto& c : kernel.DeviceChanges()) {
            changes += "device " + c + "\n";
        }
        if (!changes.empty()) {
            fprintf(stderr, "left changed after delete:\n%s", changes.c_str());
        }
        FUZZ_CHECK(changes.empty());
    }

    void Frame()
    {
        GameSchedInterface::FrameInfo info{};
        nowUs += 16667;
        info.timestampUs = nowUs;
        facade->Proceed(60, info, {});
    }

    std::set<std::string> Perflog() const
    {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(kernel.Root() + kPerflog, ec)) {
            out.insert(e.path().filename().string());
        }
        return out;
    }
    void ClearPerflog() const
    {
        for (const std::string& n : Perflog()) {
            std::error_code ec;
            std::filesystem::remove_all(kernel.Root() + kPerflog + "/" + n, ec);
        }
    }

    // The directories under the root (but the perflog one) with their
    // entries and change times: a file created anywhere changes the time
    // of its directory, so only those directories need listing again.
    struct Dir {
        std::string path;
        struct timespec mtime;
        std::set<std::string> entries;
    };
    static std::set<std::string> Entries(const std::string& dir)
    {
        std::set<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (const struct dirent* e = readdir(d)) {
                out.insert(e->d_name);
            }
            closedir(d);
        }
        return out;
    }
    void WatchTree()
    {
        dirs.clear();
        const std::string root = kernel.Root();
        const std::string perflog = root + kPerflog;
        std::vector<std::string> todo = {root};
        while (!todo.empty()) {
            const std::string dir = todo.back();
            todo.pop_back();
            struct stat st {};
            if (dir == perflog || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                continue;
            }
            dirs.push_back(Dir{dir, st.st_mtim, Entries(dir)});
            for (const std::string& e : dirs.back().entries) {
                if (e != "." && e != "..") {
                    todo.push_back(dir + "/" + e);
                }
            }
        }
    }
    // Nothing was created or removed anywhere but in the perflog directory.
    void CheckTree()
    {
        for (Dir& d : dirs) {
            struct stat st {};
            FUZZ_CHECK(lstat(d.path.c_str(), &st) == 0);
            if (st.st_mtim.tv_sec == d.mtime.tv_sec && st.st_mtim.tv_nsec == d.mtime.tv_nsec) {
                continue;
            }
            const std::set<std::string> now = Entries(d.path);
            if (now != d.entries) {
                for (const std::string& e : now) {
                    if (d.entries.count(e) == 0) {
                        fprintf(stderr, "created: %s/%s\n", d.path.c_str(), e.c_str());
                    }
                }
                FUZZ_CHECK(now == d.entries);
            }
            d.mtime = st.st_mtim;
        }
    }

    CaptureSink sink;
    emu::EmulatedKernel kernel;
    std::unique_ptr<GameScheduler> facade;
    std::unique_ptr<Peer> peer;
    Peer::State base{};
    std::vector<Dir> dirs;
    std::array<int64_t, Tunable::PARA_COUNT> baseParams{};
    int64_t nowUs = 1000000;
    unsigned inputs = 0;
    DumpLimits limits;
};

struct Before {
    Peer::State core;
    std::array<int64_t, Tunable::PARA_COUNT> params;
    std::array<int, SchedLog::MODULE_COUNT> levels;
    std::set<std::string> files;
};

Before Take(World& w)
{
    Before b{w.peer->Take(), {}, {}, w.Perflog()};
    Tunable t;
    for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
        b.params[static_cast<size_t>(i)] = t.GetParameter(i);
    }
    for (int m = 0; m < SchedLog::MODULE_COUNT; ++m) {
        b.levels[static_cast<size_t>(m)] = SchedLog::GetLevel(m);
    }
    return b;
}

// Parameters other than `except` (-1: all) are as before.
void CheckParamsKept(const Before& b, int except)
{
    Tunable t;
    for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
        if (i != except) {
            FUZZ_CHECK(t.GetParameter(i) == b.params[static_cast<size_t>(i)]);
        }
    }
}

void CheckLevelsKept(const Before& b)
{
    for (int m = 0; m < SchedLog::MODULE_COUNT; ++m) {
        FUZZ_CHECK(SchedLog::GetLevel(m) == b.levels[static_cast<size_t>(m)]);
    }
}

// The files new in the perflog directory since b.
std::vector<std::string> NewFiles(const World& w, const Before& b)
{
    std::vector<std::string> out;
    for (const std::string& n : w.Perflog()) {
        if (b.files.count(n) == 0) {
            out.push_back(n);
        }
    }
    return out;
}

// Whether a line shows the text argument of "prefix%s": the text up to its
// first NUL, without trailing line ends, possibly cut near the log's 4 KiB
// limit.
bool Logged(CaptureSink& sink, const std::string& prefix, const std::string& arg)
{
    std::string expected = prefix + arg.substr(0, arg.find('\0'));
    while (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    return sink.Any([&expected](const std::string& l) {
        if (expected.compare(0, l.size(), l) != 0) {
            return false;
        }
        size_t end = l.size();
        while (end < expected.size() && expected[end] == '\n') {
            ++end;
        }
        return l.size() == expected.size() || end >= kLogCut;
    });
}

// What the input changed that the end of the input must put back.
struct Touched {
    bool gpuMode = false;
    bool ddrVote = false;
    bool restart = false;  // the core must be stopped and paused back into profiling
};

void RunCommand(World& w, const std::string& text, Touched& touched)
{
    const std::vector<std::string> t = Tokens(text);
    const Command* cmd = nullptr;
    if (!t.empty()) {
        for (const Command& c : kCommands) {
            if (t[0] == c.word) {
                cmd = &c;
            }
        }
    }
    const bool accepted = cmd != nullptr && t.size() >= cmd->args + 1;
    const std::string word = cmd != nullptr ? cmd->word : "";

    SchedLog::SetAllModuleLevel(kDebugLevel);
    const Before b = Take(w);
    w.sink.Record(true);
    w.facade->Debug(text);
    const Peer::State after = w.peer->Take();
    if (fuzz::Verbose()) {
        fprintf(stderr, "%s %s: state %d->%d, new files %zu\n", accepted ? "accepted" : "rejected",
                word.empty() ? "?" : word.c_str(), b.core.state, after.state, NewFiles(w, b).size());
    }

    // The word is logged as text, never used as the format.
    if (!t.empty()) {
        FUZZ_CHECK(Logged(w.sink, "Debug command = ", t[0]));
    }
    // Only names of the scheduler's own making, only where dumps go.
    for (const std::string& n : w.Perflog()) {
        FUZZ_CHECK(n == kFpsInfo || DumpName(n));
    }

    if (!accepted) {
        FUZZ_CHECK(after == b.core);
        CheckParamsKept(b, -1);
        CheckLevelsKept(b);
        FUZZ_CHECK(w.Perflog() == b.files);
        const char* error = text.empty()  ? "Debug str is empty!"
                            : t.empty()   ? "Incorrect debug input!"
                            : cmd == nullptr ? "Incorrect debug command"
                                             : "Incorrect input";
        FUZZ_CHECK(w.sink.Has(error));
        w.sink.Record(false);
        SchedLog::SetAllModuleLevel(kFrameLevel);
        return;
    }
    w.sink.Record(false);

    const std::vector<std::string> created = NewFiles(w, b);
    bool mayCreate = false;
    Tunable tun;
    if (word == "setpara") {
        const int64_t index = Num64(t, 1);
        const int64_t value = Num64(t, 2);
        const bool valid = index >= 0 && index < Tunable::PARA_COUNT && tun.CheckParaValue(static_cast<int>(index), value);
        CheckParamsKept(b, valid ? static_cast<int>(index) : -1);
        if (valid) {
            FUZZ_CHECK(tun.GetParameter(static_cast<int>(index)) == value);
        }
        FUZZ_CHECK(after == b.core);
    } else if (word == "getpara" || word == "resetpara") {
        const int64_t index = Num64(t, 1);
        const bool valid = index >= 0 && index < Tunable::PARA_COUNT;
        CheckParamsKept(b, word == "resetpara" && valid ? static_cast<int>(index) : -1);
        if (word == "resetpara" && valid) {
            FUZZ_CHECK(tun.GetParameter(static_cast<int>(index)) == tun.GetDefaultParameter(static_cast<int>(index)));
        }
        FUZZ_CHECK(after == b.core);
    } else if (word == "log") {
        const int level = Num(t, 1);
        for (int m = 0; m < SchedLog::MODULE_COUNT; ++m) {
            int expected = level;
            if (t.size() == 3) {
                expected = m == Num(t, 2) ? level : b.levels[static_cast<size_t>(m)];
            }
            FUZZ_CHECK(SchedLog::GetLevel(m) == expected);
        }
        CheckParamsKept(b, -1);
        FUZZ_CHECK(after == b.core);
    } else if (word == "dumpcsv") {
        const int mode = Num(t, 1);
        CheckParamsKept(b, -1);
        if (mode == 1 || mode == 2) {
            mayCreate = true;
            FUZZ_CHECK(after.dumpOpen == (created.size() == 1));
            if (mode == 1) {
                FUZZ_CHECK(after.state == STATE_TRAINING && after.dumpOnly == after.dumpOpen);
            } else {
                // A profiling dump ends dump-only mode; training goes on.
                FUZZ_CHECK(!after.dumpOnly);
                FUZZ_CHECK(after.state == b.core.state);
            }
        } else if (mode == 0) {
            FUZZ_CHECK(!after.dumpOpen && !after.dumpOnly);
            FUZZ_CHECK(after.state == (b.core.dumpOnly ? STATE_STOPPED : b.core.state));
        } else {
            FUZZ_CHECK(after == b.core);
        }
    } else if (word == "dumpdata") {
        CheckParamsKept(b, -1);
        if (Num(t, 1) != 0) {
            mayCreate = true;
            FUZZ_CHECK(after.rlDumpOpen == (created.size() == 1));
        } else {
            FUZZ_CHECK(!after.rlDumpOpen);
        }
    } else if (word == "debugfpsinfo") {
        const int fps = Num(t, 2);
        if (Num(t, 1) != 0) {
            FUZZ_CHECK(after.userFpsSet && after.userFps == std::max(fps, 60));
        } else {
            CheckParamsKept(b, -1);
            FUZZ_CHECK(after == b.core);
            mayCreate = true;
            FUZZ_CHECK(FirstLine(w.kernel.Root() + kPerflog + "/" + kFpsInfo) == kFpsInfoHead);
        }
    } else if (word == "reset") {
        touched.restart = true;
        CheckParamsKept(b, -1);
        FUZZ_CHECK(after.state == STATE_STOPPED && after.cpuDomain == Num(t, 1));
    } else if (word == "chthrd") {
        touched.restart = true;
        CheckParamsKept(b, -1);
        const int tid = Num(t, 1);
        // Only a thread of the game becomes the render thread.
        emu::ThreadState ts;
        const bool game = tid >= 1 && w.kernel.GetThread(tid, ts) && ts.pid == kPid;
        FUZZ_CHECK(after.renderTid == (game ? tid : b.core.renderTid));
    } else if (word == "setgpumode") {
        touched.gpuMode = true;
        CheckParamsKept(b, -1);
    } else if (word == "voteddr") {
        touched.ddrVote = true;
        CheckParamsKept(b, -1);
        FUZZ_CHECK(after == b.core);
    } else if (word == "event") {
        touched.restart = true;
        CheckParamsKept(b, -1);
    }
    if (word != "log") {
        CheckLevelsKept(b);
        SchedLog::SetAllModuleLevel(kFrameLevel);
    }
    if (!mayCreate) {
        FUZZ_CHECK(created.empty());
    }
}

// Puts back what the input changed, through the host's and the console's own calls.
void Restore(World& w, const Touched& touched)
{
    SchedLog::SetAllModuleLevel(kDebugLevel);
    const Peer::State now = w.peer->Take();
    if (now.dumpOpen || now.dumpOnly) {
        w.facade->Debug("dumpcsv:0");
    }
    if (now.rlDumpOpen) {
        w.facade->Debug("dumpdata:0");
    }
    if (touched.gpuMode) {
        w.facade->Debug(w.base.gpuAi ? "setgpumode:1" : "setgpumode:0");
    }
    if (touched.ddrVote) {
        w.facade->Debug("voteddr:1");
    }
    if (now.renderTid != kRenderTid) {
        w.facade->ChangeRenderTid(kRenderTid);
    }
    Tunable t;
    for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
        if (t.GetParameter(i) != w.baseParams[static_cast<size_t>(i)]) {
            t.SetParameter(i, w.baseParams[static_cast<size_t>(i)]);
        }
    }
    w.peer->RestoreUserFps(w.base.userFps, w.base.userFpsSet);
    const bool restart = touched.restart || now.state != STATE_PROFILING || now.dumpOnly ||
                         now.cpuDomain != w.base.cpuDomain || now.renderTid != kRenderTid;
    if (restart) {
        // Back to the platform's domain and into profiling: pause (which
        // undoes every setting) and one frame to prepare again.
        if (now.cpuDomain != w.base.cpuDomain) {
            w.facade->Debug("reset:" + std::to_string(w.base.cpuDomain));
        }
        w.facade->Pause();
        w.Frame();
    }
    SchedLog::SetAllModuleLevel(kFrameLevel);
    const Peer::State s = w.peer->Take();
    FUZZ_CHECK(s.state == STATE_PROFILING && !s.dumpOpen && !s.rlDumpOpen && !s.dumpOnly);
    FUZZ_CHECK(s.cpuDomain == w.base.cpuDomain && s.renderTid == kRenderTid);
    // Every dump, closed now, starts with one of the scheduler's own headers,
    // unless its size limit was below any header row; and it keeps to its limit.
    const long double limit = w.limits.Bytes();
    for (const std::string& n : w.Perflog()) {
        const std::string path = w.kernel.Root() + kPerflog + "/" + n;
        const std::string text = Content(path);
        if (text.empty()) {
            FUZZ_CHECK(limit < kHeaderRowMax);
            continue;
        }
        const std::string head = FirstLine(path);
        FUZZ_CHECK(head.compare(0, strlen(kFrameHead), kFrameHead) == 0 || head.compare(0, strlen(kRLHead), kRLHead) == 0 ||
                   head == kFpsInfoHead);
        FUZZ_CHECK(static_cast<long double>(text.size()) <= limit + static_cast<long double>(LongestRow(text)));
    }
    w.ClearPerflog();
    w.CheckTree();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    fuzz::Input in(data, size);
    world.limits = DumpLimits();
    if (size > 0 && data[0] == '@') {
        const std::string first = in.Until(kSep).substr(1);
        const size_t tab = first.find('\t');
        world.limits.files = first.substr(0, tab);
        world.limits.kb = tab == std::string::npos ? std::string() : first.substr(tab + 1);
    }
    world.limits.Apply();
    Touched touched;
    int commands = 0;
    while (!in.Empty() && commands < kMaxCommands) {
        RunCommand(world, in.Until(kSep), touched);
        ++commands;
        world.Frame();
    }
    Restore(world, touched);
    if (++world.inputs % kRebuildEvery == 0) {
        world.Delete();
        world.Build();
    }
    return 0;
}
