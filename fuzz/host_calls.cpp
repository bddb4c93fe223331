// A careless host. An input whose first byte is 0xF0 or more has a scheduler
// of its own (at most one input in 512 of a process, and its first one),
// made for a process and render thread the bytes choose (the game's, a
// worker, init, zero, negative, absent), deleted and checked at its end; any
// other input goes on with the game's scheduler kept from input to input
// (deleted and checked every 1024 inputs and at exit). Either meets a run of
// host calls whose every argument comes from the bytes: the frame record and
// target fps of Proceed, the CPU table of its first call, TLV messages
// (exact, a null buffer with a length, a length no buffer has), events,
// render-thread changes, unlimit lists, system parameters, event strings,
// the readers, Pause, and now and then the end of training so that the calls
// also meet a profiling core. The kernel answers truly.
//
// What must hold for any input: no sanitizer report, no hang, every result
// 0 or -1, the readers' texts bounded, and after the delete the emulated
// device (files, cgroup member lists included, the game's threads, the
// perf-control and GPU devices, the vendor services) as it was at boot.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/tlv_msg_parser.h"
#include "core/game_scheduler.h"
#include "core_test_peer.h"
#include "core_training_peer.h"
#include "fuzz_support.h"
#include "game_world.h"

namespace {

constexpr int kMaxCalls = 24;
constexpr size_t kMaxText = 64 * 1024;

int PickId(fuzz::Input& in)
{
    static const int kIds[] = {fuzz::kGamePid, fuzz::kGameRenderTid, fuzz::kGameRenderTid + 1, fuzz::kGameRenderTid + 4,
                               1, 0, -1, INT_MIN, INT_MAX, fuzz::kGamePid + 999};
    const uint8_t b = in.U8();
    if (b >= 0xF0) {
        return in.I32();
    }
    return kIds[b % (sizeof(kIds) / sizeof(kIds[0]))];
}

GameSchedInterface::FrameInfo FrameRecord(fuzz::Input& in, fuzz::GameWorld& world)
{
    GameSchedInterface::FrameInfo info{};
    const uint8_t raw = in.U8();
    info.timestampUs = (raw & 1) != 0 ? static_cast<int64_t>(in.U32()) << (in.U8() % 32) : world.NextFrameUs();
    if ((raw & 2) != 0) {
        info.compensateUs1 = in.I32();
        info.compensateUs2 = in.I32();
        info.pendingBufs = in.I32();
        info.composeUs = in.I32();
        info.skipHint = in.U32();
        info.frameFlow = in.U32();
        info.multiWindowFlag = in.I32();
        info.fpsLimitExempt = in.I32();
    }
    return info;
}

int TargetFps(fuzz::Input& in)
{
    const uint8_t b = in.U8();
    return b >= 0xF0 ? in.I32() : b;
}

std::vector<std::vector<int>> CpuTable(fuzz::Input& in)
{
    std::vector<std::vector<int>> table(in.U8() % 6);
    for (auto& row : table) {
        row.resize(in.U8() % 4);
        for (int& v : row) {
            v = in.I32();
        }
    }
    return table;
}

int SendTlv(fuzz::Input& in, GameSchedInterface& sched)
{
    const unsigned type = in.U8() % 4;
    switch (in.U8() % 3) {
        case 0: {
            const std::string body = in.Bytes(in.U8());
            std::vector<uint8_t> buf(body.begin(), body.end());
            return sched.HandleTlvMsg(type, TlvMsg{static_cast<uint32_t>(buf.size()), buf.data()});
        }
        case 1:
            return sched.HandleTlvMsg(type, TlvMsg{in.U32() | 1u, nullptr});
        default: {
            // A length beyond what any message holds, on a buffer of two records.
            static const uint8_t two[16] = {4, 0, 4, 0, 5, 0, 0, 0, 32, 0, 4, 0, 9, 0, 0, 0};
            const uint32_t len = TlvMsgParser::MAX_MSG_SIZE + 1 + in.U32() % (UINT32_MAX - TlvMsgParser::MAX_MSG_SIZE);
            return sched.HandleTlvMsg(type, TlvMsg{len, two});
        }
    }
}

void CheckResult(int r)
{
    FUZZ_CHECK(r == 0 || r == -1);
}

// Up to kMaxCalls host calls from the input; first: the scheduler has had no frame yet.
void Calls(fuzz::GameWorld& world, fuzz::Input& in, GameScheduler& sched, bool first)
{
    for (int call = 0; call < kMaxCalls && !in.Empty(); ++call) {
        switch (in.U8() % 12) {
            case 0:
            case 1: {
                const int fps = TargetFps(in);
                const GameSchedInterface::FrameInfo info = FrameRecord(in, world);
                world.Feed(in.U16() % 1100, static_cast<uint64_t>(in.U16()) * 100);
                CheckResult(sched.Proceed(fps, info, first ? CpuTable(in) : std::vector<std::vector<int>>{}));
                first = false;
                break;
            }
            case 2:
                CheckResult(SendTlv(in, sched));
                break;
            case 3: {
                const int id = static_cast<int8_t>(in.U8());
                const int frames = in.I32();
                GameSchedInterface::TouchEventData ev{in.I32()};
                CheckResult(sched.HandleEvent(id, frames, ev));
                break;
            }
            case 4:
                CheckResult(sched.Pause());
                break;
            case 5:
                CheckResult(sched.ChangeRenderTid(PickId(in)));
                break;
            case 6: {
                std::vector<int> list(in.U8() % 10);
                for (int& v : list) {
                    v = in.I32();
                }
                sched.UnlimitFrequency(list);
                break;
            }
            case 7: {
                std::string a;
                std::string b;
                std::string c;
                sched.GetKeyThreadInfo(a);
                sched.GetScheduleContext(b);
                sched.GetSchedMsg(c);
                FUZZ_CHECK(a.size() < kMaxText && b.size() < kMaxText && c.size() < kMaxText);
                GameSchedInterface::SchedInfo info{};
                sched.GetSchedInfo(info);
                break;
            }
            case 8:
                sched.SetSystemParameter(TargetFps(in));
                break;
            case 9:
                sched.SetSchedEvent(in.Bytes(in.U8() % 48));
                break;
            default:
                fuzz::GameWorld::EndTraining(sched);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::GameWorld world;
    SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);
    fuzz::Input in(data, size);
    if (world.OwnTurn(in.U8())) {
        const int pid = PickId(in);
        const int tid = PickId(in);
        std::unique_ptr<GameScheduler> sched = std::make_unique<GameScheduler>(pid, tid);
        Calls(world, in, *sched, true);
        sched.reset();
        world.CheckAndRestore(false);
    } else {
        Calls(world, in, world.Kept(), false);
    }
    return 0;
}
