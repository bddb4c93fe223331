// A small host: loads zuvodizuvido.so the way the phone's service does, drives
// one scheduler through the whole interface and prints what happens. Replaced
// by the simulator as the library grows.
//
// The library runs inside a private stand-in for the device (an empty root
// directory), so nothing on this machine is touched. Its log and trace go to
// temporary files that are printed at the end, unless GAMESCHED_LOG or
// GAMESCHED_TRACE name files of your own.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emu/host_loader.h"
#include "game_sched_backend.h"
#include "game_sched_interface.h"
#include "tool_cli.h"

namespace {

// Ids that no thread of this machine has.
constexpr int kGamePid = 2100000000;
constexpr int kRenderTid = 2100000001;

// A file that cannot be opened reads as an empty string, so an unwritten log or trace prints as
// nothing.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Demo {
public:
    explicit Demo(GameSchedInterface* s) : mSched(s) {}

    // The message only points into buf, which is freed when this returns, so the bytes last just
    // for the call.
    void SendTlv(unsigned type, std::initializer_list<std::pair<int, int>> records, const char* what)
    {
        std::vector<uint8_t> buf = emu::TlvBytes(records);
        int r = mSched->HandleTlvMsg(type, TlvMsg{static_cast<uint32_t>(buf.size()), buf.data()});
        printf("  HandleTlvMsg(type %u, %s) -> %d\n", type, what, r);
    }

    int Frame(int target, int exempt = 0, const char* what = "")
    {
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = mNextUs;
        info.fpsLimitExempt = exempt;
        // The clock moves on by 16666 us, about one frame at 60 fps, whatever the target and
        // whatever Proceed returned. Timestamps therefore keep rising, even after a target that
        // the demo labels invalid.
        mNextUs += 16666;
        int r = mSched->Proceed(target, info, {});
        if (what[0] != '\0') {
            printf("  Proceed(%d%s) %s -> %d\n", target, exempt != 0 ? ", exempt" : "", what, r);
        }
        return r;
    }

    void Status(const char* when)
    {
        // Placeholders show which getters left their argument alone: a string still reading
        // "(unchanged)" or a field still at -1 was not filled in. An empty string printed instead
        // means the library did write to it.
        std::string keyThreads = "(unchanged)", context = "(unchanged)", msg = "(unchanged)";
        GameSchedInterface::SchedInfo info{-1, -1, -1, -1, -1};
        mSched->GetKeyThreadInfo(keyThreads);
        mSched->GetScheduleContext(context);
        mSched->GetSchedMsg(msg);
        mSched->GetSchedInfo(info);
        printf("  status %s: keyThreads=\"%s\" context=\"%s\" msg=\"%s\"\n", when, keyThreads.c_str(),
               context.c_str(), msg.c_str());
        printf("    SchedInfo{frameLenUs=%d runningUs=%d waitingUs=%d marginUs=%d keyThreadCount=%d}\n",
               info.frameLenUs, info.runningUs, info.waitingUs, info.marginUs, info.keyThreadCount);
    }

private:
    // Borrowed: main deletes the scheduler, so the demo must not be used after that.
    GameSchedInterface* mSched;
    int64_t mNextUs = 1000000;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string library = "./zuvodizuvido.so";
    CLI::App app{"Loads zuvodizuvido.so as the phone's host does, drives one scheduler through the whole "
                 "interface on an empty stand-in device and prints what happens."};
    tools::SetUpApp(app, "host_demo", "0 done, 1 the library could not be loaded or driven, 2 wrong usage");
    app.add_option("SO", library, "the library to load (default ./zuvodizuvido.so)");
    const int parsed = tools::Parse(app, argc, argv);
    // A value of zero or more is an exit code and ends the program here; a negative one means
    // carry on.
    if (parsed >= 0) {
        return parsed;
    }
    const char* path = library.c_str();
    const std::string work = emu::MakeTempDir("host_demo_");
    if (work.empty()) {
        perror("host_demo: mkdtemp");
        return 1;
    }
    // The root, the properties file and the environment are all prepared before the library is
    // loaded, so code that runs during loading already finds them.
    const std::string root = work + "/root";
    mkdir(root.c_str(), 0700);
    const std::string props = work + "/build.prop";
    std::ofstream(props) << "debug.atrace.tags.enableflags=0x2\n";
    // Settings of the caller win; the stand-in only fills what is unset.
    setenv("GAMESCHED_ROOT", root.c_str(), 0);
    setenv("GAMESCHED_PROPERTIES", props.c_str(), 0);
    setenv("GAMESCHED_LOG", (work + "/log.txt").c_str(), 0);
    setenv("GAMESCHED_TRACE", (work + "/trace.txt").c_str(), 0);
    // Read back from the environment, because a caller's own setting may have won over the
    // temporary path.
    const std::string logPath = getenv("GAMESCHED_LOG");
    const std::string tracePath = getenv("GAMESCHED_TRACE");

    const emu::LoadedLibrary lib = emu::LoadGuarded(path);
    if (lib.handle == nullptr) {
        fprintf(stderr, "host_demo: %s\n", lib.error.c_str());
        return 1;
    }
    printf("host_demo: loaded %s (device root %s)\n", path, getenv("GAMESCHED_ROOT"));
    auto create = lib.create;
    // dlsym gives an untyped pointer, so the cast must name the exact map type the library
    // exports, and both sides must agree on the layout of the standard containers. Changing the
    // type on one side alone would corrupt memory without a compile error.
    auto* unlimit = static_cast<std::map<int, std::string>*>(dlsym(lib.handle, "unlimitFrequency"));
    printf("  CreateGameScheduler %s, unlimitFrequency %s\n", create != nullptr ? "resolved" : "MISSING",
           unlimit != nullptr ? "resolved" : "MISSING");
    if (create == nullptr || unlimit == nullptr) {
        return 1;
    }
    (*unlimit)[1] = "1,1000000000,3,50,2000000000";  // the host fills a map before creating schedulers
    printf("  unlimitFrequency[1] = \"%s\"\n", (*unlimit)[1].c_str());

    // Both ids are passed by value and belong to no local thread, which keeps the scheduler from
    // acting on a real one.
    GameSchedInterface* sched = create(kGamePid, kRenderTid);
    printf("created a scheduler for pid %d, render thread %d\n", kGamePid, kRenderTid);
    Demo demo(sched);

    printf("before the first frame:\n");
    // Sent while no frame has run, whereas the later messages arrive after the first Proceed; the
    // two groups exercise configuration before and after the core exists.
    demo.SendTlv(0, {{TLV_TARGET_FPS, 90}, {62, 120}}, "target 90 fps, E_IDX_MAX_FRAME_PER_SECOND 120");
    printf("  ChangeRenderTid(%d) -> %d\n", kRenderTid + 1, sched->ChangeRenderTid(kRenderTid + 1));
    demo.Status("before the first frame");

    printf("frames:\n");
    demo.Frame(60, 0, "first frame, creates the core");
    // Unlabelled frames print nothing themselves, so a single line after the loop stands for all
    // thirty.
    for (int i = 0; i < 30; ++i) {
        demo.Frame(60);
    }
    printf("  Proceed(60) x 30 more\n");
    demo.Frame(144, 0, "above the maximum 120");
    demo.Frame(0, 0, "invalid");
    demo.Frame(145, 0, "invalid");

    printf("configuration with a core:\n");
    demo.SendTlv(0, {{63, 60}}, "E_IDX_MAX_FRAME_PER_SECOND_LIMIT 60");
    // The same target is sent twice, first bound by the limit and then exempt from it, so the two
    // printed results can be compared directly.
    demo.Frame(90, 0, "above the limit 60");
    demo.Frame(90, 1, "above the limit 60");
    demo.SendTlv(1, {{TLV_TARGET_FPS, 120}}, "frame-rate setting 120");
    demo.SendTlv(2, {{TLV_TARGET_FPS, 60}, {TLV_RESET_PARAMS, 1}}, "frame-rate reset 60 with parameter reset");
    demo.SendTlv(5, {{0, 2500}}, "unknown routing type");

    printf("events and thread changes:\n");
    GameSchedInterface::TouchEventData touch{3};
    printf("  HandleEvent(touch, 30 frames, level 3) -> %d\n", sched->HandleEvent(0, 30, touch));
    printf("  HandleEvent(2) -> %d\n", sched->HandleEvent(2, 30, touch));
    printf("  ChangeRenderTid(%d) -> %d\n", kRenderTid + 2, sched->ChangeRenderTid(kRenderTid + 2));
    printf("  ChangeRenderTid(0) -> %d\n", sched->ChangeRenderTid(0));
    printf("  Pause() -> %d\n", sched->Pause());
    demo.Frame(60, 0, "after the pause");
    demo.Status("after the frames");

    // Deleted before the trace and log are read, so whatever the library writes to them while
    // shutting down can still be printed.
    delete sched;
    printf("deleted the scheduler\n");

    const std::string trace = ReadFile(tracePath);
    std::istringstream traceLines(trace);
    std::string line, targets, last;
    int repeats = 0;
    // Appends the finished run of equal values: 60, 60, 60, 120 comes out as " 60 x3 120". With a
    // count of zero, as before the first value, it adds nothing.
    auto flush = [&]() {
        if (repeats > 0) {
            targets += " " + last + (repeats > 1 ? " x" + std::to_string(repeats) : std::string());
        }
    };
    while (std::getline(traceLines, line)) {
        size_t k = line.find("|Target Fps|");
        if (k == std::string::npos) {
            continue;
        }
        // 12 is the length of "|Target Fps|", so the value is all that follows the second bar.
        std::string value = line.substr(k + 12);
        // The old run must be flushed before last and repeats are overwritten, since the lambda
        // reads both by reference.
        if (value != last) {
            flush();
            last = value;
            repeats = 0;
        }
        ++repeats;
    }
    // The last run has no change of value after it to trigger the flush in the loop.
    flush();
    printf("\"Target Fps\" counters written to the trace:%s\n", targets.c_str());
    printf("library log (%s):\n%s", logPath.c_str(), ReadFile(logPath).c_str());

    std::error_code ec;
    // The error code overload keeps a failed removal from throwing. Logs and traces that the
    // caller placed outside the temporary directory remain.
    std::filesystem::remove_all(work, ec);
    // Results of the scheduler calls are printed but not checked, so 0 means the sequence ran to
    // its end, not that each call succeeded.
    return 0;
}
