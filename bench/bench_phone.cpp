/*
 * Builds an emulated device around the scheduler library and plays frames on it. The constructor
 * prepares the kernel, the vendor services, the system-call table and the feed in that order, and
 * stops at the first failure, leaving an error text for the caller to check. NewScheduler then has
 * to succeed before Frame may be called. Each Frame lets the feed advance the kernel's figures,
 * moves the time stamp on and calls Proceed, with the meters switched on around that call alone
 * when asked.
 */
#include "bench_phone.h"

#include <time.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "alloc_counter.h"
#include "callgrind_toggle.h"
#include "kernel_meter.h"
#include "platform/properties.h"
#include "platform/root_path.h"
#include "vendor_services.h"

namespace bench {

namespace {

emu::ThreadFrame Thread(int tid, int cpu, uint64_t runningUs, uint64_t waitingUs, uint64_t util, uint32_t wakes,
                        bool related, uint64_t instructions)
{
    emu::ThreadFrame t;
    t.tid = tid;
    t.cpu = cpu;
    t.runningNs = runningUs * 1000;
    t.waitingNs = waitingUs * 1000;
    t.util = util;
    t.wakeCnt = wakes;
    t.related = related;
    if (instructions != 0) {
        // The second and third counters are fixed shares of the first: 3000000 instructions give
        // 1500000 and 750000. With 0 the thread is left without counter values.
        t.pmu = {{0x1, instructions}, {0x3, instructions / 2}, {0x5, instructions / 4}};
    }
    return t;
}

std::vector<uint8_t> FpsMessage(int fps)
{
    // Two bytes of type, two of length and four of value make the 8 bytes; the length field holds
    // 4 because it covers the value only. The fields are copied in the machine's own byte order.
    std::vector<uint8_t> out(8);
    const uint16_t type = TLV_TARGET_FPS;
    const uint16_t len = 4;
    const int32_t value = fps;
    std::memcpy(out.data(), &type, 2);
    std::memcpy(out.data() + 2, &len, 2);
    std::memcpy(out.data() + 4, &value, 4);
    return out;
}

}  // namespace

void BenchPhone::CountingSink::Write(int prio, const char* tag, const char* msg)
{
    (void)prio;
    (void)tag;
    (void)msg;
    // The metering flag belongs to the calling thread, so lines written by the library's other
    // threads are left out even while a frame is being measured.
    if (!KernelMeter::Metering()) {
        return;
    }
    inFrame.fetch_add(1, std::memory_order_relaxed);
    if (detail && msg != nullptr) {
        AllocPause pause;  // the bench's bookkeeping, not the library's
        std::lock_guard<std::mutex> lock(mutex);
        // Messages that agree in their first 72 characters share one entry.
        ++texts[std::string(msg).substr(0, 72)];
    }
}

BenchPhone::BenchPhone()
{
    platform::SetLogSink(&mSink);
    mKernel = std::make_unique<emu::EmulatedKernel>();
    if (!mKernel->InstallTree(std::string(GS_SOURCE_DIR) + "/config/odm", "/odm")) {
        Fail("no configuration set under " GS_SOURCE_DIR "/config/odm");
        return;
    }
    emu::VendorServices& vendor = emu::VendorServices::Instance();
    if (!vendor.Loaded()) {
        Fail("emulated vendor services: " + vendor.Error());
        return;
    }
    vendor.Reset();
    vendor.RegisterWith(*mKernel);
    platform::testing::SetProperty("ro.vendor.extension_library", emu::VendorServices::kPerfLockPath);

    mKernel->AddThread(kPid, kPid, "com.bench.game");
    mKernel->AddThread(kRenderTid, kPid, "RenderThread");
    mKernel->AddThread(kLogicTid, kPid, "GameLogic");
    mKernel->AddThread(kWorkerTid, kPid, "Worker");
    mKernel->SetRecording(false);  // millions of calls: counted, not kept

    // The wrapper keeps a pointer to the kernel's table, so the kernel has to outlive its use by
    // the library.
    if (GameSchedInstallSysCallTable(KernelMeter::Wrap(mKernel->Table(), mKernel->Root())) != 0) {
        Fail("the library refused the system-call table");
        return;
    }
    platform::testing::SetRoot(mKernel->Root());

    emu::FrameActivity frame;
    frame.dqDurationNs = 400000;
    frame.threads = {
        Thread(kRenderTid, 4, 6000, 1500, 420, 4, true, 3000000),
        Thread(kLogicTid, 5, 4000, 1000, 300, 3, true, 2000000),
        Thread(kWorkerTid, 1, 2500, 500, 160, 1, false, 0),
    };
    frame.cpuFlux = 1200;
    frame.gpuFlux = 600;
    frame.curBandwidth = 2400;
    mFeed = std::make_unique<SteadyFeed>(*mKernel, kRenderTid, frame);
}

BenchPhone::~BenchPhone()
{
    // The scheduler goes first, while the table, the root and the kernel it works on are still in
    // place. The feed was built on the kernel and is dropped before it. The log sink is a member
    // of this object, so it is detached before the members are destroyed.
    delete mSched;
    mSched = nullptr;
    mFeed.reset();
    platform::testing::SetRoot(std::string());
    GameSchedInstallSysCallTable(nullptr);
    mKernel.reset();
    platform::SetLogSink(nullptr);
}

void BenchPhone::Fail(const std::string& why)
{
    // Only the first cause is kept; later failures may merely follow from it.
    if (mError.empty()) {
        mError = why;
    }
}

bool BenchPhone::NewScheduler()
{
    delete mSched;
    mSched = CreateGameScheduler(kPid, kRenderTid);
    mFrames = 0;
    mFeed->Restart();
    if (mSched == nullptr) {
        Fail("CreateGameScheduler returned nothing");
        return false;
    }
    const std::vector<uint8_t> msg = FpsMessage(kFps);
    if (mSched->HandleTlvMsg(0, TlvMsg{static_cast<uint32_t>(msg.size()), msg.data()}) != 0) {
        Fail("the scheduler rejected the frame-rate message");
        return false;
    }
    // Host time stamps on the monotonic clock, so that the first frame, which
    // the scheduler measures from its own clock reading, has an ordinary length.
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Frame adds a period before it uses the stamp. With a period of 1000000 / 60 = 16666 us, the
    // first frame is therefore stamped with exactly the clock reading taken here.
    mTimeUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 - kPeriodUs;
    return true;
}

bool BenchPhone::SetUpForProfiling() const
{
    emu::ThreadState s;
    return mKernel->GetThread(kPid, s) && s.vip != 0;
}

int64_t BenchPhone::Frame(bool metered, int& ret)
{
    mFeed->Play();
    mTimeUs += kPeriodUs;
    GameSchedInterface::FrameInfo info{};
    info.timestampUs = mTimeUs;
    ++mFrames;
    if (!metered) {
        ret = mSched->Proceed(kFps, info, {});
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    // The callgrind toggle flips the collecting state, so it has to be used in pairs. The switches
    // are undone in reverse order, and the clock readings enclose them all.
    KernelMeter::SetMetering(true);
    AllocCounter::SetCounting(true);
    GS_BENCH_TOGGLE_COLLECT();
    ret = mSched->Proceed(kFps, info, {});
    GS_BENCH_TOGGLE_COLLECT();
    AllocCounter::SetCounting(false);
    KernelMeter::SetMetering(false);
    const auto end = std::chrono::steady_clock::now();
    // Spins instead of sleeping, so the thread stays on the processor. The end time is already
    // taken, so the gap is not part of the result.
    while (std::chrono::steady_clock::now() - end < mGap) {
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

uint64_t BenchPhone::TakeFrameLogLines() { return mSink.inFrame.exchange(0); }

std::map<std::string, uint64_t> BenchPhone::TakeFrameLogDetail()
{
    std::lock_guard<std::mutex> lock(mSink.mutex);
    std::map<std::string, uint64_t> out;
    out.swap(mSink.texts);
    return out;
}

}  // namespace bench
