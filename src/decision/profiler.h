// Turns the core's per-frame prediction into CPU frequency requests.
#pragma once

#include <string>
#include <vector>

class DeviceController;
class Platform;
class Tunable;

class Profiler {
public:
    struct ProfileConfig {
        int cpuDomain = 0;              // domain the tracked thread is placed in
        int profileIndex = 0;           // runtime-formula calculator of that domain
        int cpuFreq = 0;                // chosen frequency of cpuDomain (kHz)
        int ddrFreq = 0;                // DDR frequency of the last boost combination
        int predRunUs = 0;              // predicted running time (us)
        bool freqInsufficient = false;  // even the top frequency cannot finish in time
        int uclampValue = 0;            // last utilisation cap applied in cap mode
    };

    Profiler(Tunable& tunable, Platform& platform, DeviceController& device);

    void ClearTaskUclampMinMax();
    // Steps the configuration up by level boost combinations and applies it.
    int RaiseProfile(int tid, ProfileConfig& config, int level);
    void ResetLowerLimits();

    // Percentages of the frames decided by each rule, or the default text
    // while nothing has been counted.
    std::string GetScheduleTypes() const;
    void ClearScheduleTypes();

    // The frequency the last decision chose for the domain; -1 (logged) when
    // the domain is out of range or nothing was chosen for it.
    int GetFinalFreq(int domain) const;

private:
    static constexpr int SCHEDULE_TYPE_COUNT = 4;

    Tunable& mTunable;
    Platform& mPlatform;
    DeviceController& mDevice;
    std::string mDefaultScheduleTypes = "12345678";
    int mScheduleTypes[SCHEDULE_TYPE_COUNT] = {0, 0, 0, 0};
    std::vector<int> mFinalFreqs;  // per CPU domain, -1 for none
};
