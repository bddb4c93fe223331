/*
 * Tests IoctlDevice against an emulated kernel that records each ioctl it decodes, so the checks
 * cover both what the library sent and what it read back. The fixture points Platform at two
 * device paths and registers threads. A typical test then seeds the kernel's model or injects a
 * fault, runs Init, issues commands, and compares the return value, the recorded ioctls, the
 * device state and the captured log lines. Init has to come first because it opens the devices
 * and, with the GPU enabled, sends two ioctls of its own. Tests that count ioctls afterwards
 * therefore clear the records or allow for those two.
 */
#include "device/ioctl_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/platform.h"
#include "emu/wire.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "scoped_platform.h"

namespace {

const char kPerfCtl[] = "/dev/qx_perf_ctrl";
const char kGpu[] = "/dev/mali0";

// Owns the emulated kernel, the Platform settings and a low log level for one test. Members are
// destroyed in reverse order, so the kernel in mEnv outlives the other two. An IoctlDevice local
// to a test body is gone before TearDown runs, which means its closes still reach that kernel.
class IoctlDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
        Platform::mPerfCtlPath = kPerfCtl;
        Platform::mGpuDevPath = kGpu;
        // With this flag on, Init also opens the GPU node and sends it the version check and the
        // flags. The test that covers the disabled path turns it off before calling Init.
        Platform::mGpuAIEnable = true;
        // Commands that take a tid depend on this list: a thread the kernel doesn't know is
        // answered with errno 3, which the failure tests provoke with tid 4242. Tid 100 serves as
        // the render thread throughout.
        for (int tid : {100, 101, 102, 200, 300, 321}) {
            K().AddThread(tid, 100, tid == 100 ? "RenderThread" : "worker");
        }
    }
    void TearDown() override { mPlatform.reset(); }

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }

    // Names come back in the order the ioctls were issued, so comparing the whole vector checks
    // the sequence and also that nothing extra was sent.
    std::vector<std::string> IoctlNames()
    {
        std::vector<std::string> n;
        for (const auto& r : K().Ioctls()) {
            n.push_back(r.name);
        }
        return n;
    }
    // An empty record list gives a default record, because back() on an empty vector is undefined.
    // Looking up a field with at() on that default record would then throw and fail the test.
    emu::IoctlRecord Last()
    {
        auto all = K().Ioctls();
        return all.empty() ? emu::IoctlRecord{} : all.back();
    }
    // Looks for an attempt, not a success: it matches the exact path among the recorded open calls
    // and ignores their results.
    bool Opened(const std::string& path)
    {
        for (const auto& c : K().Calls(emu::Sys::Open)) {
            if (c.path == path) {
                return true;
            }
        }
        return false;
    }

    EmulatedKernelEnv mEnv;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
    ScopedLogLevel mQuiet{1};  // tests that look at info lines raise it
};

// ---- Every command, as the kernel decodes it ----------------------------------

struct CommandCase {
    // The name under which the kernel decodes the number, which can differ from the method called.
    // ResetRtgTaskGroup and ResetCpuFreqWithRTG share the number of their Set counterpart, so
    // their rows carry the Set name.
    const char* name;
    // Linux packs direction into the top two bits, argument size into the next 14, then a type
    // byte and a command byte. 0x80307801 therefore splits into direction 2, size 0x30 = 48, type
    // 0x78 and command 1. A struct whose size changes alters the number itself, and the kernel
    // would no longer recognise the command.
    unsigned long cmd;  // the kernel's number
    // 1 means data goes to the kernel, 2 that it comes back, 3 both, 0 no argument. The bits are
    // only a label: GetSchedStat is marked 2, yet its tid and flag are still read from the
    // caller's struct.
    unsigned dir;
    unsigned size;
    // Must return 0 on success, since the loop compares against 0. A method that returns a value
    // needs mapping: GetThreadYieldTime gives 2 for 2500 ns after integer division, and its lambda
    // turns 2 into 0 and anything else into -1.
    std::function<int(const IoctlDevice&)> call;
    // Only the listed fields are compared. A field left out of the row goes unchecked, so an empty
    // map says nothing about the request's contents.
    std::map<std::string, int64_t> fields;  // as decoded by the kernel
    std::function<void()> check;            // what the library read back
};

// Rows share one device and one kernel, so their order matters. The group set on tid 200 is
// removed by the next row, InitRenderPid adds the tid that DestroyRelatedThread later removes, the
// frequency set is undone by its reset, and GpuCounterInit hands over the buffer that
// GetGpuCounterData fills. Moving or dropping one of these rows can break the checks of another.
TEST_F(IoctlDeviceTest, EveryCommandReachesTheKernelWithItsNumberSizeAndLayout)
{
    // Seeds the answers with distinct values, so that a field read from the wrong offset shows up
    // as a wrong number instead of a matching zero.
    K().WithModel([](emu::PerfCtlModel& m) {
        m.schedStats[200] = {5000000, 7000, 9, 11, 0};
        m.ipaStat = emu::Bytes(24, 0);
        m.ipaStat[0] = 0x11;
        m.ipaStat[23] = 0x22;
        m.cpuFlux = 123456789012LL;
        m.gpuFlux = -5;
        m.relatedTidInfo[300] = {7, 8};
        m.devPower[3] = {9};
        m.fenceSeqNo[100] = 77;
        m.relatedThreads[100] = {{100, 900, 3}, {200, 500, 4}};
        // One entry more than the 21 that the reply record can hold, so the row that reads them
        // proves the list is cut off and doesn't run past the array.
        for (int i = 0; i < 22; ++i) {
            m.heavyThreads[100].push_back({1000 + i, static_cast<uint64_t>(i), 1});
        }
        m.capabilities = 0x6;
        m.gpuBufferBlocks = 12;
        m.yieldTimeNs[300] = 2500;
        m.ddrOtherVote = 3;
        m.tasksByName[{100, "RenderThread"}] = {{101, 5, 6}, {102, 7, 8}};
        m.dqDurationNs = 16000000;
        m.cpuUtil[0] = 12;
        m.cpuUtil[7] = 1024;
        m.gpuFreq = 848;
        m.gpuWindowTime = 1000;
        m.gpuBusyTime = 600;
        m.gpuCounterDump = {1, 2, 3, 4, 5, 6, 7, 8};
    });
    IoctlDevice dev;
    // Fatal on failure, because without open devices every row below would fail for the same
    // reason.
    ASSERT_EQ(dev.Init(), 0);
    K().ClearRecords();

    IoctlDevice::SchedStat st{};
    IoctlDevice::IpaStat ipa{};
    IoctlDevice::DdrBandwidth bw{};
    IoctlDevice::RelatedTidInfo rel{};
    IoctlDevice::ThermalCdvPower pw{};
    IoctlDevice::GpuFence fence{};
    IoctlDevice::RenderInitParas init{};
    IoctlDevice::RenderRt rt{};
    IoctlDevice::RenderHt ht{};
    unsigned long caps = 0;
    int blocks = 0;
    int vote = 0;
    TaskInfo ti{};
    IoctlDevice::FrameMsg fm{};
    IoctlDevice::PipelineTasks pipe{};
    IoctlDevice::PipelineTasks boost{};
    IoctlDevice::GpuData gd{};
    // Twice the size of the eight seeded bytes, which leaves room to see whether the dump writes
    // beyond them.
    alignas(8) uint8_t dump[16] = {};
    IoctlDevice::GpuCounterSetup setup{};
    // Decoded fields are stored as int64_t, so the buffer's address is converted to that type to
    // be comparable with the dumpBuffer field.
    const int64_t dumpAddr = static_cast<int64_t>(reinterpret_cast<uintptr_t>(dump));

    // The lambdas capture the locals above by reference: call fills a struct and check reads it
    // afterwards. Some rows pin down conversions. SetRtgCpuDomain(2, 4) takes the domain first and
    // the group second. SetRtgEdParams copies its single time into three fields. The frequency
    // setters multiply by 1000, so 600 becomes 600000 in both minFreq and maxFreq, and 2841600
    // becomes 2841600000, which fits in 32 bits only when unsigned.
    const std::vector<CommandCase> cases = {
        {"GetSchedStat", 0x80307801, 2, 48,
         [&](const IoctlDevice& d) {
             // Sent as 1 and expected back as 0, which shows that the reply overwrites the request
             // struct.
             st.flag = 1;
             return d.GetSchedStat(200, st);
         },
         {{"tid", 200}, {"flag", 1}},
         [&] {
             // The reply is matched by position: thirdNs gets the model's fourth value, 11, and
             // the 9 before it isn't compared.
             EXPECT_EQ(st.runningNs, 5000000u);
             EXPECT_EQ(st.waitingNs, 7000u);
             EXPECT_EQ(st.thirdNs, 11u);
             EXPECT_EQ(st.flag, 0);
         }},
        {"GetIpaStat", 0x80187803, 2, 24, [&](const IoctlDevice& d) { return d.GetIpaStat(ipa); }, {},
         [&] {
             EXPECT_EQ(ipa.words[0], 0x11u);
             // Byte 23 is the last byte of word 5 (bytes 20 to 23). On a little-endian machine
             // that is the top byte, so 0x22 reads as 0x22000000.
             EXPECT_EQ(ipa.words[5], 0x22000000u);
         }},
        {"GetDdrBandwidth", 0x80107804, 2, 16, [&](const IoctlDevice& d) { return d.GetDdrBandwidth(bw); }, {},
         [&] {
             EXPECT_EQ(bw.cpuFlux, 123456789012LL);
             EXPECT_EQ(bw.gpuFlux, -5);
         }},
        {"GetRelatedTid", 0xc8087805, 3, 2056, [&](const IoctlDevice& d) { return d.GetRelatedTid(300, rel); },
         {{"tid", 300}},
         [&] {
             EXPECT_EQ(rel.data[0], 7);
             EXPECT_EQ(rel.data[1], 8);
         }},
        {"GetDevPower", 0xc0147807, 3, 20, [&](const IoctlDevice& d) { return d.GetDevPower(3, pw); },
         {{"device", 3}}, [&] { EXPECT_EQ(pw.data[0], 9); }},
        {"SetRtgTaskGroup", 0xc00c780b, 3, 12, [](const IoctlDevice& d) { return d.SetRtgTaskGroup(200, 4); },
         {{"tid", 200}, {"groupId", 4}, {"third", 0}},
         [&] { EXPECT_EQ(K().DeviceState().rtgGroup.at(200), 4); }},
        {"SetRtgTaskGroup", 0xc00c780b, 3, 12, [](const IoctlDevice& d) { return d.ResetRtgTaskGroup(200); },
         {{"tid", 200}, {"groupId", 0}, {"third", 0}},
         [&] { EXPECT_EQ(K().DeviceState().rtgGroup.count(200), 0u); }},
        {"SetRtgCpuDomain", 0xc008780c, 3, 8, [](const IoctlDevice& d) { return d.SetRtgCpuDomain(2, 4); },
         {{"group", 4}, {"domain", 2}}, nullptr},
        {"GetGpuFenceData", 0xc0107810, 3, 16,
         [&](const IoctlDevice& d) {
             fence.pid = 100;
             return d.GetGpuFenceData(fence);
         },
         {{"pid", 100}}, [&] { EXPECT_EQ(fence.signaledSeqNo, 77u); }},
        {"InitRenderPid", 0x40087811, 1, 8,
         [&](const IoctlDevice& d) {
             init.renderTid = 100;
             return d.InitRenderPid(init);
         },
         {{"renderTid", 100}, {"force", 0}},
         [&] { EXPECT_EQ(K().DeviceState().renderTids.count(100), 1u); }},
        {"GetRelatedThread", 0xc2007812, 3, 512,
         [&](const IoctlDevice& d) {
             rt.renderPid = 100;
             return d.GetRelatedThread(rt);
         },
         {{"renderPid", 100}},
         [&] {
             EXPECT_EQ(rt.renderPid, 100);
             EXPECT_EQ(rt.threadNum, 2);
             EXPECT_EQ(rt.utils[1].tid, 200);
             EXPECT_EQ(rt.utils[1].util, 500u);
             EXPECT_EQ(rt.utils[1].wakeCnt, 4u);
             // The slot after the two reported threads stays zero, so threadNum, and not the
             // array's size, tells how many entries count.
             EXPECT_EQ(rt.utils[2].tid, 0);
         }},
        {"GetHighestRelatedThread", 0xc2007814, 3, 512,
         [&](const IoctlDevice& d) {
             ht.renderPid = 100;
             return d.GetHighestRelatedThread(ht);
         },
         {{"renderPid", 100}},
         [&] {
             EXPECT_EQ(ht.threadNum, 21);  // the record holds 21 entries
             // Index 20 is the last slot of the record. It holds the 21st seeded entry, tid 1000 +
             // 20 with util 20; the 22nd, tid 1021, is dropped.
             EXPECT_EQ(ht.utils[20].tid, 1020);
             EXPECT_EQ(ht.utils[20].util, 20u);
         }},
        {"DestroyRelatedThread", 0x40047815, 1, 4, [](const IoctlDevice& d) { return d.DestroyRelatedThread(100); },
         {{"tid", 100}}, [&] { EXPECT_TRUE(K().DeviceState().renderTids.empty()); }},
        {"SetRtgEdParams", 0x40147817, 1, 20,
         [](const IoctlDevice& d) { return d.SetRtgEdParams(4, true, 8000000); },
         {{"groupId", 4}, {"enable", 1}, {"time0", 8000000}, {"time1", 8000000}, {"time2", 8000000}}, nullptr},
        {"GetSchedCapCmd", 0x80087818, 2, 8, [&](const IoctlDevice& d) { return d.GetSchedCapCmd(caps); }, {},
         [&] { EXPECT_EQ(caps, 0x6u); }},
        {"SetVipNode", 0x40087819, 1, 8, [](const IoctlDevice& d) { return d.SetVipNode(200, 5); },
         {{"tid", 200}, {"prio", 5}},
         [&] {
             emu::ThreadState t;
             // A fatal assertion inside a lambda leaves only that lambda. It keeps the vip check
             // from reading an unfilled thread state, while the loop goes on to the next row.
             ASSERT_TRUE(K().GetThread(200, t));
             EXPECT_EQ(t.vip, 5u);
         }},
        {"SetFavorLittleCore", 0x4008781a, 1, 8, [](const IoctlDevice& d) { return d.SetFavorLittleCore(300, true); },
         {{"tid", 300}, {"enable", 1}}, nullptr},
        {"SetCpuFreqWithRTG", 0x4008781b, 1, 8,
         [](const IoctlDevice& d) { return d.SetCpuFreqWithRTG(200, 2841600); },
         {{"tid", 200}, {"freq", 2841600000LL}},  // above INT32_MAX: the unsigned product
         [&] { EXPECT_EQ(K().DeviceState().taskFreq.at(200), 2841600000u); }},
        {"SetCpuFreqWithRTG", 0x4008781b, 1, 8, [](const IoctlDevice& d) { return d.ResetCpuFreqWithRTG(200); },
         {{"tid", 200}, {"freq", 0}}, [&] { EXPECT_TRUE(K().DeviceState().taskFreq.empty()); }},
        {"ResetTaskFreqWithTid", 0x4008781c, 1, 8,
         [](const IoctlDevice& d) { return d.ResetTaskFreqWithTid(200); }, {{"tid", 200}, {"value", 0}}, nullptr},
        {"GetGpuBufferSize", 0x8004781d, 2, 4, [&](const IoctlDevice& d) { return d.GetGpuBufferSize(blocks); }, {},
         [&] { EXPECT_EQ(blocks, 12); }},
        {"SetYieldThreadUtil", 0x40087823, 1, 8,
         [](const IoctlDevice& d) { return d.SetYieldThreadUtil(300, 256); }, {{"tid", 300}, {"util", 256}},
         nullptr},
        {"GetThreadYieldTime", 0xc0087824, 3, 8,
         [](const IoctlDevice& d) { return d.GetThreadYieldTime(300) == 2 ? 0 : -1; },  // 2500 ns / 1000
         {{"tid", 300}}, nullptr},
        {"GetDdrOtherVote", 0x80047825, 2, 4, [&](const IoctlDevice& d) { return d.GetDdrOtherVote(vote); }, {},
         [&] { EXPECT_EQ(vote, 3); }},
        {"SetClusterMinFreq", 0x40107826, 1, 16,
         [](const IoctlDevice& d) { return d.SetClusterMinFreq(1, 600, 321); },
         {{"tid", 321}, {"cluster", 1}, {"minFreq", 600000}, {"maxFreq", 600000}}, nullptr},
        {"GetTidByName", 0x83507827, 2, 848,
         [&](const IoctlDevice& d) {
             ti.pid = 100;
             // The decoded nameLength is 12, the characters of "RenderThread" without the
             // terminator.
             strcpy(ti.name, "RenderThread");
             return d.GetTidByName(&ti);
         },
         {{"pid", 100}, {"nameLength", 12}},
         [&] {
             EXPECT_EQ(ti.count, 2);
             EXPECT_EQ(ti.tasks[1].tid, 102);
             EXPECT_EQ(ti.tasks[1].rankValue, 7u);
             EXPECT_EQ(ti.tasks[1].changeStamp, 8u);
         }},
        {"GetFrameMsg", 0x80487828, 2, 72, [&](const IoctlDevice& d) { return d.GetFrameMsg(fm); }, {},
         [&] {
             EXPECT_EQ(fm.dqDuration, 16000000u);
             EXPECT_EQ(fm.cpuUtil[0], 12u);
             EXPECT_EQ(fm.cpuUtil[7], 1024u);
         }},
        {"SelectTaskPipelineCpu", 0xc0487829, 3, 72,
         [&](const IoctlDevice& d) {
             // Only the first taskNum slots are filled. The struct was zero-initialised, so the
             // decoded tid2 is 0 and the kernel keeps exactly two pairs.
             pipe.taskNum = 2;
             pipe.tasks[0] = {200, 1};
             pipe.tasks[1] = {300, 2};
             return d.SelectTaskPipelineCpu(pipe);
         },
         {{"taskNum", 2}, {"boost", 0}, {"tid0", 200}, {"domain0", 1}, {"tid1", 300}, {"domain1", 2}, {"tid2", 0}},
         [&] {
             EXPECT_EQ(K().DeviceState().pipelineTasks,
                       (std::vector<std::pair<int, int>>{{200, 1}, {300, 2}}));
         }},
        {"PipelineTaskBoost", 0xc048782a, 3, 72,
         [&](const IoctlDevice& d) {
             boost.taskNum = 1;
             boost.boost = 3;
             boost.tasks[0] = {200, 2};
             return d.PipelineTaskBoost(boost);
         },
         {{"taskNum", 1}, {"boost", 3}, {"tid0", 200}, {"domain0", 2}},
         [&] { EXPECT_EQ(K().DeviceState().pipelineBoost, 3); }},
        {"GetGpuData", 0xc018782b, 3, 24, [&](const IoctlDevice& d) { return d.GetGpuData(gd); }, {},
         [&] {
             EXPECT_EQ(gd.freq, 848);
             EXPECT_EQ(gd.windowTime, 1000u);
             EXPECT_EQ(gd.busyTime, 600u);
         }},
        {"GpuCounterInit", 0x40188009, 1, 24,
         [&](const IoctlDevice& d) {
             // Passes the address of dump to the kernel. The buffer has to stay alive until the
             // next row, whose ioctl carries no argument and writes to this address.
             setup = {static_cast<uint64_t>(dumpAddr), 2, 0xff, 0, 0};
             return d.GpuCounterInit(setup);
         },
         {{"dumpBuffer", dumpAddr}, {"feMask", 2}, {"shaderMask", 0xff}, {"tilerMask", 0}, {"mmuL2Mask", 0}},
         nullptr},
        {"GetGpuCounterData", 0x0000800a, 0, 0, [](const IoctlDevice& d) { return d.GetGpuCounterData(); }, {},
         [&] {
             EXPECT_EQ(dump[0], 1);
             EXPECT_EQ(dump[7], 8);
             // The first byte after the eight seeded ones must still be zero, so the dump stopped
             // at its own length.
             EXPECT_EQ(dump[8], 0);
         }},
    };

    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per row lets the size check below demand exactly one ioctl, which catches
        // hidden retries and extra commands.
        K().ClearRecords();
        EXPECT_EQ(c.call(dev), 0);
        auto recs = K().Ioctls();
        // Fatal because recs[0] is read next; a failure here ends the whole test, and the trace
        // names the row that caused it.
        ASSERT_EQ(recs.size(), 1u);
        const emu::IoctlRecord& r = recs[0];
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.cmd, c.cmd);
        EXPECT_EQ(r.dir, c.dir);
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.err, 0);
        for (const auto& f : c.fields) {
            // Checks for the key first, since at() throws when it is missing and the failure would
            // then not name the field.
            ASSERT_EQ(r.fields.count(f.first), 1u) << f.first;
            EXPECT_EQ(r.fields.at(f.first), f.second) << f.first;
        }
        // Rows without a reply to inspect pass nullptr, and calling an empty std::function throws.
        if (c.check) {
            c.check();
        }
    }
}

// With no threads seeded, both snapshots succeed with threadNum 0 but treat renderPid differently:
// the heavy one sets it to 0, the related one keeps 100. Callers can't use renderPid in the same
// way after the two calls.
TEST_F(IoctlDeviceTest, HeavySnapshotWithoutThreadsClearsTheRenderPid)
{
    IoctlDevice dev;
    dev.Init();
    IoctlDevice::RenderHt ht{};
    ht.renderPid = 100;
    // A stale non-zero count, so the 0 expected below must come from the reply and not from the
    // initialiser.
    ht.threadNum = 9;
    EXPECT_EQ(dev.GetHighestRelatedThread(ht), 0);
    EXPECT_EQ(ht.renderPid, 0);
    EXPECT_EQ(ht.threadNum, 0);
    IoctlDevice::RenderRt rt{};
    rt.renderPid = 100;
    EXPECT_EQ(dev.GetRelatedThread(rt), 0);
    EXPECT_EQ(rt.renderPid, 100);
    EXPECT_EQ(rt.threadNum, 0);
}

TEST_F(IoctlDeviceTest, TaskNameOfSixtyFourCharactersNeedsNoTerminator)
{
    const std::string longName(64, 'n');
    K().WithModel([&](emu::PerfCtlModel& m) { m.tasksByName[{-1, longName}] = {{300, 1, 1}}; });
    IoctlDevice dev;
    dev.Init();
    TaskInfo ti{};
    ti.pid = -1;
    // Fills the name field to its last byte and leaves no room for a terminator. The length has to
    // be bounded by the field size, as an unbounded string scan would run on into the members
    // behind it. The kernel must see length 64 and still find the task.
    memcpy(ti.name, longName.data(), sizeof(ti.name));
    EXPECT_EQ(dev.GetTidByName(&ti), 0);
    EXPECT_EQ(Last().fields.at("nameLength"), 64);
    EXPECT_EQ(ti.count, 1);
    EXPECT_EQ(ti.tasks[0].tid, 300);
}

// ---- Init ------------------------------------------------------------------------------

TEST_F(IoctlDeviceTest, InitChecksTheGpuVersionThenSetsItsFlags)
{
    // Info lines need level 2; the fixture's level 1 would hide the messages compared below.
    ScopedLogLevel level(2);
    LogCapture log;
    IoctlDevice dev;
    EXPECT_EQ(dev.Init(), 0);
    EXPECT_EQ(IoctlNames(), (std::vector<std::string>{"CheckGpuVersion", "SetGpuFlags"}));
    auto recs = K().Ioctls();
    EXPECT_EQ(recs[0].fields.at("major"), 11);
    EXPECT_EQ(recs[0].fields.at("minor"), 16);
    // The raw argument holds two 16-bit halves: the low one is 0x000b = 11 for major, the high one
    // 0x0010 = 16 for minor.
    EXPECT_EQ(emu::U32(recs[0].in, 0), 0x0010000bu);
    EXPECT_EQ(recs[1].fields.at("flags"), 2);
    auto m = log.Messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], "Ioctl device init");
    // rfind with position 0 is a prefix test. The line ends in a descriptor number that the test
    // can't know in advance.
    EXPECT_EQ(m[1].rfind("Ioctl open success, dev = qx_perf_ctrl, path = /dev/qx_perf_ctrl, flag = 2, fd = ", 0), 0u)
        << m[1];
    EXPECT_EQ(m[2].rfind("Ioctl open success, dev = GpuDev, path = /dev/mali0, flag = 2, fd = ", 0), 0u) << m[2];
}

TEST_F(IoctlDeviceTest, WithoutGpuAiTheGpuIsNeverOpenedAndAMissingPerfDeviceIsNoFailure)
{
    Platform::mGpuAIEnable = false;
    // Makes the open fail with errno 2. Init still returns 0, so its result doesn't tell a caller
    // whether the perf device is usable.
    K().VanishFile(kPerfCtl);
    LogCapture log;
    IoctlDevice dev;
    EXPECT_EQ(dev.Init(), 0);
    EXPECT_FALSE(Opened(kGpu));
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_TRUE(log.Has("Open fail, errno = 2(No such file or directory), dev = qx_perf_ctrl"));

    // Every later command fails on the closed device, without a retry.
    ScopedLogLevel level(3);
    log.Clear();
    IoctlDevice::SchedStat st{};
    EXPECT_EQ(dev.GetSchedStat(200, st), -1);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                  "Ioctl fail errno = 9(Bad file descriptor), dev = qx_perf_ctrl, func = GetSchedStat"});
    // Counts the attempt made by Init alone: the later command doesn't try to reopen the device.
    EXPECT_EQ(K().CallCount(emu::Sys::Open), 1);
}

TEST_F(IoctlDeviceTest, GpuRejectingTheVersionFailsInitWithoutSettingFlags)
{
    // The library asks for major version 11, so a kernel that offers 10 answers EINVAL, and Init
    // stops before the flags are sent.
    K().WithModel([](emu::PerfCtlModel& m) { m.gpuMajor = 10; });
    IoctlDevice dev;
    EXPECT_EQ(dev.Init(), -1);
    EXPECT_EQ(IoctlNames(), std::vector<std::string>{"CheckGpuVersion"});
    EXPECT_EQ(Last().err, EINVAL);
}

TEST_F(IoctlDeviceTest, GpuRejectingTheFlagsFailsInit)
{
    // The fault lists the call, the errno, how many times it fires, the path and the command
    // number. It targets only the flags command, so the version check before it succeeds and two
    // ioctls are recorded.
    K().InjectFault({emu::Sys::Ioctl, EPERM, 1, kGpu, 0x40048001});
    IoctlDevice dev;
    EXPECT_EQ(dev.Init(), -1);
    EXPECT_EQ(IoctlNames().size(), 2u);
}

// A GPU node that can't be opened is tolerated, unlike one that opens and then rejects a command.
// Init sends nothing and returns 0, and a direct GPU command later fails with -1.
TEST_F(IoctlDeviceTest, MissingGpuDeviceLeavesInitSuccessful)
{
    K().VanishFile(kGpu);
    IoctlDevice dev;
    EXPECT_EQ(dev.Init(), 0);
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_EQ(dev.CheckGpuVersion(), -1);
}

// ---- Commands with rules of their own ----------------------------------------

TEST_F(IoctlDeviceTest, InitRenderPidRetriesWithForceWhenTheKernelIsBusy)
{
    // A tracked tid makes the kernel answer the first, unforced attempt with EBUSY. The forced
    // retry then replaces it, so the set ends up as {100} and 300 is gone.
    K().TrackRenderThread(300);  // left behind by an earlier run
    IoctlDevice dev;
    dev.Init();
    K().ClearRecords();
    IoctlDevice::RenderInitParas p{};
    p.renderTid = 100;
    LogCapture log;
    EXPECT_EQ(dev.InitRenderPid(p), 0);
    auto recs = K().Ioctls();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].err, EBUSY);
    EXPECT_EQ(recs[0].fields.at("force"), 0);
    EXPECT_EQ(recs[1].err, 0);
    EXPECT_EQ(recs[1].fields.at("force"), 1);
    // The retry changes the caller's own struct. Reusing it for another call would send force = 1
    // on the first attempt.
    EXPECT_EQ(p.force, 1);
    EXPECT_EQ(K().DeviceState().renderTids, std::set<int>{100});
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(IoctlDeviceTest, InitRenderPidFailures)
{
    IoctlDevice dev;
    dev.Init();
    ScopedLogLevel level(3);

    // Busy twice: the retry's failure takes the shared failure step.
    K().InjectFault({emu::Sys::Ioctl, EBUSY, 2, kPerfCtl, 0x40087811});
    LogCapture log;
    IoctlDevice::RenderInitParas p{100, 0, {}};
    EXPECT_EQ(dev.InitRenderPid(p), -1);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{
                  "Ioctl fail errno = 16(Device or resource busy), dev = qx_perf_ctrl, func = InitRenderPid"});

    // Any other errno: one attempt and an error line.
    K().ClearRecords();
    log.Clear();
    // Tid 4242 was never registered, so the kernel reports errno 3. Only EBUSY triggers a retry,
    // hence the single ioctl expected below.
    IoctlDevice::RenderInitParas gone{4242, 0, {}};
    EXPECT_EQ(dev.InitRenderPid(gone), -1);
    EXPECT_EQ(K().Ioctls().size(), 1u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_ERROR);
    EXPECT_EQ(log.Lines()[0].msg, "InitRenderPid fail, errno = 3(No such process)");
}

TEST_F(IoctlDeviceTest, SetRtgTaskGroupForAnExitedThreadLogsNoError)
{
    IoctlDevice dev;
    dev.Init();
    ScopedLogLevel level(3);
    LogCapture log;
    // A thread can exit before its group is set, so this case returns -1 but logs only at debug
    // priority. The EINVAL case further down returns the same -1 and logs an error, which leaves
    // the log as the way to tell them apart.
    EXPECT_EQ(dev.SetRtgTaskGroup(4242, 2), -1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_DEBUG);
    EXPECT_EQ(log.Lines()[0].msg, "SetRtgTaskGroup tid is not exit");

    log.Clear();
    EXPECT_EQ(dev.SetRtgTaskGroup(200, 2), 0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"SetRtgTaskGroup tid = 200, grpupId = 2"});

    log.Clear();
    K().InjectFault({emu::Sys::Ioctl, EINVAL, 1, kPerfCtl, 0xc00c780b});
    EXPECT_EQ(dev.SetRtgTaskGroup(200, 2), -1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].prio, LOG_PRIO_ERROR);
    EXPECT_EQ(log.Lines()[0].msg, "SetRtgTaskGroup fail tid = 200, errno = 22 (Invalid argument) ");
}

TEST_F(IoctlDeviceTest, CommandsWithOwnMessagesReportTheirFailures)
{
    IoctlDevice dev;
    dev.Init();
    ScopedLogLevel level(3);
    // One failing command: the number to attach the fault to, the call, and the result, text and
    // priority expected from it. Set and reset of the task frequency share a number, so only their
    // message shows which one failed.
    struct Case {
        unsigned long cmd;
        std::function<int()> call;
        int result;
        std::string message;
        int prio;
    };
    const std::vector<Case> cases = {
        {0x4008781c, [&] { return dev.ResetTaskFreqWithTid(200); }, -1,
         "ResetTaskFreqWithTid(tid: 200) errno = 22 (Invalid argument) ", LOG_PRIO_INFO},
        {0x4008781b, [&] { return dev.ResetCpuFreqWithRTG(200); }, -1,
         "ResetCpuFreqWithRTG(tid: 200) errno = 22 (Invalid argument) ", LOG_PRIO_INFO},
        {0x4008781b, [&] { return dev.SetCpuFreqWithRTG(200, 1804800); }, -1,
         "SetCpuFreqWithRTG(tid: 200) errno = 22 (Invalid argument) ", LOG_PRIO_INFO},
        {0x40107826, [&] { return dev.SetClusterMinFreq(2, 2841600, 321); }, -1,
         "SetClusterMinFreq(tid: 321 cluster: 2 freq: 2841600) errno = 22 (Invalid argument) ", LOG_PRIO_INFO},
        {0x40087823, [&] { return dev.SetYieldThreadUtil(300, 128); }, -1,
         "SetYieldThreadUtil(tid: 300, util: 128) errno = 22 (Invalid argument) ", LOG_PRIO_DEBUG},
        {0xc0087824, [&] { return dev.GetThreadYieldTime(300); }, -1,
         "GetThreadYieldTime(tid: 300) errno = 22 (Invalid argument) ", LOG_PRIO_INFO},
        {0x40087819, [&] { return dev.SetVipNode(300, 8); }, -1,
         "Ioctl fail errno = 22(Invalid argument), dev = qx_perf_ctrl, func = SetVipNode", LOG_PRIO_DEBUG},
        {0x80087818,
         [&] {
             // An arbitrary start value that the failing call must leave alone, so a caller can
             // keep a default in the variable.
             unsigned long caps = 99;
             int r = dev.GetSchedCapCmd(caps);
             EXPECT_EQ(caps, 99u);  // untouched on failure
             return r;
         },
         -1, "Ioctl fail errno = 22(Invalid argument), dev = qx_perf_ctrl, func = GetSchedCapCmd", LOG_PRIO_DEBUG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Armed to fire once, just before the call. Each fault is used up by its own row and can't
        // spill into the next one, even where two rows share a command number.
        K().InjectFault({emu::Sys::Ioctl, EINVAL, 1, kPerfCtl, static_cast<long long>(c.cmd)});
        LogCapture log;
        EXPECT_EQ(c.call(), c.result);
        // Exactly one line per failure: a command with its own message must not also print the
        // shared one.
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].msg, c.message);
        EXPECT_EQ(log.Lines()[0].prio, c.prio);
    }
}

// The line shows the arguments as the caller gave them, before the time is copied into the three
// fields of the request.
TEST_F(IoctlDeviceTest, SetRtgEdParamsLogsBeforeSending)
{
    IoctlDevice dev;
    dev.Init();
    ScopedLogLevel level(2);
    LogCapture log;
    EXPECT_EQ(dev.SetRtgEdParams(4, false, 0), 0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"SetRtgEdParams, groupId = 4, enable = 0, timeNs = 0"});
    EXPECT_EQ(Last().fields.at("enable"), 0);
}

TEST_F(IoctlDeviceTest, DevicesCloseWithTheObject)
{
    {
        IoctlDevice dev;
        dev.Init();
        EXPECT_EQ(K().CallCount(emu::Sys::Close), 0);
    }
    // One close for the perf device and one for the GPU, both made by the destructor at the end of
    // the inner scope; none happened while the object was alive.
    EXPECT_EQ(K().CallCount(emu::Sys::Close), 2);
}

}  // namespace
