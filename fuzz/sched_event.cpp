// Scheduling-event strings through the facade's SetSchedEvent, on a
// scheduler that is profiling a game on the emulated kernel with the shipped
// configuration, with frames in between so that the events are applied.
//
// Input: event strings separated by "##" lines. A string that is not a list
// of comma-separated decimal integers changes nothing; an accepted one
// switches exactly the known event bits its first field names, on when its
// second field is not 0 and off when it is; fewer than two fields switch
// everything off. Switching both events off leaves the jerk frequency switch
// off.
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/platform.h"
#include "core/game_scheduler.h"
#include "core/game_scheduler_impl.h"
#include "core_test_peer.h"
#include "emu/emulated_kernel.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"
#include "shipped_kernel.h"

// The event state of the core, read under the facade's lock as every host call does.
class GameSchedulerImplEventsPeer {
public:
    explicit GameSchedulerImplEventsPeer(GameSchedulerImpl& impl) : mImpl(impl) {}

    struct State {
        int applied;
        bool jerk;
        std::vector<int> vipTids;
        bool operator==(const State& o) const { return applied == o.applied && jerk == o.jerk && vipTids == o.vipTids; }
    };
    State Take()
    {
        std::lock_guard<std::mutex> lock(*mImpl.mHostMutex);
        return State{mImpl.mAppliedEvents, mImpl.mJerkFreqswitch, mImpl.mEventVipTids};
    }
    int CoreState()
    {
        std::lock_guard<std::mutex> lock(*mImpl.mHostMutex);
        return mImpl.mState;
    }

private:
    GameSchedulerImpl& mImpl;
};

namespace {

constexpr int kPid = 4200;
constexpr int kRenderTid = 4201;
constexpr int kKnownBits = 3;
const char kSep[] = "\n##\n";

// The fields of an event string, read the plain way; false when one is not a
// decimal integer of int range (blanks and tabs around it allowed).
bool Fields(const std::string& text, std::vector<int>& out)
{
    out.clear();
    if (text.empty()) {
        return true;
    }
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        std::string f = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        while (!f.empty() && (f.front() == ' ' || f.front() == '\t')) {
            f.erase(f.begin());
        }
        while (!f.empty() && (f.back() == ' ' || f.back() == '\t')) {
            f.pop_back();
        }
        size_t i = 0;
        bool negative = false;
        if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
            negative = f[i] == '-';
            ++i;
        }
        if (i == f.size()) {
            return false;
        }
        long long v = 0;
        for (; i < f.size(); ++i) {
            if (f[i] < '0' || f[i] > '9') {
                return false;
            }
            v = v * 10 + (f[i] - '0');
            if (v > static_cast<long long>(INT_MAX) + 1) {
                return false;
            }
        }
        v = negative ? -v : v;
        if (v > INT_MAX || v < INT_MIN) {
            return false;
        }
        out.push_back(static_cast<int>(v));
        if (comma == std::string::npos) {
            return true;
        }
        pos = comma + 1;
    }
}

struct World {
    World()
    {
        // No vendor services: their call records would grow with every frame.
        fuzz::AttachShippedKernel(kernel, kPid, kRenderTid, 4);
        platform_config::testing::ReloadPlatform();
        facade = std::make_unique<GameScheduler>(kPid, kRenderTid);
        // Through training into profiling.
        for (int i = 0; i < 320; ++i) {
            Frame();
        }
        peer = std::make_unique<GameSchedulerImplEventsPeer>(*GameSchedulerTestPeer(*facade).Impl());
    }
    ~World()
    {
        peer.reset();
        facade.reset();
        fuzz::DetachKernel();
    }

    void Frame()
    {
        GameSchedInterface::FrameInfo info{};
        nowUs += 16667;
        info.timestampUs = nowUs;
        facade->Proceed(60, info, {});
    }

    fuzz::QuietSink sink;
    emu::EmulatedKernel kernel;
    std::unique_ptr<GameScheduler> facade;
    std::unique_ptr<GameSchedulerImplEventsPeer> peer;
    int64_t nowUs = 1000000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);
    if (fuzz::Verbose()) {
        fprintf(stderr, "core state %d\n", world.peer->CoreState());
    }

    fuzz::Input in(data, size);
    int strings = 0;
    while (!in.Empty() && strings < 8) {
        const std::string text = in.Until(kSep);
        ++strings;
        std::vector<int> fields;
        const bool ok = Fields(text, fields);
        const GameSchedulerImplEventsPeer::State before = world.peer->Take();
        world.facade->SetSchedEvent(text);
        const GameSchedulerImplEventsPeer::State after = world.peer->Take();
        FUZZ_CHECK((after.applied & ~kKnownBits) == 0);
        if (!ok) {
            FUZZ_CHECK(after == before);
        } else if (fields.size() < 2) {
            FUZZ_CHECK(after.applied == 0);
        } else {
            const int bits = fields[0] & kKnownBits;
            if (fields[1] != 0) {
                FUZZ_CHECK(after.applied == (before.applied | bits));
                if ((bits & 1) != 0) {
                    FUZZ_CHECK(after.vipTids == fields);
                }
            } else {
                FUZZ_CHECK(after.applied == (before.applied & ~bits));
                if ((bits & 2) != 0) {
                    FUZZ_CHECK(!after.jerk);
                }
            }
        }
        world.Frame();
    }

    // Everything off again.
    world.facade->SetSchedEvent("3,0");
    const GameSchedulerImplEventsPeer::State off = world.peer->Take();
    FUZZ_CHECK(off.applied == 0 && !off.jerk);
    world.Frame();
    return 0;
}
