/*
 * Plays emulated frames through a core in training mode and checks what it derives from them:
 * per-frame measurements, a record of long frames, a smoothed frame rate, the formula gate, trace
 * counters and a dump row. A typical test calls StartCore, then ToTraining, then Play once per
 * frame, and reads the results through mTrain inside Locked, because the core's own threads share
 * that state. The key-thread snapshot is written by hand before a frame is played, and it decides
 * which thread counts as the heavy one. The rate tests skip playback and call CalcRLFps directly,
 * whose previous frame length is shared by the whole process and so outlives a core.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decision/predictor_factory.h"
#include "platform/properties.h"
#include "platform/trace.h"
#include "training_fixture.h"

namespace {

constexpr int kOtherTid = 3003;

class TrainingDataTest : public TrainingCoreTest {
protected:
    void SetUp() override
    {
        TrainingCoreTest::SetUp();
        K().AddThread(kOtherTid, kPid, "other");
    }

    // Waiting and third times are fixed fractions of the running time, so a test can work out all
    // three from one number: 4000000 ns running gives 1000000 ns waiting and 500000 ns third, read
    // back from the core as 4000, 1000 and 500 us.
    static emu::ThreadFrame Thread(int tid, int cpu, uint64_t runningNs, uint64_t util)
    {
        emu::ThreadFrame t;
        t.tid = tid;
        t.cpu = cpu;
        t.runningNs = runningNs;
        t.waitingNs = runningNs / 4;
        t.thirdNs = runningNs / 8;
        t.util = util;
        return t;
    }

    // The render thread and a worker, both counted.
    static emu::FrameActivity Pair(uint64_t renderNs = 4000000, uint64_t workerNs = 2000000)
    {
        // Busy must already supply the render thread as threads[0], since its times are
        // overwritten in place with the same fractions that Thread uses. Its CPU and utilisation
        // stay as Busy set them.
        emu::FrameActivity f = Busy();
        f.threads[0].thirdNs = renderNs / 8;
        f.threads[0].runningNs = renderNs;
        f.threads[0].waitingNs = renderNs / 4;
        f.threads.push_back(Thread(kWorkerTid, 5, workerNs, 300));
        return f;
    }

    // What the key-thread detector would have put in its highest-thread snapshot.
    void SetRenderHt(std::vector<std::pair<int, uint64_t>> entries)
    {
        Locked([&] {
            IoctlDevice::RenderHt& ht = mTrain->RenderHt();
            // Clearing the snapshot first keeps entries of an earlier, longer list from surviving
            // behind the new ones. The new list must fit into utils.
            ht = IoctlDevice::RenderHt{};
            for (size_t i = 0; i < entries.size(); ++i) {
                ht.utils[i].tid = entries[i].first;
                ht.utils[i].util = entries[i].second;
            }
            return 0;
        });
    }

    std::string KeyThreadInfo()
    {
        return Locked([&] { return mImpl->GetKeyThreadInfo(); });
    }
};

TEST_F(TrainingDataTest, FrameMeasurementsComeFromTheKernelAndTheCollectors)
{
    StartCore();
    ToTraining();
    SetRenderHt({{kRenderTid, 400}, {kWorkerTid, 300}});
    emu::FrameActivity f = Pair();
    f.dqDurationNs = 250000;
    // One value per CPU. Split into the domains {0-3}, {4-6} and {7}, the sums are 100+50=150,
    // 400+300+200=900 and 900, and the maxima are 100, 400 and 900.
    f.cpuUtil = std::array<uint64_t, 8>{100, 50, 0, 0, 400, 300, 200, 900};
    f.cpuFlux = 7;
    f.gpuFlux = 5;
    f.curBandwidth = 1200;
    ASSERT_EQ(0, Play(f, 20000));
    Locked([&] {
        EXPECT_EQ(20000, mTrain->FrameLenUs());
        EXPECT_EQ(4000, mTrain->RunningUs());
        EXPECT_EQ(1000, mTrain->WaitingUs());
        EXPECT_EQ(500, mTrain->ThirdUs());
        EXPECT_EQ(250000u, mTrain->FrameMsg().dqDuration);
        EXPECT_EQ(250000, mTrain->DqDurationNs());
        // Domains {0-3}, {4-6}, {7}.
        EXPECT_EQ((std::vector<int64_t>{150, 900, 900}), mTrain->DomainUtilSum());
        EXPECT_EQ((std::vector<int64_t>{100, 400, 900}), mTrain->DomainUtilMax());
        EXPECT_EQ(400, mTrain->Utils());
        EXPECT_EQ(400, mTrain->RtUtil());
        // The main utilisation is that of the snapshot's heavy thread, here the worker with 300,
        // and the total of 700 adds the render thread's 400.
        EXPECT_EQ(300, mTrain->MainUtil());
        EXPECT_EQ(700, mTrain->HtUtil());
        EXPECT_EQ(12, mTrain->Bandwidth());  // (7 + 5) x 16 / 16
        EXPECT_EQ(1200, mTrain->DdrBandwidthReading());
        EXPECT_EQ(0, mTrain->RLFpsX10());  // the first smoothed rate
        // Rates are in tenths of a frame per second, so with a smoothed rate of 0 the gap is the
        // whole target of 600.
        EXPECT_EQ(600, mTrain->FpsGapX10());
        EXPECT_EQ(3, mTrain->PmuCount());  // three of the four events have a predictor
        EXPECT_EQ(static_cast<int64_t>(kInstructions), mTrain->PmuCounts()[0]);
        return 0;
    });

    // The worker named heavy by the snapshot gets a statistics collector of
    // its own from the next frame on; a new heavy thread replaces it.
    ASSERT_EQ(0, Play(Pair()));
    Locked([&] {
        // The window now holds 20000 and 16666, whose mean is 18333, so the rate is 545 and the
        // gap to the target is 55.
        EXPECT_EQ(10000000 / ((20000 + kPeriodUs) / 2), mTrain->RLFpsX10());
        EXPECT_EQ(600 - mTrain->RLFpsX10(), mTrain->FpsGapX10());
        // Utilisations summed from the threads this time: 400 on CPU 4, 300 on CPU 5.
        EXPECT_EQ((std::vector<int64_t>{0, 700, 0}), mTrain->DomainUtilSum());
        EXPECT_EQ((std::vector<int64_t>{0, 400, 0}), mTrain->DomainUtilMax());
        ASSERT_EQ(2u, mTrain->SchedStats().size());
        EXPECT_EQ(kWorkerTid, mTrain->SchedStats()[1]->Tid());
    });
    SetRenderHt({{kRenderTid, 400}, {kOtherTid, 350}});
    // Two frames are needed after the snapshot changes: the first lets the core see the new heavy
    // thread, the second is measured with that thread's own collector in place.
    ASSERT_EQ(0, Play(Pair()));
    ASSERT_EQ(0, Play(Pair()));
    Locked([&] {
        // A size that stays at 2 shows that the old heavy thread's collector was replaced and not
        // kept beside the new one.
        ASSERT_EQ(2u, mTrain->SchedStats().size());
        EXPECT_EQ(kOtherTid, mTrain->SchedStats()[1]->Tid());
        EXPECT_EQ(350, mTrain->MainUtil());
    });
}

TEST_F(TrainingDataTest, LongFramesFillARingOfFive)
{
    StartCore();
    ToTraining();
    SetRenderHt({{kWorkerTid, 500}, {kRenderTid, 400}});
    ASSERT_EQ(0, Play(Pair()));  // names the worker as the heavy thread
    // The limit is exclusive: 4 x 16666 = 66664 us leaves the ring empty, while 66665 us in the
    // next step is recorded.
    ASSERT_EQ(0, Play(Pair(), 4 * kPeriodUs));  // four periods are not too long
    EXPECT_EQ("", KeyThreadInfo());

    ASSERT_EQ(0, Play(Pair(8000000, 3000000), 4 * kPeriodUs + 1));
    const std::string one = KeyThreadInfo();
    // Tracked r,w,o then heavy r,w,o (us), the wall-clock time, the length.
    const std::string head = "8000,2000,1000,3000,750,375,";
    ASSERT_EQ(0u, one.find(head)) << one;
    // The length and its closing bar take six characters, so this index is the comma just before
    // them. With the head matched at position 0, what lies between can be read as the wall-clock
    // time.
    ASSERT_EQ(',', one[one.size() - std::string("66665|").size() - 1]) << one;
    EXPECT_EQ("66665|", one.substr(one.size() - 6));
    EXPECT_EQ(1u, std::count(one.begin(), one.end(), '|'));
    // stoll stops at the comma after the number, so the length field does not disturb it. The time
    // is in nanoseconds and must lie within the last 60 seconds.
    const long long wall = std::stoll(one.substr(head.size()));
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long now = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    EXPECT_GT(wall, now - 60000000000LL);
    EXPECT_LE(wall, now);

    // Adds five long frames of 72000 to 76000 us to the one already stored. Those for k = 2 to 5
    // fill slots 1 to 4, and k = 6 wraps round to slot 0.
    for (int k = 2; k <= 6; ++k) {
        ASSERT_EQ(0, Play(Pair()));
        ASSERT_EQ(0, Play(Pair(), 70000 + k * 1000));
    }
    Locked([&] {
        const auto& ring = mTrain->LongFrames();
        // The sixth long frame overwrote the first; the others stay in slot order.
        const int lengths[5] = {76000, 72000, 73000, 74000, 75000};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(lengths[i], ring[i].frameLenUs) << i;
            EXPECT_EQ(4000, ring[i].stats[0][0]) << i;
            EXPECT_EQ(2000, ring[i].stats[1][0]) << i;
        }
        // The index names the slot to be written next: six writes into five slots leave it at 1.
        EXPECT_EQ(1, mTrain->LongFrameIdx());
        return 0;
    });
    const std::string five = KeyThreadInfo();
    EXPECT_EQ(5u, std::count(five.begin(), five.end(), '|'));
    EXPECT_NE(std::string::npos, five.find(",76000|"));
    EXPECT_EQ(std::string::npos, five.find(",66665|"));
}

TEST_F(TrainingDataTest, ZeroFlagOfTheTrackedThreadResetsThePlacement)
{
    StartCore();
    ToTraining();
    LogCapture log;
    ASSERT_EQ(0, Play());
    EXPECT_FALSE(log.Has("FocusSwitch reset Rtg group"));
    emu::FrameActivity f = Busy();
    f.threads[0].schedFlag = 0;
    ASSERT_EQ(0, Play(f));
    EXPECT_EQ(1u, log.Count("FocusSwitch reset Rtg group"));
    // An ordinary frame after the zero flag must not log again, so the reset belongs to the
    // flagged frame alone.
    ASSERT_EQ(0, Play());
    EXPECT_EQ(1u, log.Count("FocusSwitch reset Rtg group"));
}

TEST_F(TrainingDataTest, SmoothedRlFrameRate)
{
    struct Case {
        const char* name;
        int fps;
        int compensateUs;
        int previousLen;             // the process-wide length before the first call
        std::vector<int> lengths;
        std::vector<int64_t> window;  // what the window then holds
        int result;                  // of the last call
    };
    // A length is stored after compensation and held between half a period and three halves, 8333
    // to 24999 us at 60 fps. What the previous frame had above the upper bound is added to the
    // next: 40000 is stored as 24999, and its excess of 15001 turns the following 2000 into 17001.
    // At 120 fps the upper bound is 12498, because the half period is truncated to 4166 before it
    // is tripled. The first call on a core returns 0.
    const std::vector<Case> cases = {
        {"first call", 60, 0, 0, {16666}, {16666}, 0},
        {"steady", 60, 0, 0, {16666, 16666, 16666}, {16666, 16666, 16666}, 600},
        {"long then short", 60, 0, 0, {40000, 2000}, {24999, 17001}, 10000000 / 21000},
        {"short after normal", 60, 0, 0, {16666, 1000}, {16666, 8333}, 10000000 / 12499},
        {"compensated", 60, 1000, 0, {16666, 16666}, {15666, 15666}, 10000000 / 15666},
        {"previous core's long frame", 60, 0, 40000, {2000}, {17001}, 0},
        {"at 120 fps", 120, 0, 0, {8333, 30000}, {8333, 12498}, 10000000 / 10415},
    };
    for (const Case& c : cases) {
        GameSchedulerImpl::ConstructParam param{kPid, kRenderTid, Platform::Instance(), mTunable, 60, &mMutex, &mCond};
        GameSchedulerImpl core(param, {});  // a fresh window; never initialised
        GameSchedulerImplTrainingPeer peer(core);
        peer.TargetFps() = c.fps;
        peer.CompensateUs() = c.compensateUs;
        // This length is static, so a new core does not reset it. It has to be set before the
        // first call, or the previous case's last frame would leak into this one.
        GameSchedulerImplTrainingPeer::SetRLLastFrameLenUs(c.previousLen);
        int result = -1;
        for (int len : c.lengths) {
            result = peer.CalcRLFps(len);
        }
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(std::deque<int64_t>(c.window.begin(), c.window.end()), peer.RLFrameWindow()) << c.name;
        // The raw length is remembered, before compensation and bounds: the compensated case
        // leaves 16666 here, though its window holds 15666.
        EXPECT_EQ(c.lengths.back(), GameSchedulerImplTrainingPeer::RLLastFrameLenUs()) << c.name;
    }
}

TEST_F(TrainingDataTest, RlWindowKeepsTheLastTwentyLengths)
{
    StartCore();
    Locked([&] {
        mTrain->TargetFps() = 60;
        std::deque<int64_t> expected;
        int result = -1;
        // The lengths run from 10000 to 19600, so none is altered by the bounds. An excess left in
        // the static length by an earlier test could change only the first entry, which has
        // dropped out by the end. The last twenty, 12000 to 19600, add up to 316000 with a mean of
        // 15800, giving a rate of 632.
        for (int i = 0; i < 25; ++i) {
            const int len = 10000 + 400 * i;  // all between half and three half periods
            result = mTrain->CalcRLFps(len);
            expected.push_back(len);
            if (expected.size() > 20) {
                expected.pop_front();
            }
        }
        int sum = 0;
        for (int64_t v : expected) {
            sum += static_cast<int>(v);
        }
        EXPECT_EQ(expected, mTrain->RLFrameWindow());
        // The sum is a separate member, so this catches an entry that leaves the window without
        // being subtracted.
        EXPECT_EQ(sum, mTrain->RLFrameSum());
        EXPECT_EQ(10000000 / (sum / 20), result);
        return 0;
    });
}

TEST_F(TrainingDataTest, InstructionShareMovesTheFormulaGate)
{
    StartCore();
    ToTraining();
    struct Step {
        int domain;    // of the profile configuration
        int cpu;       // where the instructions ran
        int gateBefore;
        int gateAfter;
    };
    // The order matters, because the gate carries over between frames: each gateBefore is the
    // gateAfter of the step above it. All instructions of a frame run on one CPU, so the share in
    // the configured domain is either all or nothing.
    const std::vector<Step> steps = {
        {1, 4, 8, 8},    // all in its own domain
        {1, 0, 8, 10},   // none of it: a middle domain
        {1, 4, 10, 8},   // back above 80 %
        {2, 4, 8, 9},    // the last domain
        {2, 7, 9, 8},
        {1, 4, 8, 8},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        Locked([&] {
            mTrain->ProfileConfig().cpuDomain = steps[i].domain;
            EXPECT_EQ(steps[i].gateBefore, mTrain->FormulaGate()) << i;
            return 0;
        });
        ASSERT_EQ(0, Play(emu::FrameFeed::RenderOnly(kRenderTid, steps[i].cpu, 4000000, 0, 400, kInstructions)));
        EXPECT_EQ(steps[i].gateAfter, Locked([&] { return mTrain->FormulaGate(); })) << i;
    }
}

TEST_F(TrainingDataTest, TraceCountersOnlyForThePmuEventsThePlatformHas)
{
    BaseEventDescrpit inst;
    inst.rawId = 0x1;
    inst.name = "inst";
    inst.normalizeCoef = 1000;
    inst.predictorCreateFunc = CreatMeanValuePredictor;
    BaseEventDescrpit fe = inst;
    fe.rawId = 0x3;
    fe.name = "fe";
    // The list is replaced before StartCore so that the core starts with just these two events.
    // With no BE event in it, the BE counters must be missing from the trace.
    Platform::mPmuEvents = {inst, fe};

    char dir[] = "/tmp/gs_training_traceXXXXXX";
    // mkdtemp writes the unique name into its argument, so dir has to be a writable array and not
    // a pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/trace.txt";
    platform::testing::SetTraceFile(path);
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "0x2");
    platform::testing::ReloadTraceTags();
    StartCore();
    ToTraining();
    ASSERT_EQ(0, Play());
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "");
    platform::testing::ReloadTraceTags();

    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const std::string pid = std::to_string(getpid());
    // The bars on both sides make the match exact: a search for Instructions is not satisfied by
    // the Predicted Instructions counter.
    auto has = [&](const std::string& counter) { return text.find("C|" + pid + "|" + counter + "|") != std::string::npos; };
    EXPECT_TRUE(text.find("C|" + pid + "|Instructions|2000000\n") != std::string::npos) << text;
    EXPECT_TRUE(text.find("C|" + pid + "|FE Issued|1000000\n") != std::string::npos);
    EXPECT_TRUE(has("Predicted Instructions"));
    EXPECT_TRUE(has("Predicted FE Issued"));
    EXPECT_FALSE(has("BE Issued"));
    EXPECT_FALSE(has("Predicted BE Issued"));
    for (const char* c : {"last utils", "Real DDR Freq", "Frame Length(us)", "Render Running Time",
                          "Render Waiting Time", "ratio"}) {
        EXPECT_TRUE(has(c)) << c;
    }
    EXPECT_NE(std::string::npos, text.find("B|" + pid + "|GetTrainingData\n"));
    EXPECT_NE(std::string::npos, text.find("B|" + pid + "|TrainingProcess\n"));
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(TrainingDataTest, RlDumpRowHasTheFourteenColumns)
{
    StartCore();
    ToTraining();
    ASSERT_EQ(0, Play(Busy(), 20000));
    ASSERT_EQ(0, Play(Busy(), 18000));

    char name[] = "/tmp/gs_rl_dumpXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // mkstemp is used only to reserve a unique name. The row is written through a separate stream
    // opened on that name below.
    close(fd);
    std::string row;
    const int prime = static_cast<int>(Platform::mCpuDomains.size()) - 1;
    const int gold = Platform::mDefaultCpuDomain;
    std::vector<int> loads;
    Locked([&] {
        // Without a file nothing is written; with one, a row per call.
        mTrain->DumpRLData();
        mTrain->RLDumpFile() = fopen(name, "w");
        // Feed the predictors the profiling step feeds, so the loads are not all 0.
        auto feed = [](UtilsPredictor* p, long v) {
            for (int i = 0; i < 4; ++i) {
                p->Predict(v);
            }
            return static_cast<int>(p->GetPredictLoad() / 16.0);
        };
        // The order is that of the row's columns: three thread loads, then the domain sums for
        // gold and prime, then the domain maxima for gold and prime. A braced list is evaluated
        // from left to right, and all predictors are fed before the row is dumped.
        loads = {feed(mTrain->ThreadLoad(0), 18000L * 400), feed(mTrain->ThreadLoad(1), 18000L * 200),
                 feed(mTrain->ThreadLoad(2), 18000L * 700), feed(mTrain->DomainUtil(gold), 18000L * 900),
                 feed(mTrain->DomainUtil(prime), 18000L * 1000), feed(mTrain->DomainMaxUtil(gold), 18000L * 500),
                 feed(mTrain->DomainMaxUtil(prime), 18000L * 600)};
        mTrain->DumpRLData();
        // Closing flushes the buffered row to disk before it is read back. The pointer is then
        // cleared so that the core does not use a closed stream.
        fclose(mTrain->RLDumpFile());
        mTrain->RLDumpFile() = nullptr;
        return 0;
    });
    std::ifstream in(name);
    std::getline(in, row);
    std::string rest;
    // A failing second read shows that the file holds exactly one row.
    EXPECT_FALSE(std::getline(in, rest));
    std::remove(name);

    const int rlFps = Locked([&] { return mTrain->RLFpsX10(); });
    // The mean of the two lengths is 19000 us, which gives 526.
    EXPECT_EQ(10000000 / ((20000 + 18000) / 2), rlFps);
    // The fourteen columns are these three, the seven loads, two chosen frequencies and two
    // scaling maxima.
    std::string expected = "60," + std::to_string(rlFps) + ",18000";
    for (int l : loads) {
        expected += "," + std::to_string(l);
    }
    // No frequency has been chosen yet; the scaling maxima come from the kernel.
    expected += ",-1,-1," + K().FileContent("/sys/devices/system/cpu/cpu4/cpufreq/scaling_max_freq") + "," +
                K().FileContent("/sys/devices/system/cpu/cpu7/cpufreq/scaling_max_freq");
    EXPECT_EQ(expected, row);
    // The comparison above would also hold if every load were 0, so this makes sure that a real
    // load reached the row.
    EXPECT_GT(loads[0], 0);
}

}  // namespace
