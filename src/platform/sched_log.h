// Per-module log levels and the gated log macros. The level is checked before
// any argument is evaluated or formatted, so a disabled line costs one load.
#pragma once

#include <atomic>

// Log modules (index into SchedLog::mLevel).
enum SchedLogModule : int {
    LOG_MOD_CORE = 0,          // core, facade, XML loader, device file table, ioctl layer, vendor services
    LOG_MOD_RL_PREDICTOR = 1,  // RL predictor
    LOG_MOD_DEVICE = 2,        // collectors, thread manager, TLV parser, device controller
    LOG_MOD_CALIBRATOR = 3,
    LOG_MOD_DETECTOR = 4,      // key-thread detector
    LOG_MOD_PROFILER = 5,      // CPU and GPU profilers
    LOG_MOD_TUNABLE = 6,       // tunable store and RL agent
};

// Message priorities; a message is written when its module level is at least this.
enum SchedLogPrio : int {
    LOG_PRIO_ERROR = 0,
    LOG_PRIO_WARN = 1,
    LOG_PRIO_INFO = 2,
    LOG_PRIO_DEBUG = 3,
};

extern const char kLogTag[];          // "GameScheduler"
extern const char kLogTagGpuPeriod[]; // "LimitGpuPeriod"

class SchedLog {
public:
    static constexpr int MODULE_COUNT = 7;
    static constexpr int DEFAULT_LEVEL = 2;

    // Read by every thread without a lock.
    static std::atomic<int> mLevel[MODULE_COUNT];

    static void SetLevel(int level, int module);
    static void SetAllModuleLevel(int level);
    static int GetLevel(int module);

    static bool IsOn(int module, int prio)
    {
        return static_cast<unsigned>(module) < MODULE_COUNT &&
               mLevel[module].load(std::memory_order_relaxed) >= prio;
    }

    // Formats and hands the line to the installed sink. Callers gate with IsOn
    // (the macros below do); the format must be a literal of ours.
    static void Write(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
};

#define GS_LOG_TAG(module, prio, tag, ...)                   \
    do {                                                     \
        if (SchedLog::IsOn((module), (prio))) {              \
            SchedLog::Write((prio), (tag), __VA_ARGS__);     \
        }                                                    \
    } while (0)

#define GS_LOGE(module, ...) GS_LOG_TAG(module, LOG_PRIO_ERROR, kLogTag, __VA_ARGS__)
#define GS_LOGW(module, ...) GS_LOG_TAG(module, LOG_PRIO_WARN, kLogTag, __VA_ARGS__)
#define GS_LOGI(module, ...) GS_LOG_TAG(module, LOG_PRIO_INFO, kLogTag, __VA_ARGS__)
#define GS_LOGD(module, ...) GS_LOG_TAG(module, LOG_PRIO_DEBUG, kLogTag, __VA_ARGS__)
// For the few lines that are written whatever the level.
#define GS_LOG_ALWAYS(prio, ...) SchedLog::Write((prio), kLogTag, __VA_ARGS__)
