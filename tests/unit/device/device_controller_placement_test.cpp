/*
 * Drives the controller's thread and process placement against an emulated kernel: render-thread
 * registration, cgroup moves, cpuset lists, utilisation clamps, VIP state, scheduling class,
 * affinity and the scheduling penalty. A test sets parameters or Platform values, builds the
 * controller with Make(), calls it through Dc(), then reads the outcome back from K() as ioctl
 * records, file writes, thread state or device state, and from captured log lines. Records pile up
 * over a test, so ClearRecords() has to come before a step whose own traffic is checked, while
 * some tests leave them to compare a whole history. Tid 9999 stands for a thread that does not
 * exist.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <set>
#include <string>
#include <vector>

#include "device_controller_fixture.h"

using namespace dctest;

namespace {

// Writing to a tasks file moves a single thread, whereas cgroup.procs moves a whole process, so
// the thread tests look at the former and the process tests at the latter.
const char kCtlTasks[] = "/dev/cpuctl/top-app/tasks";
const char kSetTasks[] = "/dev/cpuset/game/tasks";
const char kSetCpus[] = "/dev/cpuset/game/cpus";
const char kSetProcs[] = "/dev/cpuset/game/cgroup.procs";
const char kCtlProcs[] = "/dev/cpuctl/top-app/cgroup.procs";
// These clamps hold for the whole cgroup; the per-thread ones go through sched_setattr and are
// read from the thread state instead.
const char kUclampMin[] = "/dev/cpuctl/top-app/cpu.uclamp.min";
const char kUclampMax[] = "/dev/cpuctl/top-app/cpu.uclamp.max";

class DeviceControllerPlacementTest : public DeviceControllerTest {
protected:
    // Returns a copy taken at the time of the call, so it must be called again after each change.
    // The lookup uses EXPECT_TRUE because the ASSERT macros need a function returning void; a
    // missing thread therefore fails the test but does not stop it.
    emu::ThreadState Thread(int tid)
    {
        emu::ThreadState t;
        EXPECT_TRUE(K().GetThread(tid, t));
        return t;
    }
};

// ---- Render thread ----------------------------------------------------------------

TEST_F(DeviceControllerPlacementTest, RenderThreadRegistration)
{
    Make();
    ScopedLogLevel info(2);
    LogCapture log;
    EXPECT_EQ(Dc().InitRenderPid(kRender), 0);
    EXPECT_TRUE(log.Has("InitRenderPid[321] SUCC!!!!!"));
    // Drops the ioctl of the first registration; otherwise the emptiness check after the repeated
    // call would see it.
    K().ClearRecords();
    EXPECT_EQ(Dc().InitRenderPid(kRender), 0);  // the same thread again: nothing
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_EQ(Dc().InitRenderPid(kWorker), 0);   // a new one: the old group goes first
    std::vector<std::string> names;
    for (const auto& r : K().Ioctls()) {
        names.push_back(r.name);
    }
    // The comparison is ordered: the destroy must come before the new registration. The repeated
    // call sent nothing, so both names belong to the switch from 321 to 322.
    EXPECT_EQ(names, (std::vector<std::string>{"DestroyRelatedThread", "InitRenderPid"}));
    EXPECT_EQ(K().DeviceState().renderTids, std::set<int>{kWorker});
    Dc().DestroyRelatedThread();
    EXPECT_TRUE(K().DeviceState().renderTids.empty());
    IoctlDevice::RenderRt rt{};
    // With the group destroyed, a query has no render thread to ask about and is refused.
    EXPECT_EQ(Dc().GetRelatedThread(rt), -1);
}

TEST_F(DeviceControllerPlacementTest, AFailedRegistrationLeavesNoRenderThread)
{
    Make();
    ASSERT_EQ(Dc().InitRenderPid(kRender), 0);
    LogCapture log;
    // The old group is given up even though the new registration fails, so the controller ends
    // with no render thread rather than falling back to kRender.
    EXPECT_EQ(Dc().InitRenderPid(9999), -1);  // no such thread
    IoctlDevice::RenderRt rt{};
    IoctlDevice::RenderHt ht{};
    // From here an empty ioctl list proves that both queries are turned down inside the
    // controller, without asking the device.
    K().ClearRecords();
    EXPECT_EQ(Dc().GetRelatedThread(rt), -1);
    EXPECT_EQ(Dc().GetHighestRelatedThread(ht), -1);
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_TRUE(K().DeviceState().renderTids.empty());
    // A later registration succeeds.
    EXPECT_EQ(Dc().InitRenderPid(kRender), 0);
}

TEST_F(DeviceControllerPlacementTest, RelatedThreadSnapshots)
{
    // Seeds what the device will report for kRender: kWorker as a related thread and kOther as a
    // heavy one. Using different tids shows that the two queries read different lists.
    K().WithModel([](emu::PerfCtlModel& m) {
        m.relatedThreads[kRender] = {{kWorker, 300, 5}};
        m.heavyThreads[kRender] = {{kOther, 900, 2}};
    });
    Make();
    ASSERT_EQ(Dc().InitRenderPid(kRender), 0);
    IoctlDevice::RenderRt rt{};
    // The caller names the render thread in the struct and the call fills in the rest; threadNum 1
    // matches the single seeded entry.
    rt.renderPid = kRender;
    EXPECT_EQ(Dc().GetRelatedThread(rt), 0);
    EXPECT_EQ(rt.threadNum, 1);
    EXPECT_EQ(rt.utils[0].tid, kWorker);
    IoctlDevice::RenderHt ht{};
    ht.renderPid = kRender;
    EXPECT_EQ(Dc().GetHighestRelatedThread(ht), 0);
    EXPECT_EQ(ht.utils[0].tid, kOther);
}

// ---- Related-thread group cgroups ------------------------------------------------------

TEST_F(DeviceControllerPlacementTest, TaskGroupWritesTheCgroupTaskFiles)
{
    // A usable binding mask is what brings the cpuset into the move; the second half of the test
    // repeats the call with -1.
    SetParam(E_IDX_CPU_RTG_BINDING, 0xf0);
    Make();
    Dc().SetGamePid(kPid);  // whose threads' cgroups are read before a move
    ScopedLogLevel info(2);
    LogCapture log;
    EXPECT_EQ(Dc().SetRtgTaskGroup(kWorker, 2), 0);
    EXPECT_EQ(Writes(kCtlTasks), std::vector<std::string>{"322"});
    EXPECT_EQ(Writes(kSetTasks), std::vector<std::string>{"322"});
    EXPECT_EQ(log.PrioOf("SetCpuSetTaskGroup tid 322"), LOG_PRIO_INFO);  // a step, not a failure
    EXPECT_TRUE(IoctlsNamed("SetRtgTaskGroup").empty());  // the group command is not used

    // Binding off: only the cpu controller.
    SetParam(E_IDX_CPU_RTG_BINDING, -1);
    // No new Make() is needed after the parameter change: the binding is looked up on each call,
    // not kept from construction.
    EXPECT_EQ(Dc().SetRtgTaskGroup(kOther, 2), 0);
    EXPECT_EQ(Writes(kCtlTasks), (std::vector<std::string>{"322", "400"}));
    // Records were not cleared, so the one write counted here is still that of tid 322; tid 400
    // added none.
    EXPECT_EQ(Writes(kSetTasks).size(), 1u);
}

TEST_F(DeviceControllerPlacementTest, TaskGroupFailures)
{
    SetParam(E_IDX_CPU_RTG_BINDING, 0xf0);
    Make();
    Dc().SetGamePid(kPid);  // whose threads' cgroups are read before a move
    // Only the cpuset file is gone, so one failed write out of two is enough to make the call
    // return -1.
    K().VanishFile(kSetTasks);
    LogCapture log;
    EXPECT_EQ(Dc().SetRtgTaskGroup(kWorker, 2), -1);
    EXPECT_TRUE(log.Has("FAIL SetCpuSetTaskGroup tid 322 group 2"));
    K().VanishFile(kCtlTasks);
    log.Clear();
    EXPECT_EQ(Dc().SetRtgTaskGroup(kWorker, 2), -1);
    // The cpuset file is still missing as well, so its step would have logged a failure had it
    // run. The silence shows that the cpu controller comes first and that its failure ends the
    // call.
    EXPECT_FALSE(log.Has("SetCpuSetTaskGroup tid 322"));
    // Unconfigured cgroups: nothing to write, success.
    Platform::mCpuCtlTasks.clear();
    Platform::mCpuSetTasks.clear();
    Make();
    EXPECT_EQ(Dc().SetRtgTaskGroup(kWorker, 2), 0);
}

TEST_F(DeviceControllerPlacementTest, GroupOperationsWithoutKernelCommands)
{
    Make();
    ScopedLogLevel info(2);
    LogCapture log;
    // Removes the calls made while the controller was built, so the check on Calls() at the end
    // covers just the three operations.
    K().ClearRecords();
    EXPECT_EQ(Dc().ResetRtgTaskGroup(kWorker), 0);
    EXPECT_EQ(Dc().SetRtgCpuDomain(-1, 3), 0);
    EXPECT_EQ(Dc().SetRtgCpuDomain(2, 3), 0);
    // The whole message list is compared. Domain -1 gives two lines, since the range notice does
    // not end the call, while domain 2 gives one; both return 0.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "ResetRtgTaskGroup nothing to do tid 322",
                                  "SetRtgCpuDomain domain out of rtgRelatedGroup, grpupId = -1->3",
                                  "SetRtgCpuDomain nothing to do domain -1 group 3",
                                  "SetRtgCpuDomain nothing to do domain 2 group 3",
                              }));
    EXPECT_TRUE(K().Calls().empty());
}

TEST_F(DeviceControllerPlacementTest, EarlyDetectionIsSentOnlyOnChange)
{
    SetParam(E_IDX_RTG_ED_TIME, 4000000);
    Make();
    EXPECT_EQ(Dc().SetRtgEdParams(false), 0);  // already off: nothing
    EXPECT_EQ(Dc().SetRtgEdParams(true), 0);
    EXPECT_EQ(Dc().SetRtgEdParams(true), 0);
    EXPECT_EQ(Dc().SetRtgEdParams(false), 0);
    // Four calls leave two ioctls, one for switching on and one for switching off; the calls that
    // repeat the current state send nothing.
    auto sent = IoctlsNamed("SetRtgEdParams");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].fields.at("groupId"), 4);
    EXPECT_EQ(sent[0].fields.at("enable"), 1);
    // The configured time is passed through when switching on, and the times are zeroed when
    // switching off.
    EXPECT_EQ(sent[0].fields.at("time0"), 4000000);
    EXPECT_EQ(sent[0].fields.at("time2"), 4000000);
    EXPECT_EQ(sent[1].fields.at("enable"), 0);
    EXPECT_EQ(sent[1].fields.at("time1"), 0);
}

TEST_F(DeviceControllerPlacementTest, PerTaskFrequencyRequests)
{
    Make();
    EXPECT_EQ(Dc().SetCpuFreqWithRTG(kRender, 2841600), 0);
    // The device receives the requested value times 1000: 2841600 becomes 2841600000.
    EXPECT_EQ(K().DeviceState().taskFreq.at(kRender), 2841600000u);
    EXPECT_EQ(Dc().ResetCpuFreqWithRTG(kRender), 0);
    EXPECT_TRUE(K().DeviceState().taskFreq.empty());
    // Sets a request again so that the second reset method has something to remove; both must
    // leave the table empty.
    EXPECT_EQ(Dc().SetCpuFreqWithRTG(kRender, 1000), 0);
    EXPECT_EQ(Dc().ResetTaskFreqWithTid(kRender), 0);
    EXPECT_TRUE(K().DeviceState().taskFreq.empty());
    LogCapture log;
    EXPECT_EQ(Dc().SetCpuFreqWithRTG(9999, 1000), -1);
}

// ---- RTG cpuset ----------------------------------------------------------------------

TEST_F(DeviceControllerPlacementTest, BindingCpusFromTheMask)
{
    struct Case {
        int64_t mask;
        const char* written;  // null: nothing written
    };
    // Bit n stands for CPU n, and bits above 7 are dropped: 0x81 has bits 0 and 7 and gives "0,7",
    // while 0x1f0 loses bit 8 and gives the same list as 0xf0. The value -1 means no binding,
    // although all its bits are set.
    const std::vector<Case> cases = {
        {0xf0, "4,5,6,7"}, {0x0f, "0,1,2,3"}, {0x81, "0,7"}, {0x1f0, "4,5,6,7"},
        {0x100, nullptr},  // none of CPUs 0 to 7: an empty list is no cpuset value
        {0, nullptr},      {-1, nullptr},
    };
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        SetParam(E_IDX_CPU_RTG_BINDING, c.mask);
        // Cleared for each case, so that a null case cannot pass or fail on a write left by the
        // one before.
        K().ClearRecords();
        Dc().RtgBindingCpus(kPid);
        auto w = Writes(kSetCpus);
        if (c.written == nullptr) {
            EXPECT_TRUE(w.empty());
        } else {
            EXPECT_EQ(w, std::vector<std::string>{c.written});
        }
    }
}

TEST_F(DeviceControllerPlacementTest, BindingCpusSetAndReset)
{
    Make();
    // A list given as text is written as it stands, so the range form stays "4-7"; only a list
    // built from the mask uses commas.
    EXPECT_EQ(Dc().SetRtgBindingCpus("4-7"), 0);
    EXPECT_EQ(File(kSetCpus), "4-7");
    EXPECT_EQ(Dc().ResetRtgBindingCpus(), 0);
    EXPECT_EQ(File(kSetCpus), "0-7");
    Dc().SetRtgBindingCpus("4-7");
    // The second reset method returns nothing, so the file content is the only evidence that it
    // restores the list too.
    Dc().RtgBindingCpusReset();
    EXPECT_EQ(File(kSetCpus), "0-7");

    // The list the group had is what a reset writes back, not a fixed one.
    K().SetFile(kSetCpus, "0-3");
    // The previous reset finished, so this call saves the list afresh and picks up "0-3" instead
    // of the earlier "0-7".
    Dc().SetRtgBindingCpus("4-7");
    EXPECT_EQ(Dc().ResetRtgBindingCpus(), 0);
    EXPECT_EQ(File(kSetCpus), "0-3");
    // Back to the full list, because the checks at the end of the test expect "0-7" to be the
    // saved value.
    K().SetFile(kSetCpus, "0-7");

    K().VanishFile(kSetCpus);
    LogCapture log;
    EXPECT_EQ(Dc().SetRtgBindingCpus("4-7"), -1);
    SetParam(E_IDX_CPU_RTG_BINDING, 0xf0);
    Dc().RtgBindingCpus(kPid);
    // Both entry points report the failed write, each with the list it tried: the text as given,
    // and the one built from 0xf0.
    EXPECT_EQ(log.Count("SetRtgBindingCpu 4-7"), 1u);
    EXPECT_EQ(log.Count("SetRtgBindingCpu 4,5,6,7"), 1u);
    // Nothing was changed, so there is nothing to put back.
    EXPECT_EQ(Dc().ResetRtgBindingCpus(), 0);
    // Changed, then gone at the reset: put back at the next one.
    K().RestoreFile(kSetCpus);
    EXPECT_EQ(Dc().SetRtgBindingCpus("4-7"), 0);
    K().VanishFile(kSetCpus);
    EXPECT_EQ(Dc().ResetRtgBindingCpus(), -1);
    EXPECT_EQ(log.Count("ResetRtgBindingCpus failed"), 1u);
    K().RestoreFile(kSetCpus);
    // The saved list has to outlive the failed reset; were it dropped there, this call would have
    // nothing to write and the group would stay on "4-7".
    EXPECT_EQ(Dc().ResetRtgBindingCpus(), 0);
    EXPECT_EQ(File(kSetCpus), "0-7");

    // With no cpuset path configured, setting and resetting both succeed without doing anything.
    Platform::mCpuSetCpus.clear();
    Make();
    EXPECT_EQ(Dc().SetRtgBindingCpus("4-7"), 0);
    EXPECT_EQ(Dc().ResetRtgBindingCpus(), 0);
}

// ---- Process groups and clamps ---------------------------------------------------------

TEST_F(DeviceControllerPlacementTest, ProcessAffinityMovesTheGameIntoItsCgroups)
{
    struct Case {
        int64_t affinity;
        int64_t binding;
        bool cpuset;
        bool cpuctl;
    };
    // The affinity switch gates both moves, and the binding gates the cpuset alone: with affinity
    // 1 and binding -1 the game still enters the cpu controller group.
    for (const Case& c : {Case{0, 0xf0, false, false}, Case{1, 0xf0, true, true}, Case{1, -1, false, true}}) {
        SCOPED_TRACE(std::to_string(c.affinity) + " " + std::to_string(c.binding));
        SetParam(E_IDX_PROCESS_AFFINITY, c.affinity);
        SetParam(E_IDX_CPU_RTG_BINDING, c.binding);
        Make();
        K().ClearRecords();
        Dc().ProcessAffinitySet(kPid);
        EXPECT_EQ(Writes(kSetProcs).size(), c.cpuset ? 1u : 0u);
        EXPECT_EQ(Writes(kCtlProcs).size(), c.cpuctl ? 1u : 0u);
        // The pid is recorded whatever the switch: its VIP state is kept.
        EXPECT_EQ(Dc().SetVipNode(kPid, 0), 0);
        EXPECT_TRUE(IoctlsNamed("SetVipNode").empty());
    }
    EXPECT_EQ(File(kCtlProcs), "100\n");
}

TEST_F(DeviceControllerPlacementTest, ProcessAffinityFailuresAreLogged)
{
    SetParam(E_IDX_PROCESS_AFFINITY, 1);
    SetParam(E_IDX_CPU_RTG_BINDING, 0xf0);
    Make();
    K().VanishFile(kSetProcs);
    K().VanishFile(kCtlProcs);
    LogCapture log;
    Dc().ProcessAffinitySet(kPid);
    EXPECT_TRUE(log.Has("Set CpuSetCgroupProcs failed"));
    // Both lines are present, so a failed cpuset move does not keep the cpu controller move from
    // being tried.
    EXPECT_TRUE(log.Has("Set CpuCtlCgroupProcs failed"));
}

TEST_F(DeviceControllerPlacementTest, CpuControllerClamps)
{
    Make();
    EXPECT_EQ(Dc().SetCpuCtlUclamp(10, 80), 0);
    EXPECT_EQ(File(kUclampMin), "10");
    EXPECT_EQ(File(kUclampMax), "80");
    EXPECT_EQ(Dc().SetCpuCtlUclamp(-1, 60), 0);  // the minimum is left alone
    EXPECT_EQ(Dc().SetCpuCtlUclamp(20, -1), 0);
    // The lists hold every write since the start of the test: three calls but two values per file,
    // as -1 skipped one side each time.
    EXPECT_EQ(Writes(kUclampMin), (std::vector<std::string>{"10", "20"}));
    EXPECT_EQ(Writes(kUclampMax), (std::vector<std::string>{"80", "60"}));
    K().VanishFile(kUclampMax);
    LogCapture log;
    EXPECT_EQ(Dc().SetCpuCtlUclamp(30, 70), -1);
    EXPECT_TRUE(log.Has("SetCpuCtlUclamp max 70 fail"));
    K().VanishFile(kUclampMin);
    EXPECT_EQ(Dc().SetCpuCtlUclamp(30, 70), -1);
    EXPECT_TRUE(log.Has("SetCpuCtlUclamp min 30 fail"));
}

TEST_F(DeviceControllerPlacementTest, PerThreadClamps)
{
    Make();
    EXPECT_EQ(Dc().SetTaskUClampMinMax(kRender, 300, 900), 0);
    EXPECT_EQ(Thread(kRender).uclampMin, 300u);
    EXPECT_EQ(Thread(kRender).uclampMax, 900u);
    // The two limits differ at zero: a minimum of 0 is a real value and is applied, whereas a
    // maximum takes effect only from 1 upwards.
    EXPECT_EQ(Dc().SetTaskUClampMinMax(kRender, 0, -1), 0);  // the maximum stays
    EXPECT_EQ(Thread(kRender).uclampMin, 0u);
    EXPECT_EQ(Thread(kRender).uclampMax, 900u);
    EXPECT_EQ(Dc().SetTaskUClampMinMax(kRender, -1, 0), 0);  // below 1 keeps it too
    EXPECT_EQ(Thread(kRender).uclampMax, 900u);
    EXPECT_EQ(Thread(kRender).policy, SCHED_OTHER);

    K().ClearRecords();
    // With neither limit to change, the call returns before it even reads the thread's current
    // attributes.
    EXPECT_EQ(Dc().SetTaskUClampMinMax(kRender, -1, -1), 0);
    EXPECT_TRUE(K().Calls().empty());

    auto attrs = K().Calls(emu::Sys::SchedSetAttr);
    EXPECT_TRUE(attrs.empty());
    EXPECT_EQ(Dc().SetTaskUClampMinMax(kRender, 10, 20), 0);
    attrs = K().Calls(emu::Sys::SchedSetAttr);
    ASSERT_EQ(attrs.size(), 1u);
    // 56 bytes is the size of sched_attr with the two clamp fields at its end; a shorter struct
    // would have no room for them.
    ASSERT_EQ(attrs[0].data.size(), 56u);
    // The flags start at offset 8, after the 32-bit size and policy. 0x78 is 0x08 + 0x10 (keep
    // policy, keep parameters) + 0x20 + 0x40 (minimum and maximum clamp); without the first two
    // the call would also rewrite the thread's scheduling class.
    EXPECT_EQ(attrs[0].data[8], 0x78);  // flags: keep policy and parameters, both clamps
}

TEST_F(DeviceControllerPlacementTest, PerThreadClampFailuresAreLoggedWhateverTheLevel)
{
    Make();
    ScopedLogLevel silent(-1);
    LogCapture log;
    // A missing thread already fails at the read of its attributes, so the message names
    // sched_getattr and no set is reached.
    EXPECT_EQ(Dc().SetTaskUClampMinMax(9999, 10, 20), -1);
    EXPECT_TRUE(log.Has("sched_getattr errno = 3 (No such process) "));
    // kRender exists and can be read, so the injected EPERM hits the second step and the message
    // names sched_setattr.
    K().InjectFault({emu::Sys::SchedSetAttr, EPERM, 1, "", kRender});
    EXPECT_EQ(Dc().SetTaskUClampMinMax(kRender, 10, 20), -1);
    EXPECT_TRUE(log.Has("sched_setattr errno = 1 (Operation not permitted) "));
}

TEST_F(DeviceControllerPlacementTest, YieldThreadUtilisationByPlatform)
{
    // On this platform the value goes to the device's yield table and the thread's own clamp stays
    // at 1024, the top of the scale, meaning no cap.
    Platform::mPlatform = "lahaina";
    Make();
    EXPECT_EQ(Dc().SetYieldThreadUtil(kWorker, 512), 0);
    EXPECT_EQ(K().DeviceState().yieldUtil.at(kWorker), 512u);
    EXPECT_EQ(Thread(kWorker).uclampMax, 1024u);

    // Here the same call becomes a maximum clamp on the thread, with the minimum at 0. The
    // platform is set before Make() so that the new controller is built for it.
    Platform::mPlatform = "kalama";
    Make();
    EXPECT_EQ(Dc().SetYieldThreadUtil(kOther, 256), 0);
    EXPECT_EQ(Thread(kOther).uclampMax, 256u);
    EXPECT_EQ(Thread(kOther).uclampMin, 0u);
    EXPECT_EQ(Dc().SetYieldThreadUtilSysCall(kOther, 1024), 0);
    EXPECT_EQ(Thread(kOther).uclampMax, 1024u);
    ScopedLogLevel info(2);
    LogCapture log;
    EXPECT_EQ(Dc().SetYieldThreadUtilSysCall(9999, 100), -1);
    EXPECT_TRUE(log.Has("sched_setattr(tid: 9999, util: 100) errno = 3 (No such process) "));
}

// ---- VIP, scheduling class, affinity --------------------------------------------------

TEST_F(DeviceControllerPlacementTest, VipNode)
{
    Make();
    // Records kPid as the game's process; the protection of its VIP state checked below depends on
    // this call.
    Dc().ProcessAffinitySet(kPid);
    ScopedLogLevel debug(3);
    LogCapture log;
    EXPECT_EQ(Dc().SetVipNode(kPid, 8), 0);
    EXPECT_EQ(Dc().SetVipNode(kRender, DeviceController::VIP_PRIO_KEY), 0);
    EXPECT_EQ(Thread(kPid).vip, 8u);
    EXPECT_EQ(Thread(kRender).vip, 2u);
    EXPECT_TRUE(log.Has("SetVipNode tid 321, prio 2"));
    K().ClearRecords();
    EXPECT_EQ(Dc().SetVipNode(kPid, 0), 0);  // the game's main thread keeps its VIP state
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_EQ(Thread(kPid).vip, 8u);
    // For a thread other than the recorded one, priority 0 does clear the VIP state.
    EXPECT_EQ(Dc().SetVipNode(kRender, 0), 0);
    EXPECT_EQ(Thread(kRender).vip, 0u);
    EXPECT_EQ(Dc().SetVipNode(9999, 5), -1);

    // Only the full reset lifts the main thread's VIP state.
    Dc().CommonReset();
    EXPECT_EQ(Thread(kPid).vip, 0u);
}

TEST_F(DeviceControllerPlacementTest, SchedulingClassChanges)
{
    Make();
    // A nice value other than the default 0 makes it visible that the old value is really read,
    // handed out and restored.
    ASSERT_EQ(K().SetPriority(PRIO_PROCESS, kWorker, -4), 0);
    ScopedLogLevel info(2);
    LogCapture log;
    int oldNice = 0;
    // The controller hands the previous nice value out through oldNice, and the caller must keep
    // it and pass it to ChangeThreadToNormal to get it back.
    EXPECT_EQ(Dc().ChangeThreadToRealTime(kWorker, 2, oldNice), 0);
    EXPECT_EQ(oldNice, -4);
    EXPECT_EQ(Thread(kWorker).policy, SCHED_FIFO);
    EXPECT_EQ(Thread(kWorker).rtPriority, 2);
    EXPECT_TRUE(log.Has("Set tid = 322 to rt"));
    EXPECT_EQ(Dc().ChangeThreadToNormal(kWorker, oldNice), 0);
    EXPECT_EQ(Thread(kWorker).policy, SCHED_OTHER);
    EXPECT_EQ(Thread(kWorker).nice, -4);
    EXPECT_TRUE(log.Has("Restore set tid = 322, prio is -4"));
    EXPECT_EQ(Dc().ChangeThreadScheduler(kOther, SCHED_RR, 3), 0);
    EXPECT_EQ(Thread(kOther).policy, SCHED_RR);

    EXPECT_EQ(Dc().ChangeThreadToRealTime(9999, 2, oldNice), -1);
    EXPECT_EQ(Dc().ChangeThreadToNormal(9999, 0), -1);
    // Linux real-time priorities end at 99, so 200 is refused with EINVAL although the thread
    // exists.
    EXPECT_EQ(Dc().ChangeThreadScheduler(kOther, SCHED_FIFO, 200), -1);
    // The number after "to" is the policy: 1 is SCHED_FIFO and 0 is SCHED_OTHER.
    EXPECT_TRUE(log.Has("Couldn't set tid = 9999 prio = 2 to 1, No such process"));
    EXPECT_TRUE(log.Has("Couldn't set tid = 9999 prio = 0 to 0, No such process"));
    EXPECT_TRUE(log.Has("Couldn't set tid = 400 prio = 200 to 1, Invalid argument"));
}

TEST_F(DeviceControllerPlacementTest, FavorCoreAndAffinityReset)
{
    Make();
    cpu_set_t little;
    CPU_ZERO(&little);
    for (int c = 0; c < 4; ++c) {
        CPU_SET(c, &little);
    }
    // CPUs 0 to 3 set bits 0 to 3, hence the affinity 0x0f; the reset below widens it to 0xff.
    EXPECT_EQ(Dc().SetFavorCore(kWorker, little), 0);
    EXPECT_EQ(Thread(kWorker).affinity, 0x0fu);
    ScopedLogLevel debug(3);
    LogCapture log;
    EXPECT_EQ(Dc().ResetCpuAffinity(kWorker), 0);
    EXPECT_EQ(Thread(kWorker).affinity, 0xffu);
    // The reset logs just the CPUs it adds to the current mask: 4 and 7 were missing and appear
    // once, while 3 was already allowed and does not.
    EXPECT_EQ(log.Count("sched_setaffinity tid 322 CPU_SET 4"), 1u);
    EXPECT_EQ(log.Count("sched_setaffinity tid 322 CPU_SET 7"), 1u);
    EXPECT_EQ(log.Count("sched_setaffinity tid 322 CPU_SET 3"), 0u);

    // Already on every CPU: only the read.
    K().ClearRecords();
    EXPECT_EQ(Dc().ResetCpuAffinity(kWorker), 0);
    EXPECT_EQ(K().CallCount(emu::Sys::SchedGetAffinity), 1);
    EXPECT_EQ(K().CallCount(emu::Sys::SchedSetAffinity), 0);

    EXPECT_EQ(Dc().SetFavorCore(9999, little), -1);
    EXPECT_EQ(Dc().ResetCpuAffinity(9999), -1);
    EXPECT_TRUE(log.Has("sched_setaffinity tid 9999 failed, errno = 3 (No such process)"));
    EXPECT_TRUE(log.Has("sched_getaffinity tid 9999 failed, errno = 3 (No such process)"));
}

TEST_F(DeviceControllerPlacementTest, FavorLittleCoreOnlyLogs)
{
    Make();
    K().ClearRecords();
    ScopedLogLevel debug(3);
    LogCapture log;
    // The request is refused with -1 before any kernel call, so the worker's placement stays as it
    // was.
    EXPECT_EQ(Dc().SetFavorLittleCore(kWorker, true), -1);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"SetLatencyGpu doesn't support Tunewise."});
    EXPECT_TRUE(K().Calls().empty());
}

// ---- Scheduling penalty ---------------------------------------------------------------

TEST_F(DeviceControllerPlacementTest, SchedulingPenalty)
{
    Make();
    SetParam(E_IDX_SAGT_SCALE_MIN, 300);
    // Even with the level at -1 the penalty messages are expected, so they do not depend on the
    // log level.
    ScopedLogLevel silent(-1);
    LogCapture log;
    Dc().SetSagtEnable(kPid, 60);
    EXPECT_TRUE(log.Has("setSagtEnable task util min 300"));
    EXPECT_EQ(File("/proc/sys/walt/sched_auto_penalty"), "1");
    EXPECT_EQ(File("/sys/kernel/sched_penalty/parameters/fps"), "60");
    EXPECT_EQ(File("/sys/kernel/sched_penalty/parameters/scale_min_pertask"), "300");
    // The four files together carry the request: the switch, the frame rate 60, the scale from the
    // parameter and the game's pid 100.
    EXPECT_EQ(File("/sys/kernel/sched_penalty/parameters/target_pid"), "100");

    // Scale 0 switches the penalty off instead, and its parameters are put
    // back as they were before the first change.
    SetParam(E_IDX_SAGT_SCALE_MIN, 0);
    K().ClearRecords();
    Dc().SetSagtEnable(kPid, 60);
    EXPECT_TRUE(log.Has("resetSagt"));
    EXPECT_EQ(File("/proc/sys/walt/sched_auto_penalty"), "0");
    EXPECT_EQ(File("/sys/kernel/sched_penalty/parameters/fps"), "0");
    EXPECT_EQ(File("/sys/kernel/sched_penalty/parameters/scale_min_pertask"), "0");
    EXPECT_EQ(File("/sys/kernel/sched_penalty/parameters/target_pid"), "0");
    // Once put back, nothing is written again.
    K().ClearRecords();
    Dc().ResetSagt();
    // One line comes from the call with scale 0 and one from this reset: the message is logged
    // each time, even when there is nothing left to write.
    EXPECT_EQ(log.Count("resetSagt"), 2u);
    EXPECT_TRUE(Writes("/sys/kernel/sched_penalty/parameters/fps").empty());
}

}  // namespace
