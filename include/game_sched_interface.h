// Public interface of zuvodizuvido.so, the frame-driven game scheduler.
// The only header a host needs; it includes no internal header.
#ifndef GAME_SCHED_INTERFACE_H
#define GAME_SCHED_INTERFACE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#define GAME_SCHED_EXPORT __attribute__((visibility("default")))

// A configuration message: `length` bytes of 8-byte type-length-value records.
// The caller keeps `data` alive for the call.
struct TlvMsg {
    uint32_t length;
    const uint8_t* data;
};

// Record types of a TlvMsg. 0 to 107 set the tunable parameter with that index.
enum TlvTypeDef : int {
    TLV_TUNABLE_FIRST = 0,
    TLV_TUNABLE_LAST = 107,
    TLV_TARGET_FPS = 256,
    TLV_TUNABLE_IDX = 257,
    TLV_RESET_PARAMS = 258,
};

// One scheduler per game. Every operation may be called from any thread; calls
// are serialised inside. The order of the virtual operations is part of the ABI.
class GameSchedInterface {
public:
    // Filled by the host for every rendered frame.
    struct FrameInfo {
        int32_t compensateUs1;    // GPU compensation, first part (us)
        int32_t compensateUs2;    // GPU compensation, second part (us)
        int64_t timestampUs;      // frame time; 0 or less: the scheduler reads the clock
        int32_t pendingBufs;      // buffers queued for composition
        int32_t composeUs;        // composition time (us)
        uint32_t skipHint;        // with a non-zero frameFlow: the frame only counts for the frame rate
        uint32_t frameFlow;       // non-zero: the expected rate is twice the target
        int32_t multiWindowFlag;  // current multi-window state
        int32_t fpsLimitExempt;   // non-zero: the frame-rate limit does not clamp this frame's target
    };

    // Data of a host event: the boost level of a touch, or the GPU period limit (us).
    struct TouchEventData {
        int32_t value;
    };

    enum EventId {
        EVENT_ID_TOUCH = 0,
        EVENT_ID_LIMIT_GPU_PERIOD = 1,
    };

    // The scheduler's view of the last profiled frame.
    struct SchedInfo {
        int32_t frameLenUs;
        int32_t runningUs;
        int32_t waitingUs;
        int32_t marginUs;
        int32_t keyThreadCount;
    };

    virtual ~GameSchedInterface() = default;

    // Once per rendered frame. cpuTable (one row per CPU domain: maximum frequency
    // in kHz and capacity, 0 = read from the kernel) is used by the first call only.
    virtual int Proceed(int targetFps, const FrameInfo& frameInfo, std::vector<std::vector<int>> cpuTable) = 0;
    // type: 0 a batch of tunables, 1 a frame-rate setting, 2 a frame-rate reset.
    virtual int HandleTlvMsg(unsigned int type, const TlvMsg& msg) = 0;
    // id: an EventId; frames: how many frames the event lasts.
    virtual int HandleEvent(int id, int frames, TouchEventData& data) = 0;
    virtual int Pause() = 0;
    virtual int ChangeRenderTid(int tid) = 0;
    virtual void UnlimitFrequency(std::vector<int> list) = 0;
    virtual void GetKeyThreadInfo(std::string& out) = 0;
    virtual void GetScheduleContext(std::string& out) = 0;
    virtual void GetSchedInfo(SchedInfo& info) = 0;
    virtual void Debug(const std::string& cmd) = 0;
    virtual void SetSystemParameter(int targetFps) = 0;
    virtual void SetSchedEvent(std::string event) = 0;
    virtual void GetSchedMsg(std::string& out) = 0;
};

static_assert(sizeof(GameSchedInterface::FrameInfo) == 40, "FrameInfo layout");
static_assert(offsetof(GameSchedInterface::FrameInfo, timestampUs) == 8, "FrameInfo layout");
static_assert(offsetof(GameSchedInterface::FrameInfo, pendingBufs) == 16, "FrameInfo layout");
static_assert(offsetof(GameSchedInterface::FrameInfo, skipHint) == 24, "FrameInfo layout");
static_assert(offsetof(GameSchedInterface::FrameInfo, fpsLimitExempt) == 36, "FrameInfo layout");
static_assert(sizeof(GameSchedInterface::TouchEventData) == 4, "TouchEventData layout");
static_assert(sizeof(GameSchedInterface::SchedInfo) == 20, "SchedInfo layout");

// Creates a scheduler for the game process pid whose render thread is renderTid.
// The caller owns the result and deletes it through the interface.
extern "C" GAME_SCHED_EXPORT GameSchedInterface* CreateGameScheduler(int pid, int renderTid);

// Per-game settings too long for a tunable parameter, filled by the loading
// process; a tunable parameter's value selects the entry that applies. The
// scheduler only reads them. Fill them before the first scheduler is created.
// C linkage keeps the symbol names plain (the string type would tag them), so
// that a host finds them with dlsym by these names.
extern "C" GAME_SCHED_EXPORT std::map<int, std::string> targetLoad;
extern "C" GAME_SCHED_EXPORT std::map<int, std::string> perfLockResource;     // by E_IDX_PERFLOCK
extern "C" GAME_SCHED_EXPORT std::map<int, std::string> memoryParamResource;  // by E_IDX_MEMPARA
extern "C" GAME_SCHED_EXPORT std::map<int, std::string> cpuMaxFreqLimit;      // by E_IDX_MAX_FREQ_LIMIT
extern "C" GAME_SCHED_EXPORT std::map<int, std::string> threadName;           // by E_IDX_THREAD_FAVOR_CORE
extern "C" GAME_SCHED_EXPORT std::map<int, std::string> unlimitFrequency;     // by E_IDX_UNLIMIT_FREQUENCY
extern "C" GAME_SCHED_EXPORT std::map<int, std::string> taskSchedAttr;        // by E_IDX_TASK_SCHED_ATTR_CONFIG

#endif  // GAME_SCHED_INTERFACE_H
