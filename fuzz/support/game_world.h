// A game on the emulated kernel for a fuzzing process: the shipped
// configuration, the emulated vendor services, a game process of a main
// thread, a render thread and four workers, the phone's neutral boot settings,
// and the lying table installed over the kernel's (it answers truly until a
// target begins an input on it). It plays frames, keeps a scheduler from
// input to input, and tells what differs from boot after a scheduler is gone.
//
// The check after a delete compares what the library can have changed: the
// files the lying table saw it write since the last check (a cgroup member
// list stands for every list of its hierarchy, since a move changes them all)
// against the kernel's picture of every file taken at boot, the game's
// threads, the devices and the vendor services. Once in kFullCheckEvery
// checks, and at exit, the whole tree is compared too, so that a change the
// table did not see cannot pass unnoticed; then the kernel is made anew.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "config/platform.h"
#include "core/game_scheduler.h"
#include "core_test_peer.h"
#include "core_training_peer.h"
#include "emu/emulated_kernel.h"
#include "emu/frame_feed.h"
#include "fuzz_support.h"
#include "lying_table.h"
#include "platform/properties.h"
#include "shipped_kernel.h"
#include "vendor_services.h"

namespace fuzz {

// Above any id this machine gives a thread: the kernel's twin of a calling
// thread of the library takes its real id, which must not be a game thread's.
constexpr int kGamePid = 2100000500;
constexpr int kGameRenderTid = 2100000501;
constexpr int kPeriodUs = 16667;

inline const emu::VendorServices& Vendor()
{
    return emu::VendorServices::Instance();
}

// A cgroup's member list ("tasks", "cgroup.procs").
inline bool CgroupMembers(const std::string& path)
{
    const std::string base = path.substr(path.rfind('/') + 1);
    return base == "tasks" || base == "cgroup.procs";
}

// The hierarchy a member list belongs to ("/dev/cpuset/", "/dev/cpuctl/"), or empty.
inline std::string CgroupHierarchy(const std::string& path)
{
    for (const char* root : {"/dev/cpuset/", "/dev/cpuctl/"}) {
        if (path.compare(0, strlen(root), root) == 0) {
            return root;
        }
    }
    return std::string();
}

class GameWorld {
public:
    GameWorld()
    {
        Boot();
        platform::testing::SetProperty("ro.vendor.extension_library", emu::VendorServices::kPerfLockPath);
        platform_config::testing::ReloadPlatform();
        // No uevent thread: its stop waits for a signal to land, tens of
        // milliseconds an input; the targets hand it uevents themselves.
        Platform::mSupportHotplug = false;
    }
    ~GameWorld()
    {
        LyingTable::Get().End();
        DeleteKept();
        CheckWholeTree();
        Shutdown();
    }
    GameWorld(const GameWorld&) = delete;
    GameWorld& operator=(const GameWorld&) = delete;

    // A frame of the render thread with the utilisation and instructions
    // taken from the input, at 60 fps.
    int Frame(Input& in, GameSchedInterface& facade)
    {
        const uint64_t util = in.U16() % 1100;
        const uint64_t instructions = static_cast<uint64_t>(in.U16()) * 100;
        GameSchedInterface::FrameInfo info{};
        info.timestampUs = NextFrameUs();
        Feed(util, instructions);
        return facade.Proceed(60, info, {});
    }
    // The kernel's figures of one render frame move on.
    void Feed(uint64_t util, uint64_t instructions)
    {
        mFeed->Play(emu::FrameFeed::RenderOnly(kGameRenderTid, 4, 5000000, 1000000, util, instructions));
    }
    int64_t NextFrameUs()
    {
        mNowUs += kPeriodUs;
        return mNowUs;
    }

    // What differs from boot, one line each. Takes in the files written since the last call.
    std::string Changes()
    {
        TakeWritten();
        std::string out;
        for (const std::string& path : mWritten) {
            std::string boot;
            const bool atBoot = mKernel->StartingContent(path, boot);
            const bool existsNow = mKernel->FileExists(path);
            const std::string now = existsNow ? mKernel->FileContent(path) : std::string();
            if (!atBoot ? existsNow : (!existsNow || now != boot)) {
                out += FileLine(path, boot, now);
            }
        }
        for (const std::string& path : mWrittenOutside) {
            out += "file outside the root: " + path + "\n";
        }
        for (const auto& c : GameThreadChanges()) {
            out += "thread " + std::to_string(c.tid) + " " + c.field + ": " + std::to_string(c.before) + " -> " +
                   std::to_string(c.after) + "\n";
        }
        for (const auto& c : mKernel->DeviceChanges()) {
            out += "device " + c + "\n";
        }
        for (const auto& c : Vendor().Changes()) {
            out += "vendor " + c + "\n";
        }
        return out;
    }

    // Back at boot for the next input, whatever a lie left: the files
    // written are put back as they were at boot (one made since is removed);
    // a thread or device state that stays needs a new kernel.
    void Restore()
    {
        TakeWritten();
        for (const std::string& path : mWritten) {
            std::string boot;
            if (mKernel->StartingContent(path, boot)) {
                if (!mKernel->FileExists(path) || mKernel->FileContent(path) != boot) {
                    mKernel->SetFile(path, boot);
                }
            } else if (mKernel->FileExists(path)) {
                std::error_code ec;
                std::filesystem::remove(mRootDir + path, ec);
            }
        }
        mWritten.clear();
        mWrittenOutside.clear();
        Vendor().Reset();
        // The library's threads have ended with its scheduler; their twins
        // would pile up in the kernel and slow every cgroup move down.
        mKernel->ForgetTwins();
        if (!GameThreadChanges().empty() || !mKernel->DeviceChanges().empty()) {
            Shutdown();
            Boot();
            return;
        }
        if (++mChecks % kFullCheckEvery == 0) {
            CheckWholeTree();
            Shutdown();
            Boot();
        }
    }

    // Checks that the device is at boot (unless tainted) and puts it back there.
    void CheckAndRestore(bool tainted)
    {
        if (!tainted) {
            const std::string changes = Changes();
            if (!changes.empty()) {
                fprintf(stderr, "left changed after delete:\n%s", changes.c_str());
            }
            FUZZ_CHECK(changes.empty());
        }
        Restore();
    }
    static constexpr unsigned kFullCheckEvery = 64;

    // A scheduler of the game that lives from input to input, made on a
    // truthful kernel and brought into profiling on its first use. A
    // scheduler per input would cap a target at tens of inputs a second.
    GameScheduler& Kept()
    {
        if (!mKept) {
            mKept = Profiling();
            mKeptTainted = false;
        }
        return *mKept;
    }
    // A scheduler of the game made on a truthful kernel and brought into profiling.
    std::unique_ptr<GameScheduler> Profiling()
    {
        auto sched = std::make_unique<GameScheduler>(kGamePid, kGameRenderTid);
        Input none(nullptr, 0);
        Frame(none, *sched);
        EndTraining(*sched);
        Frame(none, *sched);
        return sched;
    }
    // Whether an input that asks for a scheduler of its own gets one: at most
    // once in kOwnEvery inputs of a process, and always for its first input,
    // so that a saved input replays as it ran (one costs over a hundred kept
    // inputs). Called once per input, which also counts the kept scheduler's
    // inputs: it is deleted and checked once in kRebuildEvery, and at exit.
    bool OwnTurn(uint8_t asked)
    {
        ++mSinceOwn;
        if (asked >= kOwnScheduler && mSinceOwn >= kOwnEvery) {
            mSinceOwn = 0;
            DeleteKept();
            return true;
        }
        if (++mKeptInputs % kRebuildEvery == 0) {
            DeleteKept();
        }
        return false;
    }
    static constexpr uint8_t kOwnScheduler = 0xF0;
    static constexpr unsigned kOwnEvery = 512;
    static constexpr unsigned kRebuildEvery = 1024;

    // The kept scheduler was told a lie about a value it may put back.
    void TaintKept() { mKeptTainted = true; }
    // Deletes the kept scheduler; the device must then be at boot.
    void DeleteKept()
    {
        if (mKept) {
            mKept.reset();
            CheckAndRestore(mKeptTainted);
        }
    }
    static void EndTraining(GameScheduler& facade)
    {
        if (GameSchedulerImpl* impl = GameSchedulerTestPeer(facade).Impl()) {
            GameSchedulerImplTrainingPeer(*impl).EndTrainingAtNextFrame();
        }
    }

    emu::EmulatedKernel& Kernel() { return *mKernel; }

private:
    static std::string FileLine(const std::string& path, const std::string& before, const std::string& after)
    {
        return "file " + path + ": \"" + before.substr(0, 40) + "\" -> \"" + after.substr(0, 40) + "\"\n";
    }

    // The lying table's list of files written since the last call, as device paths.
    void TakeWritten()
    {
        for (const std::string& host : LyingTable::Get().TakeWritten()) {
            if (host.compare(0, mRootDir.size(), mRootDir) == 0 && host.size() > mRootDir.size() &&
                host[mRootDir.size()] == '/') {
                const std::string path = host.substr(mRootDir.size());
                mWritten.insert(path);
                // A move into one group takes the ids out of every other group of its hierarchy.
                const std::string hierarchy = CgroupMembers(path) ? CgroupHierarchy(path) : std::string();
                if (!hierarchy.empty()) {
                    for (const std::string& list : mMemberLists) {
                        if (list.compare(0, hierarchy.size(), hierarchy) == 0) {
                            mWritten.insert(list);
                        }
                    }
                }
            } else {
                mWrittenOutside.insert(host);
            }
        }
    }

    // After a restore every file is as at boot, not only those the table saw written.
    void CheckWholeTree() const
    {
        std::string missed;
        for (const auto& c : mKernel->FileChanges()) {
            missed += FileLine(c.path, c.before, c.after);
        }
        if (!missed.empty()) {
            fprintf(stderr, "changed without a write the lying table saw:\n%s", missed.c_str());
        }
        FUZZ_CHECK(missed.empty());
    }

    // The library's own threads end with it; only the game's keep what was set.
    std::vector<emu::ThreadChange> GameThreadChanges() const
    {
        std::vector<emu::ThreadChange> out;
        for (const auto& c : mKernel->ThreadChanges()) {
            emu::ThreadState ts;
            if (mKernel->GetThread(c.tid, ts) && ts.pid == kGamePid) {
                out.push_back(c);
            }
        }
        return out;
    }

    // A new kernel with the game's threads, the vendor services and the phone
    // as its init leaves it (the vendor's neutral top-app clamps and sync
    // switch, which the scheduler's reset writes back).
    void Boot()
    {
        mKernel = std::make_unique<emu::EmulatedKernel>();
        AttachShippedKernel(*mKernel, kGamePid, kGameRenderTid, 4);
        FUZZ_CHECK(Vendor().Loaded());
        Vendor().RegisterWith(*mKernel, true, true);
        GameSchedInstallSysCallTable(LyingTable::Get().Wrap(mKernel->Table()));
        mFeed = std::make_unique<emu::FrameFeed>(*mKernel, kGameRenderTid);
        mKernel->SetFile("/dev/cpuctl/top-app/cpu.uclamp.min", "40");
        mKernel->SetFile("/dev/cpuctl/top-app/cpu.uclamp.max", "95");
        mKernel->SetFile("/proc/sys/walt/vezerav_sync_freq", "1");
        Vendor().Reset();
        // The picture the checks compare the written files against.
        mKernel->Rebase();
        std::error_code ec;
        mRootDir = std::filesystem::canonical(mKernel->Root(), ec).string();
        mMemberLists.clear();
        for (const char* hierarchy : {"/dev/cpuset", "/dev/cpuctl"}) {
            const std::string top = mRootDir + hierarchy;
            for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                const std::string path = it->path().string().substr(mRootDir.size());
                if (CgroupMembers(path) && it->is_regular_file(ec)) {
                    mMemberLists.push_back(path);
                }
            }
        }
        LyingTable::Get().TakeWritten();
        mWritten.clear();
        mWrittenOutside.clear();
    }
    void Shutdown()
    {
        mFeed.reset();
        DetachKernel();
        mKernel.reset();
    }

    QuietSink mSink;
    std::unique_ptr<emu::EmulatedKernel> mKernel;
    std::unique_ptr<emu::FrameFeed> mFeed;
    std::string mRootDir;
    std::vector<std::string> mMemberLists;  // every cgroup member list at boot
    std::set<std::string> mWritten;
    std::set<std::string> mWrittenOutside;
    unsigned mChecks = 0;
    int64_t mNowUs = 1000000;
    std::unique_ptr<GameScheduler> mKept;
    bool mKeptTainted = false;
    unsigned mSinceOwn = kOwnEvery;
    unsigned mKeptInputs = 0;
};

}  // namespace fuzz
