// Four host threads call one scheduler at once, through the loaded library.
// Built once more with ThreadSanitizer, which fails the run on any race.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "emu/host_loader.h"
#include "game_sched_backend.h"
#include "game_sched_interface.h"

namespace {

// Ids that no thread of this machine has.
constexpr int kPid = 2100000000;
// Linux ids stay at or below 4194304, so neither this id nor the two above it, which Control uses,
// can exist.
constexpr int kRenderTid = 2100000001;

// The release store in main pairs with the acquire load in WaitForStart, so that what main did
// before the start is visible to the workers.
std::atomic<bool> g_go{false};
std::atomic<int> g_failures{0};

// Holds each worker until all four exist; otherwise the first could finish before the last is
// created.
void WaitForStart()
{
    while (!g_go.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
}

// Counts instead of aborting, so the other threads run on and main turns the count into the exit
// code.
void Expect(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "concurrent_interface: unexpected result: %s\n", what);
        g_failures.fetch_add(1);
    }
}

void Frames(GameSchedInterface* s)
{
    WaitForStart();
    GameSchedInterface::FrameInfo info{};
    for (int i = 0; i < 1500; ++i) {
        info.timestampUs = 1000000 + static_cast<int64_t>(i) * 16666;
        info.frameFlow = (i % 7 == 0) ? 1 : 0;
        // Each skipHint frame also carries frameFlow, as 14 is a multiple of 7.
        info.skipHint = (i % 14 == 0) ? 1 : 0;
        // Frames 0, 50, 100 and so on pass a target of 0, for which Proceed must return -1; with
        // 60 either result is accepted, since other threads pause and reconfigure the scheduler
        // meanwhile.
        const int target = (i % 50 == 0) ? 0 : 60;
        const int r = s->Proceed(target, info, {{0, 0}});
        Expect(target == 0 ? r == -1 : r == 0 || r == -1, "Proceed");
    }
}

void Messages(GameSchedInterface* s)
{
    WaitForStart();
    const std::vector<uint8_t> batch = emu::TlvBytes({{0, 2500}, {TLV_TUNABLE_IDX, 3}});
    const std::vector<uint8_t> fps = emu::TlvBytes({{TLV_TARGET_FPS, 90}, {TLV_RESET_PARAMS, 1}});
    for (int i = 0; i < 400; ++i) {
        const std::vector<uint8_t>& m = (i % 2 == 0) ? batch : fps;
        // Even rounds send batch as type 0 or 2, odd rounds send fps as type 1 or 3.
        const unsigned type = static_cast<unsigned>(i % 4);  // 3 is not a routing type
        const int r = s->HandleTlvMsg(type, TlvMsg{static_cast<uint32_t>(m.size()), m.data()});
        Expect(r == 0 || r == -1, "HandleTlvMsg");
    }
}

void Queries(GameSchedInterface* s)
{
    WaitForStart();
    std::string text;
    GameSchedInterface::SchedInfo info{};
    GameSchedInterface::TouchEventData data{2};
    for (int i = 0; i < 400; ++i) {
        s->GetSchedInfo(info);
        s->GetScheduleContext(text);
        s->GetKeyThreadInfo(text);
        s->GetSchedMsg(text);
        s->HandleEvent(i % 3, 10, data);
    }
}

void Control(GameSchedInterface* s)
{
    WaitForStart();
    for (int i = 0; i < 400; ++i) {
        s->ChangeRenderTid(kRenderTid + (i % 3));
        if (i % 40 == 0) {
            s->Pause();
        }
        s->SetSchedEvent("1,0");
        s->Debug("getpara:0");
        s->UnlimitFrequency({1, 100});
        if (i % 100 == 0) {
            s->SetSystemParameter(60);
        }
    }
}

}  // namespace

int main()
{
    const std::string base = emu::MakeTempDir("gs_conc_");
    if (base.empty()) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = base + "/root";
    mkdir(root.c_str(), 0700);
    const std::string log = base + "/log.txt";
    // Set before the library loads and before the workers start, as setenv must not race with
    // getenv.
    setenv("GAMESCHED_ROOT", root.c_str(), 1);
    setenv("GAMESCHED_LOG", log.c_str(), 1);

    const emu::LoadedLibrary lib = emu::LoadGuarded(GS_SO_PATH);
    if (lib.handle == nullptr) {
        fprintf(stderr, "concurrent_interface: %s\n", lib.error.c_str());
        return 1;
    }
    auto create = lib.create;
    if (create == nullptr) {
        fprintf(stderr, "concurrent_interface: CreateGameScheduler not exported\n");
        return 1;
    }
    GameSchedInterface* s = create(kPid, kRenderTid);
    std::vector<std::thread> threads;
    threads.emplace_back(Frames, s);
    threads.emplace_back(Messages, s);
    threads.emplace_back(Queries, s);
    threads.emplace_back(Control, s);
    g_go.store(true, std::memory_order_release);
    for (auto& t : threads) {
        t.join();
    }
    // Deleted only after the joins, since the workers use s to their end.
    delete s;

    std::error_code ec;
    // The error_code overload reports instead of throwing, so a failed clean-up does not change
    // the result.
    std::filesystem::remove_all(base, ec);
    if (g_failures.load() != 0) {
        return 1;
    }
    printf("concurrent_interface: four threads done\n");
    return 0;
}
