// Several task scheduling policies on one thread: whatever order they are
// undone in, the thread ends with the nice value it had before the first.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sys_calls.h"
#include "policy_test_env.h"
#include "threads/task_sched_policy.h"
#include "threads/tid_get_helper.h"

namespace {

using namespace policy_test;

// Several policies set the nice value of one worker thread, whose own value is 3, and are then
// reset in different orders. ApplyAll runs them in the order they were made, so the last one made
// decides the value. Resetting one leaves the thread alone while another still holds it, and the
// last holder puts the original back. All policies of a test share one resolver, which the fixture
// owns.
class SharedThreadPolicyTest : public PolicyKernelTest {
protected:
    void SetUp() override
    {
        PolicyKernelTest::SetUp();
        // Set after the base class has built the kernel and before Rebase, so that 3 belongs to
        // the baseline Changes compares with.
        ASSERT_EQ(platform::sys::SetPriority(PRIO_PROCESS, kWorkerTid, 3), 0);
        K().Rebase();
        mHelper = std::make_unique<TidGetHelper>(kGamePid, kRenderTid, true, "GameWorker", mIoctl.get());
    }
    // Policies of one name share the name's resolver, as the device controller builds them.
    TaskSchedPolicy& Make(const std::string& descriptor)
    {
        mPolicies.push_back(std::make_unique<TaskSchedPolicy>(kGamePid, descriptor));
        mPolicies.back()->installTidGetHelper(mHelper.get());
        return *mPolicies.back();
    }
    void ApplyAll()
    {
        for (auto& p : mPolicies) {
            ASSERT_EQ(p->ApplySchedPolicy(0, mSnapshot, mTunable), 0);
        }
    }
    int Nice() { return Thread(kWorkerTid).nice; }

    // Declared before mPolicies, so the policies pointing to it are destroyed first.
    std::unique_ptr<TidGetHelper> mHelper;
    std::vector<std::unique_ptr<TaskSchedPolicy>> mPolicies;
};

TEST_F(SharedThreadPolicyTest, UndoneInEitherOrderTheThreadGetsItsOwnNiceBack)
{
    for (bool lastFirst : {false, true}) {
        SCOPED_TRACE(lastFirst ? "last applied undone first" : "first applied undone first");
        mPolicies.clear();
        // CPU bits of 0 place nothing, so only the nice value is contested: 100 - 120 = -20 here
        // and 130 - 120 = 10 for the other policy.
        TaskSchedPolicy& a = Make("\"GameWorker\" 0 100");
        TaskSchedPolicy& b = Make("\"GameWorker\" 0 130");
        ApplyAll();
        // In the second round each policy meets the other's value on the thread, and must not take
        // it for the thread's own.
        ApplyAll();
        EXPECT_EQ(Nice(), 10) << "the later policy's setting stands";
        (lastFirst ? b : a).ResetSchedPolicy(mTunable);
        (lastFirst ? a : b).ResetSchedPolicy(mTunable);
        EXPECT_EQ(Nice(), 3);
        EXPECT_EQ(Changes(), std::vector<std::string>{});
    }
}

TEST_F(SharedThreadPolicyTest, WhileAnotherPolicyHoldsTheThreadItKeepsThatPolicysValue)
{
    TaskSchedPolicy& a = Make("\"GameWorker\" 0 100");
    Make("\"GameWorker\" 0 130");
    ApplyAll();
    a.ResetSchedPolicy(mTunable);
    // The first policy knows the original 3 but must not write it while the second still holds the
    // thread.
    EXPECT_EQ(Nice(), 10);
    mPolicies.back()->ResetSchedPolicy(mTunable);
    EXPECT_EQ(Nice(), 3);
}

TEST_F(SharedThreadPolicyTest, APolicyDroppedWithoutAResetDoesNotKeepTheThreadHeld)
{
    Make("\"GameWorker\" 0 100");
    ApplyAll();
    mPolicies.clear();  // gone without putting anything back
    // Destroying the first policy left the thread at -20 and ended its hold, so this one takes
    // -20, not 3, as the value to return to.
    TaskSchedPolicy& b = Make("\"GameWorker\" 0 130");
    ApplyAll();
    b.ResetSchedPolicy(mTunable);
    EXPECT_EQ(Nice(), -20) << "what the thread had when the second policy first changed it";
}

}  // namespace
