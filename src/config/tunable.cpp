/*
 * Holds the tuning parameters in one static table, each row with a default, an inclusive range, a
 * current value and the way it follows the frame rate. Callers pass a public index, which is
 * turned into a row: 0 to 107 map to themselves, 1000 to 1010 to rows 108 to 118. Current values
 * start at 0, so a reset has to copy the defaults in before they are read. After that, setters
 * replace single values within their range, while the rate methods rewrite scaled rows from their
 * defaults and preset rows from a list.
 */
#include "config/tunable.h"

#include <cstring>

#include "platform/sched_log.h"

namespace {

// Kept in ascending fps order, because PresetValue lets the last matching item win. The rows of
// g_table below must likewise keep the order of the index enums, since a row is found by position
// alone.
const FpsPreset kAdjustStepPresetItems[] = {{60, 400}, {90, 200}, {120, 100}};
// The count is written by hand and has to follow the number of items above.
const FpsPresetList kAdjustStepPresets = {kAdjustStepPresetItems, 3};
// Rows without presets point here rather than at null, because ApplyPresets reads the count
// through the pointer without a check.
const FpsPresetList kNoPresets = {nullptr, 0};

// name, default, min, max, fps-scaled, presets, current value (0 until the first reset)
TunableEntry g_table[Tunable::PARA_COUNT + Tunable::OWN_COUNT] = {
    {"E_IDX_BOOST_DELAY", 2000, -10000, 20000, false, &kNoPresets, 0},
    {"E_IDX_BOOST_TIMEOUT", 8000000, 100000, 20000000, false, &kNoPresets, 0},
    {"E_IDX_BOOST_THREAD_START", 1, 0, 1000, false, &kNoPresets, 0},
    {"E_IDX_FPS_MIN_LOSS", 3, -20, 100, false, &kNoPresets, 0},
    {"E_IDX_FPS_MAX_LOSS", 8, 1, 120, false, &kNoPresets, 0},
    {"E_IDX_MARGIN_MIN", -2000, -20000, 10000, false, &kNoPresets, 0},
    {"E_IDX_FRAMES_UPDATE_PERFER", 30, 10, 100, false, &kNoPresets, 0},
    {"E_IDX_COMPOSE_TIME_THRES", 4000, 0, 20000, true, &kNoPresets, 0},
    {"E_IDX_LEVEL_CONFIDENCE", 3, 1, 10, false, &kNoPresets, 0},
    {"E_IDX_MARGIN_MAX", 1000, 0, 30000, true, &kNoPresets, 0},
    {"E_IDX_DECAY_FACTOR", 9, 1, 9, false, &kNoPresets, 0},
    {"E_IDX_ACT_DETECT_THRES", 2, 1, 20, false, &kNoPresets, 0},
    {"E_IDX_KEY_DETECT_THRES", 10, 1, 50, false, &kNoPresets, 0},
    {"E_IDX_MAX_ACT_THREADS", 10, 1, 20, false, &kNoPresets, 0},
    {"E_IDX_KEY_RESERVED_NUM", 3, 1, 10, false, &kNoPresets, 0},
    {"E_IDX_SUPER_CHECK_THRES", 85, 50, 150, false, &kNoPresets, 0},
    {"E_IDX_SUPER_CHECK_EN_COUNT", 5, 1, 10, false, &kNoPresets, 0},
    {"E_IDX_SUPER_CHECK_DIS_COUNT", 5, 1, 50, false, &kNoPresets, 0},
    {"E_IDX_SUPER_CHECK_RENDER_RUN_THRES", 60, 10, 100, false, &kNoPresets, 0},
    {"E_IDX_BUSY_FRAME_RATIO", 95, 10, 99, false, &kNoPresets, 0},
    {"E_IDX_SUPER_DETECT_WINDOW_NUM", 30, 10, 500, false, &kNoPresets, 0},
    {"E_IDX_SUPER_DETECT_HT_NUM", 4, 1, 21, false, &kNoPresets, 0},
    {"E_IDX_SUPER_UP_THRES", 130, 100, 1000, false, &kNoPresets, 0},
    {"E_IDX_SUPER_DOWN_THRES", 80, 10, 1000, false, &kNoPresets, 0},
    {"E_IDX_LP_CPU_LOWER_LIMIT", 0, 0, 2, false, &kNoPresets, 0},
    {"E_IDX_PF_CPU_LOWER_LIMIT", 0, 0, 2, false, &kNoPresets, 0},
    {"E_IDX_GPU_LOWER_LIMIT", 0, 0, 2, false, &kNoPresets, 0},
    {"E_IDX_MAX_BINDCORE_NUM", 1, 1, 20, false, &kNoPresets, 0},
    {"E_IDX_GPU_BOOST_TIMEOUT", 4000000, 2000000, 20000000, true, &kNoPresets, 0},
    {"E_IDX_RT_KEYTHREAD_UP_THRES", 60, 10, 100, false, &kNoPresets, 0},
    {"E_IDX_RT_KEYTHREAD_DOWN_THRES", 40, 10, 100, false, &kNoPresets, 0},
    {"E_IDX_RT_UTIL_THRES", 20, 10, 1024, false, &kNoPresets, 0},
    {"E_IDX_MAX_RT_NUM", 8, 0, 12, false, &kNoPresets, 0},
    {"E_IDX_HT_UTIL_THRES", 60, 10, 1024, false, &kNoPresets, 0},
    {"E_IDX_SHORT_HT_UTIL_THRES", 200, 10, 1024, false, &kNoPresets, 0},
    {"E_IDX_HT_THRESHOLD", 3, 1, 10, false, &kNoPresets, 0},
    {"E_IDX_MAX_HT_NUM", 5, 1, 10, false, &kNoPresets, 0},
    {"E_IDX_LP_CPU_LOWER_LIMIT_FREQ", 0, 0, 1954, false, &kNoPresets, 0},
    {"E_IDX_PF_CPU_LOWER_LIMIT_FREQ", 0, 0, 2362, false, &kNoPresets, 0},
    {"E_IDX_GPU_LOWER_LIMIT_FREQ", 0, 0, 1000, false, &kNoPresets, 0},
    {"E_IDX_FAVOR_LITTLE_CORE_WAKECNT", 20, 0, 1000, false, &kNoPresets, 0},
    {"E_IDX_UTIL_PER_WAKECNT_THRESHOLD", 2, 0, 1000, false, &kNoPresets, 0},
    {"E_IDX_FAVOR_LITTLE_CORE_UP_THRESHOLD", 40, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_FAVOR_LITTLE_CORE_DOWN_THRESHOLD", 60, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_SC_QUOTA_MODE", 5, 0, 8, false, &kNoPresets, 0},
    {"E_IDX_SGD_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_OVERSUPPLY_CHECK_EN", 1, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_AB_FRAME_DETECT_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_CLUSTER_SWITCH_ENABLE", 0, 0, 0, false, &kNoPresets, 0},
    {"E_IDX_SUPPORT_REALTIME", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_GPU_AI_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_GPU_TARGET_LOAD", 90, 50, 200, false, &kNoPresets, 0},
    {"E_IDX_SUPPORT_CPU_BOUND_DETECT", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_USE_RTG", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_FAVOR_LITTLE_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_SUPPORT_VIP_THREAD", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_PIPELINE_TASK_NR", 0, 0, 3, false, &kNoPresets, 0},
    {"E_IDX_PIPELINE_RENDER_UTIL_SCALE", 100, 0, 500, false, &kNoPresets, 0},
    {"E_IDX_SUPPORT_YIELD_THREAD_DETECT", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_MAX_UTIL", 1024, 1, 1024, false, &kNoPresets, 0},
    {"E_IDX_GPU_ALWAYS_ON", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_TRACK_RENDER", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_MAX_FRAME_PER_SECOND", 120, 30, 144, false, &kNoPresets, 0},
    {"E_IDX_MAX_FRAME_PER_SECOND_LIMIT", 120, 0, 144, false, &kNoPresets, 0},
    {"E_IDX_MARGIN_TOLERANCE_IDX", 0, 0, 50, false, &kNoPresets, 0},
    {"E_IDX_TARGET_LOAD_CLUSTER", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_PERFLOCK", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_MAX_FREQ_LIMIT", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_CPU_AFFINITY_RESET", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_CPU_RTG_BINDING", -1, -1, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_CPUCTL_MIN_UCLAMP", 0, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_CPUCTL_MAX_UCLAMP", 95, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_THREAD_FAVOR_CORE", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_UNLIMIT_FREQUENCY", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_PROCESS_AFFINITY", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_MULTI_CORE_LINKAGE", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_TASK_SCHED_ATTR_CONFIG", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_RL_SCHED_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_MEMPARA", 0, 0, 2147483647, false, &kNoPresets, 0},
    {"E_IDX_RL_BOOST_X1_STEP", 8, 0, 30, false, &kNoPresets, 0},
    {"E_IDX_FUSION_FREQ_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_FUSION_HIGH_LOSS_THRESHOLD", 10, -300, 600, false, &kNoPresets, 0},
    {"E_IDX_FUSION_HIGH_LOAD_THRESHOLD", 8000, 100, 10000, false, &kNoPresets, 0},
    {"E_IDX_DYNAMIC_BINDING_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_BINDING_HIGH_LOAD_THRESHOLD", 1800, 100, 10000, false, &kNoPresets, 0},
    {"E_IDX_BINDING_LOW_LOAD_THRESHOLD", 1400, 100, 10000, false, &kNoPresets, 0},
    {"E_IDX_BINDING_SINGLE_HIGH_THRESHOLD", 400, 100, 10000, false, &kNoPresets, 0},
    {"E_IDX_RL_PREFER_POWER_PCT", 0, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_RL_TARGET_FPS_DROP", 0, -20, 100, false, &kNoPresets, 0},
    {"E_IDX_RL_FPS_DROP_LOAD_PCT", 85, 0, 200, false, &kNoPresets, 0},
    {"E_IDX_RL_MEMBOOST_LOAD_PCT", 85, 0, 200, false, &kNoPresets, 0},
    {"E_IDX_RL_MEMBOOST_FRAME", 0, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_DQ_DURATION_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_CGROUP_UCLAMP_CTL", 1, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_TCORE_SYNC_FREQ", 1, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_DYNAMIC_UCLAMPMIN", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_RL_DYNAMIC_LOSS", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_SAGT_SCALE_MIN", 0, 0, 1024, false, &kNoPresets, 0},
    {"E_IDX_GPU_MIN_LOSS", 0, -100, 100, false, &kNoPresets, 0},
    {"E_IDX_GPU_MAX_LOSS", 0, -100, 100, false, &kNoPresets, 0},
    {"E_IDX_AUTO_PIPELINE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_TASK_BOOST_GAP", 100, 0, 3000, false, &kNoPresets, 0},
    {"E_IDX_TASK_BOOST_DOWN_TH", 100, 0, 500, false, &kNoPresets, 0},
    {"E_IDX_TASK_BOOST_UP_TH", 70, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_DEFAULT_DOWN_THRES_US", 50, 0, 1000, true, &kNoPresets, 0},
    {"E_IDX_DEFAULT_UP_THRES_US", 400, 0, 2000, true, &kNoPresets, 0},
    {"E_IDX_ADJUST_STEP_US", 500, 100, 2000, false, &kAdjustStepPresets, 0},
    {"E_IDX_RTG_ED_TIME", 5000000, 1000000, 10000000, true, &kNoPresets, 0},
    // Our own, from E_IDX_OWN_FIRST on; by default off, or the scheduler's own value.
    {"E_IDX_OWN_UCLAMP_CAP_PCT", 80, 50, 150, false, &kNoPresets, 0},
    {"E_IDX_OWN_DDR_CEILING_ENABLE", 0, 0, 1, false, &kNoPresets, 0},
    {"E_IDX_OWN_DDR_CEILING_DOWN_FRAMES", 30, 1, 1000, false, &kNoPresets, 0},
    {"E_IDX_OWN_DDR_CEILING_MIN_IDX", 0, 0, 31, false, &kNoPresets, 0},
    {"E_IDX_OWN_DDR_CEILING_CPU_PCT", 0, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_OWN_CAP_LATE_BOOST_PCT", 0, 0, 100, false, &kNoPresets, 0},
    {"E_IDX_OWN_RESERVED_1006", 0, 0, 0, false, &kNoPresets, 0},
    {"E_IDX_OWN_RESERVED_1007", 0, 0, 0, false, &kNoPresets, 0},
    {"E_IDX_OWN_RESERVED_1008", 0, 0, 0, false, &kNoPresets, 0},
    {"E_IDX_OWN_RESERVED_1009", 0, 0, 0, false, &kNoPresets, 0},
    {"E_IDX_OWN_CAP_UTIL_FLOOR_PCT", 0, 0, 200, false, &kNoPresets, 0},};

// Process-wide like the table but apart from it: resets and the rate methods neither read nor
// change these two. The index is -1 until one is set.
std::atomic<int32_t> g_tunableIdx{-1};
std::atomic<int32_t> g_tunableFps{60};

// int64_t is long on some platforms and long long on others; the cast makes the argument match
// %lld on both.
inline long long LL(int64_t v)
{
    return static_cast<long long>(v);
}

// Last preset at or below fps; the first one when even that is above fps.
int64_t PresetValue(const FpsPresetList& list, int fps)
{
    // Read before the loop, so the list must not be empty; ApplyPresets sees to that. With the
    // list above, 100 fps gives 200 (the 90 item), 144 gives 100, and 30 matches no item and keeps
    // 400.
    int64_t value = list.items[0].value;
    for (int i = 0; i < list.count; ++i) {
        if (list.items[i].fps <= fps) {
            value = list.items[i].value;
        }
    }
    return value;
}

// Works in float and drops the fraction: 400 with a factor of 60/90 gives 266. A float has 24
// significant bits, so integers above 16777216 may be rounded.
int64_t ScaleValue(int64_t value, float factor)
{
    return static_cast<int64_t>(static_cast<float>(value) * factor);
}

}  // namespace

// Gate for both setters. Both bounds are allowed values, so a row whose minimum and maximum are 0,
// such as the reserved ones, takes only 0.
bool Tunable::CheckParaValue(int index, int64_t value) const
{
    // Has to come before the table access: Slot gives -1 for an unknown index, which would address
    // memory ahead of the table.
    if (!ValidIndex(index)) {
        GS_LOGI(LOG_MOD_TUNABLE, "CheckParaValue: invalid index %d", index);
        return false;
    }
    const TunableEntry& e = g_table[Slot(index)];
    if (value < e.minValue || value > e.maxValue) {
        GS_LOGI(LOG_MOD_TUNABLE, "CheckParaValue: invalid value. minValue=%lld, maxValue=%lld, value=%lld",
                LL(e.minValue), LL(e.maxValue), LL(value));
        return false;
    }
    return true;
}

// Changes the current value only; the default stays, so a later reset undoes the call. A refused
// value leaves the row as it was, and the caller learns of it only through the log.
void Tunable::SetParameter(int index, int64_t value)
{
    GS_LOGI(LOG_MOD_TUNABLE, "SetParameter: index =%d, value =%lld.", index, LL(value));
    if (CheckParaValue(index, value)) {
        g_table[Slot(index)].curValue.store(value, std::memory_order_relaxed);
        return;
    }
    GS_LOGI(LOG_MOD_TUNABLE, "SetParameter invalid index %d, value = %lld", index, LL(value));
}

// Leaves the current value alone: the new default shows after a reset or, for a scaled row, at the
// next scaling. It must lie in the same range as a current value.
void Tunable::SetDefaultParameter(int index, int64_t value)
{
    if (CheckParaValue(index, value)) {
        g_table[Slot(index)].defaultValue.store(value, std::memory_order_relaxed);
    }
}

// Also drops what a preset or a scaling had put into this row. An unknown index is ignored without
// a log line.
void Tunable::ResetParameter(int index)
{
    if (ValidIndex(index)) {
        g_table[Slot(index)].curValue.store(g_table[Slot(index)].defaultValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

void Tunable::ResetAllParameters()
{
    GS_LOGI(LOG_MOD_TUNABLE, "Reset all Tunable parameters");
    Reset();
}

// Covers the numbered rows and our own alike, but leaves mScaleBaseFps as it is. Rows are stored
// one at a time with relaxed order, so a thread reading several meanwhile can see old and new
// values mixed; each single value is whole.
void Tunable::Reset()
{
    for (auto& e : g_table) {
        e.curValue.store(e.defaultValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

// An unknown index yields INVALID_VALUE, which lies below the minimum of every row and so cannot
// be mistaken for a value that passed the range check.
int64_t Tunable::GetParameter(int index) const
{
    if (!ValidIndex(index)) {
        GS_LOGE(LOG_MOD_TUNABLE, "Get parameter invalid index %d", index);
        return INVALID_VALUE;
    }
    return g_table[Slot(index)].curValue.load(std::memory_order_relaxed);
}

int Tunable::GetIntParameter(int index) const
{
    if (!ValidIndex(index)) {
        GS_LOGE(LOG_MOD_TUNABLE, "Get parameter invalid index %d", index);
        // INVALID_VALUE fits in an int, so callers can compare against the same constant as with
        // GetParameter.
        return static_cast<int>(INVALID_VALUE);
    }
    // The low 32 bits, as the callers expect of an int parameter.
    return static_cast<int>(static_cast<uint32_t>(
        static_cast<uint64_t>(g_table[Slot(index)].curValue.load(std::memory_order_relaxed))));
}

// Any nonzero value counts as true, negative ones included. An unknown index also reads as true,
// so the result alone does not tell the two apart.
bool Tunable::GetBoolParameter(int index) const
{
    if (!ValidIndex(index)) {
        GS_LOGE(LOG_MOD_TUNABLE, "Get parameter invalid index %d", index);
        return true;
    }
    return g_table[Slot(index)].curValue.load(std::memory_order_relaxed) != 0;
}

// Gives the value a reset would restore, whatever has been set, scaled or preset since.
int64_t Tunable::GetDefaultParameter(int index) const
{
    if (!ValidIndex(index)) {
        GS_LOGE(LOG_MOD_TUNABLE, "Get parameter invalid index %d", index);
        return INVALID_VALUE;
    }
    return g_table[Slot(index)].defaultValue.load(std::memory_order_relaxed);
}

// The record type serves directly as the public index, so a message can reach the numbered set and
// the range from 1000 on. Each entry is checked on its own: a bad one is logged and skipped, and
// the others still apply. Values arrive as 32-bit integers and are widened with their sign.
void Tunable::SetParameterByTlvMsg(std::map<TlvTypeDef, int>& msg)
{
    for (const auto& kv : msg) {
        SetParameter(static_cast<int>(kv.first), static_cast<int64_t>(kv.second));
    }
}

// Overwrites the current value of rows that have a preset list, even one set by hand before; in
// the table that is E_IDX_ADJUST_STEP_US alone. The default stays untouched.
void Tunable::ApplyPresets(int fps)
{
    for (auto& e : g_table) {
        if (e.fpsPresets->count > 0) {
            e.curValue.store(PresetValue(*e.fpsPresets, fps), std::memory_order_relaxed);
        }
    }
}

// Shortens or stretches the scaled rows for a new rate, then applies the presets. On a new object
// the base is 60, so a first call with 120 gives a factor of 0.5 and E_IDX_COMPOSE_TIME_THRES goes
// from its default 4000 to 2000. Values set by hand in scaled rows are lost, because the product
// starts from the default.
void Tunable::FpsScale(int fps)
{
    // Keeps zero out of the division and negative rates out of the factor; the base rate stays as
    // it was.
    if (fps < 1) {
        return;
    }
    // The factor is relative to the rate of the previous call, applied to the default.
    float factor = mScaleBaseFps / static_cast<float>(fps);
    for (auto& e : g_table) {
        if (e.fpsScaled) {
            e.curValue.store(ScaleValue(e.defaultValue.load(std::memory_order_relaxed), factor), std::memory_order_relaxed);
        }
    }
    ApplyPresets(fps);
    // Stored only after the factor has been worked out from the old base. The base belongs to this
    // object, while the rows are shared by all objects.
    mScaleBaseFps = static_cast<float>(fps);
}

// Takes the factor from the caller, and neither applies presets nor moves the base rate. Starting
// from the default keeps repeated calls from compounding: a factor of 1.5 makes E_IDX_MARGIN_MAX
// 1500 however often it is applied.
void Tunable::LinerFpsScale(float factor)
{
    for (auto& e : g_table) {
        if (e.fpsScaled) {
            e.curValue.store(ScaleValue(e.defaultValue.load(std::memory_order_relaxed), factor), std::memory_order_relaxed);
        }
    }
}

// Applies the preset rows alone; scaled rows and the base rate of FpsScale keep their values.
// Rates below 60, zero included, get the first preset.
void Tunable::PreConfigFpsScale(int fps)
{
    ApplyPresets(fps);
}

// Rounds down to one of the three preset rates, and up to 60 for anything lower: 89 gives 60, 119
// gives 90 and 144 gives 120. Nothing is stored, so the caller has to pass the result on.
int Tunable::StandarizeFps(int fps) const
{
    if (fps >= 120) {
        return 120;
    }
    if (fps < 90) {
        return 60;
    }
    return 90;
}

// Stored as given, with no range check and no effect on the table.
void Tunable::SetTunableIdx(int idx)
{
    g_tunableIdx.store(idx, std::memory_order_relaxed);
}

int Tunable::GetTunableIdx()
{
    return g_tunableIdx.load(std::memory_order_relaxed);
}

// Only records the rate; rescaling the rows takes a separate call to FpsScale or one of its
// siblings.
void Tunable::SetTunableFps(int fps)
{
    g_tunableFps.store(fps, std::memory_order_relaxed);
}

int Tunable::GetTunableFps()
{
    return g_tunableFps.load(std::memory_order_relaxed);
}

void Tunable::ToCsv(std::ostream& out) const
{
    // The numbered set only: the file keeps its layout.
    for (int i = 0; i < PARA_COUNT; ++i) {
        // A numbered index equals its row, so no Slot call is needed here.
        const TunableEntry& e = g_table[i];
        // Each line ends in a comma after the 0 or 1 of the scaled flag. After a reset the first
        // one reads E_IDX_BOOST_DELAY,2000,2000,0, and readers of the file see an empty fifth
        // field.
        out << e.name << ',' << e.defaultValue.load(std::memory_order_relaxed) << ',' << e.curValue.load(std::memory_order_relaxed) << ','
            << (e.fpsScaled ? 1 : 0) << ',' << std::endl;
    }
}

// Returns 108 numbered and 11 own indices, 119 in all and in table order. The unused stretch from
// 108 to 999 is left out, while the reserved 1006 to 1009 are listed.
std::vector<int> Tunable::Indices()
{
    std::vector<int> out;
    for (int i = 0; i < PARA_COUNT; ++i) {
        out.push_back(i);
    }
    for (int i = E_IDX_OWN_FIRST; i < E_IDX_OWN_END; ++i) {
        out.push_back(i);
    }
    return out;
}

// The pointer goes into the static table, so it stays valid and must not be freed. The current and
// default values behind it can still change, as other threads may store to them.
const TunableEntry* Tunable::Row(int index)
{
    return ValidIndex(index) ? &g_table[Slot(index)] : nullptr;
}

// Compares the whole name, case included, and gives the public index rather than the row:
// E_IDX_OWN_UCLAMP_CAP_PCT yields 1000, not 108. The name must not be null, since strcmp reads it.
int Tunable::IndexOf(const char* name)
{
    for (int index : Indices()) {
        // Slot needs no check here, because Indices lists valid indices only.
        if (strcmp(g_table[Slot(index)].name, name) == 0) {
            return index;
        }
    }
    return -1;
}
