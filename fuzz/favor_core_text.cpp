// Favour-core texts of the threadName map through
// DeviceController::GetFavorCoreInfo on the emulated kernel, together with
// the kernel's replies in the name-to-tid file.
//
// Input: the configuration text, then the line "##" and the replies, one per
// query in the order the queries are written, separated by "##" lines (when
// they run out the file keeps the query itself, as a kernel without the
// service would). Whatever the texts, only threads of the emulated phone are
// placed, always on CPUs 0 to 7 and never on none; a missing or empty
// configuration places nothing, and the reset gives every thread back its
// starting affinity.
#include <cstdint>
#include <string>
#include <vector>

#include "config/text_maps.h"
#include "device_world.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"

namespace {

const char kName2Tid[] = "/sys/devices/system/cpu/cpu0/cpufreq/walt/vezerav_name2tid";
const char kSep[] = "\n##\n";
constexpr int kKey = 7;

// Between the library and the emulated kernel: after each query written to
// the name-to-tid file, the file holds the next reply.
struct Replier {
    static ssize_t Write(int fd, const void* buf, size_t count)
    {
        const ssize_t ret = kernelTable->write(fd, buf, count);
        const std::string data(static_cast<const char*>(buf), count);
        if (ret >= 0 && data.compare(0, queryPrefix.size(), queryPrefix) == 0) {
            ++queries;
            if (next < replies.size()) {
                world->Kernel().SetFile(kName2Tid, replies[next++]);
            }
        }
        return ret;
    }

    static inline fuzz::DeviceWorld* world = nullptr;
    static inline const GameSchedSysCallTable* kernelTable = nullptr;
    static inline GameSchedSysCallTable table{};
    static inline std::vector<std::string> replies;
    static inline size_t next = 0;
    static inline int queries = 0;
    static inline const std::string queryPrefix = std::to_string(fuzz::kGamePid) + ":";
};

void CheckPlacement(fuzz::DeviceWorld& world)
{
    for (const auto& c : world.Kernel().ThreadChanges()) {
        FUZZ_CHECK(c.field == "affinity");
        FUZZ_CHECK(c.after > 0 && c.after <= 0xff);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::QuietSink sink;
    fuzz::DeviceWorld& world = fuzz::DeviceWorld::Get();
    if (Replier::world == nullptr) {
        Replier::world = &world;
        Replier::kernelTable = world.Kernel().Table();
        Replier::table = *Replier::kernelTable;
        Replier::table.write = &Replier::Write;
        FUZZ_CHECK(GameSchedInstallSysCallTable(&Replier::table) == 0);
    }
    SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);

    fuzz::Input in(data, size);
    const std::string config = in.Until(kSep);
    Replier::replies.clear();
    while (!in.Empty()) {
        Replier::replies.push_back(in.Until(kSep));
    }
    Replier::next = 0;
    Replier::queries = 0;
    world.Kernel().SetFile(kName2Tid, "");

    DeviceController& dc = world.Controller();
    Tunable& tunable = world.Tunables();
    threadName[kKey] = config;
    tunable.SetParameter(E_IDX_THREAD_FAVOR_CORE, kKey);
    const int ret = dc.GetFavorCoreInfo(fuzz::kGamePid);
    FUZZ_CHECK(ret == 0 || ret == -1);
    if (config.empty()) {
        FUZZ_CHECK(ret == -1 && Replier::queries == 0);
    }
    // One query at most per "|"-separated piece.
    int pieces = 1;
    for (char c : config) {
        pieces += c == '|' ? 1 : 0;
    }
    FUZZ_CHECK(Replier::queries <= pieces);
    CheckPlacement(world);
    if (fuzz::Verbose()) {
        fprintf(stderr, "%d, %d queries: %s\n", ret, Replier::queries, world.ThreadChanges().c_str());
    }

    // Again: the previous placement is undone first.
    Replier::next = 0;
    world.Kernel().SetFile(kName2Tid, "");
    FUZZ_CHECK(dc.GetFavorCoreInfo(fuzz::kGamePid) == ret);
    CheckPlacement(world);

    dc.ResetThreadFavorCore();
    FUZZ_CHECK(world.Kernel().ThreadChanges().empty());

    // Without a key nothing is placed at all.
    tunable.SetParameter(E_IDX_THREAD_FAVOR_CORE, 0);
    Replier::queries = 0;
    FUZZ_CHECK(dc.GetFavorCoreInfo(fuzz::kGamePid) == -1);
    FUZZ_CHECK(Replier::queries == 0);
    FUZZ_CHECK(world.Kernel().ThreadChanges().empty());
    threadName.erase(kKey);
    return 0;
}
