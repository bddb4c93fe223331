/*
 * Holds the storage and initial values of the process-wide device description and loads it once,
 * on demand. Instance() checks an atomic flag, and the first caller takes the mutex and runs the
 * XML parser, which writes its results straight into the static members. The flag is set last, so
 * a thread that sees it set also sees the finished data and can read it without a lock. The
 * testing functions use the same mutex to put everything back to its initial value and, if asked,
 * load again.
 */
#include "config/platform.h"

#include <atomic>
#include <mutex>

#include "config/parse_xml.h"
#include "platform/properties.h"

// These initial values are repeated in ResetLocked. A changed default must be changed there as
// well, or a load after a reset starts from other values than the first one.
bool Platform::mGpuAIEnable = false;
bool Platform::mSupportHotplug = false;
bool Platform::mSupportGpuHotplug = false;
bool Platform::mSupportOnlineLearning = false;
bool Platform::mSupportYieldThreadDetect = false;
int32_t Platform::mSupportRealTime = 0;
int32_t Platform::mSupportCpuBoundDetect = 0;
int32_t Platform::mUseRtg = 0;
int32_t Platform::mSupportAbnFrameDetect = 0;
int32_t Platform::mSupportVipThread = 0;
int32_t Platform::mFavorLittleEnable = 0;
int32_t Platform::mOwnUclampCapPct = 80;
int32_t Platform::mOwnDdrCeilingEnable = 0;
int32_t Platform::mOwnDdrCeilingDownFrames = 30;
int32_t Platform::mOwnDdrCeilingMinIdx = 0;
int32_t Platform::mOwnDdrCeilingCpuPct = 0;
int32_t Platform::mOwnCapLateBoostPct = 0;
int32_t Platform::mOwnCapUtilFloorPct = 0;
std::vector<std::pair<int, int64_t>> Platform::mOwnTunableDefaults;

int32_t Platform::mDefaultCpuDomain = 0;
int32_t Platform::mGpuTargetLoad = 90;
int32_t Platform::mGpuRunLoadRate = 96;
int32_t Platform::mGpuFullLoad = 100;
int32_t Platform::mGpuWindowSize = 0;
int32_t Platform::mClusterPowerThres = 0;
int32_t Platform::mClusterProfileThres = 0;
int32_t Platform::mSgdProfileThres = 0;
int32_t Platform::mDefultMaxBindcoreNum = 0;
int32_t Platform::mBoostGpuFreqMargin = 0;

// Objects with constructors, so they may not exist yet while another translation unit runs its
// static initialisers; Instance() should not be called from there.
std::string Platform::mDdrUpthreshMinPath;
std::string Platform::mDdrUpthreshMaxPath;
std::string Platform::mDdrMaxFreqPath;
std::string Platform::mDdrMinFreqPath;
std::string Platform::mDdrLatencyMinPath;
std::string Platform::mDdrLatencyMaxPath;
std::string Platform::mDdrGetBandwidthPath;
std::string Platform::mDdrGetCpuFluxPath;
std::string Platform::mDdrGetGpuFluxPath;
std::string Platform::mCpuCtlUclampMin;
std::string Platform::mCpuCtlUclampMax;
std::string Platform::mCpuCtlTasks;
std::string Platform::mCpuSetCgroupProcs;
std::string Platform::mCpuCtlCgroupProcs;
std::string Platform::mCpuResetCgroupProcs;
std::string Platform::mCpuSetTasks;
std::string Platform::mCpuSetCpus;
std::string Platform::mGpuCurFreqPath;
std::string Platform::mGpuUserFreqPath;
std::string Platform::mBoostLimitPath;
std::string Platform::mDdrCurFreqPath;
std::string Platform::mPerfCtlPath;
std::string Platform::mGpuDevPath;
std::string Platform::mUclampFreqPerfCode;

std::vector<int32_t> Platform::mGpuFreqs;
std::vector<int32_t> Platform::mGpuTopFreqs;

std::vector<CpuDomainDescript> Platform::mCpuDomains;
std::vector<BaseEventDescrpit> Platform::mPmuEvents;
std::vector<BaseEventDescrpit> Platform::mCounterEvents;
DdrInfo Platform::mDdrInfo;
LowLimitFreqs Platform::mLowLimitFreqs;
std::vector<BoostComb> Platform::mBoostCombs;
std::vector<BoostComb> Platform::mThermalCombs;

bool Platform::mIsOneBigCoreCpuArc = false;
int32_t Platform::mGpuMaxFreq = 0;
int32_t Platform::mMaxProfileCombinations = 0;
// Starts at 1, unlike the level and DDR type beside it. The formula path choice tests it for 2.
int32_t Platform::mChipType = 1;
int32_t Platform::mChipLevel = 0;
int32_t Platform::mDdrType = 0;
std::string Platform::mPlatform;
std::string Platform::mSocModel;
// Empty until ParseFomulaConfig moves in a vector with one group per CPU domain. Group 0 exists
// but is not filled from the file.
std::vector<CalculatorGroup> Platform::mRuntimeCalc;
std::vector<CalculatorGroup> Platform::mPowerCalc;

namespace {

// A flag and a mutex rather than std::call_once so that tests can load again.
std::atomic<bool> g_loaded{false};
// Serialises loading and resetting. Readers of the members do not take it.
std::mutex g_loadMutex;

// The caller holds g_loadMutex. Code reached from here must use the static members directly: a
// call to Instance() would find the flag still false and lock the same non-recursive mutex again.
void LoadLocked()
{
    ParseXml parser;
    parser.LoadXml();
    Platform::mPlatform = platform::GetProperty("ro.boot.product.vendor.sku", "lahaina");
    Platform::mSocModel = platform::GetProperty("ro.soc.model", "SM8475");
    // Must stay last. The release store pairs with the acquire load in Instance(); set any
    // earlier, it would let other threads read half-filled lists. It is set whatever LoadXml
    // found, so a poor result is not retried.
    g_loaded.store(true, std::memory_order_release);
}

// The caller holds g_loadMutex. Each static member of Platform needs a line here, or its value
// from the previous load leaks into the next.
void ResetLocked()
{
    Platform::mGpuAIEnable = false;
    Platform::mSupportHotplug = false;
    Platform::mSupportGpuHotplug = false;
    Platform::mSupportOnlineLearning = false;
    Platform::mSupportYieldThreadDetect = false;
    Platform::mSupportRealTime = 0;
    Platform::mSupportCpuBoundDetect = 0;
    Platform::mUseRtg = 0;
    Platform::mSupportAbnFrameDetect = 0;
    Platform::mSupportVipThread = 0;
    Platform::mFavorLittleEnable = 0;
    Platform::mOwnUclampCapPct = 80;
    Platform::mOwnDdrCeilingEnable = 0;
    Platform::mOwnDdrCeilingDownFrames = 30;
    Platform::mOwnDdrCeilingMinIdx = 0;
    Platform::mOwnDdrCeilingCpuPct = 0;
    Platform::mOwnCapLateBoostPct = 0;
    Platform::mOwnCapUtilFloorPct = 0;
    Platform::mOwnTunableDefaults.clear();

    Platform::mDefaultCpuDomain = 0;
    Platform::mGpuTargetLoad = 90;
    Platform::mGpuRunLoadRate = 96;
    Platform::mGpuFullLoad = 100;
    Platform::mGpuWindowSize = 0;
    Platform::mClusterPowerThres = 0;
    Platform::mClusterProfileThres = 0;
    Platform::mSgdProfileThres = 0;
    Platform::mDefultMaxBindcoreNum = 0;
    Platform::mBoostGpuFreqMargin = 0;

    // The list holds pointers so that the loop clears the members themselves, not copies.
    for (std::string* s : {&Platform::mDdrUpthreshMinPath, &Platform::mDdrUpthreshMaxPath,
                           &Platform::mDdrMaxFreqPath, &Platform::mDdrMinFreqPath,
                           &Platform::mDdrLatencyMinPath, &Platform::mDdrLatencyMaxPath,
                           &Platform::mDdrGetBandwidthPath, &Platform::mDdrGetCpuFluxPath,
                           &Platform::mDdrGetGpuFluxPath, &Platform::mCpuCtlUclampMin,
                           &Platform::mCpuCtlUclampMax, &Platform::mCpuCtlTasks,
                           &Platform::mCpuSetCgroupProcs, &Platform::mCpuCtlCgroupProcs,
                           &Platform::mCpuResetCgroupProcs, &Platform::mCpuSetTasks,
                           &Platform::mCpuSetCpus, &Platform::mGpuCurFreqPath,
                           &Platform::mGpuUserFreqPath, &Platform::mBoostLimitPath,
                           &Platform::mDdrCurFreqPath, &Platform::mPerfCtlPath,
                           &Platform::mGpuDevPath, &Platform::mUclampFreqPerfCode,
                           &Platform::mPlatform, &Platform::mSocModel}) {
        s->clear();
    }

    Platform::mGpuFreqs.clear();
    Platform::mGpuTopFreqs.clear();
    Platform::mCpuDomains.clear();
    Platform::mPmuEvents.clear();
    Platform::mCounterEvents.clear();
    Platform::mDdrInfo = DdrInfo{};
    Platform::mLowLimitFreqs = LowLimitFreqs{};
    Platform::mBoostCombs.clear();
    Platform::mThermalCombs.clear();

    Platform::mIsOneBigCoreCpuArc = false;
    Platform::mGpuMaxFreq = 0;
    // Needed because ParseFomulaConfig only ever raises this value: a 30 left from one load would
    // hide a maximum of 12 in the next.
    Platform::mMaxProfileCombinations = 0;
    Platform::mChipType = 1;
    Platform::mChipLevel = 0;
    Platform::mDdrType = 0;
    Platform::mRuntimeCalc.clear();
    Platform::mPowerCalc.clear();

    // The parser keeps inputs of its own outside Platform, which would otherwise outlive the
    // reset.
    ParseXml::ResetChipInputs();
    // Makes the next Instance() load again. It does not hold back threads already reading the
    // members, so none may be doing so during a reset.
    g_loaded.store(false, std::memory_order_release);
}

}  // namespace

Platform& Platform::Instance()
{
    static Platform instance;
    if (!g_loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_loadMutex);
        // Second look, now under the mutex: if two threads both saw false, one loads while the
        // other waits here, then finds true and skips. Relaxed is enough because the mutex already
        // orders the two.
        if (!g_loaded.load(std::memory_order_relaxed)) {
            LoadLocked();
        }
    }
    return instance;
}

namespace platform_config {
namespace testing {

void ResetPlatform()
{
    std::lock_guard<std::mutex> lock(g_loadMutex);
    ResetLocked();
}

// Reset and load share one lock, so no concurrent Instance() can load in between and have its
// lists filled a second time.
void ReloadPlatform()
{
    std::lock_guard<std::mutex> lock(g_loadMutex);
    ResetLocked();
    LoadLocked();
}

}  // namespace testing
}  // namespace platform_config
