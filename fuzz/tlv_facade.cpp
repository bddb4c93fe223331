// TLV configuration messages through the facade's HandleTlvMsg, on the
// emulated kernel with the shipped configuration set: once on a scheduler
// that has seen no frame (the message only configures the tunable store) and
// once on one whose core exists (the message is routed by its type).
//
// Input: one byte of routing type (0, 1, 2; anything else is an unknown
// type), then the TLV buffer. Every call starts from the same tunable table.
// A buffer the parser refuses must change nothing at all; an accepted one
// sets exactly the valid tunable entries it carries, stores the tunable
// index and rate when it carries an index, and never touches a default.
#include <cstdint>
#include <memory>
#include <vector>

#include "config/platform.h"
#include "config/tlv_msg_parser.h"
#include "config/tunable.h"
#include "core_test_peer.h"
#include "emu/emulated_kernel.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"
#include "shipped_kernel.h"
#include "tlv_records.h"

namespace {

constexpr int kPid = 4100;
constexpr int kRenderTid = 4101;

struct TableState {
    std::vector<int64_t> cur;
    std::vector<int64_t> def;
    int idx = 0;
    int fps = 0;

    static TableState Take()
    {
        TableState s;
        Tunable t;
        for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
            s.cur.push_back(t.GetParameter(i));
            s.def.push_back(t.GetDefaultParameter(i));
        }
        s.idx = Tunable::GetTunableIdx();
        s.fps = Tunable::GetTunableFps();
        return s;
    }

    void Restore() const
    {
        const int saved = SchedLog::GetLevel(LOG_MOD_TUNABLE);
        SchedLog::SetLevel(LOG_PRIO_ERROR, LOG_MOD_TUNABLE);
        Tunable t;
        for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
            t.SetDefaultParameter(i, def[static_cast<size_t>(i)]);
            t.SetParameter(i, cur[static_cast<size_t>(i)]);
        }
        Tunable::SetTunableIdx(idx);
        Tunable::SetTunableFps(fps);
        SchedLog::SetLevel(saved, LOG_MOD_TUNABLE);
    }

    bool operator==(const TableState& o) const
    {
        return cur == o.cur && def == o.def && idx == o.idx && fps == o.fps;
    }
};

struct World {
    World()
    {
        fuzz::AttachShippedKernel(kernel, kPid, kRenderTid, 0);
        platform_config::testing::ReloadPlatform();
        withCore = std::make_unique<GameScheduler>(kPid, kRenderTid);
        GameSchedInterface::FrameInfo frame{};
        frame.timestampUs = 1000000;
        withCore->Proceed(60, frame, {});
        FUZZ_CHECK(GameSchedulerTestPeer(*withCore).Impl() != nullptr);
        baseline = TableState::Take();
    }
    ~World()
    {
        withCore.reset();  // its reset still reaches the kernel
        fuzz::DetachKernel();
    }

    fuzz::QuietSink sink;
    emu::EmulatedKernel kernel;
    std::unique_ptr<GameScheduler> withCore;
    TableState baseline;
};

void CheckTunables(const fuzz::TlvRecords& parsed, const TableState& before, const TableState& after, bool reset,
                   bool fpsApplied)
{
    Tunable t;
    FUZZ_CHECK(after.def == before.def);
    for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
        auto it = parsed.values.find(i);
        const size_t k = static_cast<size_t>(i);
        if (it != parsed.values.end() && t.CheckParaValue(i, it->second)) {
            FUZZ_CHECK(after.cur[k] == it->second);
        } else if (!fpsApplied) {
            // Untouched, or back at its default after a reset.
            FUZZ_CHECK(after.cur[k] == (reset ? before.def[k] : before.cur[k]));
        }
    }
}

void CheckIndex(const fuzz::TlvRecords& parsed, const TableState& before, const TableState& after)
{
    auto idx = parsed.values.find(TLV_TUNABLE_IDX);
    if (idx != parsed.values.end() && idx->second >= 0) {
        auto fps = parsed.values.find(TLV_TARGET_FPS);
        FUZZ_CHECK(after.idx == idx->second);
        FUZZ_CHECK(after.fps == (fps != parsed.values.end() ? fps->second : 0));
    } else {
        FUZZ_CHECK(after.idx == before.idx && after.fps == before.fps);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);
    fuzz::Input in(data, size);
    const unsigned route = in.U8();
    const std::string body = in.Rest();
    std::vector<uint8_t> buf(body.begin(), body.end());
    const TlvMsg msg{static_cast<uint32_t>(buf.size()), buf.data()};
    const fuzz::TlvRecords parsed = fuzz::ReadTlvRecords(buf.data(), buf.size());
    const auto reset = parsed.values.find(TLV_RESET_PARAMS);
    const bool resetAsked = reset != parsed.values.end() && reset->second == 1;
    const bool fpsGiven = parsed.values.count(TLV_TARGET_FPS) != 0;

    // Before the first frame.
    {
        GameScheduler facade(kPid, kRenderTid);
        world.baseline.Restore();
        GameSchedulerTestPeer peer(facade);
        const int pendingBefore = peer.PendingFps();
        const TableState before = TableState::Take();
        const int ret = facade.HandleTlvMsg(route, msg);
        const TableState after = TableState::Take();
        if (!parsed.ok) {
            FUZZ_CHECK(ret == -1);
            FUZZ_CHECK(after == before);
            FUZZ_CHECK(peer.PendingFps() == pendingBefore);
        } else {
            FUZZ_CHECK(ret == 0);
            FUZZ_CHECK(peer.Impl() == nullptr);
            CheckIndex(parsed, before, after);
            CheckTunables(parsed, before, after, false, fpsGiven);
            if (fpsGiven) {
                const int fps = Tunable().StandarizeFps(parsed.values.at(TLV_TARGET_FPS));
                FUZZ_CHECK(peer.PendingFps() == fps);
            } else {
                FUZZ_CHECK(peer.PendingFps() == pendingBefore);
            }
        }
    }

    // With the core.
    {
        world.baseline.Restore();
        const TableState before = TableState::Take();
        const int ret = world.withCore->HandleTlvMsg(route, msg);
        const TableState after = TableState::Take();
        if (!parsed.ok) {
            FUZZ_CHECK(ret == -1);
            FUZZ_CHECK(after == before);
        } else {
            CheckIndex(parsed, before, after);
            const bool fpsRoute = route == GameScheduler::TLV_ROUTE_FPS_SET || route == GameScheduler::TLV_ROUTE_FPS_RESET;
            if (route > GameScheduler::TLV_ROUTE_FPS_RESET || (fpsRoute && !fpsGiven)) {
                // Refused by the router: the tunables stay as they were.
                FUZZ_CHECK(ret == -1);
                FUZZ_CHECK(after.cur == before.cur && after.def == before.def);
            } else {
                FUZZ_CHECK(ret == 0);
                CheckTunables(parsed, before, after, resetAsked, fpsRoute);
            }
        }
    }
    world.baseline.Restore();
    return 0;
}
