// The per-frame figures of the emulated kernel as the library reads them.
#include "emu/frame_feed.h"

#include <gtest/gtest.h>

#include <vector>

#include "../device/device_controller_fixture.h"
#include "collect/cpu_pmu_collector.h"
#include "collect/sched_stat_collector.h"

namespace {

using dctest::kRender;
using dctest::kWorker;
using dctest::kOther;

class FrameFeedTest : public dctest::DeviceControllerTest {
protected:
    // Waiting and third time are derived from the running time, so 5000000 gives 500000 and 50000,
    // and a test can check all three from one number. The divisions round down.
    emu::ThreadFrame Thread(int tid, int cpu, uint64_t runningNs, uint64_t util, bool related = true)
    {
        emu::ThreadFrame t;
        t.tid = tid;
        t.cpu = cpu;
        t.runningNs = runningNs;
        t.waitingNs = runningNs / 10;
        t.thirdNs = runningNs / 100;
        t.util = util;
        t.wakeCnt = 3;
        t.related = related;
        return t;
    }
};

TEST_F(FrameFeedTest, SchedulerStatisticsGrowByEachFrame)
{
    emu::FrameFeed feed(K(), kRender);
    SchedStatCollector stat(kRender, Dc());
    const std::vector<uint64_t> running = {5000000, 2000000, 7000000};
    for (size_t i = 0; i < running.size(); ++i) {
        emu::FrameActivity f;
        f.threads.push_back(Thread(kRender, 4, running[i], 500));
        // The middle frame clears the flag and the last sets it again, which shows that StatFlag
        // follows the latest frame.
        f.threads.back().schedFlag = i == 1 ? 0 : 1;
        // The frame must be played before the collector updates. The kernel's figures keep
        // growing, to 14000000 in the end, while the collector reports the growth since its last
        // update: 5000000, 2000000, 7000000.
        feed.Play(f);
        ASSERT_EQ(0, stat.UpdateData());
        EXPECT_EQ(static_cast<long>(running[i]), stat.GetData(SchedStatCollector::RUNNING_NS)) << i;
        EXPECT_EQ(static_cast<long>(running[i] / 10), stat.GetData(SchedStatCollector::WAITING_NS)) << i;
        EXPECT_EQ(static_cast<long>(running[i] / 100), stat.GetData(SchedStatCollector::THIRD_NS)) << i;
        EXPECT_EQ(i == 1 ? 0 : 1, stat.StatFlag()) << i;
    }
    EXPECT_EQ(14000000u, feed.TotalRunningNs(kRender));
    EXPECT_EQ(3, feed.Frames());
}

TEST_F(FrameFeedTest, FrameMessageCarriesTheDequeueTimeAndPerCpuUtilisation)
{
    emu::FrameFeed feed(K(), kRender);
    emu::FrameActivity f;
    f.dqDurationNs = 123456;
    // Two threads share CPU 7 and their loads add up: 700 + 600 = 1300, which is cut to 1024. CPU
    // 2 has a single thread and shows its 100.
    f.threads = {Thread(kRender, 7, 1000, 700), Thread(kWorker, 7, 1000, 600), Thread(kOther, 2, 1000, 100)};
    feed.Play(f);
    IoctlDevice::FrameMsg msg{};
    ASSERT_EQ(0, Dc().GetFrameMsg(msg));
    EXPECT_EQ(123456u, msg.dqDuration);
    const uint64_t expected[8] = {0, 0, 100, 0, 0, 0, 0, 1024};  // CPU 7 capped at one busy CPU
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(expected[c], msg.cpuUtil[c]) << c;
    }

    // Given outright, the figures pass unchanged; the next frame replaces them.
    f.cpuUtil = std::array<uint64_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
    // The threads are still in f and would again give 1024 for CPU 7. The figures set by hand win,
    // so it reads 8.
    f.dqDurationNs = 9;
    feed.Play(f);
    ASSERT_EQ(0, Dc().GetFrameMsg(msg));
    EXPECT_EQ(9u, msg.dqDuration);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(static_cast<uint64_t>(c + 1), msg.cpuUtil[c]) << c;
    }
}

TEST_F(FrameFeedTest, SnapshotsListTheRenderThreadFirstAndTheBusiestThreadsInOrder)
{
    emu::FrameFeed feed(K(), kRender);
    emu::FrameActivity f;
    // The render thread is put last and the heaviest thread is marked unrelated, so neither
    // snapshot can pass by copying the input order.
    f.threads = {Thread(kOther, 1, 1000, 300), Thread(kWorker, 5, 1000, 800, false), Thread(kRender, 7, 1000, 300)};
    feed.Play(f);
    ASSERT_EQ(0, Dc().InitRenderPid(kRender));

    IoctlDevice::RenderRt rt{};
    rt.renderPid = kRender;
    ASSERT_EQ(0, Dc().GetRelatedThread(rt));
    // Two of the three threads are related. Slots after the last one stay zero, as utils[2] shows
    // below.
    ASSERT_EQ(2, rt.threadNum);
    EXPECT_EQ(kRender, rt.utils[0].tid);
    EXPECT_EQ(kOther, rt.utils[1].tid);  // the worker is not related
    EXPECT_EQ(300u, rt.utils[1].util);
    EXPECT_EQ(3u, rt.utils[1].wakeCnt);
    EXPECT_EQ(0, rt.utils[2].tid);

    IoctlDevice::RenderHt ht{};
    ht.renderPid = kRender;
    ASSERT_EQ(0, Dc().GetHighestRelatedThread(ht));
    // This list goes by load alone, so it includes the unrelated worker.
    ASSERT_EQ(3, ht.threadNum);
    // Heaviest first; equal loads in ascending thread id.
    EXPECT_EQ(kWorker, ht.utils[0].tid);
    EXPECT_EQ(kRender, ht.utils[1].tid);
    EXPECT_EQ(kOther, ht.utils[2].tid);

    // A frame without threads empties both snapshots.
    feed.Play(emu::FrameActivity{});
    ht = {};
    // The field is input and output: it names the render thread for the request and comes back as
    // 0 when there is nothing to report. It therefore has to be set again before another request.
    ht.renderPid = kRender;
    ASSERT_EQ(0, Dc().GetHighestRelatedThread(ht));
    EXPECT_EQ(0, ht.renderPid);
    EXPECT_EQ(0, ht.utils[0].tid);
}

TEST_F(FrameFeedTest, PmuCountsAndDdrFluxFollowTheFrames)
{
    BaseEventDescrpit e;
    e.rawId = 0x1;
    e.name = "inst";
    // The collector's single event, so GetData(0) below refers to it. It is set before Initialize
    // runs.
    Platform::mPmuEvents = {e};
    emu::FrameFeed feed(K(), kRender);
    CpuPmuCollector pmu(kRender, 1);  // CPUs 4 to 6
    ASSERT_EQ(0, pmu.Initialize());
    // The second count is smaller than the first, so a running total would fail the check: the
    // collector has to report the growth of each frame.
    for (uint64_t inst : {1000000u, 250000u}) {
        emu::FrameActivity f = emu::FrameFeed::RenderOnly(kRender, 5, 4000000, 100000, 400, inst);
        f.cpuFlux = 7;
        f.gpuFlux = 5;
        feed.Play(f);
        ASSERT_EQ(0, pmu.UpdateData());
        EXPECT_EQ(static_cast<long>(inst), pmu.GetData(0));
    }
    // Counts on a CPU of another domain are not this domain's.
    feed.Play(emu::FrameFeed::RenderOnly(kRender, 0, 1000, 0, 10, 999));
    ASSERT_EQ(0, pmu.UpdateData());
    // Zero and not the 250000 of the frame before: an update without counts in this domain does
    // not keep the old value.
    EXPECT_EQ(0, pmu.GetData(0));

    IoctlDevice::DdrBandwidth flux{};
    ASSERT_EQ(0, Dc().GetDdrFlux(flux));
    EXPECT_EQ(0, flux.cpuFlux);  // the last frame moved no data
    emu::FrameActivity f;
    f.cpuFlux = 7;
    f.gpuFlux = 5;
    f.curBandwidth = 1200;
    feed.Play(f);
    ASSERT_EQ(0, Dc().GetDdrFlux(flux));
    // Earlier frames also carried a flux of 7, but the figures are not summed: the result
    // describes the last frame alone.
    EXPECT_EQ(7, flux.cpuFlux);
    EXPECT_EQ(5, flux.gpuFlux);
    int bw = 0;
    ASSERT_EQ(0, Dc().GetDdrCurBandWidth(bw));
    EXPECT_EQ(1200, bw);
    // Measurements are not settings: no change is reported for them.
    for (const auto& c : K().FileChanges()) {
        EXPECT_EQ(std::string::npos, c.path.find("ddr_stat")) << c.path;
    }
}

}  // namespace
