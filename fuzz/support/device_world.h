// A device controller on the emulated kernel with the emulated vendor
// services, built once per fuzzing process: the platform description is the
// kernel's SoC (no configuration files are read), the perf-lock property
// names the emulated library, and a game process with a few named threads
// exists. The kernel counts calls but records none, so that millions of
// inputs do not pile up records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "emu/emulated_kernel.h"
#include "fuzz_support.h"
#include "platform/properties.h"
#include "shipped_kernel.h"
#include "soc_platform.h"
#include "vendor_services.h"

namespace fuzz {

constexpr int kGamePid = 4000;
constexpr int kRenderTid = 4001;
constexpr int kSystemPid = 900;

// The virtual threads: {tid, pid, name}. Names repeat on purpose.
struct VirtualThread {
    int tid;
    int pid;
    const char* name;
};
inline const std::vector<VirtualThread>& VirtualThreads()
{
    static const std::vector<VirtualThread> threads = {
        {kGamePid, kGamePid, "main"},         {kRenderTid, kGamePid, "RenderThread"},
        {4002, kGamePid, "GameWorker"},       {4003, kGamePid, "GameWorker"},
        {4004, kGamePid, "Pool"},             {4005, kGamePid, "Pool"},
        {4006, kGamePid, "Pool"},             {4007, kGamePid, "UnityMain"},
        {kSystemPid, kSystemPid, "system"},   {901, kSystemPid, "surfaceflinger"},
    };
    return threads;
}

// The kernel's SoC as the platform description would have read it.
inline void DescribeSoc(const emu::SocDescription& soc)
{
    DescribeSocCpuDomains(soc);
    Platform::mDefaultCpuDomain = 1;
    Platform::mPerfCtlPath = soc.perfCtlPath;
    Platform::mGpuDevPath = soc.gpuDevPath;
    Platform::mUclampFreqPerfCode = "0x40CE0000,1";
    auto path = [&soc](const char* key) { return SocConfigPath(soc, key); };
    Platform::mCpuCtlTasks = path("mCpuCtlTasks");
    Platform::mCpuSetTasks = path("mCpuSetTasks");
    Platform::mCpuSetCpus = path("mCpuSetCpus");
    Platform::mCpuCtlUclampMin = path("mCpuCtlUclampMin");
    Platform::mCpuCtlUclampMax = path("mCpuCtlUclampMax");
    Platform::mDdrInfo.ddrFreq.assign(soc.ddrFreqsKhz.begin(), soc.ddrFreqsKhz.end());
}

class DeviceWorld {
public:
    DeviceWorld()
    {
        FUZZ_CHECK(AttachKernel(mKernel) == 0);
        platform_config::testing::ResetPlatform();
        Platform::Instance();
        DescribeSoc(mKernel.Soc());
        FUZZ_CHECK(Vendor().Loaded());
        Vendor().RegisterWith(mKernel, true, true);
        Vendor().Reset();
        platform::testing::SetProperty("ro.vendor.extension_library", emu::VendorServices::kPerfLockPath);
        for (const VirtualThread& t : VirtualThreads()) {
            mKernel.AddThread(t.tid, t.pid, t.name);
        }
        mKernel.SetRecording(false);
        mController = std::make_unique<DeviceController>(Platform::Instance(), mTunable, std::vector<std::vector<int>>{});
        mController->Init();
        mKernel.Rebase();
        Vendor().Reset();
    }
    ~DeviceWorld()
    {
        mController.reset();  // its reset still reaches the kernel
        DetachKernel();
    }
    DeviceWorld(const DeviceWorld&) = delete;
    DeviceWorld& operator=(const DeviceWorld&) = delete;

    emu::EmulatedKernel& Kernel() { return mKernel; }
    DeviceController& Controller() { return *mController; }
    Tunable& Tunables() { return mTunable; }
    static const emu::VendorServices& Vendor() { return emu::VendorServices::Instance(); }

    // Every thread field that differs from the start, as text for a message.
    std::string ThreadChanges() const
    {
        std::string out;
        for (const auto& c : mKernel.ThreadChanges()) {
            out += std::to_string(c.tid) + " " + c.field + " " + std::to_string(c.before) + "->" +
                   std::to_string(c.after) + "; ";
        }
        return out;
    }

    // Built on first use and destroyed at exit, which removes the kernel's root.
    static DeviceWorld& Get()
    {
        static DeviceWorld world;
        return world;
    }

    // The start of every input: the quiet sink is made before the world on
    // the first one, and every module logs at debug level, so that every
    // line is formatted.
    static DeviceWorld& BeginInput()
    {
        static QuietSink sink;
        DeviceWorld& world = Get();
        SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);
        return world;
    }

private:
    emu::EmulatedKernel mKernel;
    Tunable mTunable;
    std::unique_ptr<DeviceController> mController;
};

}  // namespace fuzz
