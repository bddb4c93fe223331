// The process-wide description of the device: CPU domains, events to sample,
// DDR and boost tables, feature switches, numeric defaults and kernel-file
// paths. Every member is static, filled once by the first Instance() call and
// read without locks afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/calculator.h"
#include "config/predictor_factory.h"

struct CpuDomainDescript {
    int32_t numOfCpus = 0;
    uint32_t cpuMask = 0;              // bit n set for CPU n
    std::vector<int32_t> cpuIds;       // the CPU numbers
    int32_t numOfFreqs = 0;
    std::vector<int32_t> freqs;        // kHz, ascending
    std::string scalingGovernor;
    std::string cpuType;
};

struct BaseEventDescrpit {
    uint32_t rawId = 0;                // raw event number
    std::string name;
    int32_t normalizeCoef = 0;         // divisor applied to the event's count
    PredictorCreateFunc predictorCreateFunc = nullptr;  // none: the event is not predicted
};

struct DdrInfo {
    std::vector<int32_t> ddrFreq;
    std::vector<int32_t> ddrBws;
    std::vector<int32_t> ddrBwsLowThre;
};

struct LowLimitFreqs {
    std::vector<int32_t> lpCpuFreq;
    std::vector<int32_t> pfCpuFreq;
    std::vector<int32_t> gpuFreq;
};

struct BoostComb {
    int32_t domainId = 0;              // CPU domain index
    int32_t cpuFreq = 0;               // same unit as CpuDomainDescript::freqs
    int32_t dramFreq = 0;              // same unit as DdrInfo::ddrFreq
    int32_t topDomainFreq = 0;         // frequency of the last domain, 0 when absent
};

class Platform {
public:
    // Loads the configuration on the first call in the process (concurrent
    // first callers wait); every call returns the same data-less object.
    static Platform& Instance();

    // Feature switches.
    static bool mGpuAIEnable;
    static bool mSupportHotplug;
    static bool mSupportGpuHotplug;
    static bool mSupportOnlineLearning;
    static bool mSupportYieldThreadDetect;
    static int32_t mSupportRealTime;
    static int32_t mSupportCpuBoundDetect;
    static int32_t mUseRtg;
    static int32_t mSupportAbnFrameDetect;
    static int32_t mSupportVipThread;
    static int32_t mFavorLittleEnable;
    // Defaults of our own tunables (section ownCfg of the common file).
    static int32_t mOwnUclampCapPct;
    static int32_t mOwnDdrCeilingEnable;
    static int32_t mOwnDdrCeilingDownFrames;
    static int32_t mOwnDdrCeilingMinIdx;
    static int32_t mOwnDdrCeilingCpuPct;
    static int32_t mOwnCapLateBoostPct;
    static int32_t mOwnCapUtilFloorPct;
    // Defaults this phone gives the scheduler's own tunables (ownCfg/tunableDefaults):
    // index and value, applied in order when a scheduler is created.
    static std::vector<std::pair<int, int64_t>> mOwnTunableDefaults;

    // Numeric defaults.
    static int32_t mDefaultCpuDomain;
    static int32_t mGpuTargetLoad;
    static int32_t mGpuRunLoadRate;
    static int32_t mGpuFullLoad;
    static int32_t mGpuWindowSize;
    static int32_t mClusterPowerThres;
    static int32_t mClusterProfileThres;
    static int32_t mSgdProfileThres;
    static int32_t mDefultMaxBindcoreNum;
    static int32_t mBoostGpuFreqMargin;

    // Kernel-file and device paths (device paths, not root-mapped) and codes.
    static std::string mDdrUpthreshMinPath;
    static std::string mDdrUpthreshMaxPath;
    static std::string mDdrMaxFreqPath;
    static std::string mDdrMinFreqPath;
    static std::string mDdrLatencyMinPath;
    static std::string mDdrLatencyMaxPath;
    static std::string mDdrGetBandwidthPath;
    static std::string mDdrGetCpuFluxPath;
    static std::string mDdrGetGpuFluxPath;
    static std::string mCpuCtlUclampMin;
    static std::string mCpuCtlUclampMax;
    static std::string mCpuCtlTasks;
    static std::string mCpuSetCgroupProcs;
    static std::string mCpuCtlCgroupProcs;
    static std::string mCpuResetCgroupProcs;
    static std::string mCpuSetTasks;
    static std::string mCpuSetCpus;
    static std::string mGpuCurFreqPath;
    static std::string mGpuUserFreqPath;
    static std::string mBoostLimitPath;
    static std::string mDdrCurFreqPath;
    static std::string mPerfCtlPath;
    static std::string mGpuDevPath;
    static std::string mUclampFreqPerfCode;

    // GPU frequency lists, ascending; the last entry of mGpuFreqs is the maximum.
    static std::vector<int32_t> mGpuFreqs;
    static std::vector<int32_t> mGpuTopFreqs;

    // Lists of the platform file. The last CPU domain is the biggest.
    static std::vector<CpuDomainDescript> mCpuDomains;
    static std::vector<BaseEventDescrpit> mPmuEvents;
    static std::vector<BaseEventDescrpit> mCounterEvents;
    static DdrInfo mDdrInfo;
    static LowLimitFreqs mLowLimitFreqs;
    static std::vector<BoostComb> mBoostCombs;
    static std::vector<BoostComb> mThermalCombs;

    // Derived during loading.
    static bool mIsOneBigCoreCpuArc;
    static int32_t mGpuMaxFreq;
    static int32_t mMaxProfileCombinations;
    static int32_t mChipType;
    static int32_t mChipLevel;
    static int32_t mDdrType;
    static std::string mPlatform;
    static std::string mSocModel;
    static std::vector<CalculatorGroup> mRuntimeCalc;  // one group per CPU domain
    static std::vector<CalculatorGroup> mPowerCalc;    // one group per CPU domain

private:
    Platform() = default;
};

namespace platform_config {
namespace testing {
// Puts every member back to its initial value; the next Instance() loads again.
void ResetPlatform();
// ResetPlatform, then load now from the current root mapping and properties.
void ReloadPlatform();
}  // namespace testing
}  // namespace platform_config
