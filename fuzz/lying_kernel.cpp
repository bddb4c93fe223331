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
// calls fail, own scheduler), then, in the order the library asks, one
// answer byte per call (with the bytes of a lie after it) and per frame the
// render thread's utilisation and instructions and whether a uevent follows.
//
// What must hold for any input: no sanitizer report, no hang (libFuzzer's
// timeout), every log line bounded; and after the delete the emulated device
// (files but the cgroup member lists, the game's threads, the perf-control
// and GPU devices, the vendor services) is as it was at boot, unless the
// kernel lied about a value the library keeps to put back. The delete itself
// meets a truthful kernel.
#include <cstdio>
#include <memory>
#include <string>

#include "core/game_scheduler.h"
#include "core_test_peer.h"
#include "core_training_peer.h"
#include "fuzz_support.h"
#include "game_world.h"
#include "lying_table.h"

namespace {

using fuzz::kGamePid;
using fuzz::kGameRenderTid;
using fuzz::Vendor;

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

    fuzz::LyingTable& table = fuzz::LyingTable::Get();
    std::unique_ptr<GameScheduler> facade = own ? nullptr : world.Profiling();
    if ((shape & 0x10) != 0) {
        Vendor().FailPerfLockAcquisitions(-1);
    }
    if ((shape & 0x20) != 0) {
        Vendor().FailFluxaCalls(-1, static_cast<int8_t>(in.U8()));
    }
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
        fprintf(stderr, "%s, %ld answers, %ld value lies\n", own ? "own scheduler" : "profiling scheduler",
                table.Answers(), table.KeptValueLies());
    }
    return 0;
}
