// A device controller on the emulated kernel with the emulated vendor
// services: the platform description follows the kernel's SoC, the perf-lock
// property names the emulated library, and every tunable parameter, text map
// and property a test changes is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "emulated_kernel_env.h"
#include "game_sched_interface.h"
#include "log_capture.h"
#include "platform/properties.h"
#include "scoped_platform.h"
#include "soc_platform.h"
#include "vendor_services.h"

namespace dctest {

// kPid is both the process and its main thread. SetUp registers the other three as threads of that
// process, kOther included, so it does not stand for a foreign process.
constexpr int kPid = 100;
constexpr int kRender = 321;
constexpr int kWorker = 322;
constexpr int kOther = 400;

// The rest comes without a leading slash: cpu 4 with "online" gives
// /sys/devices/system/cpu/cpu4/online.
inline std::string CpuFile(int cpu, const std::string& rest)
{
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/" + rest;
}

// The kernel's SoC as the platform description would have read it.
inline void DescribeSoc(const emu::SocDescription& soc)
{
    DescribeSocCpuDomains(soc);
    // The keys of the SoC configuration are spelled exactly like the Platform fields, so each line
    // below has to carry the same name twice. A mismatch would give a field another field's path.
    auto path = [&soc](const char* key) { return SocConfigPath(soc, key); };
    Platform::mDdrUpthreshMinPath = path("mDdrUpthreshMinPath");
    Platform::mDdrUpthreshMaxPath = path("mDdrUpthreshMaxPath");
    Platform::mDdrMaxFreqPath = path("mDdrMaxFreqPath");
    Platform::mDdrMinFreqPath = path("mDdrMinFreqPath");
    Platform::mDdrLatencyMinPath = path("mDdrLatencyMinPath");
    Platform::mDdrLatencyMaxPath = path("mDdrLatencyMaxPath");
    Platform::mDdrGetBandwidthPath = path("mDdrGetBandwidthPath");
    Platform::mDdrGetCpuFluxPath = path("mDdrGetCpuFluxPath");
    Platform::mDdrGetGpuFluxPath = path("mDdrGetGpuFluxPath");
    Platform::mCpuCtlUclampMin = path("mCpuCtlUclampMin");
    Platform::mCpuCtlUclampMax = path("mCpuCtlUclampMax");
    Platform::mCpuCtlTasks = path("mCpuCtlTasks");
    Platform::mCpuSetCgroupProcs = path("mCpuSetCgroupProcs");
    Platform::mCpuCtlCgroupProcs = path("mCpuCtlCgroupProcs");
    Platform::mCpuResetCgroupProcs = path("mCpuResetCgroupProcs");
    Platform::mCpuSetTasks = path("mCpuSetTasks");
    Platform::mCpuSetCpus = path("mCpuSetCpus");
    Platform::mGpuCurFreqPath = path("mGpuCurFreqPath");
    Platform::mGpuUserFreqPath = path("mGpuUserFreqPath");
    Platform::mBoostLimitPath = path("mBoostLimitPath");
    Platform::mDdrCurFreqPath = path("mDdrCurFreqPath");
    Platform::mPerfCtlPath = soc.perfCtlPath;
    Platform::mGpuDevPath = soc.gpuDevPath;
    Platform::mUclampFreqPerfCode = "0x40CE0000,1";
    Platform::mDdrInfo.ddrFreq.assign(soc.ddrFreqsKhz.begin(), soc.ddrFreqsKhz.end());
    // Kept parallel to ddrFreq: index i of one belongs to index i of the other. Three frequencies
    // give votes of 1000, 2000 and 3000. The list is emptied first because the loop appends and
    // the platform data is global.
    Platform::mDdrInfo.ddrBws.clear();
    for (size_t i = 0; i < soc.ddrFreqsKhz.size(); ++i) {
        Platform::mDdrInfo.ddrBws.push_back(static_cast<int32_t>(1000 * (i + 1)));
    }
}

// Holds everything one controller test needs and puts the global state back afterwards. SetUp
// prepares platform, vendor services and threads but builds no controller, so a test can still
// adjust them before Make or the first Dc.
class DeviceControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
        DescribeSoc(K().Soc());
        ASSERT_TRUE(Vendor().Loaded()) << Vendor().Error();
        // Reads mRegisterFluxaClient, so a fixture that wants false has to set it before this
        // SetUp runs.
        Vendor().RegisterWith(K(), true, mRegisterFluxaClient);
        Vendor().Reset();
        platform::testing::SetProperty("ro.vendor.extension_library", emu::VendorServices::kPerfLockPath);
        K().AddThread(kPid, kPid, "game");
        K().AddThread(kRender, kPid, "RenderThread");
        K().AddThread(kWorker, kPid, "Worker");
        K().AddThread(kOther, kPid, "Other");
        // Full copies of the four global maps. TearDown puts them back by position, so the order
        // here and there must stay the same.
        mSavedMaps = {perfLockResource, memoryParamResource, cpuMaxFreqLimit, unlimitFrequency};
    }

    void TearDown() override
    {
        // The controller goes first, because its destructor resets the device and still needs the
        // kernel, the vendor services and the platform description.
        mDc.reset();
        Vendor().Reset();
        platform::testing::SetProperty("ro.vendor.extension_library", "");
        for (const auto& kv : mSavedParams) {
            mTunable.SetParameter(kv.first, kv.second);
        }
        perfLockResource = mSavedMaps[0];
        memoryParamResource = mSavedMaps[1];
        cpuMaxFreqLimit = mSavedMaps[2];
        unlimitFrequency = mSavedMaps[3];
        mPlatform.reset();
    }

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }
    static const emu::VendorServices& Vendor() { return emu::VendorServices::Instance(); }

    // Builds the controller (and runs Init unless told not to).
    DeviceController& Make(std::vector<std::vector<int>> overrides = {}, bool init = true)
    {
        // The old controller is destroyed before the new one is built. With the assignment alone,
        // the new one would come first and the old one's destructor would then reset the device
        // underneath it.
        mDc.reset();
        mDc = std::make_unique<DeviceController>(Platform::Instance(), mTunable, std::move(overrides));
        if (init) {
            mDc->Init();
        }
        return *mDc;
    }
    // Builds a controller with default arguments on first use. Its kernel calls then land in the
    // records, so tests that count calls use Make first and clear the records afterwards.
    DeviceController& Dc()
    {
        if (!mDc) {
            Make();
        }
        return *mDc;
    }
    // Destroys the controller, which resets the device.
    void Destroy() { mDc.reset(); }

    void SetParam(int index, int64_t value)
    {
        // Only the first change saves the old value. Setting a parameter to 0 and then to 1 must
        // still put back what was there before the test, not the 0.
        if (mSavedParams.count(index) == 0) {
            mSavedParams[index] = mTunable.GetParameter(index);
        }
        mTunable.SetParameter(index, value);
    }

    std::vector<std::string> Writes(const std::string& path) { return K().WritesTo(path); }
    std::string File(const std::string& path) { return K().FileContent(path); }

    // Picks the matching ioctls out of those recorded since the last ClearRecords, oldest first.
    // The result is a copy and does not grow with later calls.
    std::vector<emu::IoctlRecord> IoctlsNamed(const std::string& name)
    {
        std::vector<emu::IoctlRecord> out;
        for (const auto& r : K().Ioctls()) {
            if (r.name == name) {
                out.push_back(r);
            }
        }
        return out;
    }

    // The vendor services are a single instance shared by all tests, so this list starts empty
    // only because SetUp and TearDown reset it.
    std::vector<emu::FluxaCall> ConfigCalls()
    {
        std::vector<emu::FluxaCall> out;
        for (const auto& c : Vendor().FluxaCalls()) {
            if (c.op == emu::FluxaCall::SetConfig) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<emu::FluxaCall> EventCalls()
    {
        std::vector<emu::FluxaCall> out;
        for (const auto& c : Vendor().FluxaCalls()) {
            if (c.op == emu::FluxaCall::Event) {
                out.push_back(c);
            }
        }
        return out;
    }

    bool mRegisterFluxaClient = true;  // false: a system without the performance-event client
    // Members are destroyed from the last to the first, so the kernel environment outlives the
    // platform and the controller declared below it.
    EmulatedKernelEnv mEnv;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
    ScopedLogLevel mQuiet{1};  // tests that look at info or debug lines raise it
    Tunable mTunable;
    std::map<int, int64_t> mSavedParams;
    std::vector<std::map<int, std::string>> mSavedMaps;
    std::unique_ptr<DeviceController> mDc;
};

}  // namespace dctest
