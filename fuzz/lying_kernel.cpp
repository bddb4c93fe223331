// A game played on a kernel that lies. The fuzzer's bytes choose the answer
// to every system call of the playing thread (LyingTable: the truth, a
// failure with an errno, or a lie: file and counter reads, ioctl records,
// scheduling readers, the CPU count, uevent messages, missing vendor
// symbols) and the results of the vendor services, while a scheduler of the
// input's own plays:
// - most inputs play a few profiling frames, uevents between them, on a
//   scheduler made on a truthful kernel and brought into profiling;
// - an input whose shape byte is 0xF0 or more makes its scheduler on the
//   lying kernel: a few training frames, its last training frame, a few
//   profiling frames.
// Either way the scheduler is deleted at the end of the input and the device
// checked, so that an input replays the same way whatever ran before it.
//
// Input: one byte of shape (training frames, profiling frames, which vendor
// calls fail, outside settings, own scheduler); with the settings bit (0x40)
// two bytes and up to four texts of outside settings: the properties the
// library reads (the platform's name and SoC model, the vendor library's
// path, the trace tags) and how futex calls answer; then, in the order the
// library asks, one answer byte per call (with the bytes of a lie after it)
// and per frame the render thread's utilisation and instructions and whether
// a uevent follows.
//
// What must hold for any input: no sanitizer report, no hang (libFuzzer's
// timeout), every log line bounded; and after the delete the emulated device
// (files, cgroup member lists included, the game's threads, the perf-control
// and GPU devices, the vendor services) is as it was at boot, unless the
// kernel lied about a value the library keeps to put back. The delete itself
// meets a truthful kernel.
#include <cstdio>
#include <memory>
#include <string>

#include "config/platform.h"
#include "core/game_scheduler.h"
#include "core_test_peer.h"
#include "core_training_peer.h"
#include "fuzz_support.h"
#include "game_world.h"
#include "lying_table.h"
#include "platform/properties.h"
#include "platform/trace.h"

namespace {

using fuzz::kGamePid;
using fuzz::kGameRenderTid;
using fuzz::Vendor;

constexpr uint8_t kSettingsBit = 0x40;

// The outside settings of an input: properties (empty: unset) and the futex mode.
struct Settings {
    std::string sku;
    std::string soc;
    std::string perfLib = emu::VendorServices::kPerfLockPath;
    std::string tags;
    fuzz::LyingTable::FutexMode futex = fuzz::LyingTable::FutexMode::Truth;
};

// Two bits choose one of three values or a text of the input's.
std::string Choice(fuzz::Input& in, unsigned bits, const char* a, const char* b, const char* c)
{
    switch (bits & 3U) {
        case 0: return a;
        case 1: return b;
        case 2: return c;
        default: return in.Bytes(in.U8() % 48);
    }
}

Settings ReadSettings(fuzz::Input& in)
{
    Settings s;
    const unsigned w = in.U8();
    const unsigned t = in.U8();
    s.sku = Choice(in, w, "", "yupik", "lahaina");
    s.soc = Choice(in, w >> 2, "", "SM8450", "SM8650");
    s.perfLib = Choice(in, w >> 4, emu::VendorServices::kPerfLockPath, "", "/vendor/lib64/libqti-perfd-client.so");
    s.tags = Choice(in, t, "", "2", "ffffffffffffffff");
    s.futex = static_cast<fuzz::LyingTable::FutexMode>((w >> 6) & 3U);
    return s;
}

// The properties of s in force: the platform is loaded again when its name or
// model changes (both are read with the platform description), the tags re-read.
void Apply(const Settings& s)
{
    static Settings now;
    static bool first = true;
    if (first) {
        // Trace lines are formatted and written, to nowhere.
        platform::testing::SetTraceFile("/dev/null");
    }
    if (first || s.sku != now.sku || s.soc != now.soc) {
        platform::testing::SetProperty("ro.boot.product.vendor.sku", s.sku);
        platform::testing::SetProperty("ro.soc.model", s.soc);
        platform_config::testing::ReloadPlatform();
        Platform::mSupportHotplug = false;
    }
    platform::testing::SetProperty("ro.vendor.extension_library", s.perfLib);
    if (first || s.tags != now.tags) {
        platform::testing::SetProperty("debug.atrace.tags.enableflags", s.tags);
        platform::testing::ReloadTraceTags();
    }
    now = s;
    first = false;
}

void Play(fuzz::GameWorld& world, fuzz::Input& in, GameScheduler& facade, int frames)
{
    GameSchedulerImpl* impl = GameSchedulerTestPeer(facade).Impl();
    for (int i = 0; i < frames; ++i) {
        world.Frame(in, facade);
        if (impl != nullptr && (in.U8() & 1) != 0) {
            GameSchedulerImplTrainingPeer(*impl).HandleUeventFrom(fuzz::LyingTable::kUeventFd);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::GameWorld world;
    SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);
    fuzz::Input in(data, size);
    const uint8_t shape = in.U8();
    const int trainingFrames = 1 + (shape & 3);
    const int profilingFrames = 1 + ((shape >> 2) & 3);
    const bool own = shape >= fuzz::GameWorld::kOwnScheduler;
    const Settings settings = (shape & kSettingsBit) != 0 ? ReadSettings(in) : Settings();
    Apply(settings);

    fuzz::LyingTable& table = fuzz::LyingTable::Get();
    std::unique_ptr<GameScheduler> facade = own ? nullptr : world.Profiling();
    if ((shape & 0x10) != 0) {
        Vendor().FailPerfLockAcquisitions(-1);
    }
    if ((shape & 0x20) != 0) {
        Vendor().FailFluxaCalls(-1, static_cast<int8_t>(in.U8()));
    }
    table.SetFutexMode(settings.futex);
    table.Begin(in);
    if (own) {
        facade = std::make_unique<GameScheduler>(kGamePid, kGameRenderTid);
        for (int i = 0; i < trainingFrames; ++i) {
            world.Frame(in, *facade);
        }
        fuzz::GameWorld::EndTraining(*facade);
        Play(world, in, *facade, profilingFrames + 1);
    } else {
        Play(world, in, *facade, profilingFrames);
    }
    // The delete itself meets a truthful kernel: an undo the kernel refuses cannot be held against it.
    table.End();
    facade.reset();
    Vendor().FailPerfLockAcquisitions(0);
    Vendor().FailFluxaCalls(0, 0);
    world.CheckAndRestore(table.KeptValueLies() > 0);
    if (fuzz::Verbose()) {
        fprintf(stderr, "%s, %ld answers, %ld value lies, platform %s, SoC %s, tags \"%s\", futex mode %d\n",
                own ? "own scheduler" : "profiling scheduler", table.Answers(), table.KeptValueLies(),
                Platform::mPlatform.c_str(), Platform::mSocModel.c_str(), settings.tags.c_str(),
                static_cast<int>(settings.futex));
    }
    return 0;
}
