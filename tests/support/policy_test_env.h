// A virtual phone for the named-thread policy tests: the emulated kernel with
// a game process and a few threads, a platform of 4 little, 3 middle and 1
// big CPU (middle is the default domain), an open perf-control channel and a
// log capture. Everything is put back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/ioctl_device.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "scoped_platform.h"

namespace policy_test {

constexpr int kGamePid = 4000;
constexpr int kRenderTid = 4001;
constexpr int kWorkerTid = 4002;
constexpr int kOtherWorkerTid = 4003;
constexpr int kUnrelatedTid = 4004;
constexpr int kSystemPid = 900;
constexpr int kSystemTid = 901;

constexpr uint64_t kAllCpus = 0xff;

// Stands between the library and the emulated kernel for kernel behaviour the
// emulator does not model (or a kernel would never show): a hook sees every
// successful ioctl after the kernel answered, and every successful write.
class KernelTamper {
public:
    using IoctlFn = std::function<void(unsigned long cmd, void* arg)>;
    using WriteFn = std::function<void(const std::string& data)>;

    explicit KernelTamper(emu::EmulatedKernel& kernel, IoctlFn ioctlFn = nullptr, WriteFn writeFn = nullptr)
        : mIoctlFn(std::move(ioctlFn)), mWriteFn(std::move(writeFn)), mKernelTable(kernel.Table())
    {
        sActive = this;
        mTable = *kernel.Table();
        mTable.ioctl = &KernelTamper::Ioctl;
        mTable.write = &KernelTamper::Write;
        EXPECT_EQ(GameSchedInstallSysCallTable(&mTable), 0);
    }
    ~KernelTamper()
    {
        GameSchedInstallSysCallTable(mKernelTable);
        sActive = nullptr;
    }
    KernelTamper(const KernelTamper&) = delete;
    KernelTamper& operator=(const KernelTamper&) = delete;

private:
    static int Ioctl(int fd, unsigned long request, void* arg)
    {
        int ret = sActive->mKernelTable->ioctl(fd, request, arg);
        if (ret == 0 && sActive->mIoctlFn) {
            sActive->mIoctlFn(request, arg);
        }
        return ret;
    }
    static ssize_t Write(int fd, const void* buf, size_t count)
    {
        ssize_t ret = sActive->mKernelTable->write(fd, buf, count);
        if (ret >= 0 && sActive->mWriteFn) {
            sActive->mWriteFn(std::string(static_cast<const char*>(buf), count));
        }
        return ret;
    }

    static inline KernelTamper* sActive = nullptr;
    IoctlFn mIoctlFn;
    WriteFn mWriteFn;
    const GameSchedSysCallTable* mKernelTable;
    GameSchedSysCallTable mTable{};
};

class PolicyKernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
        platform::SetLogSink(&mLog);  // the platform's quiet load took the sink away
        Platform::mPerfCtlPath = "/dev/qx_perf_ctrl";
        Platform::mCpuDomains = {Domain({0, 1, 2, 3}), Domain({4, 5, 6}), Domain({7})};
        Platform::mDefaultCpuDomain = 1;
        mIoctl = std::make_unique<IoctlDevice>();
        mIoctl->Init();
        K().AddThread(kGamePid, kGamePid, "main");
        K().AddThread(kRenderTid, kGamePid, "RenderThread");
        K().AddThread(kWorkerTid, kGamePid, "GameWorker");
        K().AddThread(kOtherWorkerTid, kGamePid, "GameWorker2");
        K().AddThread(kUnrelatedTid, kGamePid, "Unrelated");
        K().AddThread(kSystemTid, kSystemPid, "surfaceflinger");
        K().SetFile("/dev/cpuctl/game/tasks", "");
        K().Rebase();
        K().ClearRecords();
        mSavedTunableIdx = Tunable::GetTunableIdx();
        mSnapshot = Snapshot({kRenderTid, kWorkerTid, kOtherWorkerTid});
    }
    void TearDown() override
    {
        Tunable::SetTunableIdx(mSavedTunableIdx);
        mTunable.ResetParameter(E_IDX_CPU_RTG_BINDING);
        mIoctl.reset();
        mPlatform.reset();
    }

    static CpuDomainDescript Domain(std::vector<int32_t> cpus)
    {
        CpuDomainDescript d;
        d.numOfCpus = static_cast<int32_t>(cpus.size());
        for (int32_t c : cpus) {
            d.cpuMask |= 1u << c;
        }
        d.cpuIds = std::move(cpus);
        return d;
    }

    static IoctlDevice::RenderRt Snapshot(std::initializer_list<int> tids)
    {
        IoctlDevice::RenderRt rt{};
        rt.renderPid = kRenderTid;
        int i = 0;
        for (int tid : tids) {
            rt.utils[i++].tid = tid;
        }
        rt.threadNum = i;
        return rt;
    }

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }

    emu::ThreadState Thread(int tid)
    {
        emu::ThreadState s;
        EXPECT_TRUE(K().GetThread(tid, s)) << tid;
        return s;
    }

    uint64_t Affinity(int tid) { return Thread(tid).affinity; }

    // The reply of the thread-by-name query for a name of the game.
    void Reply(const std::string& name, std::vector<emu::TaskEntry> entries, int pid = kGamePid)
    {
        K().WithModel([&](emu::PerfCtlModel& m) { m.tasksByName[{pid, name}] = entries; });
    }

    long long Count(emu::Sys call) { return K().CallCount(call); }

    std::vector<std::string> Changes()
    {
        std::vector<std::string> out;
        for (const auto& c : K().ThreadChanges()) {
            out.push_back(std::to_string(c.tid) + " " + c.field + " " + std::to_string(c.before) + "->" +
                          std::to_string(c.after));
        }
        return out;
    }

    EmulatedKernelEnv mEnv;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
    std::unique_ptr<IoctlDevice> mIoctl;
    Tunable mTunable;
    LogCapture mLog;
    ScopedLogLevel mLevel{3};
    IoctlDevice::RenderRt mSnapshot{};
    int mSavedTunableIdx = -1;
};

}  // namespace policy_test
