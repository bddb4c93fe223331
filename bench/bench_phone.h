// The virtual phone the frame benchmarks run on: the emulated kernel with the
// shipped configuration set and the emulated vendor services, reached through
// the metering table; one game (a render thread, a logic thread that wakes it
// and a worker) playing the same steady frame over and over; and a scheduler
// created through the exported factory and driven as the host drives it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "emu/emulated_kernel.h"
#include "emu/frame_feed.h"
#include "steady_feed.h"
#include "game_sched_interface.h"
#include "platform/log_sink.h"

namespace bench {

class BenchPhone {
public:
    static constexpr int kPid = 4000;
    static constexpr int kRenderTid = 4001;
    static constexpr int kLogicTid = 4002;
    static constexpr int kWorkerTid = 4003;
    static constexpr int kFps = 60;
    static constexpr int64_t kPeriodUs = 1000000 / kFps;
    // Frames in each state before the switch, from the scheduler's first frame.
    static constexpr int kPrepareFrames = 1;
    static constexpr int kTrainingFrames = 300;

    BenchPhone();
    ~BenchPhone();
    BenchPhone(const BenchPhone&) = delete;
    BenchPhone& operator=(const BenchPhone&) = delete;

    bool Ready() const { return mError.empty(); }
    const std::string& Error() const { return mError; }

    // Deletes the scheduler in use, if any, and creates a new one configured
    // for the game's frame rate; it has played no frame.
    bool NewScheduler();
    // Frames the current scheduler has played.
    int Frames() const { return mFrames; }
    // Whether the scheduler has set the game up for profiling (the game
    // process holds the render VIP priority only from then on).
    bool SetUpForProfiling() const;

    // One frame: the kernel's figures move on (not measured), then the host's
    // frame call. With metered on, the call is metered on this thread and its
    // time in nanoseconds is the result; ret is what Proceed returned.
    int64_t Frame(bool metered, int& ret);

    // After a metered frame the host waits this long before the next one, so
    // that the frame monitor the frame woke has gone back to its wait, as it
    // has on a phone between frames 16 ms apart.
    void SetFrameGap(std::chrono::microseconds gap) { mGap = gap; }

    // Log lines the library wrote while a metered frame was running; with
    // detail on, also their texts (the first 72 characters) and counts.
    uint64_t TakeFrameLogLines();
    void SetLogDetail(bool on) { mSink.detail = on; }
    std::map<std::string, uint64_t> TakeFrameLogDetail();

private:
    class CountingSink : public platform::LogSink {
    public:
        void Write(int prio, const char* tag, const char* msg) override;
        std::atomic<uint64_t> inFrame{0};
        bool detail = false;
        std::mutex mutex;
        std::map<std::string, uint64_t> texts;
    };

    void Fail(const std::string& why);

    std::string mError;
    std::unique_ptr<emu::EmulatedKernel> mKernel;
    std::unique_ptr<SteadyFeed> mFeed;
    std::chrono::microseconds mGap{50};
    CountingSink mSink;
    GameSchedInterface* mSched = nullptr;
    int mFrames = 0;
    int64_t mTimeUs = 0;
};

}  // namespace bench
