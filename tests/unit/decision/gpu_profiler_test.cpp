/*
 * Drives GpuProfiler against an emulated kernel and checks how GPU activity becomes a frequency.
 * SetProfile smooths the cycle samples of four frames, picks a table frequency and writes it,
 * while the run times move a margin in 500 us steps. For late frames, CheckGpuBound compares fence
 * numbers and raises the frequency while the GPU completes nothing. The fixture sets the shared
 * platform values and tunables first and builds the profiler on first use; a peer class opens its
 * private state so that a test can start from a chosen history or margin.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "../device/device_controller_fixture.h"
#include "collect/gpu_counter_collector.h"
#include "decision/gpu_profiler.h"

// Opens the private state of the profiler to the tests. Most accessors return references, so a
// test can write a value as well as read it. The peer keeps a plain reference and must be dropped
// before the profiler it was made for.
class GpuProfilerTestPeer {
public:
    explicit GpuProfilerTestPeer(GpuProfiler& p) : mP(p) {}
    int64_t FrameCycles(int64_t v) { return mP.GetFrameCycles(v); }
    int Predict(int64_t cycles, int periodUs, int& freq) { return mP.PredictGpuTopFreq(cycles, periodUs, freq); }
    void Adjust(int periodUs, int runMeanUs) { mP.AdjustGpuMargin(periodUs, runMeanUs); }
    int& Margin() { return mP.mGpuMargin; }
    int& PreMargin() { return mP.mGpuPreMargin; }
    int& AdjustCount() { return mP.mAdjustCount; }
    int& TotalSlack() { return mP.mTotalSlackUs; }
    std::array<int, GpuProfiler::MARGIN_STEPS>& Hist() { return mP.mMarginHist; }
    std::array<int64_t, GpuProfiler::CYCLE_HISTORY>& History() { return mP.mCycleHistory; }
    StatBuffer<int>& RunBuf() { return mP.mRunBuf; }
    int64_t QueueSeqNo() const { return mP.mQueueSeqNo; }
    int64_t& QueueSeqNoRef() { return mP.mQueueSeqNo; }
    bool& BoostFlag() { return mP.mGpuBoostFlag; }
    bool& BoundFlag() { return mP.mGpuBoundFlag; }
    const GpuCounterCollector* Counters() const { return mP.mGpuCounterCollector.get(); }

private:
    GpuProfiler& mP;
};

namespace {

using namespace dctest;

// Frequencies are written here as the table value times 1000000: table entry 150 appears as
// "150000000".
const char kGpuUser[] = "/sys/class/devfreq/13000000.mali/userspace/set_freq";
constexpr unsigned long kCounterInitCmd = 0x40188009UL;
constexpr unsigned long kGpuDataCmd = 0xc018782bUL;
constexpr unsigned long kFenceCmd = 0xc0107810UL;
// Index of the 32-bit word in the counter dump that holds the active cycles. SetUp registers it as
// the raw id of the event and ActiveCycles writes at byte 6 x 4 = 24, so both must use the same
// constant.
constexpr size_t kActiveWord = 6;

class GpuProfilerTest : public DeviceControllerTest {
protected:
    // The base class is set up first, then the values the GPU tests share. With a target load of
    // 90 the allowed time is 90 % of the period, for example 14400 of 16000 us. Tests that want
    // simpler numbers set the load to 100, which makes the allowed time equal to the period.
    void SetUp() override
    {
        DeviceControllerTest::SetUp();
        Platform::mGpuAIEnable = true;
        SetGpuTable({150, 265, 350, 400, 500, 600, 700, 800, 848});
        Platform::mGpuRunLoadRate = 96;
        Platform::mGpuFullLoad = 100;
        Platform::mBoostGpuFreqMargin = 50;
        BaseEventDescrpit active;
        active.rawId = kActiveWord;
        Platform::mCounterEvents = {active};
        SetParam(E_IDX_GPU_AI_ENABLE, 1);
        SetParam(E_IDX_GPU_TARGET_LOAD, 90);
        SetParam(E_IDX_GPU_MIN_LOSS, 0);
        SetParam(E_IDX_GPU_MAX_LOSS, 0);
        // The counters need at least one buffer block; with 0 their set-up fails, which a later
        // test uses on purpose.
        K().WithModel([](emu::PerfCtlModel& m) { m.gpuBufferBlocks = 1; });
        gpu_profiler::testing::ResetSharedFrameCount();
    }

    // Also moves the maximum to the last entry, so a test that wants a different maximum has to
    // set it after this call.
    static void SetGpuTable(const std::vector<int32_t>& freqs)
    {
        Platform::mGpuFreqs = freqs;
        Platform::mGpuMaxFreq = freqs.empty() ? 0 : freqs.back();
    }

    // Builds the profiler on the first call, so a test can change tunables and the emulated device
    // before that. Make has to run before Dc is used. After mPeer and mProfiler are reset, the
    // next call builds a new profiler with an empty history, which the table-driven tests use to
    // keep their cases apart.
    GpuProfiler& Profiler()
    {
        if (!mProfiler) {
            Make();
            mProfiler = std::make_unique<GpuProfiler>(mTunable, Dc(), kPid);
            mProfiler->Initialize();
            mPeer = std::make_unique<GpuProfilerTestPeer>(*mProfiler);
        }
        return *mProfiler;
    }
    GpuProfilerTestPeer& Peer()
    {
        Profiler();
        return *mPeer;
    }

    // The peer refers to the profiler and the profiler was built on the device controller, so they
    // go in this order and before the base class is torn down.
    void TearDown() override
    {
        mPeer.reset();
        mProfiler.reset();
        DeviceControllerTest::TearDown();
    }

    // Sets what the activity query reports. The run time is the busy share of the frame period:
    // 5000 of 10000 in a 16000 us period gives 8000 us, and at frequency 500 that makes 8000 x 500
    // = 4000000 cycles.
    void GpuActivity(int freq, uint64_t window, uint64_t busy)
    {
        K().WithModel([&](emu::PerfCtlModel& m) {
            m.gpuFreq = freq;
            m.gpuWindowTime = window;
            m.gpuBusyTime = busy;
        });
    }
    // Sets the last completed fence of the game's process. Leaving the number unchanged between
    // checks stands for a GPU that has finished nothing.
    void Fence(uint64_t seq)
    {
        K().WithModel([&](emu::PerfCtlModel& m) { m.fenceSeqNo[kPid] = seq; });
    }
    void ActiveCycles(uint32_t cycles)
    {
        K().WithModel([&](emu::PerfCtlModel& m) {
            // Clears the whole dump first, so no count from an earlier call is left in another
            // word.
            m.gpuCounterDump.assign(256, 0);
            emu::PutU32(m.gpuCounterDump, kActiveWord * 4, cycles);
        });
    }
    // Counts the recorded calls of one command. Tests call ClearRecords first when they want the
    // count of a single step.
    size_t IoctlCount(unsigned long cmd)
    {
        size_t n = 0;
        for (const auto& r : K().Ioctls()) {
            n += r.cmd == cmd ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<GpuProfiler> mProfiler;
    std::unique_ptr<GpuProfilerTestPeer> mPeer;
};

// ---- Smoothing ------------------------------------------------------------------

TEST_F(GpuProfilerTest, EstimateDropsOneHighAndOneLowOutlierOfTheLastFour)
{
    struct Case {
        std::vector<int64_t> samples;  // fed in order to a fresh history
        int64_t estimate;              // after the last one
    };
    const std::vector<Case> cases = {
        {{100, 100, 100, 1000}, 100},    // 1000 above 1.5 x 325, a 100 below 0.5 x 325
        {{1000, 1000, 1000, 100}, 1000}, // only the low one goes: 3000 / 3
        {{400, 500, 600, 700}, 550},     // nothing outside the band
        {{1000}, 0},                     // three zeros: the sample is high, a zero low
        {{1000, 1000}, 500},             // a 1000 above 750 and a zero below 250 go: 1000 / 2
        {{1000, 1000, 1000}, 1000},      // the remaining zero is dropped
        {{5, 100, 100, 100, 100}, 100},  // the oldest falls out
    };
    for (const Case& c : cases) {
        // A new profiler per case, because the history would otherwise carry over. The peer goes
        // first since it refers to the old one.
        mPeer.reset();
        mProfiler.reset();
        int64_t est = -1;
        for (int64_t v : c.samples) {
            est = Peer().FrameCycles(v);
        }
        EXPECT_EQ(est, c.estimate) << ::testing::PrintToString(c.samples);
    }
}

TEST_F(GpuProfilerTest, ANonPositiveSampleLeavesTheHistory)
{
    for (int64_t v : {300, 300, 300, 300}) {
        Peer().FrameCycles(v);
    }
    // A sample of 0 or less is not stored, but the call still returns the estimate of the samples
    // already held.
    EXPECT_EQ(Peer().FrameCycles(0), 300);
    EXPECT_EQ(Peer().FrameCycles(-50), 300);
    EXPECT_EQ(Peer().History(), (std::array<int64_t, 4>{300, 300, 300, 300}));
}

// ---- Frequency choice ---------------------------------------------------------------

TEST_F(GpuProfilerTest, LowestTableFrequencyThatFitsTheCyclesIntoTheShareLessTheMargin)
{
    SetGpuTable({400, 500, 600});
    // Has to follow SetGpuTable, which sets the maximum to 600. A maximum outside the table shows
    // which of the two was taken.
    Platform::mGpuMaxFreq = 650;  // taken when nothing in the table is enough
    SetParam(E_IDX_GPU_TARGET_LOAD, 100);
    struct Case {
        int64_t cycles;
        int margin;
        int freq;
    };
    const std::vector<Case> cases = {
        {7000000, 1000, 500},   // 15000 - 1000 us: f = 500 exactly
        {7000013, 1000, 500},   // the division truncates
        {7014000, 1000, 600},   // f = 501
        {8414000, 1000, 650},   // f = 601: above the table
        {1, 1000, 400},
        {7000000, 0, 500},      // 7000000 / 15000 = 466
        {7000000, 14500, 650},  // 500 us left: f = 14000
    };
    for (const Case& c : cases) {
        // The needed frequency is cycles / (allowed time - margin), truncated, and the lowest
        // table entry not below it wins. For 7014000 cycles that is 7014000 / 14000 = 501, so 500
        // is too low and 600 is taken.
        Peer().Margin() = c.margin;
        int freq = -1;
        EXPECT_EQ(Peer().Predict(c.cycles, 15000, freq), 0) << c.cycles;
        EXPECT_EQ(freq, c.freq) << c.cycles << " margin " << c.margin;
        // The reported allowed time does not include the margin.
        EXPECT_EQ(Profiler().GetGpuAllowTimeUs(), 15000);
    }
}

TEST_F(GpuProfilerTest, NoFrequencyWithoutAnAllowedTime)
{
    SetParam(E_IDX_GPU_TARGET_LOAD, 50);
    LogCapture log;
    int freq = 7;
    EXPECT_EQ(Peer().Predict(1000, 1, freq), -1);  // 50 x 1 / 100 = 0
    EXPECT_TRUE(log.Has("allowTimeUs is equal to 0"));
    EXPECT_EQ(freq, 7);
    // 1000 cycles in 1 us need frequency 1000, which is above the table, so the maximum of 848 is
    // taken.
    EXPECT_EQ(Peer().Predict(1000, 2, freq), 0);   // product 100: 1 us allowed
    EXPECT_EQ(freq, 848);

    // A margin that uses up the whole share, or more, gives no frequency and no crash.
    SetParam(E_IDX_GPU_TARGET_LOAD, 100);
    freq = 7;
    // A margin of 10000 leaves a divisor of 0 and one of 12000 a negative one. Both must be
    // refused before the division, and the caller's frequency stays as it was.
    Peer().Margin() = 10000;
    EXPECT_EQ(Peer().Predict(1000, 10000, freq), -1);
    Peer().Margin() = 12000;
    EXPECT_EQ(Peer().Predict(1000, 10000, freq), -1);
    EXPECT_EQ(freq, 7);
}

// ---- The frame decision ----------------------------------------------------------------

TEST_F(GpuProfilerTest, FrameCyclesComeFromTheBusyShareOfThePeriodAtTheCurrentFrequency)
{
    Profiler();
    GpuActivity(500, 10000, 5000);  // half busy: 8000 us of a 16000 us period, 4000000 cycles
    struct Step {
        int topFreq;  // the record's frequency after the frame (0: no decision yet)
        const char* written;
    };
    // The history fills from zeros: estimates 0, 2000000, 4000000 against 14400 us allowed.
    const std::vector<Step> steps = {{0, nullptr}, {150, "150000000"}, {350, "350000000"}};
    // The first sample enters as 0, 0, 0, 4000000: it is dropped as too high, the estimate is 0
    // and nothing is decided or written. The second frame gives 2000000 / 14400 = 138, so 150; the
    // third gives 4000000 / 14400 = 277, which 265 does not reach, so 350.
    for (const Step& s : steps) {
        K().ClearRecords();
        GpuProfiler::ProfileData data;
        EXPECT_EQ(Profiler().SetProfile(data, GpuProfiler::ProfileData(), 16000, 0), 0);
        EXPECT_EQ(data.topFreq, s.topFreq);
        if (s.written == nullptr) {
            EXPECT_TRUE(Writes(kGpuUser).empty());
            EXPECT_EQ(data.runUs, 0);
            EXPECT_EQ(data.topCycles, 0);
        } else {
            EXPECT_EQ(Writes(kGpuUser), std::vector<std::string>{s.written});
            EXPECT_EQ(data.runUs, 8000);
            EXPECT_EQ(data.topCycles, 4000000);
        }
        // The activity is queried once per frame, even when no decision follows.
        EXPECT_EQ(IoctlCount(kGpuDataCmd), 1u);
    }
    EXPECT_EQ(Profiler().GetPeriodUs(), 16000);
    EXPECT_EQ(Profiler().GetGpuAllowTimeUs(), 14400);

    // The record's own run time and cycles (the monitor's reading) are added.
    GpuProfiler::ProfileData data;
    // The 8000 us of the frame are added to the 1000 already in the record, and the cycles are
    // then worked out from the sum: 2000000 + 500 x 9000.
    data.runUs = 1000;
    data.topCycles = 2000000;
    EXPECT_EQ(Profiler().SetProfile(data, GpuProfiler::ProfileData(), 16000, 0), 0);
    EXPECT_EQ(data.runUs, 9000);
    EXPECT_EQ(data.topCycles, 2000000 + 500 * 9000);
}

TEST_F(GpuProfilerTest, WithoutAWindowTheHistoryDecidesAndTheRecordGetsNoRunTime)
{
    Profiler();
    GpuActivity(500, 10000, 5000);
    // Three frames leave 0, 4000000, 4000000, 4000000 in the history. The zero is dropped, so the
    // estimate is already the full 4000000.
    for (int i = 0; i < 3; ++i) {
        GpuProfiler::ProfileData data;
        Profiler().SetProfile(data, GpuProfiler::ProfileData(), 16000, 0);
    }
    // With a window of 0 there is no busy share, so no sample is stored. The old values 777 and
    // 888 must not survive in the record, because the frame has no measured run time.
    GpuActivity(500, 0, 5000);
    GpuProfiler::ProfileData data;
    data.runUs = 777;
    data.topCycles = 888;
    EXPECT_EQ(Profiler().SetProfile(data, GpuProfiler::ProfileData(), 16000, 0), 0);
    EXPECT_EQ(data.topFreq, 350);  // 4000000 cycles, as before
    EXPECT_EQ(data.runUs, 0);
    EXPECT_EQ(data.topCycles, 0);

    // A failed query counts as no window, not as a repeat of the last one.
    GpuActivity(500, 10000, 10000);
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(kGpuDataCmd)});
    GpuProfiler::ProfileData failed;
    EXPECT_EQ(Profiler().SetProfile(failed, GpuProfiler::ProfileData(), 16000, 0), 0);
    EXPECT_EQ(failed.topFreq, 350);
    EXPECT_EQ(failed.runUs, 0);
    EXPECT_EQ(Peer().History(), (std::array<int64_t, 4>{0, 4000000, 4000000, 4000000}));
}

TEST_F(GpuProfilerTest, PeriodsOutsideOneToAMillionAreRejectedUntouched)
{
    Profiler();
    GpuActivity(500, 10000, 5000);
    struct Case {
        int period;
        int result;
    };
    // A filled history makes sure that a missing write for a rejected period comes from the
    // rejection and not from a missing estimate.
    Peer().History() = {5000000, 5000000, 5000000, 5000000};
    // Both ends of the range, 1 and 1000000, are accepted. A period of 1 still returns 0 although
    // its allowed time is 90 x 1 / 100 = 0, because a failed prediction does not fail the frame.
    for (const Case& c : std::vector<Case>{{16000, 0}, {0, -1}, {-16000, -1}, {1000001, -1}, {1, 0}, {1000000, 0}}) {
        K().ClearRecords();
        const int periodBefore = Profiler().GetPeriodUs();
        const auto history = Peer().History();
        GpuProfiler::ProfileData data;
        data.topFreq = 42;
        EXPECT_EQ(Profiler().SetProfile(data, GpuProfiler::ProfileData(), c.period, 0), c.result) << c.period;
        // A rejected period is turned away before the device is asked for anything.
        EXPECT_EQ(IoctlCount(kGpuDataCmd), c.result == 0 ? 1u : 0u) << c.period;
        if (c.result != 0) {
            EXPECT_EQ(data.topFreq, 42);
            EXPECT_EQ(Profiler().GetPeriodUs(), periodBefore);
            EXPECT_EQ(Peer().History(), history);
            EXPECT_TRUE(Writes(kGpuUser).empty());
        } else {
            EXPECT_EQ(Profiler().GetPeriodUs(), c.period);
        }
    }
}

TEST_F(GpuProfilerTest, FailuresAreLoggedAndTheFrameStillSucceeds)
{
    Profiler();
    GpuActivity(500, 10000, 5000);
    // The history has to hold enough samples for a decision; without an estimate no write would be
    // tried and no failure could show.
    for (int i = 0; i < 3; ++i) {
        GpuProfiler::ProfileData data;
        Profiler().SetProfile(data, GpuProfiler::ProfileData(), 16000, 0);
    }
    // The write fails: logged, the record keeps its frequency.
    K().VanishFile(kGpuUser);
    LogCapture log;
    GpuProfiler::ProfileData data;
    // The estimate of 4000000 cycles leads to 350, so a record that still says 600 shows that the
    // failed write was not taken over.
    data.topFreq = 600;
    EXPECT_EQ(Profiler().SetProfile(data, GpuProfiler::ProfileData(), 16000, 0), 0);
    EXPECT_TRUE(log.Has("Set Gpu top freq failed"));
    EXPECT_EQ(data.topFreq, 600);
    // The file must be back before the next part, or the empty write list would prove nothing
    // about the failed prediction.
    K().RestoreFile(kGpuUser);

    // No allowed time for a 1 us period: the prediction fails.
    log.Clear();
    K().ClearRecords();
    EXPECT_EQ(Profiler().SetProfile(data, GpuProfiler::ProfileData(), 1, 0), 0);
    EXPECT_TRUE(log.Has("allowTimeUs is equal to 0"));
    EXPECT_TRUE(log.Has("Predict Gpu top freq failed"));
    EXPECT_EQ(data.topFreq, 600);
    EXPECT_TRUE(Writes(kGpuUser).empty());
}

// ---- Margin calibration ------------------------------------------------------------------

struct MarginCase {
    const char* name;
    int minLoss, maxLoss;     // percent of the allowed time
    int preMargin, margin;    // before
    int runMean;
    int newMargin;
};

// The slack is the allowed time less the mean run time. Below the minimum the margin grows by half
// the shortfall, rounded up to 500 us steps; above the maximum it falls back by half its distance
// to the preferred margin; in between it stays.
TEST_F(GpuProfilerTest, MarginStepsByTheSlackOfTheMeanRunTime)
{
    SetParam(E_IDX_GPU_TARGET_LOAD, 100);  // allowed = period = 10000 us
    const std::vector<MarginCase> cases = {
        {"slack 3000 over a max of 0 at index 2: one step down", 0, 0, 0, 1000, 7000, 500},
        {"far above the preferred margin: steps down by half the distance", 0, 0, 0, 5000, 7000, 2500},
        {"at the preferred margin it stays", 0, 0, 1500, 1500, 7000, 1500},
        {"slack 200 under a min of 1000: half the 800 shortfall is one step", 10, 20, 0, 0, 9800, 500},
        {"slack -500 under a min of 1000: 750 rounds up to two steps", 10, 20, 0, 0, 10500, 1000},
        {"within the band it holds its index", 10, 20, 500, 1500, 8500, 1500},
        {"never above the allowed time less the reserve", 10, 20, 0, 8500, 30000, 9000},
    };
    for (const MarginCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetParam(E_IDX_GPU_MIN_LOSS, c.minLoss);
        SetParam(E_IDX_GPU_MAX_LOSS, c.maxLoss);
        Peer().PreMargin() = c.preMargin;
        Peer().Margin() = c.margin;
        // The count and the histogram start from zero in each case, so that no case reaches the
        // thirtieth adjustment, which would move the preferred margin.
        Peer().AdjustCount() = 0;
        Peer().Hist().fill(0);
        // Steps above the preferred margin before the call. This old index is what the histogram
        // records, not the one the call arrives at: 1000 over a preferred 0 is index 2 even though
        // the margin ends at 500.
        const int index = (c.margin - c.preMargin) / 500;
        Peer().Adjust(10000, c.runMean);
        EXPECT_EQ(Profiler().GetGpuMargin(), c.newMargin);
        EXPECT_EQ(Profiler().GetGpuPreMargin(), c.preMargin);
        EXPECT_EQ(Peer().Hist()[static_cast<size_t>(index)], 1);
        EXPECT_EQ(Peer().AdjustCount(), 1);
    }
    // The cap is cut down to a whole step: 10250 allowed leaves 9250, so 9000.
    SetParam(E_IDX_GPU_TARGET_LOAD, 100);
    SetParam(E_IDX_GPU_MIN_LOSS, 10);
    Peer().Margin() = 9000;
    Peer().PreMargin() = 0;
    Peer().Adjust(10250, 20000);
    EXPECT_EQ(Profiler().GetGpuMargin(), 9000);
    // No more than 30 steps above the preferred margin, however short the GPU falls.
    Peer().Margin() = 0;
    // The time limit would allow 100000 - 1000 = 99000 us here, so the limit of 30 steps of 500 us
    // is the one that takes effect.
    Peer().Adjust(100000, 10000000);
    EXPECT_EQ(Profiler().GetGpuMargin(), 15000);
}

TEST_F(GpuProfilerTest, ThirtyAdjustmentsReCentreThePreferredMargin)
{
    SetParam(E_IDX_GPU_TARGET_LOAD, 100);
    SetParam(E_IDX_GPU_MIN_LOSS, 10);  // min slack 1000
    SetParam(E_IDX_GPU_MAX_LOSS, 20);  // max slack 2000
    // Slack 500 each time: one step up per adjustment until the 9000 cap. The
    // indices recorded are 0..17 once each and 18 twelve times: sum 369, mean
    // 12.3 steps, rounded to 12.
    for (int i = 0; i < 29; ++i) {
        // The slack of 500 is 500 short of the minimum of 1000; half of that, 250, rounds up to
        // one step of 500 us.
        Peer().Adjust(10000, 9500);
    }
    EXPECT_EQ(Profiler().GetGpuMargin(), 9000);
    EXPECT_EQ(Profiler().GetGpuPreMargin(), 0);
    EXPECT_EQ(Peer().TotalSlack(), 29 * 500);
    // The thirtieth call closes the round: the preferred margin moves by 12 x 500 us, the margin
    // is set to it, and the count, the slack sum and the histogram start again.
    Peer().Adjust(10000, 9500);
    EXPECT_EQ(Profiler().GetGpuPreMargin(), 6000);
    EXPECT_EQ(Profiler().GetGpuMargin(), 6000);
    EXPECT_EQ(Peer().AdjustCount(), 0);
    EXPECT_EQ(Peer().TotalSlack(), 0);
    EXPECT_EQ(Peer().Hist(), (std::array<int, GpuProfiler::MARGIN_STEPS>{}));

    // Too much slack on average: one step down, not below the minimum margin.
    for (int i = 0; i < 30; ++i) {
        // The slack is 5000, above the maximum of 2000. The margin already sits at the preferred
        // value, so it stays there during the round and only the thirtieth call lowers both by
        // 500.
        Peer().Adjust(10000, 5000);
    }
    EXPECT_EQ(Profiler().GetGpuPreMargin(), 5500);
    // Eleven rounds take 5500 down to 0, and the twelfth shows that it stops there.
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 30; ++i) {
            Peer().Adjust(10000, 5000);
        }
    }
    EXPECT_EQ(Profiler().GetGpuPreMargin(), 0);
    EXPECT_EQ(Profiler().GetGpuMargin(), 0);
}

TEST_F(GpuProfilerTest, ThePreferredMarginStaysBelowTheAllowedTimeLessTheReserve)
{
    SetParam(E_IDX_GPU_TARGET_LOAD, 100);
    SetParam(E_IDX_GPU_MIN_LOSS, 100);  // the slack must reach the whole allowed time
    // 29 adjustments of a long period drive the margin to step 30 (15000 us)...
    for (int i = 0; i < 29; ++i) {
        // The slack is -20000 and the minimum 20000, so half the shortfall is 20000 us or 40
        // steps, held to 30 in the first call already. The indices recorded are 0 once and then
        // 30; with the last call that makes 29 x 30 / 30 = 29 steps on average.
        Peer().Adjust(20000, 40000);
    }
    EXPECT_EQ(Profiler().GetGpuMargin(), 15000);
    // ... and the 30th, of a short period, re-centres by 29 steps: 14500 us,
    // held to 5250 - 1000 us and cut down to whole steps.
    Peer().Adjust(5250, 40000);
    EXPECT_EQ(Profiler().GetGpuPreMargin(), 4000);
    EXPECT_EQ(Profiler().GetGpuMargin(), 4000);
}

TEST_F(GpuProfilerTest, EveryThirdFrameWithARunTimeAdjustsWithTheMeanOfTheLastThree)
{
    SetParam(E_IDX_GPU_TARGET_LOAD, 100);
    SetParam(E_IDX_GPU_MIN_LOSS, 10);
    SetParam(E_IDX_GPU_MAX_LOSS, 20);
    Profiler();
    // From an empty history the first frame would have an estimate of 0 and no run time, which
    // would shift the count of three.
    Peer().History() = {5000000, 5000000, 5000000, 5000000};  // every frame gets an estimate
    struct Frame {
        uint64_t busy;      // of a 10000 window: the run time of a 10000 us period
        int marginAfter;
    };
    // Run times 9800 x 3: mean slack 200, one step up. Then 6000 x 3: the
    // third sees a mean of 6000, slack 4000, one step down.
    const std::vector<Frame> frames = {
        {9800, 0}, {9800, 0}, {9800, 500}, {6000, 500}, {6000, 500}, {6000, 0}, {0, 0}, {0, 0}, {6000, 0},
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        GpuActivity(500, 10000, frames[i].busy);
        GpuProfiler::ProfileData data;
        Profiler().SetProfile(data, GpuProfiler::ProfileData(), 10000, 0);
        EXPECT_EQ(Profiler().GetGpuMargin(), frames[i].marginAfter) << "frame " << i;
    }
    // Frames without a run time are not counted: the ninth is only the fourth counted.
    EXPECT_EQ(Peer().AdjustCount(), 2);
    EXPECT_EQ(Peer().RunBuf().GetSize(), 3);
}

// ---- Late frames on the GPU -----------------------------------------------------------------

TEST_F(GpuProfilerTest, AStuckFenceRaisesTheBoostRecordOneMoreLevelPerCheck)
{
    Profiler();
    Fence(41);
    ActiveCycles(9000000);  // 18000 us at 500: above 96 % of 16666
    GpuProfiler::ProfileData current;
    current.topFreq = 500;
    current.signaledSeqNo = 41;  // nothing has completed since the last check
    // A second record collects what the check finds and the raised frequency, while the current
    // record supplies the frequency and the fence number to compare with.
    GpuProfiler::ProfileData boost;
    boost.topFreq = 500;
    boost.signaledSeqNo = -1;
    int count = 0;

    // Fence 41 equals the number seen before, so the GPU is stuck. The count goes up by one per
    // check and is also the number of table steps added, so the climb gets steeper with each
    // check.
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 16666, count), 0);
    EXPECT_TRUE(Profiler().GetGpuBoostFlag());
    EXPECT_TRUE(Profiler().GetGpuBoundFlag());
    EXPECT_EQ(boost.topCycles, 9000000);
    EXPECT_EQ(boost.runUs, 18000);
    EXPECT_EQ(boost.signaledSeqNo, 41);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(boost.topFreq, 700);  // 500 + 50 finds 600; one level up
    EXPECT_EQ(IoctlCount(kFenceCmd), 1u);

    ActiveCycles(1);  // not read again within the frame
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 16666, count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(boost.topFreq, 848);  // 750 finds 800; two levels up is past the end
    EXPECT_EQ(boost.topCycles, 9000000);
    // 848 + 50 is above the table, so there is nothing to raise to. The count still goes up, but
    // no third write appears in the list below.
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 16666, count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(boost.topFreq, 848);
    EXPECT_EQ(Writes(kGpuUser), (std::vector<std::string>{"700000000", "848000000"}));

    // The GPU finishes a frame: the boosting ends.
    Fence(42);
    // A new fence number clears the boost flag and leaves the count as it is.
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 16666, count), 0);
    EXPECT_FALSE(Profiler().GetGpuBoostFlag());
    EXPECT_EQ(boost.signaledSeqNo, 42);
    EXPECT_EQ(count, 3);
    Profiler().ResetGpuFlag();
    EXPECT_FALSE(Profiler().GetGpuBoundFlag());
}

TEST_F(GpuProfilerTest, WhatTheFirstCheckOfAFrameFinds)
{
    struct Case {
        const char* name;
        uint64_t fence;
        int64_t seenBefore;
        uint32_t cycles;
        bool boost;
        bool bound;
    };
    // 96 % of 10000 us is 9600 us; at 500 that is 4800000 cycles.
    const std::vector<Case> cases = {
        {"a new GPU frame completed", 8, 7, 9000000, false, false},
        {"stuck, GPU busy for the whole period", 7, 7, 4800000, true, true},
        {"stuck, GPU mostly idle", 7, 7, 4799999, true, false},
        {"the previous frame was never checked", 7, -1, 9000000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mPeer.reset();
        mProfiler.reset();
        Fence(c.fence);
        ActiveCycles(c.cycles);
        GpuProfiler::ProfileData current;
        current.topFreq = 500;
        current.signaledSeqNo = c.seenBefore;
        GpuProfiler::ProfileData boost;
        boost.topFreq = 500;
        int count = 0;
        EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 10000, count), 0);
        EXPECT_EQ(Profiler().GetGpuBoostFlag(), c.boost);
        EXPECT_EQ(Profiler().GetGpuBoundFlag(), c.bound);
        EXPECT_EQ(count, c.boost ? 1 : 0);
        // Cycles, run time and fence number are stored whatever the verdict is.
        EXPECT_EQ(boost.topCycles, c.cycles);
        EXPECT_EQ(boost.runUs, static_cast<int>(c.cycles / 500));
        EXPECT_EQ(boost.signaledSeqNo, static_cast<int64_t>(c.fence));
    }
}

TEST_F(GpuProfilerTest, CheckWithoutCountersOrFence)
{
    // Counters that cannot be set up: -1.
    K().WithModel([](emu::PerfCtlModel& m) { m.gpuBufferBlocks = 0; });
    GpuProfiler::ProfileData current;
    current.topFreq = 500;
    GpuProfiler::ProfileData boost;
    int count = 0;
    LogCapture log;
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 10000, count), -1);
    EXPECT_TRUE(log.Has("Get gpu buffer block size fail"));
    EXPECT_FALSE(Profiler().GetGpuBoostFlag());

    // A failed fence query reads as sequence number 0.
    K().WithModel([](emu::PerfCtlModel& m) { m.gpuBufferBlocks = 1; });
    ActiveCycles(100);
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(kFenceCmd)});
    // With the model at 5, a result of 0 can only come from the failed query. It equals the 0 seen
    // before, so the GPU counts as stuck.
    Fence(5);
    current.signaledSeqNo = 0;
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 10000, count), 0);
    EXPECT_EQ(boost.signaledSeqNo, 0);
    EXPECT_TRUE(Profiler().GetGpuBoostFlag());
    EXPECT_EQ(count, 1);
}

TEST_F(GpuProfilerTest, WithoutGpuControlTheCountersAreNotRead)
{
    SetParam(E_IDX_GPU_AI_ENABLE, 0);
    Fence(3);
    ActiveCycles(9000000);
    GpuProfiler::ProfileData current;
    current.topFreq = 500;
    current.signaledSeqNo = 3;
    GpuProfiler::ProfileData boost;
    boost.topFreq = 500;
    int count = 0;
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 10000, count), 0);
    EXPECT_EQ(IoctlCount(kCounterInitCmd), 0u);
    EXPECT_EQ(boost.topCycles, 0);
    EXPECT_EQ(boost.runUs, 0);
    // The fence alone decides on boosting. The bound flag needs a run time from the counters, so
    // it stays off here although 9000000 cycles would be more than enough.
    EXPECT_TRUE(Profiler().GetGpuBoostFlag());
    EXPECT_FALSE(Profiler().GetGpuBoundFlag());
}

TEST_F(GpuProfilerTest, RaiseStepsUpTheTableFromTheFirstFrequencyAboveTheMargin)
{
    SetGpuTable({400, 500, 600, 700});
    struct Case {
        int from;
        int margin;
        int level;
        int to;
    };
    // The search takes the first entry not below frequency plus margin and then goes up by the
    // level, stopping at the last entry. 500 + 50 finds 600 and one level up is 700; 450 finds 500
    // and goes to 600. From 900 nothing is found and the record keeps its value.
    const std::vector<Case> cases = {
        {500, 0, 2, 700}, {500, 0, 5, 700}, {500, 0, 1, 600}, {450, 0, 1, 600},
        {500, 50, 1, 700}, {500, 0, 0, 500}, {700, 0, 1, 700}, {900, 0, 1, 900},
        {100, 0, 1, 500},
    };
    for (const Case& c : cases) {
        Platform::mBoostGpuFreqMargin = c.margin;
        K().ClearRecords();
        GpuProfiler::ProfileData boost;
        boost.topFreq = c.from;
        Profiler().RaiseGpuProfile(boost, c.level);
        EXPECT_EQ(boost.topFreq, c.to) << c.from << " +" << c.margin << " level " << c.level;
        const auto writes = Writes(kGpuUser);
        // An unchanged frequency is not written again.
        if (c.to == c.from) {
            EXPECT_TRUE(writes.empty());
        } else {
            EXPECT_EQ(writes, std::vector<std::string>{std::to_string(c.to) + "000000"});
        }
    }
    // A failed write is logged; the record still takes the frequency.
    K().VanishFile(kGpuUser);
    LogCapture log;
    GpuProfiler::ProfileData boost;
    boost.topFreq = 400;
    Platform::mBoostGpuFreqMargin = 0;
    Profiler().RaiseGpuProfile(boost, 1);
    EXPECT_TRUE(log.Has("Set Gpu boost freq failed"));
    // Unlike SetProfile, which keeps the old frequency after a failed write, raising stores the
    // new one.
    EXPECT_EQ(boost.topFreq, 500);
}

// ---- Switching on and off -------------------------------------------------------------------

TEST_F(GpuProfilerTest, ResetForgetsTheLearntStateAndStartsTheCounters)
{
    // Every learnt value is made non-zero first, so that each zero below is the work of Reset.
    Peer().Margin() = 1500;
    Peer().PreMargin() = 1000;
    Peer().AdjustCount() = 7;
    Peer().TotalSlack() = 900;
    Peer().Hist()[3] = 2;
    Peer().History() = {1, 2, 3, 4};
    Peer().RunBuf().Push(5000);
    K().ClearRecords();
    EXPECT_EQ(Profiler().Reset(), 0);
    EXPECT_TRUE(Profiler().GpuAiEnable());
    EXPECT_EQ(Profiler().GetGpuMargin(), 0);
    EXPECT_EQ(Profiler().GetGpuPreMargin(), 0);
    EXPECT_EQ(Peer().AdjustCount(), 0);
    EXPECT_EQ(Peer().TotalSlack(), 0);
    EXPECT_EQ(Peer().Hist(), (std::array<int, GpuProfiler::MARGIN_STEPS>{}));
    EXPECT_EQ(Peer().History(), (std::array<int64_t, 4>{}));
    EXPECT_EQ(Peer().RunBuf().GetSize(), 0);
    EXPECT_EQ(IoctlCount(kCounterInitCmd), 1u);
    EXPECT_EQ(K().DeviceState().feMask, 2u);
    EXPECT_EQ(K().DeviceState().counterDumps, 1);

    // Switched off by the tunable: nothing is cleared or started.
    SetParam(E_IDX_GPU_AI_ENABLE, 0);
    // A margin that survives shows that Reset returns 0 here without touching anything.
    Peer().Margin() = 1500;
    K().ClearRecords();
    EXPECT_EQ(Profiler().Reset(), 0);
    EXPECT_FALSE(Profiler().GpuAiEnable());
    EXPECT_EQ(Profiler().GetGpuMargin(), 1500);
    EXPECT_TRUE(K().Ioctls().empty());

    // Counters that cannot be set up make it fail.
    SetParam(E_IDX_GPU_AI_ENABLE, 1);
    // Stops the running counters before the fault is set. Stopping uses the same command, so in
    // the other order it would use up the error and Reset would succeed.
    Profiler().CommonReset();
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(kCounterInitCmd)});
    EXPECT_EQ(Profiler().Reset(), -1);
}

TEST_F(GpuProfilerTest, ModeZeroAndTheCommonResetStopTheCounters)
{
    // Both ways must stop the counters and clear the flags and the queue number. They differ in
    // the enable state: SetGpuMode(0) switches GPU control off, CommonReset leaves it on.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "SetGpuMode(0)" : "CommonReset");
        ASSERT_EQ(Profiler().SetGpuMode(1), 0);
        EXPECT_TRUE(Profiler().GpuAiEnable());
        ASSERT_EQ(K().DeviceState().feMask, 2u);
        Peer().BoostFlag() = true;
        Peer().BoundFlag() = true;
        Peer().QueueSeqNoRef() = 12;
        Profiler().ResetGpuQBufSeqNo();  // a render-thread change
        EXPECT_EQ(Peer().QueueSeqNo(), 0);
        // Set once more, because the call above has cleared it and the stop has to be seen
        // clearing it too.
        Peer().QueueSeqNoRef() = 12;
        if (variant == 0) {
            EXPECT_EQ(Profiler().SetGpuMode(0), 0);
            EXPECT_FALSE(Profiler().GpuAiEnable());
        } else {
            Profiler().CommonReset();
            EXPECT_TRUE(Profiler().GpuAiEnable());
        }
        EXPECT_FALSE(Profiler().GetGpuBoostFlag());
        EXPECT_FALSE(Profiler().GetGpuBoundFlag());
        EXPECT_EQ(Peer().QueueSeqNo(), 0);
        const auto state = K().DeviceState();
        EXPECT_EQ(state.feMask, 0u);
        EXPECT_EQ(state.shaderMask, 0u);
        EXPECT_EQ(state.counterBuffer, 0u);
        const auto changes = K().DeviceChanges();
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "GPU counters on"), 0);
    }
}

TEST_F(GpuProfilerTest, ABufferTheDriverMayStillWriteIsKept)
{
    ASSERT_EQ(Profiler().Reset(), 0);
    // Switching off fails: the driver keeps dumping into the buffer it has.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(kCounterInitCmd)});
    Profiler().CommonReset();
    EXPECT_EQ(K().DeviceState().feMask, 2u);
    // The collector counts as not initialised but still owns the memory. Freeing it now would let
    // the driver write into memory that may belong to something else.
    EXPECT_TRUE(Peer().Counters()->HasDumpBuffer());
    EXPECT_FALSE(Peer().Counters()->mInitialized);
    // The error hit one call, so this set-up works, and the cycles read below show that dumps
    // reach the collector again.
    EXPECT_EQ(Profiler().Reset(), 0);
    ActiveCycles(123456);
    Fence(1);
    GpuProfiler::ProfileData current;
    current.topFreq = 1;
    GpuProfiler::ProfileData boost;
    int count = 0;
    EXPECT_EQ(Profiler().CheckGpuBound(current, boost, 10000, count), 0);
    EXPECT_EQ(boost.topCycles, 123456);

    // Once the counters are off, the buffer goes.
    Profiler().CommonReset();
    EXPECT_EQ(K().DeviceState().counterBuffer, 0u);
    EXPECT_FALSE(Peer().Counters()->HasDumpBuffer());

    // A second initialisation while the counters run stops them before the
    // collector is replaced.
    ASSERT_EQ(Profiler().Reset(), 0);
    ASSERT_EQ(Profiler().Initialize(), 0);
    // Replacing the collector frees its buffer, so the device must have let go of it by then.
    EXPECT_EQ(K().DeviceState().counterBuffer, 0u);
    ASSERT_EQ(Profiler().Reset(), 0);
    EXPECT_NE(K().DeviceState().counterBuffer, 0u);
}

}  // namespace
