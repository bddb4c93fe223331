// Turns the core's per-frame prediction into CPU frequency requests: one
// frequency per CPU domain from the RL agent, from the load-versus-deadline
// rule or from both, applied per domain or as one utilisation cap on the
// top-app CPU controller group; boosts through the platform's ordered boost
// combinations; minimum clamps on pipeline threads.
//
// profiler.cpp holds the frame decision and its statistics; profiler_boost.cpp
// the boost, the cap-mode request, the per-thread clamps and the lower limits.
#pragma once

#include <array>
#include <random>
#include <string>
#include <vector>

#include "config/calculator.h"
#include "config/platform.h"
#include "decision/rl_scheduler.h"
#include "device/ioctl_device.h"

class DeviceController;
class ThreadManager;
class Tunable;

class Profiler {
public:
    // What the next frame is expected to need; built by the core every frame.
    struct ProfileFrameInfo {
        int pmuCount = 0;              // valid entries of pmuValues
        std::vector<long> pmuValues;   // predicted PMU counts, in platform event order
        std::vector<int> utils;        // render, main, heavy load; sum and max of the row and last domain
        long predBandwidth = 0;
        double predLoad = 0.0;         // us of work at the default domain's top frequency
        int allowedTimeUs = 0;
        int periodUs = 0;
        int fpsGapX10 = 0;
        int recentFpsLoss = 0;
        int frameLenUs = 0;
    };

    struct ProfileConfig {
        int cpuDomain = 0;              // domain the tracked thread is placed in
        int profileIndex = 0;           // runtime-formula calculator of that domain
        int cpuFreq = 0;                // chosen frequency of cpuDomain (kHz)
        int ddrFreq = 0;                // DDR frequency of the last boost combination
        int predRunUs = 0;              // predicted running time (us)
        bool freqInsufficient = false;  // even the top frequency cannot finish in time
        int uclampValue = 0;            // last utilisation cap applied in cap mode
    };

    static constexpr int SCHEDULE_TYPE_COUNT = 4;

    Profiler(Tunable& tunable, Platform& platform, DeviceController& device, ThreadManager& threadManager);
    virtual ~Profiler();

    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // ---- Frame decision (profiler.cpp) ----
    // Chooses and applies the frequencies of the coming frame; the sum of the
    // per-domain request results, or the cap request's result.
    int SetProfile(int tid, const ProfileFrameInfo& info, ProfileConfig& config, const std::vector<double>& paraDelta,
                   int boostLevel);
    // The lowest frequency of domain that finishes predLoad within allowedTimeUs.
    int GetPredictFreqWithUtil(double predLoad, int allowedTimeUs, bool& freqInsufficient, int domain);
    // One frequency per domain from the agent (-1: none); -1 when it gave no answer.
    int GetPredictFreqWithRL(const std::vector<int>& utils, int fpsGapX10, int periodUs, int frameLenUs,
                             std::vector<int>& freqs);
    int RLFreqExplore(int index, int domain, int fpsGapX10);
    // The frequency the last decision chose for the domain; -1 (logged) when
    // the domain is out of range or nothing was chosen for it.
    int GetFinalFreq(int domain) const;
    void SetRLDumpMode(bool on);
    // The host's frame-flow value of the current frame; selects the counters.
    void SetFrameFlow(int frameFlow) { mFrameFlow = frameFlow; }
    // Our late-frame boost of the cap's share, in percent (0: none).
    void SetCapBoostPct(int pct) { mCapBoostPct = pct; }
    // Our floor under every cap-mode request, as a utilisation on the
    // 0 to 1024 scale of the biggest CPU (0: none).
    void SetCapUtilFloor(int util) { mCapUtilFloor = util; }
    // Percentages of the frames decided by each rule, or the default text
    // while nothing has been counted.
    std::string GetScheduleTypes() const;
    void ClearScheduleTypes();

    // ---- Boost, caps, clamps and limits (profiler_boost.cpp) ----
    // Steps the configuration up by level boost combinations and applies it.
    int RaiseProfile(int tid, ProfileConfig& config, int level);
    // Cap-mode request: the top-app cap that lets domain run at freq.
    int SetDomainCpuFreq(int domain, int freq, int unused);
    int SetCpuDomain(int tid, int domain);
    void SetTaskUclampMinMax(const IoctlDevice::PipelineTasks& tasks);
    void ClearTaskUclampMinMax();
    void ResetLowerLimits();

    // ---- State, for the core's reports and the tests ----
    bool IsRLUsed() const { return mRLUsed; }
    bool IsRLExplore() const { return mRLExplore; }
    int GetExploreCount() const { return mExploreCount; }
    int GetLastUclamp() const { return mLastUclamp; }
    const std::array<int, SCHEDULE_TYPE_COUNT>& GetScheduleTypeCounts() const { return mScheduleTypeCounts; }
    const std::vector<int>& GetFinalFreqs() const { return mFinalFreqs; }
    const std::vector<int>& GetUclampTids() const { return mUclampTids; }
    RLScheduler& GetRLScheduler() { return mRLScheduler; }

private:
    static constexpr int COUNTER_LIMIT = 2147483647;
    static constexpr int EXPLORE_BLOCK_FRAMES = 2000;

    // The cap that lets domain run at freq, as a percentage of the machine.
    int Cap(int domain, int freq);
    // The domain's usable frequency count: numOfFreqs bounded by its list.
    int FreqCount(int domain) const;
    bool ValidDomain(int domain) const;
    int LowerLimitFloor(int domain) const;
    void CountScheduleType(bool rl);
    // The exploration's next random number, 0 or more, from this profiler's own generator.
    int Random();
    // Applies the frame's choice as one cap.
    int ApplyCapMode(const ProfileFrameInfo& info, ProfileConfig& config, int row);

    Tunable& mTunable;
    DeviceController& mDevice;
    ThreadManager& mThreadManager;
    const std::vector<CpuDomainDescript>& mCpuDomains;
    const std::vector<BaseEventDescrpit>& mPmuEvents;
    const DdrInfo& mDdrInfo;
    const std::vector<BoostComb>& mThermalCombs;
    const std::vector<BoostComb>& mBoostCombs;
    const std::vector<CalculatorGroup>& mRuntimeCalc;
    const std::vector<CalculatorGroup>& mPowerCalc;

    std::string mDefaultScheduleTypes = "12345678";
    int mUclampScale = 100;
    double mUclampFactor = 0.8;
    int mCapBoostPct = 0;
    int mCapUtilFloor = 0;
    bool mRLUsed = false;
    RLScheduler mRLScheduler;
    int mCpuMinFloor = 0;
    int mGpuMinFloor = 0;
    int mFrameFlow = 0;
    int mLastUclamp = 0;
    bool mCounterOverflow = false;
    std::array<int, SCHEDULE_TYPE_COUNT> mScheduleTypeCounts{};
    std::vector<int> mFinalFreqs;
    std::vector<int> mUclampTids;
    bool mRLExplore = false;
    int mExploreCount = 0;

    // Per-frame scratch, kept to spare the frame path an allocation.
    std::vector<int> mRLFreqs;
    std::vector<int> mRLIndices;
    std::minstd_rand mRng;
};
