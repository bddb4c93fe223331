/*
 * Drives ThreadManager against an emulated kernel and compares two views after a step: the lists
 * the manager keeps, and what the kernel holds or recorded. The parameterised tests run once with
 * the VIP node and once with the nice value, and helpers in the fixture hide the difference. The
 * usual path is to apply a change, repeat it to see whether it is filtered out, then undo it and
 * expect the kernel's threads back at their baseline. That baseline can be moved with Rebase, so a
 * test that prepares a thread by hand rebases before it calls the manager.
 */
#include "threads/thread_manager.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "thread_detector_test_fixture.h"

namespace {

using threads_test::DeviceFixture;
using threads_test::kTasksFile;

constexpr int kGamePid = 500;
// The thread ids that exist in the emulated kernel for the parameterised tests. 999 is
// deliberately not among them: tests use it as the thread that cannot be found.
const std::vector<int> kThreads = {501, 502, 503, 504};

// The parameter is true for a device with VIP node support and false for one where the nice value
// stands in for it.
class ThreadManagerTest : public ::testing::TestWithParam<bool> {
protected:
    ThreadManagerTest() : mDevice(GetParam(), kGamePid)
    {
        for (int tid : kThreads) {
            K().AddThread(tid, kGamePid, "worker");
        }
        // The manager picks its VIP mechanism here, from the parameters the device fixture has
        // already set, so changing that parameter later in a test has no effect on it.
        mManager = std::make_unique<ThreadManager>(Platform::Instance(), mDevice.T(), mDevice.Dc());
        // Tests compare absolute call counts, such as exactly one VIP request, so whatever setup
        // and construction recorded must be cleared first.
        K().ClearRecords();
    }

    emu::EmulatedKernel& K() { return mDevice.K(); }
    ThreadManager& M() { return *mManager; }
    bool Vip() const { return GetParam(); }
    // The VIP state the kernel shows: the node with VIP support, the nice value without.
    int VipState(int tid) { return Vip() ? mDevice.Vip(tid) : mDevice.Nice(tid); }
    // Without the node, every priority ends as nice -20, so in that mode the state cannot tell the
    // key priority (2) from the render priority (8); only the number of requests can.
    int VipValue(int prio) const { return Vip() ? prio : -20; }
    size_t VipRequests()
    {
        return Vip() ? mDevice.Ioctls("SetVipNode").size()
                     : static_cast<size_t>(K().CallCount(emu::Sys::SetPriority));
    }
    std::vector<std::string> TasksWrites() { return K().WritesTo(kTasksFile); }

    DeviceFixture mDevice;
    // Declared after mDevice and so destroyed before it: the manager's destructor restores
    // real-time threads and still needs the emulated kernel. The pointer also lets a test destroy
    // the manager early and look at the kernel afterwards.
    std::unique_ptr<ThreadManager> mManager;
};

INSTANTIATE_TEST_SUITE_P(VipSupport, ThreadManagerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithVipNode" : "WithNiceValue";
                         });

// ---- VIP state ----

TEST_P(ThreadManagerTest, VipIsAppliedOnceExceptTheRenderPriorityAndUndoneByDelVipThread)
{
    EXPECT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_KEY), 0);
    EXPECT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_KEY), 0);
    // The second call is answered from the manager's list with 0, so two successful calls make one
    // request.
    EXPECT_EQ(VipRequests(), 1u);
    EXPECT_EQ(VipState(501), VipValue(2));

    // A listed thread does not change priority, except to the render priority.
    EXPECT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_SUPER), 0);
    EXPECT_EQ(VipRequests(), 1u);
    EXPECT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_RENDER), 0);
    EXPECT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_RENDER), 0);
    // The render priority skips the already-listed check each time, even when it is already held:
    // 1 request from before plus 2 makes 3.
    EXPECT_EQ(VipRequests(), 3u);
    EXPECT_EQ(VipState(501), VipValue(8));

    // A VIP thread joins the related group once.
    EXPECT_EQ(TasksWrites(), std::vector<std::string>({"501"}));
    EXPECT_EQ(M().GetVipThreads(), std::vector<int>({501}));
    EXPECT_EQ(M().GetRelatedThreads(), std::vector<int>({501}));

    // Deleting the VIP thread also takes it out of the related group it joined when it was added.
    EXPECT_EQ(M().DelVipThread(501), 0);
    EXPECT_EQ(VipState(501), 0);
    EXPECT_TRUE(M().GetVipThreads().empty());
    EXPECT_TRUE(M().GetRelatedThreads().empty());
    // ThreadChanges reports the net difference from the baseline, not a history, so it is empty
    // once the state is back, however many calls were made.
    EXPECT_TRUE(K().ThreadChanges().empty());
}

TEST_P(ThreadManagerTest, DelVipThreadOfAThreadNeverAddedMakesNoDeviceCall)
{
    // Thread 502 exists but is not listed. The manager decides from its own list, and reports
    // success because there is nothing to undo.
    EXPECT_EQ(M().DelVipThread(502), 0);
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_EQ(K().CallCount(emu::Sys::SetPriority), 0);
}

TEST_P(ThreadManagerTest, AThreadThatDoesNotExistFailsVip)
{
    LogCapture log;
    ScopedLogLevel silent(-1);  // the nice-value failure is written whatever the level
    // The result is the same with both mechanisms, but the bookkeeping differs, as the two
    // branches show.
    EXPECT_EQ(M().AddVipThread(999, DeviceController::VIP_PRIO_KEY), -1);
    if (Vip()) {
        EXPECT_TRUE(M().GetVipThreads().empty());
        EXPECT_FALSE(log.Has("AddTidToVip tid: 999 failed"));  // error lines follow the level
    } else {
        // The failed thread stays listed, so a later delete still tries to undo it.
        EXPECT_EQ(M().GetVipThreads(), std::vector<int>({999}));
        EXPECT_TRUE(log.Has("SetPriority errno = 3 (No such process) "));
    }
    EXPECT_TRUE(M().GetRelatedThreads().empty());
}

// The same failure as in the test before, with the level raised to 0 so that the error line is
// written. It builds its own device because the message belongs to the VIP node only.
TEST(ThreadManagerVip, FailedVipNodeIsLoggedAndDropped)
{
    DeviceFixture device(true, kGamePid);
    ThreadManager m(Platform::Instance(), device.T(), device.Dc());
    LogCapture log;
    ScopedLogLevel errors(0);
    EXPECT_EQ(m.AddVipThread(999, DeviceController::VIP_PRIO_KEY), -1);
    EXPECT_TRUE(log.Has("AddTidToVip tid: 999 failed"));
    EXPECT_TRUE(m.GetVipThreads().empty());
}

TEST(ThreadManagerVip, ARefusedRenderPriorityAppliedAgainKeepsTheThreadForTheReset)
{
    DeviceFixture device(true, kGamePid);
    device.K().AddThread(501, kGamePid, "RenderThread");
    ThreadManager m(Platform::Instance(), device.T(), device.Dc());
    EXPECT_EQ(m.AddVipThread(501, DeviceController::VIP_PRIO_RENDER), 0);
    EXPECT_EQ(device.Vip(501), 8);
    // The device refuses the priority applied again; the thread still holds the first one.
    device.K().InjectFault({emu::Sys::Ioctl, EBUSY, 1, "", emu::Fault::kAny});
    LogCapture quiet;
    // A first request that fails drops the thread, but a failed repeat must not: the kernel still
    // holds 8 from the first one. If the thread left the list here, CommonReset would not know
    // about it and the 8 would stay.
    EXPECT_EQ(m.AddVipThread(501, DeviceController::VIP_PRIO_RENDER), -1);
    EXPECT_EQ(m.GetVipThreads(), std::vector<int>({501}));
    // The fault was injected for one call and has been used up, so the request that undoes the
    // priority goes through.
    m.CommonReset();
    EXPECT_EQ(device.Vip(501), 0);
}

TEST_P(ThreadManagerTest, TheMechanismIsTheOneReadAtConstruction)
{
    // Flips the parameter to the opposite of what the manager was built with.
    mDevice.T().SetParameter(E_IDX_SUPPORT_VIP_THREAD, Vip() ? 0 : 1);
    EXPECT_EQ(M().SupportVip(), Vip());
    EXPECT_EQ(M().AddVipThread(503, DeviceController::VIP_PRIO_KEY), 0);
    EXPECT_EQ(VipState(503), VipValue(2));
    // The other mechanism must stay untouched; otherwise a later undo through the chosen one would
    // leave its change behind.
    EXPECT_EQ(Vip() ? mDevice.Nice(503) : mDevice.Vip(503), 0);
}

TEST_P(ThreadManagerTest, ThreadIdZeroNeverReachesTheDevice)
{
    // To the Linux scheduling calls, id 0 means the calling thread, so letting it through would
    // change the caller instead of failing.
    EXPECT_EQ(M().AddVipThread(0, DeviceController::VIP_PRIO_RENDER), -1);
    EXPECT_EQ(M().AddRelateThread(0, ThreadManager::RTG_GROUP_RELATED), -1);
    EXPECT_EQ(M().BackUpThreadScheduler(0, 1), -1);
    EXPECT_EQ(M().SetCpuDomain(0, 1), -1);
    EXPECT_TRUE(K().Ioctls().empty());
    EXPECT_TRUE(K().Writes().empty());
    EXPECT_EQ(K().CallCount(emu::Sys::SetPriority), 0);
    EXPECT_EQ(K().CallCount(emu::Sys::SchedSetScheduler), 0);
    EXPECT_TRUE(M().GetVipThreads().empty());
    EXPECT_TRUE(M().GetSchedBackup().empty());
}

// ---- Related-thread group ----

TEST_P(ThreadManagerTest, RelatedGroupListsEachThreadOnceAndResetsIt)
{
    LogCapture log;
    ScopedLogLevel info(2);
    EXPECT_EQ(M().AddRelateThread(501, ThreadManager::RTG_GROUP_RELATED), 0);
    EXPECT_EQ(M().AddRelateThread(502, ThreadManager::RTG_GROUP_RELATED), 0);
    EXPECT_EQ(M().AddRelateThread(501, ThreadManager::RTG_GROUP_RELATED), 0);
    // Three adds give two writes, because the second add of 501 finds it listed.
    EXPECT_EQ(TasksWrites(), std::vector<std::string>({"501", "502"}));

    // This call ignores what was written before and writes the whole list again, in list order.
    M().SetAllRelatedTaskGroup();
    EXPECT_EQ(TasksWrites(), std::vector<std::string>({"501", "502", "501", "502"}));

    EXPECT_EQ(M().DelRelateThread(501), 0);
    EXPECT_TRUE(log.Has("ResetRtgTaskGroup tid = 501"));
    EXPECT_TRUE(log.Has("ResetRtgTaskGroup nothing to do tid 501"));
    // Deleting an unlisted thread still returns 0, but it does not reach the reset step, so the
    // log count stays at 1.
    EXPECT_EQ(M().DelRelateThread(501), 0);
    EXPECT_EQ(log.Count("ResetRtgTaskGroup tid = 501"), 1u);

    M().ResetRelateThread();
    EXPECT_TRUE(log.Has("ResetRtgTaskGroup nothing to do tid 502"));
    EXPECT_TRUE(M().GetRelatedThreads().empty());
}

// The list is kept up even when the tasks file is not written, so a thread's membership does not
// depend on this parameter.
TEST_P(ThreadManagerTest, WithProcessAffinityAThreadIsListedButNotMoved)
{
    mDevice.T().SetParameter(E_IDX_PROCESS_AFFINITY, 1);
    EXPECT_EQ(M().AddRelateThread(501, ThreadManager::RTG_GROUP_RELATED), 0);
    EXPECT_EQ(M().GetRelatedThreads(), std::vector<int>({501}));
    EXPECT_TRUE(TasksWrites().empty());
}

TEST_P(ThreadManagerTest, AffinityResetWidensANarrowedThreadWhenItJoins)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    ASSERT_EQ(K().SchedSetAffinity(504, sizeof(one), &one), 0);
    // Makes the one-CPU mask the baseline. Without this the narrowing itself would count as a
    // change, and the widening could not be checked alone.
    K().Rebase();
    mDevice.T().SetParameter(E_IDX_CPU_AFFINITY_RESET, 1);

    EXPECT_EQ(M().AddRelateThread(504, ThreadManager::RTG_GROUP_RELATED), 0);
    ASSERT_EQ(K().ThreadChanges().size(), 1u);
    EXPECT_EQ(K().ThreadChanges()[0].field, "affinity");
    EXPECT_EQ(static_cast<uint64_t>(K().ThreadChanges()[0].after), mDevice.State(504).affinity);
    // The low eight bits stand for CPUs 0 to 7, and all of them must be allowed again.
    EXPECT_EQ(mDevice.State(504).affinity & 0xffu, 0xffu);
}

TEST_P(ThreadManagerTest, PreferredClusterIsSentOnlyWhenItChanges)
{
    LogCapture log;
    ScopedLogLevel info(2);
    const std::string sent = "SetRtgCpuDomain nothing to do domain 2 group 4";

    // The thread joins the related group and the cluster is sent. The next two calls ask for the
    // same cluster 2, so they send nothing and the count stays at 1.
    EXPECT_EQ(M().SetCpuDomain(501, 2), 0);
    EXPECT_EQ(M().GetPreferCluster(), 2);
    EXPECT_EQ(M().SetRtgPreferCluster(2), 0);
    EXPECT_EQ(M().SetCpuDomain(502, 2), 0);
    EXPECT_EQ(log.Count(sent), 1u);

    // Once the last related thread has left, the same cluster is sent again.
    EXPECT_EQ(M().ResetCpuDomain(501), 0);
    EXPECT_EQ(M().GetPreferCluster(), 2);
    EXPECT_EQ(M().ResetCpuDomain(502), 0);
    EXPECT_EQ(M().GetPreferCluster(), -1);
    EXPECT_EQ(M().SetRtgPreferCluster(2), 0);
    EXPECT_EQ(log.Count(sent), 2u);
}

TEST_P(ThreadManagerTest, SetCpuDomainFailsWhenTheThreadCannotJoinTheGroup)
{
    LogCapture log;
    ScopedLogLevel errors(0);
    // With the tasks file gone the join fails, and the preferred cluster must then stay unset at
    // -1.
    K().VanishFile(kTasksFile);
    EXPECT_EQ(M().SetCpuDomain(501, 1), -1);
    K().RestoreFile(kTasksFile);
    EXPECT_TRUE(log.Has("RTG add thread fail for tid:501 domain:1"));
    EXPECT_EQ(M().GetPreferCluster(), -1);
}

// ---- Favor little cores ----

TEST_P(ThreadManagerTest, FavorLittleFlagsAreListedEvenWhenTheDeviceRefusesThem)
{
    ScopedLogLevel debug(3);
    LogCapture log;
    // Ids of zero or below are turned away before anything is logged, even at debug level.
    EXPECT_EQ(M().SetTidFavorLittleCore(0), -1);
    EXPECT_EQ(M().ResetTidFavorLittleCore(-3), -1);
    EXPECT_TRUE(log.Lines().empty());

    // The device layer has no favor-little control: the request fails and the thread stays listed.
    EXPECT_EQ(M().SetTidFavorLittleCore(501), -1);
    EXPECT_TRUE(log.Has("SetTidFavorLittleCore tid: 501 Failed"));
    // Returns 0 without a new request because the failed first call left 501 in the list. A result
    // of 0 therefore does not mean the device accepted the flag.
    EXPECT_EQ(M().SetTidFavorLittleCore(501), 0);
    EXPECT_EQ(M().SetTidFavorLittleCore(502), -1);
    EXPECT_EQ(M().GetFavorLittleThreads(), std::vector<int>({501, 502}));

    EXPECT_EQ(M().ResetTidFavorLittleCore(501), 0);
    EXPECT_TRUE(log.Has("ResetTidFavorLittleCore tid: 501"));
    EXPECT_EQ(M().ResetTidFavorLittleCore(501), 0);
    // Cleared so that the count below covers the reset alone. 501 has already left the list, so
    // only 502 is reset and the line appears once.
    log.Clear();
    M().ResetFavorLittleCore();
    EXPECT_EQ(log.Count("SetLatencyGpu doesn't support Tunewise."), 1u);
    EXPECT_TRUE(log.Has("ResetFavorLittleCore"));
    EXPECT_TRUE(M().GetFavorLittleThreads().empty());
}

// ---- Real-time backup ----

TEST_P(ThreadManagerTest, RealTimeIsBackedUpOnceAndRestored)
{
    LogCapture log;
    ScopedLogLevel info(2);
    // A nice value other than the default shows that the backup stores what the thread really had.
    // Rebasing makes 5 the state to return to.
    ASSERT_EQ(K().SetPriority(PRIO_PROCESS, 502, 5), 0);
    K().Rebase();

    EXPECT_EQ(M().BackUpThreadScheduler(502, 2), 0);
    EXPECT_TRUE(log.Has("BackUp pid[502] prio is 5"));
    EXPECT_EQ(mDevice.State(502).policy, SCHED_FIFO);
    EXPECT_EQ(mDevice.State(502).rtPriority, 2);
    // A second backup is a no-op that reports success: the real-time priority stays 2, and the
    // saved nice value 5 is not overwritten with one read while the thread is real-time.
    EXPECT_EQ(M().BackUpThreadScheduler(502, 3), 0);
    EXPECT_EQ(K().CallCount(emu::Sys::SchedSetScheduler), 1);
    EXPECT_EQ(M().GetSchedBackup(), (std::map<int, int>{{502, 5}}));

    EXPECT_EQ(M().RestoreThreadScheduler(502), 0);
    EXPECT_TRUE(K().ThreadChanges().empty());
    EXPECT_EQ(M().RestoreThreadScheduler(502), 0);
    // One call to enter real-time and one to leave it. The second restore finds no entry and adds
    // none.
    EXPECT_EQ(K().CallCount(emu::Sys::SchedSetScheduler), 2);

    // A thread that cannot be switched must not leave a backup entry behind. The map is empty
    // because 502 was removed by its restore.
    EXPECT_EQ(M().BackUpThreadScheduler(999, 2), -1);
    EXPECT_TRUE(M().GetSchedBackup().empty());
}

TEST_P(ThreadManagerTest, ResetThreadPriorityRestoresEveryThreadAndDropsTheFailures)
{
    LogCapture log;
    ScopedLogLevel info(2);
    mDevice.T().SetParameter(E_IDX_SUPPORT_REALTIME, 1);
    ASSERT_EQ(M().BackUpThreadScheduler(501, 1), 0);
    ASSERT_EQ(M().BackUpThreadScheduler(502, 1), 0);
    // The thread exits while it is backed up, so its restore fails. Its entry is dropped all the
    // same, and the failure must not keep 501 from being restored.
    K().RemoveThread(502);

    M().ResetThreadPriority();
    EXPECT_TRUE(log.Has("ResetThreadPriority tid 501"));
    EXPECT_TRUE(log.Has("ResetThreadPriority tid 502 failed No such process"));
    EXPECT_TRUE(log.Has("ResetThreadPriority succ"));
    EXPECT_TRUE(M().GetSchedBackup().empty());
    EXPECT_TRUE(K().ThreadChanges().empty());
}

// ---- Common reset ----

TEST_P(ThreadManagerTest, CommonResetOnAFreshInstanceResetsBothGroupsPreferredCluster)
{
    LogCapture log;
    ScopedLogLevel info(2);
    M().CommonReset();
    // The reset sends -1, no preferred cluster, to groups 4 and 3 even though this instance never
    // set one.
    EXPECT_TRUE(log.Has("SetRtgCpuDomain domain out of rtgRelatedGroup, grpupId = -1->4"));
    EXPECT_TRUE(log.Has("SetRtgCpuDomain domain out of rtgRelatedGroup, grpupId = -1->3"));
    EXPECT_EQ(M().GetPreferCluster(), -1);
}

TEST_P(ThreadManagerTest, EveryChangeIsUndoneByItsReset)
{
    LogCapture log;
    ScopedLogLevel info(2);
    ASSERT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_RENDER), 0);
    ASSERT_EQ(M().AddVipThread(502, DeviceController::VIP_PRIO_KEY), 0);
    ASSERT_EQ(M().AddVipThread(503, DeviceController::VIP_PRIO_SUPER), 0);
    ASSERT_EQ(M().SetCpuDomain(504, 1), 0);
    ASSERT_EQ(M().BackUpThreadScheduler(504, 2), 0);
    // The result is ignored because the device refuses the request; what matters is that 503 is
    // listed for the reset to clear. Neither this nor joining the group adds to the five changes
    // counted next.
    M().SetTidFavorLittleCore(503);
    EXPECT_EQ(K().ThreadChanges().size(), 5u);  // three VIP states, a policy and its priority

    // One thread is undone on its own first, so the common reset has to cope with a thread that
    // has already left the lists.
    EXPECT_EQ(M().DelVipThread(501), 0);
    EXPECT_EQ(VipState(501), 0);
    M().CommonReset();

    EXPECT_TRUE(K().ThreadChanges().empty());
    // The line for 501 comes from DelVipThread, the other three from CommonReset.
    for (int tid : {501, 502, 503, 504}) {
        EXPECT_TRUE(log.Has("ResetRtgTaskGroup nothing to do tid " + std::to_string(tid))) << tid;
    }
    EXPECT_TRUE(M().GetVipThreads().empty());
    EXPECT_TRUE(M().GetRelatedThreads().empty());
    EXPECT_TRUE(M().GetFavorLittleThreads().empty());
    EXPECT_TRUE(M().GetSchedBackup().empty());
    EXPECT_EQ(M().GetPreferCluster(), -1);
}

TEST_P(ThreadManagerTest, CommonResetUndoesTheVipStateOfEveryListedThread)
{
    LogCapture log;
    ScopedLogLevel info(2);
    ASSERT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_KEY), 0);
    ASSERT_EQ(M().AddVipThread(502, DeviceController::VIP_PRIO_RENDER), 0);
    M().CommonReset();
    EXPECT_TRUE(M().GetVipThreads().empty());
    EXPECT_TRUE(K().ThreadChanges().empty());
    EXPECT_TRUE(log.Has("ResetRtgTaskGroup nothing to do tid 501"));
    EXPECT_TRUE(log.Has("ResetRtgTaskGroup nothing to do tid 502"));

    // The record starts again: the next request is applied.
    size_t before = VipRequests();
    // If the reset had left 501 in the list, this call would return 0 without reaching the device
    // and the thread would stay at its normal state.
    ASSERT_EQ(M().AddVipThread(501, DeviceController::VIP_PRIO_KEY), 0);
    EXPECT_EQ(VipRequests(), before + 1);
    EXPECT_EQ(VipState(501), VipValue(2));
}

TEST_P(ThreadManagerTest, DestructionRestoresRealTimeThreads)
{
    ASSERT_EQ(M().BackUpThreadScheduler(501, 2), 0);
    ASSERT_EQ(M().AddRelateThread(502, ThreadManager::RTG_GROUP_RELATED), 0);
    // This is the smart pointer's reset: it runs the manager's destructor while the emulated
    // kernel is still there to be checked.
    mManager.reset();
    EXPECT_TRUE(K().ThreadChanges().empty());
}

// ---- List utilities ----

TEST(ThreadManagerLists, AddAndDelReportWhetherTheListChanged)
{
    std::vector<int> list;
    EXPECT_EQ(ThreadManager::AddThread(7, list), 1);
    EXPECT_EQ(ThreadManager::AddThread(3, list), 1);
    EXPECT_EQ(ThreadManager::AddThread(7, list), 0);
    // The refused duplicate does not move 7, so the list keeps the order of first insertion.
    EXPECT_EQ(list, std::vector<int>({7, 3}));
    EXPECT_EQ(ThreadManager::DelThread(7, list), 1);
    EXPECT_EQ(ThreadManager::DelThread(7, list), 0);
    EXPECT_EQ(list, std::vector<int>({3}));

    std::map<int, int> map;
    EXPECT_EQ(ThreadManager::AddThread(5, map), 1);
    // Puts a value under the key to show that adding an existing key leaves it alone: the delete
    // below must hand back 42.
    map[5] = 42;
    EXPECT_EQ(ThreadManager::AddThread(5, map), 0);
    int value = 0;
    EXPECT_EQ(ThreadManager::DelThread(5, map, value), 1);
    EXPECT_EQ(value, 42);
    // Set to a marker, because a failed delete must leave the caller's variable untouched rather
    // than write a default to it.
    value = -1;
    EXPECT_EQ(ThreadManager::DelThread(5, map, value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(map.empty());
}

}  // namespace
