// Applying and undoing task scheduling policies on the emulated kernel.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys_calls.h"
#include "policy_test_env.h"
#include "threads/task_sched_policy.h"
#include "threads/tid_get_helper.h"

namespace {

using namespace policy_test;

// The tests run TaskSchedPolicy against an emulated kernel and judge it by what the kernel saw.
// Make builds a policy with its own resolver, Apply pushes the settings onto the thread the
// resolver names, and the assertions then read the thread's state, the cgroup writes, the counted
// calls and the log. Changes lists what differs from the baseline, so an empty list after
// ResetSchedPolicy means everything was undone. The emulated kernel is shared by all rounds of a
// loop, which is why the looping tests reset each policy before building the next.
const char kRootCpuSet[] = "/dev/cpuset/tasks";
const char kTopAppCpuCtl[] = "/dev/cpuctl/top-app/tasks";
const char kGameCpuCtl[] = "/dev/cpuctl/game/tasks";
const char kGameCpuSet[] = "/dev/cpuset/game/tasks";

class PolicyApplyTest : public PolicyKernelTest {
protected:
    // A policy of the game with its own resolver.
    TaskSchedPolicy& Make(const std::string& descriptor)
    {
        // The policy must exist before its resolver, because the resolver's name and app-task flag
        // come from the parsed descriptor. Each policy lives in its own heap object, so the
        // returned reference stays valid when the vector grows.
        mPolicies.push_back(std::make_unique<TaskSchedPolicy>(kGamePid, descriptor));
        TaskSchedPolicy& p = *mPolicies.back();
        mHelpers.push_back(
            std::make_unique<TidGetHelper>(kGamePid, kRenderTid, p.IsAppTask(), p.GetName(), mIoctl.get()));
        // The policy gets a plain pointer; mHelpers keeps ownership. ResetSchedPolicy drops this
        // pointer, so a test that applies again after a reset has to install the resolver again.
        p.installTidGetHelper(mHelpers.back().get());
        return p;
    }
    int Apply(TaskSchedPolicy& p, int mode = 0, bool bindWide = false)
    {
        // Set on every call, so a plain Apply also switches off a wide binding left by an earlier
        // one.
        p.SetBindWide(bindWide);
        return p.ApplySchedPolicy(mode, mSnapshot, mTunable);
    }
    // Changes the affinity straight through the system call, so the policy learns of it only when
    // it next reads the thread. Bit n of the mask stands for CPU n: 0x80 leaves CPU 7 alone. An
    // ASSERT failing in here leaves this helper, not the calling test.
    void MoveBehindThePolicysBack(int tid, uint8_t mask)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < 8; ++cpu) {
            if ((mask >> cpu) & 1) {
                CPU_SET(cpu, &set);
            }
        }
        ASSERT_EQ(platform::sys::SchedSetAffinity(tid, sizeof(set), &set), 0);
    }

    // Declared before mPolicies so that it is destroyed after it, and no policy outlives the
    // resolver it points to.
    std::vector<std::unique_ptr<TidGetHelper>> mHelpers;
    std::vector<std::unique_ptr<TaskSchedPolicy>> mPolicies;
};

TEST_F(PolicyApplyTest, AppliesEverySettingOnceAndResetUndoesIt)
{
    // A nice value other than the default, made part of the baseline by Rebase. An undo that
    // merely wrote 0 would then show up in Changes.
    ASSERT_EQ(platform::sys::SetPriority(PRIO_PROCESS, kWorkerTid, 3), 0);
    K().Rebase();
    // The numbers are read in order: CPU bits 3 give CPUs 0 and 1, priority 110 becomes nice 110 -
    // 120 = -10, then come the clamps 100 and 800 and the VIP priority 5.
    TaskSchedPolicy& p = Make("\"GameWorker\" 3 110 100 800 5");
    EXPECT_EQ(Apply(p), 0);
    emu::ThreadState t = Thread(kWorkerTid);
    EXPECT_EQ(t.affinity, 0x03u);
    EXPECT_EQ(t.nice, -10);
    EXPECT_EQ(t.uclampMin, 100u);
    EXPECT_EQ(t.uclampMax, 800u);
    EXPECT_EQ(t.vip, 5u);
    EXPECT_EQ(p.GetConfiguredTid(), kWorkerTid);
    EXPECT_EQ(K().WritesTo(kRootCpuSet), std::vector<std::string>{"4002"});
    EXPECT_EQ(K().WritesTo(kTopAppCpuCtl), std::vector<std::string>{"4002"});

    // Already in place: the affinity is read, not set again.
    EXPECT_EQ(Apply(p), 0);
    // Both counts span the two applications: the first sets without reading, the second reads,
    // finds 0x03 and sets nothing.
    EXPECT_EQ(Count(emu::Sys::SchedSetAffinity), 1);
    EXPECT_EQ(Count(emu::Sys::SchedGetAffinity), 1);

    // Cleared so that the messages checked below can only come from the undo.
    mLog.Clear();
    p.ResetSchedPolicy(mTunable);
    EXPECT_EQ(Changes(), std::vector<std::string>{}) << "nice 3, all CPUs, no clamps, no VIP again";
    EXPECT_EQ(K().WritesTo(kGameCpuCtl), std::vector<std::string>{"4002"});
    EXPECT_TRUE(K().WritesTo(kGameCpuSet).empty()) << "E_IDX_CPU_RTG_BINDING is -1";
    EXPECT_TRUE(mLog.Has("TaskSchedPolicy::RestoreAffinity tid 4002 success"));
    EXPECT_TRUE(mLog.Has("RestoreVipNode tid 4002, prio 0 ret 0"));
    EXPECT_EQ(p.getTidGetHelper(), nullptr);
    EXPECT_EQ(p.GetConfiguredTid(), -1);

    // Nothing left to undo.
    long long calls = K().Calls().size();
    p.ResetSchedPolicy(mTunable);
    EXPECT_EQ(static_cast<long long>(K().Calls().size()), calls);
}

TEST_F(PolicyApplyTest, RestoreReportsAFailedUndoAndRebindsToTheGameCpuset)
{
    // With a binding mask set, undoing also writes the thread to the game's cpuset; with -1, as in
    // the test above, it does not.
    mTunable.SetParameter(E_IDX_CPU_RTG_BINDING, 0xf0);
    TaskSchedPolicy& p = Make("\"GameWorker\" 1 -1 100");
    EXPECT_EQ(p.Restore(mTunable), 0) << "nothing applied yet";
    ASSERT_EQ(Apply(p), 0);
    EXPECT_EQ(p.Restore(mTunable), 0);
    EXPECT_EQ(K().WritesTo(kGameCpuSet), std::vector<std::string>{"4002"});
    EXPECT_EQ(Changes(), std::vector<std::string>{});

    // Applied afresh because the previous Restore left nothing to undo. The fault is armed only
    // afterwards, so it hits the undo and not the application.
    ASSERT_EQ(Apply(p), 0);
    K().InjectFault({emu::Sys::SchedSetAffinity, EPERM, 1, "", kWorkerTid});
    EXPECT_EQ(p.Restore(mTunable), 1);
    EXPECT_TRUE(mLog.Has("TaskSchedPolicy::RestoreAffinity tid 4002 failed"));
    // A failed undo does not make the policy forget the thread: the next Restore tries again, and
    // here fails on another call.
    K().InjectFault({emu::Sys::SchedGetAttr, EPERM, 1, "", kWorkerTid});
    EXPECT_EQ(p.Restore(mTunable), 1);
}

// One placement: the descriptor, the thread it resolves to, the mode and the bind-wide flag, and
// the affinity mask the thread must end with. kAllCpus means the thread was left where it was.
struct ModeCase {
    const char* descriptor;
    int tid;
    int mode;
    bool bindWide;
    uint64_t affinity;
};

// Mode 0 uses the descriptor's own bits. Mode 2 does too, but falls back to a domain when they are
// 0: bits 6 give 0x06, while 0 gives the render thread 0x78 and a worker 0x80. Modes 3 and 4 swap
// the big and default domains between the render thread and the others. Bind-wide wins over mode
// 1, so a worker gets 0xf0 instead of 0xe0. Bits 256 name only CPU 8, outside the mask, so nothing
// is placed.
TEST_F(PolicyApplyTest, EachPlacementModeChoosesItsCpus)
{
    // With cpu bits the domain masks are the platform's: little 0x0f, default
    // 0x70, big 0x80, default+big 0xf0; render 0x98 and others 0xe0 are fixed.
    // Without cpu bits they keep their initial 0x07, 0x78, 0x80, 0xf8.
    const std::vector<ModeCase> cases = {
        {"\"RenderThread\" 1", kRenderTid, 0, false, 0x01},
        {"\"RenderThread\" 1", kRenderTid, 1, false, 0x98},
        {"\"GameWorker\" 1", kWorkerTid, 1, false, 0xe0},
        {"\"RenderThread\" 2", kRenderTid, 2, false, 0x02},
        {"\"GameWorker\" 6", kWorkerTid, 2, false, 0x06},
        {"\"RenderThread\" 0", kRenderTid, 2, false, 0x78},
        {"\"GameWorker\" 0", kWorkerTid, 2, false, 0x80},
        {"\"RenderThread\" 1", kRenderTid, 3, false, 0x80},
        {"\"GameWorker\" 1", kWorkerTid, 3, false, 0x70},
        {"\"RenderThread\" 1", kRenderTid, 4, false, 0x70},
        {"\"GameWorker\" 1", kWorkerTid, 4, false, 0x80},
        {"\"GameWorker\" 1", kWorkerTid, 1, true, 0xf0},
        {"\"GameWorker\"", kWorkerTid, 0, true, 0xf8},
        // Not a key task: the mode is not looked at.
        {"\"UNKEY:GameWorker\" 1", kWorkerTid, 3, false, 0x01},
        {"\"UNKEY:GameWorker\" 1", kWorkerTid, 9, false, 0x01},
        // Not the game's: bind-wide does not apply.
        {"\"SYSTEM:surfaceflinger\" 6", kSystemTid, 0, true, 0x06},
        // Nothing to place.
        {"\"GameWorker\"", kWorkerTid, 0, false, kAllCpus},
        {"\"GameWorker\" 256", kWorkerTid, 0, false, kAllCpus},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::string(c.descriptor) + " mode " + std::to_string(c.mode));
        TaskSchedPolicy& p = Make(c.descriptor);
        EXPECT_EQ(Apply(p, c.mode, c.bindWide), 0);
        EXPECT_EQ(Affinity(c.tid), c.affinity);
        // Many rows share a thread, so each must put it back; otherwise the rows that expect
        // kAllCpus would see the previous placement.
        p.ResetSchedPolicy(mTunable);
        EXPECT_EQ(Affinity(c.tid), kAllCpus);
    }
}

TEST_F(PolicyApplyTest, AnUnknownModeFailsTheAffinityButNotTheRest)
{
    TaskSchedPolicy& p = Make("\"GameWorker\" 1 110 100");
    // ApplySchedPolicy still returns 0, so the failed affinity is visible only in the thread's
    // state or by calling SetAffinity directly, as below.
    EXPECT_EQ(Apply(p, 5), 0);
    emu::ThreadState t = Thread(kWorkerTid);
    EXPECT_EQ(t.affinity, kAllCpus);
    EXPECT_EQ(t.nice, -10);
    EXPECT_EQ(t.uclampMin, 100u);
    EXPECT_EQ(p.SetAffinity(5), -1);
    EXPECT_EQ(p.SetAffinity(-1), -1);
    // The mode is rejected before any affinity call reaches the kernel.
    EXPECT_EQ(Count(emu::Sys::SchedSetAffinity), 0);
}

TEST_F(PolicyApplyTest, ADescriptorWithoutNumbersOnlyPlacesAKeyTaskInAMode)
{
    // Every setting stays at -1, so in mode 0 no setting is written and none is read back.
    TaskSchedPolicy& p = Make("\"RenderThread\"");
    EXPECT_EQ(Apply(p, 0), 0);
    for (emu::Sys s : {emu::Sys::SchedSetAffinity, emu::Sys::SchedGetAffinity, emu::Sys::SchedSetAttr,
                       emu::Sys::SchedGetAttr, emu::Sys::SetPriority, emu::Sys::Write}) {
        EXPECT_EQ(Count(s), 0) << emu::SysName(s);
    }
    EXPECT_EQ(Apply(p, 1), 0);
    // 152 is 0x98, CPUs 3, 4 and 7: the fixed mask of the render thread in mode 1.
    EXPECT_EQ(Changes(), std::vector<std::string>{"4001 affinity 255->152"});
    // The mode's placement is this policy's too, and is undone with it.
    p.ResetSchedPolicy(mTunable);
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(PolicyApplyTest, ASystemTaskIsFoundInAnyProcessAndLeavesTheGameGroupsAlone)
{
    // The binding is switched on deliberately: if the undo treated this thread as one of the
    // game's, a write to the game's cpuset would appear below.
    mTunable.SetParameter(E_IDX_CPU_RTG_BINDING, 0xf0);
    TaskSchedPolicy& p = Make("\"SYSTEM:surfaceflinger\" 6 -1 200 300");
    // Repeated so that the lookup count can tell a cached thread from one queried on each
    // application.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Apply(p), 0);
    }
    emu::ThreadState t = Thread(kSystemTid);
    EXPECT_EQ(t.affinity, 0x06u);
    EXPECT_EQ(t.uclampMin, 200u);
    EXPECT_EQ(t.uclampMax, 300u);
    int lookups = 0;
    for (const auto& r : K().Ioctls()) {
        lookups += r.name == "GetTidByName" ? 1 : 0;
    }
    EXPECT_EQ(lookups, 1) << "the system thread is cached";
    p.ResetSchedPolicy(mTunable);
    EXPECT_EQ(Changes(), std::vector<std::string>{});
    for (const char* path : {kRootCpuSet, kTopAppCpuCtl, kGameCpuCtl, kGameCpuSet}) {
        EXPECT_TRUE(K().WritesTo(path).empty()) << path;
    }
}

TEST_F(PolicyApplyTest, AKeyTaskMovesOnlyToARelatedThreadAndUndoesTheOldOne)
{
    // The -1 leaves the upper clamp unset while keeping the VIP priority in fifth place.
    TaskSchedPolicy& p = Make("\"GameWorker\" 1 110 100 -1 5");
    ASSERT_EQ(Apply(p), 0);
    ASSERT_EQ(Thread(kWorkerTid).affinity, 0x01u);

    // The name now resolves to a thread not related to the last one. A key task refuses it: Apply
    // fails, the new thread gets no settings, and the old one stays configured.
    Reply("GameWorker", {{kUnrelatedTid, 0, 0}});
    mLog.Clear();
    long long calls = K().Calls().size();
    EXPECT_EQ(Apply(p), -1);
    EXPECT_TRUE(mLog.Has("check thread relative fail, last 4002, now 4004"));
    EXPECT_EQ(static_cast<long long>(K().Calls().size()), calls + 1) << "only the name query";
    EXPECT_EQ(p.GetConfiguredTid(), kWorkerTid);

    // A related thread is accepted, and the same Apply both undoes 4002 and configures 4003.
    Reply("GameWorker", {{kOtherWorkerTid, 0, 0}});
    EXPECT_EQ(Apply(p), 0);
    EXPECT_EQ(p.GetConfiguredTid(), kOtherWorkerTid);
    emu::ThreadState moved = Thread(kOtherWorkerTid);
    EXPECT_EQ(moved.affinity, 0x01u);
    EXPECT_EQ(moved.vip, 5u);
    std::vector<std::string> changes = Changes();
    for (const std::string& c : changes) {
        // rfind from position 0 matches only at the start of the string, so every remaining change
        // must belong to 4003.
        EXPECT_EQ(c.rfind("4003 ", 0), 0u) << "the old thread is back to its state: " << c;
    }
    p.ResetSchedPolicy(mTunable);
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(PolicyApplyTest, AnyPolicyUndoesItsOldThreadWhenTheTargetMoves)
{
    for (const char* d : {"\"UNKEY:GameWorker\" 1 110 100", "\"GameWorker\" 1 110 100"}) {
        SCOPED_TRACE(d);
        TaskSchedPolicy& p = Make(d);
        // The previous round left the name pointing at another thread, so the reply has to be set
        // again.
        Reply("GameWorker", {{kWorkerTid, 0, 0}});
        ASSERT_EQ(Apply(p), 0);
        // The thread has gone: nothing found, then found again elsewhere.
        Reply("GameWorker", {});
        // Finding no thread is an error for a key task but not for an UNKEY one. Likewise only the
        // key task needs a related thread afterwards, so the UNKEY policy is sent to the unrelated
        // one.
        int expected = p.IsKeyTask() ? -1 : 0;
        EXPECT_EQ(Apply(p), expected);
        Reply("GameWorker", {{p.IsKeyTask() ? kOtherWorkerTid : kUnrelatedTid, 0, 0}});
        EXPECT_EQ(Apply(p), 0);
        for (const std::string& c : Changes()) {
            EXPECT_EQ(c.find("4002 "), std::string::npos) << c;
        }
        p.ResetSchedPolicy(mTunable);
        EXPECT_EQ(Changes(), std::vector<std::string>{});
    }
}

TEST_F(PolicyApplyTest, GivesUpAfterTooManyAffinityFightsUntilReset)
{
    // Fights are counted only under index 0; the next test covers another index.
    Tunable::SetTunableIdx(0);
    TaskSchedPolicy& p = Make("\"GameWorker\" 1");
    ASSERT_EQ(Apply(p), 0);
    // Each round, Apply finds CPU 7 instead of CPU 0 and corrects it. The 101st correction still
    // happens but passes the limit, so the 102nd move below is left alone.
    for (int fight = 1; fight <= 101; ++fight) {
        MoveBehindThePolicysBack(kWorkerTid, 0x80);
        ASSERT_EQ(Apply(p), 0);
        ASSERT_EQ(Affinity(kWorkerTid), 0x01u) << "fight " << fight;
    }
    MoveBehindThePolicysBack(kWorkerTid, 0x80);
    EXPECT_EQ(Apply(p), 0);
    EXPECT_EQ(Affinity(kWorkerTid), 0x80u) << "the policy has given up";

    // The reset clears the count of fights as well as the resolver, so with the resolver back the
    // policy corrects the thread again.
    p.ResetSchedPolicy(mTunable);
    p.installTidGetHelper(mHelpers.back().get());
    MoveBehindThePolicysBack(kWorkerTid, 0x80);
    EXPECT_EQ(Apply(p), 0);
    EXPECT_EQ(Affinity(kWorkerTid), 0x01u);
}

TEST_F(PolicyApplyTest, FightsCountOnlyForTheFirstGameIndex)
{
    Tunable::SetTunableIdx(3);
    TaskSchedPolicy& p = Make("\"GameWorker\" 1");
    ASSERT_EQ(Apply(p), 0);
    // 150 rounds are well past the point where index 0 gives up.
    for (int fight = 1; fight <= 150; ++fight) {
        MoveBehindThePolicysBack(kWorkerTid, 0x80);
        ASSERT_EQ(Apply(p), 0);
    }
    EXPECT_EQ(Affinity(kWorkerTid), 0x01u);
}

// One failing call and the log line it must produce. The fault is narrowed by its last fields: a
// thread for the scheduling calls, the command for the ioctl, a path for the writes. With
// vanishRootCpuset the file is removed instead, and the fault is never injected.
struct FailureCase {
    const char* what;
    emu::Fault fault;
    const char* message;
    bool vanishRootCpuset;
};

TEST_F(PolicyApplyTest, EveryFailedCallIsLoggedAndTheRestStillApplies)
{
    const std::vector<FailureCase> cases = {
        {"setaffinity", {emu::Sys::SchedSetAffinity, EPERM, 1, "", kWorkerTid},
         "TaskSchedPolicy::sched_setaffinity tid 4002 failed", false},
        {"getaffinity", {emu::Sys::SchedGetAffinity, EIO, 1, "", kWorkerTid},
         "sched_getaffinity tid 4002 failed, errno = 5 (Input/output error)", false},
        {"getattr", {emu::Sys::SchedGetAttr, EPERM, 1, "", kWorkerTid},
         "sched_getattr errno = 1 (Operation not permitted) ", false},
        {"setattr", {emu::Sys::SchedSetAttr, EINVAL, 1, "", kWorkerTid},
         "sched_setattr errno = 22 (Invalid argument) ", false},
        {"setpriority", {emu::Sys::SetPriority, EACCES, 1, "", kWorkerTid},
         "SetPriority errno = 13 (Permission denied) ", false},
        {"vip", {emu::Sys::Ioctl, EINVAL, 1, "", static_cast<long long>(perfctl::CMD_SET_VIP_NODE)},
         "SetVipNode fail tid 4002, prio 5", false},
        {"short write", {emu::Sys::Write, 0, 1, kTopAppCpuCtl},
         "set value: 4002 to /dev/cpuctl/top-app/tasks failed, err: 5(Input/output error)", false},
        {"root cpuset write", {emu::Sys::Write, EINVAL, 1, kRootCpuSet},
         "place tid:4002 to root cpuset failed, err: 22(Invalid argument)", false},
        {"root cpuset gone", {emu::Sys::Count, 0, 0, "", 0}, "open root cpuset fail, err: 2(No such file or directory)",
         true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TaskSchedPolicy& p = Make("\"GameWorker\" 1 110 100 -1 5");
        ASSERT_EQ(Apply(p), 0);  // the second application also reads the affinity
        // Gives the second application an affinity to correct. It has to come before the fault is
        // armed, because this helper makes the same affinity call on the same thread and would run
        // into it.
        MoveBehindThePolicysBack(kWorkerTid, 0x80);
        mLog.Clear();
        if (c.vanishRootCpuset) {
            K().VanishFile(kRootCpuSet);
        } else {
            K().InjectFault(c.fault);
        }
        EXPECT_EQ(Apply(p), 0);
        EXPECT_TRUE(mLog.Has(c.message)) << c.message;
        emu::ThreadState t = Thread(kWorkerTid);
        EXPECT_EQ(t.nice == -10 || c.fault.call == emu::Sys::SetPriority, true);
        // Only the setting whose own call failed is excused. A failed affinity read is not, so the
        // policy must set the mask even when it could not read the current one.
        EXPECT_EQ(t.affinity == 0x01u || c.fault.call == emu::Sys::SchedSetAffinity, true);
        // Faults are cleared and the file is brought back before the reset, so that the undo runs
        // undisturbed and the next case starts from the baseline.
        K().ClearFaults();
        K().RestoreFile(kRootCpuSet);
        p.ResetSchedPolicy(mTunable);
        EXPECT_EQ(Changes(), std::vector<std::string>{});
    }
}

TEST_F(PolicyApplyTest, ThePrimeTaskPolicyFollowsTheThreadItIsGiven)
{
    TaskSchedPolicy prime;
    // This policy has neither descriptor nor resolver: the caller names the thread, and the
    // default and big CPUs, 0xf0, are its mask.
    prime.SetPipelinePrimeTask(kWorkerTid);
    EXPECT_EQ(prime.ApplySchedPolicy(0, mSnapshot, mTunable), 0);
    EXPECT_EQ(Affinity(kWorkerTid), 0xf0u);
    // No relative check for a thread set from outside.
    prime.SetPipelinePrimeTask(kUnrelatedTid);
    // Moving to the new thread also puts the old one back on all CPUs.
    EXPECT_EQ(prime.ApplySchedPolicy(0, mSnapshot, mTunable), 0);
    EXPECT_EQ(Affinity(kWorkerTid), kAllCpus);
    EXPECT_EQ(Affinity(kUnrelatedTid), 0xf0u);
    prime.ResetSchedPolicy(mTunable);
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(PolicyApplyTest, ThreadZeroIsNeverATarget)
{
    TaskSchedPolicy& p = Make("\"GameWorker\" 1 110 100 -1 5");
    // To the Linux scheduling calls, thread 0 means the calling thread, so taking this answer at
    // face value would change the caller. It is treated as no thread, which is no error.
    Reply("GameWorker", {{0, 0, 0}});
    EXPECT_EQ(Apply(p), 0);
    TaskSchedPolicy prime;
    prime.SetPipelinePrimeTask(0);
    EXPECT_EQ(prime.ApplySchedPolicy(0, mSnapshot, mTunable), 0);
    EXPECT_EQ(p.GetConfiguredTid(), -1);
    EXPECT_EQ(prime.GetConfiguredTid(), -1);
    for (emu::Sys s : {emu::Sys::SchedSetAffinity, emu::Sys::SchedSetAttr, emu::Sys::SetPriority}) {
        EXPECT_EQ(Count(s), 0) << emu::SysName(s);
    }
}

}  // namespace
