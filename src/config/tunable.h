// The store of the 108 numbered tuning parameters. One process-wide table is
// shared by every Tunable object; current values are read by background
// threads without the facade mutex, so each is one atomic 64-bit word.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "game_sched_interface.h"

// Each number is a position in g_table and also the type value that SetParameterByTlvMsg accepts
// for that parameter. Inserting or moving an entry therefore means moving its table row as well,
// and it changes what senders of numbered messages address.
enum TunableIndex : int {
    E_IDX_BOOST_DELAY = 0,
    E_IDX_BOOST_TIMEOUT = 1,
    E_IDX_BOOST_THREAD_START = 2,
    E_IDX_FPS_MIN_LOSS = 3,
    E_IDX_FPS_MAX_LOSS = 4,
    E_IDX_MARGIN_MIN = 5,
    E_IDX_FRAMES_UPDATE_PERFER = 6,
    E_IDX_COMPOSE_TIME_THRES = 7,
    E_IDX_LEVEL_CONFIDENCE = 8,
    E_IDX_MARGIN_MAX = 9,
    E_IDX_DECAY_FACTOR = 10,
    E_IDX_ACT_DETECT_THRES = 11,
    E_IDX_KEY_DETECT_THRES = 12,
    E_IDX_MAX_ACT_THREADS = 13,
    E_IDX_KEY_RESERVED_NUM = 14,
    E_IDX_SUPER_CHECK_THRES = 15,
    E_IDX_SUPER_CHECK_EN_COUNT = 16,
    E_IDX_SUPER_CHECK_DIS_COUNT = 17,
    E_IDX_SUPER_CHECK_RENDER_RUN_THRES = 18,
    E_IDX_BUSY_FRAME_RATIO = 19,
    E_IDX_SUPER_DETECT_WINDOW_NUM = 20,
    E_IDX_SUPER_DETECT_HT_NUM = 21,
    E_IDX_SUPER_UP_THRES = 22,
    E_IDX_SUPER_DOWN_THRES = 23,
    E_IDX_LP_CPU_LOWER_LIMIT = 24,
    E_IDX_PF_CPU_LOWER_LIMIT = 25,
    E_IDX_GPU_LOWER_LIMIT = 26,
    E_IDX_MAX_BINDCORE_NUM = 27,
    E_IDX_GPU_BOOST_TIMEOUT = 28,
    E_IDX_RT_KEYTHREAD_UP_THRES = 29,
    E_IDX_RT_KEYTHREAD_DOWN_THRES = 30,
    E_IDX_RT_UTIL_THRES = 31,
    E_IDX_MAX_RT_NUM = 32,
    E_IDX_HT_UTIL_THRES = 33,
    E_IDX_SHORT_HT_UTIL_THRES = 34,
    E_IDX_HT_THRESHOLD = 35,
    E_IDX_MAX_HT_NUM = 36,
    E_IDX_LP_CPU_LOWER_LIMIT_FREQ = 37,
    E_IDX_PF_CPU_LOWER_LIMIT_FREQ = 38,
    E_IDX_GPU_LOWER_LIMIT_FREQ = 39,
    E_IDX_FAVOR_LITTLE_CORE_WAKECNT = 40,
    E_IDX_UTIL_PER_WAKECNT_THRESHOLD = 41,
    E_IDX_FAVOR_LITTLE_CORE_UP_THRESHOLD = 42,
    E_IDX_FAVOR_LITTLE_CORE_DOWN_THRESHOLD = 43,
    E_IDX_SC_QUOTA_MODE = 44,
    E_IDX_SGD_ENABLE = 45,
    E_IDX_OVERSUPPLY_CHECK_EN = 46,
    E_IDX_AB_FRAME_DETECT_ENABLE = 47,
    E_IDX_CLUSTER_SWITCH_ENABLE = 48,
    E_IDX_SUPPORT_REALTIME = 49,
    E_IDX_GPU_AI_ENABLE = 50,
    E_IDX_GPU_TARGET_LOAD = 51,
    E_IDX_SUPPORT_CPU_BOUND_DETECT = 52,
    E_IDX_USE_RTG = 53,
    E_IDX_FAVOR_LITTLE_ENABLE = 54,
    E_IDX_SUPPORT_VIP_THREAD = 55,
    E_IDX_PIPELINE_TASK_NR = 56,
    E_IDX_PIPELINE_RENDER_UTIL_SCALE = 57,
    E_IDX_SUPPORT_YIELD_THREAD_DETECT = 58,
    E_IDX_MAX_UTIL = 59,
    E_IDX_GPU_ALWAYS_ON = 60,
    E_IDX_TRACK_RENDER = 61,
    E_IDX_MAX_FRAME_PER_SECOND = 62,
    E_IDX_MAX_FRAME_PER_SECOND_LIMIT = 63,
    E_IDX_MARGIN_TOLERANCE_IDX = 64,
    E_IDX_TARGET_LOAD_CLUSTER = 65,
    E_IDX_PERFLOCK = 66,
    E_IDX_MAX_FREQ_LIMIT = 67,
    E_IDX_CPU_AFFINITY_RESET = 68,
    E_IDX_CPU_RTG_BINDING = 69,
    E_IDX_CPUCTL_MIN_UCLAMP = 70,
    E_IDX_CPUCTL_MAX_UCLAMP = 71,
    E_IDX_THREAD_FAVOR_CORE = 72,
    E_IDX_UNLIMIT_FREQUENCY = 73,
    E_IDX_PROCESS_AFFINITY = 74,
    E_IDX_MULTI_CORE_LINKAGE = 75,
    E_IDX_TASK_SCHED_ATTR_CONFIG = 76,
    E_IDX_RL_SCHED_ENABLE = 77,
    E_IDX_MEMPARA = 78,
    E_IDX_RL_BOOST_X1_STEP = 79,
    E_IDX_FUSION_FREQ_ENABLE = 80,
    E_IDX_FUSION_HIGH_LOSS_THRESHOLD = 81,
    E_IDX_FUSION_HIGH_LOAD_THRESHOLD = 82,
    E_IDX_DYNAMIC_BINDING_ENABLE = 83,
    E_IDX_BINDING_HIGH_LOAD_THRESHOLD = 84,
    E_IDX_BINDING_LOW_LOAD_THRESHOLD = 85,
    E_IDX_BINDING_SINGLE_HIGH_THRESHOLD = 86,
    E_IDX_RL_PREFER_POWER_PCT = 87,
    E_IDX_RL_TARGET_FPS_DROP = 88,
    E_IDX_RL_FPS_DROP_LOAD_PCT = 89,
    E_IDX_RL_MEMBOOST_LOAD_PCT = 90,
    E_IDX_RL_MEMBOOST_FRAME = 91,
    E_IDX_DQ_DURATION_ENABLE = 92,
    E_IDX_CGROUP_UCLAMP_CTL = 93,
    E_IDX_TCORE_SYNC_FREQ = 94,
    E_IDX_DYNAMIC_UCLAMPMIN = 95,
    E_IDX_RL_DYNAMIC_LOSS = 96,
    E_IDX_SAGT_SCALE_MIN = 97,
    E_IDX_GPU_MIN_LOSS = 98,
    E_IDX_GPU_MAX_LOSS = 99,
    E_IDX_AUTO_PIPELINE = 100,
    E_IDX_TASK_BOOST_GAP = 101,
    E_IDX_TASK_BOOST_DOWN_TH = 102,
    E_IDX_TASK_BOOST_UP_TH = 103,
    E_IDX_DEFAULT_DOWN_THRES_US = 104,
    E_IDX_DEFAULT_UP_THRES_US = 105,
    E_IDX_ADJUST_STEP_US = 106,
    // E_IDX_MAX is the count, not a parameter. It must stay one above the last index, because it
    // sizes the table; a row left without an initializer would have null pointers that
    // ApplyPresets and ToCsv use.
    E_IDX_RTG_ED_TIME = 107,    E_IDX_MAX = 108,
};

// Parameters of our own decision options, beyond the numbered set: an index
// range of their own, so that every index the host knew keeps its meaning.
enum OwnTunableIndex : int {
    E_IDX_OWN_FIRST = 1000,
    // Percent of a frequency's capacity written as the cap in cap mode (80:
    // kernels whose governor adds its 1.25 headroom above uclamp.max; 100:
    // kernels since 6.8, where the ceiling takes no headroom).
    E_IDX_OWN_UCLAMP_CAP_PCT = E_IDX_OWN_FIRST,
    // 1: while profiling, the DDR ceiling follows the frames (lowered a step
    // after a run of frames on time, raised at once by a late one).
    E_IDX_OWN_DDR_CEILING_ENABLE = 1001,
    // Frames on time before the ceiling goes one step down.
    E_IDX_OWN_DDR_CEILING_DOWN_FRAMES = 1002,
    // Lowest DDR step index the ceiling may reach.
    E_IDX_OWN_DDR_CEILING_MIN_IDX = 1003,
    // Percent of its top above which the tracked domain's chosen frequency
    // counts as a late frame for the ceiling (0: the CPU is not looked at):
    // the memory goes no lower than the CPU can make up for cheaply.
    E_IDX_OWN_DDR_CEILING_CPU_PCT = 1004,
    // Percent added to the cap's share for every late frame, taken off again
    // one percent per frame on time, at most 100 in all (0: off).
    E_IDX_OWN_CAP_LATE_BOOST_PCT = 1005,
    // 1006 to 1009 are held for the memory-model options; they take only 0 here.
    // Percent of the busiest CPU's utilisation in the last frame below which
    // the cap in cap mode does not go (0: off): the cap follows the tracked
    // thread, and a heavier thread elsewhere (job workers on another domain)
    // is not held below what it used.
    E_IDX_OWN_CAP_UTIL_FLOOR_PCT = 1010,
    E_IDX_OWN_END = 1011,
};

// One step of a preset list: value applies from this rate up to the next item's rate.
struct FpsPreset {
    int32_t fps;
    int64_t value;
};

// Only points at the items and does not own them, so they must outlive the list. A count of 0
// means no presets, and items may then be null.
struct FpsPresetList {
    const FpsPreset* items;
    int count;
};

// One row of the table. The atomic members make it impossible to copy, so code has to work on rows
// by reference.
struct TunableEntry {
    // Used as the first column of the CSV output; lookups go by index and never by this text.
    const char* name;
    std::atomic<int64_t> defaultValue;  // several facades may apply platform defaults at once
    // The bounds are plain integers because nothing writes them after the table is initialized, so
    // threads can read them without synchronization.
    int64_t minValue;
    int64_t maxValue;
    // Marks rows that FpsScale and LinerFpsScale recompute from the default.
    bool fpsScaled;
    // Must not be null; a row without presets refers to an empty list.
    const FpsPresetList* fpsPresets;
    std::atomic<int64_t> curValue;
};

class Tunable {
public:
    static constexpr int PARA_COUNT = E_IDX_MAX;
    static constexpr int OWN_COUNT = E_IDX_OWN_END - E_IDX_OWN_FIRST;
    // Lies below the minimum of every row, the lowest being -20000, so no value accepted by the
    // range check can be mistaken for it.
    static constexpr int64_t INVALID_VALUE = -66666666;

    Tunable() = default;

    bool CheckParaValue(int index, int64_t value) const;
    void SetParameter(int index, int64_t value);
    void SetDefaultParameter(int index, int64_t value);
    void ResetParameter(int index);
    void ResetAllParameters();
    void Reset();

    int64_t GetParameter(int index) const;
    int GetIntParameter(int index) const;
    bool GetBoolParameter(int index) const;
    int64_t GetDefaultParameter(int index) const;

    // The map is only read, although it is taken by non-const reference.
    void SetParameterByTlvMsg(std::map<TlvTypeDef, int>& msg);

    void FpsScale(int fps);
    void LinerFpsScale(float factor);
    void PreConfigFpsScale(int fps);
    int StandarizeFps(int fps) const;

    // Static because the index and rate are kept once per process, not per object.
    static void SetTunableIdx(int idx);
    static int GetTunableIdx();
    static void SetTunableFps(int fps);
    static int GetTunableFps();

    void ToCsv(std::ostream& out) const;

    // The table row of a parameter, for tools that list or name them; nullptr
    // for an index out of range.
    static const TunableEntry* Row(int index);
    // The index of the parameter named name, -1 when there is none.
    static int IndexOf(const char* name);
    // Every valid index: the numbered set, then our own.
    static std::vector<int> Indices();

    float GetScaleBaseFps() const { return mScaleBaseFps; }

private:
    // The table row of an index: the numbered set first, then our own; -1 for none.
    static int Slot(int index)
    {
        if (static_cast<unsigned>(index) < static_cast<unsigned>(PARA_COUNT)) {
            return index;
        }
        if (index >= E_IDX_OWN_FIRST && index < E_IDX_OWN_END) {
            return PARA_COUNT + index - E_IDX_OWN_FIRST;
        }
        return -1;
    }
    static bool ValidIndex(int index) { return Slot(index) >= 0; }
    static void ApplyPresets(int fps);

    // The rate of this object's last accepted FpsScale call. Two objects can hold different bases
    // while rescaling the same table. It is a plain float, so FpsScale calls on one object must
    // not overlap.
    float mScaleBaseFps = 60.0f;
};
