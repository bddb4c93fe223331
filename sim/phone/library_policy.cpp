#include "phone/library_policy.h"

#include <algorithm>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "phone/kernel_description.h"
#include "phone/vendor_libraries.h"

namespace sim {

namespace {

constexpr int64_t kTimeBaseUs = kPlayClockBaseUs;
constexpr int kGameIndex = 1;
constexpr int kTouchLevel = 1;
constexpr int64_t kNsPerUs = 1000;
// The phone's wall clock when a play starts (2027-01-01 00:00:00 UTC).
constexpr int64_t kWallStartNs = 1798761600LL * 1000000000LL;
// The library starts the frame monitor and the GPU frame monitor with its core.
constexpr size_t kMonitorThreads = 2;
constexpr std::chrono::seconds kMonitorStartLimit{10};
// The GPU frame monitor's first act on a late frame: the fence query.
struct GpuFenceArg {
    char bytes[16];
};
constexpr unsigned long kGpuFenceQuery = _IOWR(0x78, 16, GpuFenceArg);
constexpr std::chrono::seconds kUeventHandlingLimit{10};
constexpr int64_t kDebugCommandGapNs = 1000000;
const char kPausedLine[] = "Too long to wait for next frame, pause profiling.";
const char kPerflog[] = "/data/vendor/perflog";
const char kPolicyTable[] = "/odm/etc/xml/freq_info.bin";

}  // namespace

LibraryPolicy::LibraryPolicy(const FrameModel& model, const GameRun& run, LibrarySetup setup)
    : mModel(model),
      mRun(run),
      mSetup(std::move(setup)),
      mGovernor(model, run.threads.size()),
      mRender(run.ThreadIndex(ThreadRole::Render)),
      mWatch(run)
{
}

LibraryPolicy::~LibraryPolicy()
{
    Finish();
}

bool LibraryPolicy::Start(std::string& error)
{
    mKernel = std::make_unique<emu::EmulatedKernel>(KernelDescription(mModel.Soc()));
    if (!mKernel->InstallTree(mSetup.configDir + "/odm", "/odm")) {
        error = "no configuration set under " + mSetup.configDir + "/odm";
        return false;
    }
    if (!mSetup.policyTable.empty()) {
        std::ifstream in(mSetup.policyTable, std::ios::binary);
        std::stringstream table;
        table << in.rdbuf();
        if (!in) {
            error = "cannot read the policy table " + mSetup.policyTable;
            return false;
        }
        // Part of the phone's configuration: the neutral check starts from it.
        mKernel->SetFile(kPolicyTable, table.str());
        mKernel->Rebase();
    }
    mKernel->AddThread(mRun.pid, mRun.pid, "com.sim.game");
    for (const GameThread& t : mRun.threads) {
        mKernel->AddThread(t.tid, mRun.pid, t.name);
    }
    // A game in the foreground runs in the top-app group: its threads are
    // members from the start, so listing them there again changes nothing.
    auto topApp = mKernel->Soc().configPaths.find("mCpuCtlTasks");
    if (topApp != mKernel->Soc().configPaths.end()) {
        std::string members = std::to_string(mRun.pid) + "\n";
        for (const GameThread& t : mRun.threads) {
            members += std::to_string(t.tid) + "\n";
        }
        // A thread the game creates later inherits the group; it is listed from
        // the start so that the check still sees only what the library changed.
        for (const auto& frameEvents : mRun.events) {
            for (const PhoneEvent& e : frameEvents) {
                if (e.kind == PhoneEvent::Kind::RenderThreadChange) {
                    members += std::to_string(e.value) + "\n";
                }
            }
        }
        mKernel->SetFile(topApp->second, members);
        mKernel->Rebase();
    }
    if (!mSetup.debug.empty()) {
        // The data partition's log directory, where the library's dumps go.
        std::error_code ec;
        std::filesystem::create_directories(mKernel->Root() + kPerflog, ec);
    }
    mPhone = std::make_unique<PhoneKernel>(*mKernel, mModel, mRun.threads, mRun.pid);

    std::string library;
    if (mRun.vendorLibraries) {
        library = RegisterVendorServices(*mKernel);
    }
    const std::string props = mSetup.workDir + "/build.prop";
    {
        std::ofstream out(props);
        if (!library.empty()) {
            out << "ro.vendor.extension_library=" << library << "\n";
        }
        if (mSetup.trace) {
            out << "debug.atrace.tags.enableflags=0x2\n";
        }
        if (!out) {
            error = "cannot write " + props;
            return false;
        }
    }
    // The library reads these once, when it is loaded.
    setenv("GAMESCHED_ROOT", mKernel->Root().c_str(), 1);
    setenv("GAMESCHED_PROPERTIES", props.c_str(), 1);
    setenv("GAMESCHED_LOG", LogPath().c_str(), 1);
    if (mSetup.trace) {
        setenv("GAMESCHED_TRACE", (mSetup.workDir + "/trace.txt").c_str(), 1);
    }
    // Off the wall clock, the library runs in the phone's virtual time: its
    // monitors act at their deadlines, frame-exactly, whatever this machine's load.
    if (!mSetup.realtime) {
        mKernel->Clock().Start(kTimeBaseUs * kNsPerUs, kWallStartNs);
    }
    if (!mHost.Load(mSetup.soPath, mKernel->Table(), error)) {
        return false;
    }
    mSched = mHost.Create(mRun.pid, mRun.threads[mRender].tid);
    if (mSched == nullptr) {
        error = "CreateGameScheduler returned nothing";
        return false;
    }
    std::vector<std::pair<int, int>> records = {{TLV_TARGET_FPS, mRun.targetFps}, {TLV_TUNABLE_IDX, kGameIndex}};
    records.insert(records.end(), mSetup.tunables.begin(), mSetup.tunables.end());
    std::vector<uint8_t> buf = LibraryHost::Tlv(records);
    if (mSched->HandleTlvMsg(0, TlvMsg{static_cast<uint32_t>(buf.size()), buf.data()}) != 0) {
        error = "the scheduler rejected the configuration message";
        return false;
    }
    mWallStart = std::chrono::steady_clock::now();
    return true;
}

void LibraryPolicy::WaitForHotplugHandling(long long mark)
{
    // The library's uevent thread reacts on its own; the phone goes on once
    // it has handled the message and waits again, so that runs do not
    // depend on this machine's load.
    if (mUeventListener) {
        mKernel->WaitUeventHandled(mark, kUeventHandlingLimit);
    }
}

void LibraryPolicy::Apply(const PhoneEvent& e)
{
    switch (e.kind) {
    case PhoneEvent::Kind::Touch: {
        GameSchedInterface::TouchEventData data{kTouchLevel};
        mSched->HandleEvent(GameSchedInterface::EVENT_ID_TOUCH, e.value, data);
        break;
    }
    case PhoneEvent::Kind::RenderThreadChange: {
        const int old = mPhone->Tid(mRender);
        mKernel->AddThread(e.value, mRun.pid, mRun.threads[mRender].name);
        mPhone->ReplaceThread(mRender, e.value);
        mSched->ChangeRenderTid(e.value);
        mKernel->RemoveThread(old);
        break;
    }
    case PhoneEvent::Kind::CpuOffline:
    case PhoneEvent::Kind::CpuOnline: {
        const long long mark = mKernel->UeventMark();
        mKernel->SetCpuOnline(e.value, e.kind == PhoneEvent::Kind::CpuOnline);
        WaitForHotplugHandling(mark);
        break;
    }
    case PhoneEvent::Kind::FileVanish:
        mKernel->VanishFile(e.path);
        break;
    case PhoneEvent::Kind::FileRestore:
        mKernel->RestoreFile(e.path);
        break;
    }
    mPhone->Invalidate();
}

OperatingPoint LibraryPolicy::PhonePoint(const FrameContext& ctx, double atUs)
{
    Controls c = mPhone->ReadControls(*ctx.online);
    OperatingPoint op = mGovernor.Decide(c, ctx.startUs + atUs);
    op.gpuOpp = mPhone->GpuOpp(op.gpuOpp, ctx.startUs + atUs);
    return op;
}

int64_t LibraryPolicy::ClockNs(const FrameContext& ctx, double atUs) const
{
    return static_cast<int64_t>(std::llround((static_cast<double>(kTimeBaseUs) + ctx.startUs + atUs) * kNsPerUs));
}

bool LibraryPolicy::RunDeadline(int64_t untilNs)
{
    auto changes = [this] {
        return mKernel->CallCount(emu::Sys::Write) + mKernel->CallCount(emu::Sys::Ioctl) +
               mKernel->CallCount(emu::Sys::SchedSetAttr) + mKernel->CallCount(emu::Sys::SchedSetAffinity) +
               mKernel->CallCount(emu::Sys::SetPriority) - mKernel->IoctlCount(kGpuFenceQuery);
    };
    const long long fences = mKernel->IoctlCount(kGpuFenceQuery);
    const long long before = changes();
    uint64_t armed = 0;
    if (!mKernel->Clock().RunNext(untilNs, &armed)) {
        return false;
    }
    if (armed < mLastFrameStamp) {
        // Armed before the latest frame came: the monitor only re-arms from it.
        return true;
    }
    if (mKernel->IoctlCount(kGpuFenceQuery) > fences) {
        ++mMonitors.gpuChecks;
    } else {
        ++mMonitors.timeOutBoosts;
        mMonitors.boostSteps += changes() > before ? 1 : 0;
    }
    return true;
}

double LibraryPolicy::NextChangeUs(const FrameContext& ctx, double fromUs, double untilUs)
{
    if (mSetup.realtime || mSched == nullptr) {
        return -1;
    }
    const int64_t next = mKernel->Clock().NextDeadline();
    if (next == emu::VirtualClock::kNever) {
        return -1;
    }
    const double atUs = static_cast<double>(next - ClockNs(ctx, 0)) / kNsPerUs;
    mNextNs = next;
    return atUs >= fromUs && atUs < untilUs ? atUs : -1;
}

OperatingPoint LibraryPolicy::ChangeAt(const FrameContext& ctx, double atUs, const OperatingPoint& current)
{
    // The instant back in nanoseconds can round a nanosecond short of the
    // deadline it came from, which then never runs and is named again forever.
    if (!RunDeadline(std::max(ClockNs(ctx, atUs), mNextNs))) {
        return current;
    }
    mPhone->Invalidate();
    return PhonePoint(ctx, atUs);
}

OperatingPoint LibraryPolicy::Decide(const FrameContext& ctx)
{
    mUeventListener = mUeventListener || mKernel->CallCount(emu::Sys::UeventOpenSocket) > 0;
    if (ctx.events != nullptr) {
        for (const PhoneEvent& e : *ctx.events) {
            Apply(e);
        }
    }
    mUeventListener = mUeventListener || mKernel->CallCount(emu::Sys::UeventOpenSocket) > 0;
    return PhonePoint(ctx, 0);
}

void LibraryPolicy::Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                            const FrameOutcome& out)
{
    mGovernor.Observe(op, out);
    mPhone->Publish(work, op, out, ctx.periodUs, mRender, *ctx.online);
    const double presentUs = ctx.startUs + out.intervalUs;
    const bool virtualTime = !mSetup.realtime;
    if (virtualTime) {
        // Whatever is due before the frame is presented runs first, then the host's call.
        const int64_t presentNs = ClockNs(ctx, out.intervalUs);
        while (RunDeadline(presentNs)) {
        }
        mKernel->Clock().AdvanceTo(presentNs);
    } else {
        std::this_thread::sleep_until(mWallStart + std::chrono::microseconds(static_cast<int64_t>(presentUs)));
    }
    GameSchedInterface::FrameInfo info{};
    info.timestampUs = kTimeBaseUs + static_cast<int64_t>(presentUs);
    info.pendingBufs = 1;
    mLastFrameStamp = mKernel->Clock().Stamp();
    if (mSched->Proceed(ctx.targetFps, info, {}) != 0) {
        ++mFailed;
    }
    if (virtualTime) {
        if (mFrame == 0) {
            // The first frame started the monitors: their first wait comes before any deadline.
            mKernel->Clock().WaitForWaiters(kMonitorThreads, kMonitorStartLimit);
        }
        mKernel->Clock().Settle();
    }
    if (mFrame == 0) {
        for (const std::string& cmd : mSetup.debug) {
            mSched->Debug(cmd);
            if (virtualTime) {
                // A host's commands take time; dumps named after the clock stay apart.
                mKernel->Clock().AdvanceTo(mKernel->Clock().Now() + kDebugCommandGapNs);
            }
        }
    }
    if (mWatch.Active()) {
        std::vector<int> tids;
        for (size_t t = 0; t < mRun.threads.size(); ++t) {
            tids.push_back(mPhone->Tid(t));
        }
        mWatch.Sample(*mKernel, tids, mFrame);
    }
    ++mFrame;
}

void LibraryPolicy::KeepDumps()
{
    // The files are the run's output, not something the library left on the
    // device: they move out of the phone before it is checked.
    std::error_code ec;
    const std::filesystem::path from = mKernel->Root() + kPerflog;
    if (!std::filesystem::is_directory(from, ec)) {
        return;
    }
    const std::filesystem::path to = std::filesystem::path(mSetup.workDir) / "perflog";
    std::filesystem::create_directories(to, ec);
    for (const auto& e : std::filesystem::directory_iterator(from, ec)) {
        const std::filesystem::path target = to / e.path().filename();
        std::filesystem::rename(e.path(), target, ec);
        if (ec) {  // another file system: copy, then take it off the phone
            ec.clear();
            std::filesystem::copy_file(e.path(), target, std::filesystem::copy_options::overwrite_existing, ec);
            std::filesystem::remove(e.path(), ec);
        }
    }
}

NeutralReport LibraryPolicy::Finish()
{
    NeutralReport r;
    if (mSched == nullptr) {
        return r;
    }
    mSched->GetScheduleContext(mScheduleContext);
    delete mSched;
    mSched = nullptr;
    {
        std::ifstream log(LogPath());
        std::string line;
        while (std::getline(log, line)) {
            mMonitors.paused = mMonitors.paused || line.find(kPausedLine) != std::string::npos;
        }
    }
    KeepDumps();
    mPhone->RestoreStatusFiles();
    r = mPhone->CheckNeutral();
    if (mRun.vendorLibraries) {
        for (const std::string& c : VendorServiceChanges()) {
            r.changes.push_back("vendor service: " + c);
        }
        r.pristine = r.changes.empty();
    }
    return r;
}

}  // namespace sim
