// Threads placed by name through the device controller, on the emulated kernel.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/text_maps.h"
#include "device/device_controller.h"
#include "platform/sys_calls.h"
#include "policy_test_env.h"

namespace {

using namespace policy_test;

// A query goes in as "<pid>:<name>" and the answer is read back from the same path, so its content
// is the query at one moment and the reply at the next. Replies list thread ids separated by
// colons.
const char kName2Tid[] = "/sys/devices/system/cpu/cpu0/cpufreq/walt/vezerav_name2tid";
const char kCpuCtlTasks[] = "/dev/cpuctl/top-app/tasks";
// Keys into the global maps threadName and taskSchedAttr. The two tunables set in SetUp carry
// these keys, and the controller looks up its configuration text under them; the value 0 counts as
// nothing configured.
constexpr int kFavorKey = 7;
constexpr int kPolicyKey = 11;

// Runs a real DeviceController against the emulated kernel. Favor() places threads at once through
// the name-to-tid file, while Policies() only builds the policy list and ApplyPolicies() then
// places its threads. Tests compare thread state with the baseline taken at the end of SetUp, so
// an empty Changes() after a reset means that every placement was undone.
class NamedPlacementTest : public PolicyKernelTest {
protected:
    void SetUp() override
    {
        PolicyKernelTest::SetUp();
        Platform::mCpuCtlTasks = kCpuCtlTasks;
        K().AddThread(321, kGamePid, "Loader");
        // Seventeen threads, one more than the sixteen that a single favour-core entry can place,
        // so the limit can be reached with ids that all exist.
        for (int i = 0; i < 17; ++i) {
            K().AddThread(5100 + i, kGamePid, "Pool");
        }
        mDc = std::make_unique<DeviceController>(Platform::Instance(), mTunable, std::vector<std::vector<int>>{});
        mDc->Init();
        // The kernel's name-to-tid service: a written query is answered in the same file.
        mTamper = std::make_unique<KernelTamper>(K(), nullptr, [this](const std::string& data) {
            // The callback receives the written text without a path. A known query gets its
            // prepared reply as the new file content.
            auto it = mReplies.find(data);
            if (it != mReplies.end()) {
                // Replacing the whole content matters: the controller reads the file right after
                // its write and must find the reply there, not the query.
                K().SetFile(kName2Tid, it->second);
            } else if (K().FileContent(kName2Tid) == data) {
                // An unanswered query is blanked, or it would be read back as if it were the
                // reply. The comparison with the file's own content keeps writes to other files
                // from emptying this one.
                K().SetFile(kName2Tid, "");
            }
        });
        mTunable.SetParameter(E_IDX_THREAD_FAVOR_CORE, kFavorKey);
        mTunable.SetParameter(E_IDX_TASK_SCHED_ATTR_CONFIG, kPolicyKey);
        // What Init changed becomes part of the baseline, and its records are dropped below, so
        // tests see just the effects of their own calls.
        K().Rebase();
        K().ClearRecords();
        mLog.Clear();
    }
    void TearDown() override
    {
        // The controller goes first, while the emulated kernel and the tamper are still there for
        // anything its destruction writes.
        mDc.reset();
        mTamper.reset();
        // Both maps are global; text left in them would reach the next test that uses the same
        // key.
        threadName.clear();
        taskSchedAttr.clear();
        mTunable.ResetParameter(E_IDX_THREAD_FAVOR_CORE);
        mTunable.ResetParameter(E_IDX_TASK_SCHED_ATTR_CONFIG);
        PolicyKernelTest::TearDown();
    }

    // Stores the text under the configured key and has the controller act on it. The format is
    // "name:hexmask", with entries separated by '|'. The result is 0, or -1 when the configuration
    // is missing or processing stopped early.
    int Favor(const std::string& config)
    {
        threadName[kFavorKey] = config;
        return mDc->GetFavorCoreInfo(kGamePid);
    }
    // Reads the descriptors into the policy list. Policies that are no longer named are reset
    // during this call, but new ones touch no thread until ApplyPolicies().
    int Policies(const std::string& config)
    {
        taskSchedAttr[kPolicyKey] = config;
        return mDc->GetTaskSchedAttr(kGamePid);
    }
    // With mode 0 and bindWide 0 a policy's own CPU bits become the affinity mask. Mode 1 picks
    // the mask by whether the thread is the registered render thread, and bindWide replaces the
    // configured bits with 0xf0.
    void ApplyPolicies(int mode = 0, int bindWide = 0) { mDc->SetSpecificTaskSchedPolicy(mode, bindWide, mSnapshot); }
    std::vector<std::string> Queries() { return K().WritesTo(kName2Tid); }
    std::vector<emu::IoctlRecord> Commands(const std::string& name)
    {
        std::vector<emu::IoctlRecord> out;
        for (const auto& r : K().Ioctls()) {
            if (r.name == name) {
                out.push_back(r);
            }
        }
        return out;
    }
    size_t LogCount(const std::string& msg) { return mLog.Count(msg); }

    // Keyed by the complete query, such as "4000:GameWorker"; the value becomes the file's content
    // unchanged, so malformed replies can be given too.
    std::map<std::string, std::string> mReplies;
    std::unique_ptr<KernelTamper> mTamper;
    std::unique_ptr<DeviceController> mDc;
};

// ---- Favour cores ----

TEST_F(NamedPlacementTest, AnEntryWithoutAColonStopsBeforeAnythingIsWrittenForIt)
{
    // Entries are handled from left to right: RenderThread is looked up and placed, BadEntry fails
    // before any query, and GameWorker, though it has a reply ready, is never reached.
    mReplies = {{"4000:RenderThread", "4001\n"}, {"4000:GameWorker", "4002\n"}};
    EXPECT_EQ(Favor("RenderThread:f0|BadEntry|GameWorker:0f"), -1);
    EXPECT_TRUE(mLog.Has("SetEachThread: index error"));
    EXPECT_EQ(Queries(), std::vector<std::string>{"4000:RenderThread"});
    EXPECT_EQ(Affinity(kRenderTid), 0xf0u);
    EXPECT_EQ(Affinity(kWorkerTid), kAllCpus);
    // The thread placed before the failure is undone by the next reset.
    mDc->ResetThreadFavorCore();
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(NamedPlacementTest, IdsThatDoNotConvertAreSkipped)
{
    // A 0 counts as a failed conversion just as text does. Of "0:321:0" only 321 is placed, with
    // two failures logged, and the result is still 0.
    mReplies = {{"4000:Loader", "0:321:0\n"}};
    EXPECT_EQ(Favor("Loader:0x0c"), 0);
    EXPECT_EQ(Affinity(321), 0x0cu);
    EXPECT_EQ(LogCount("SetEachThread: convert fail"), 2u);
    mDc->CommonReset();
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(NamedPlacementTest, ASeventeenthThreadEndsTheConfigurationAndResetUndoesTheSixteen)
{
    std::string reply;
    for (int i = 0; i < 17; ++i) {
        reply += std::to_string(5100 + i) + ":";
    }
    // The reply reads "5100:5101:...:5116:". Ids 5100 to 5115 get mask 0x80, which is CPU 7 alone;
    // 5116 finds no room, and that fails the whole configuration with -1.
    mReplies = {{"4000:Pool", reply}};
    EXPECT_EQ(Favor("Pool:80|GameWorker:01"), -1);
    EXPECT_EQ(LogCount("SetEachThread: buf full"), 1u);
    EXPECT_TRUE(mLog.Has("SetEachThread: SetThreadFavorCore fail"));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Affinity(5100 + i), 0x80u) << 5100 + i;
    }
    EXPECT_EQ(Affinity(5116), kAllCpus);
    EXPECT_EQ(Queries().size(), 1u) << "the next entry is not looked at";

    // Clears the placing calls, so the order collected below holds the undo calls alone.
    K().ClearRecords();
    mDc->CommonReset();
    std::vector<long long> order;
    for (const auto& c : K().Calls(emu::Sys::SchedSetAffinity)) {
        order.push_back(c.target);
    }
    std::vector<long long> expected;
    for (int i = 15; i >= 0; --i) {
        expected.push_back(5100 + i);
    }
    EXPECT_EQ(order, expected) << "undone from the last id to the first";
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(NamedPlacementTest, WithoutAConfigurationTheEarlierPlacementIsStillUndone)
{
    mReplies = {{"4000:GameWorker", "4002\n"}};
    ASSERT_EQ(Favor("GameWorker:0f"), 0);
    ASSERT_EQ(Affinity(kWorkerTid), 0x0fu);

    // The lookup fails with -1, yet the worker's mask is restored: undoing the earlier placement
    // does not depend on finding a new configuration.
    mTunable.SetParameter(E_IDX_THREAD_FAVOR_CORE, 0);
    EXPECT_EQ(mDc->GetFavorCoreInfo(kGamePid), -1);
    EXPECT_EQ(mLog.PrioOf("GetFavorCoreInfo: no threadNameIndex"), LOG_PRIO_INFO);  // nothing configured is no error
    EXPECT_EQ(Changes(), std::vector<std::string>{});

    // First the key has no map entry, then it has an empty one; both end in the same message,
    // hence the count of 2. Calling SetEachThread directly with empty text gives 0 instead.
    mTunable.SetParameter(E_IDX_THREAD_FAVOR_CORE, kFavorKey + 1);
    EXPECT_EQ(mDc->GetFavorCoreInfo(kGamePid), -1);
    threadName[kFavorKey + 1] = "";
    EXPECT_EQ(mDc->GetFavorCoreInfo(kGamePid), -1);
    EXPECT_EQ(LogCount("GetFavorCoreInfo: no threadName"), 2u);
    EXPECT_EQ(mDc->SetEachThread("", kGamePid), 0) << "an empty configuration has nothing to fail";
}

// One configuration with its kernel replies. The result is that of Favor(), the affinity is the
// worker's before the reset, and every listed message must be in the log.
struct FavorCase {
    const char* what;
    std::string config;
    std::map<std::string, std::string> replies;
    int result;
    uint64_t workerAffinity;
    std::vector<std::string> messages;
};

TEST_F(NamedPlacementTest, MalformedMasksAndRepliesNeverPlaceAWrongThread)
{
    // 104 characters that would be conversions if the name were ever used as a format string,
    // where %n writes to memory. It has no reply, so the file is blanked and the read fails.
    const std::string longName = "%s%n" + std::string(100, 'x');
    // Failures of a single id (unconvertible, gone, or refused for an empty mask) are logged and
    // leave the result 0. An unreadable reply or a full buffer gives -1. Masks are cut to the
    // eight CPUs, so 1ff becomes 0xff.
    const std::vector<FavorCase> cases = {
        {"upper-case hex with prefix", "GameWorker:0xF0", {{"4000:GameWorker", "4002\n"}}, 0, 0xf0, {}},
        {"mask beyond 8 bits", "GameWorker:1ff", {{"4000:GameWorker", "4002\n"}}, 0, 0xff, {}},
        {"huge mask", "GameWorker:ffffffffffffffffffffffff", {{"4000:GameWorker", "4002\n"}}, 0, 0xff, {}},
        {"empty mask", "GameWorker:", {{"4000:GameWorker", "4002\n"}}, 0, kAllCpus,
         {"sched_setaffinity tid 4002 failed, errno = 22 (Invalid argument)", "SetEachThread: SetFavorCore fail"}},
        {"text in the reply", "GameWorker:3", {{"4000:GameWorker", "abc:4002\n"}}, 0, 0x03,
         {"SetEachThread: convert fail"}},
        {"overflowing id", "GameWorker:3", {{"4000:GameWorker", "99999999999:4002:"}}, 0, 0x03,
         {"SetEachThread: convert fail"}},
        {"a thread that has gone", "GameWorker:3", {{"4000:GameWorker", "4999\n"}}, 0, kAllCpus,
         {"sched_setaffinity tid 4999 failed, errno = 3 (No such process)", "SetEachThread: SetFavorCore fail"}},
        {"nothing to read", "GameWorker:3", {{"4000:GameWorker", ""}}, -1, kAllCpus,
         {"GetName2Tid: read fail", "SetEachThread: SetThreadFavorCore fail"}},
        {"reply longer than the buffer", "GameWorker:3", {{"4000:GameWorker", [] {
             // Forty ids of five characters each make 200 characters. The worker is placed by the
             // ids taken before the stop, so it has mask 0x03 although the result is -1.
             std::string r;
             for (int i = 0; i < 40; ++i) {
                 r += "4002:";
             }
             return r;
         }()}},
         -1, 0x03, {"SetEachThread: buf full"}},
        {"empty entries are skipped", "||GameWorker:3||", {{"4000:GameWorker", "4002\n"}}, 0, 0x03, {}},
        {"a name full of format characters", longName + ":3", {}, -1, kAllCpus, {"GetName2Tid: read fail"}},
    };
    for (const FavorCase& c : cases) {
        SCOPED_TRACE(c.what);
        mReplies = c.replies;
        mLog.Clear();
        // Records are cleared for each case, which is why the query check after the loop sees just
        // the last one.
        K().ClearRecords();
        EXPECT_EQ(Favor(c.config), c.result);
        EXPECT_EQ(Affinity(kWorkerTid), c.workerAffinity);
        for (const std::string& m : c.messages) {
            EXPECT_TRUE(mLog.Has(m)) << m;
        }
        // Returns the worker to all CPUs, also after a failed configuration, so that no case
        // starts with the mask of the one before.
        mDc->ResetThreadFavorCore();
        EXPECT_EQ(Changes(), std::vector<std::string>{});
    }
    EXPECT_EQ(Queries(), std::vector<std::string>{"4000:" + longName}) << "the name goes to the kernel as it is";
}

// ---- The policy list ----

TEST_F(NamedPlacementTest, AnUnchangedConfigurationKeepsEveryPolicyAndBuildsNoResolver)
{
    // A descriptor is a quoted name followed by numbers. The first is the CPU mask and the second
    // a priority, where 110 ends up as nice -10.
    const std::string config = "\"RenderThread\" 1|\"GameWorker\" 2 110";
    EXPECT_EQ(Policies(config), 0);
    EXPECT_TRUE(mLog.Has("GetTaskSchedAttr: token=\"RenderThread\" 1"));
    EXPECT_TRUE(mLog.Has("GetTaskSchedAttr: no found tsp object,add it: RenderThread"));
    EXPECT_TRUE(mLog.Has("GetTaskSchedAttr: no found tsp object,add it: GameWorker"));
    ApplyPolicies();
    EXPECT_EQ(Affinity(kRenderTid), 0x01u);
    EXPECT_EQ(Affinity(kWorkerTid), 0x02u);

    mLog.Clear();
    K().ClearRecords();
    EXPECT_EQ(Policies(config), 0);
    // Reading the same text again must neither look for resolvers nor restore and replace
    // affinities, or threads would briefly lose their placement each time.
    for (const auto& l : mLog.Messages()) {
        EXPECT_EQ(l.find("tsp object"), std::string::npos) << l;
        EXPECT_EQ(l.find("RestoreAffinity"), std::string::npos) << l;
    }
    // The answer is a bit set: 1 for a policy with CPU bits, 2 for one with a priority. GameWorker
    // has both, so 3; a thread without a policy gives -1.
    EXPECT_EQ(mDc->checkSpecificTask(kRenderTid), 0x01);
    EXPECT_EQ(mDc->checkSpecificTask(kWorkerTid), 0x03);
    EXPECT_EQ(K().Calls(emu::Sys::SchedSetAffinity).size(), 0u);
    EXPECT_EQ(Thread(kWorkerTid).nice, -10);
}

TEST_F(NamedPlacementTest, DroppingADescriptorResetsOnlyThatPolicysThread)
{
    ASSERT_EQ(Policies("\"RenderThread\" 1|\"GameWorker\" 2 110|\"GameWorker2\" 4"), 0);
    ApplyPolicies();
    ASSERT_EQ(Affinity(kWorkerTid), 0x02u);

    // The worker is restored by this call itself, without ApplyPolicies(), while the two policies
    // whose text is unchanged keep their threads in place.
    EXPECT_EQ(Policies("\"RenderThread\" 1|\"GameWorker2\" 4"), 0);
    EXPECT_EQ(Affinity(kRenderTid), 0x01u);
    EXPECT_EQ(Affinity(kOtherWorkerTid), 0x04u);
    emu::ThreadState w = Thread(kWorkerTid);
    EXPECT_EQ(w.affinity, kAllCpus);
    EXPECT_EQ(w.nice, 0);
    EXPECT_EQ(mDc->checkSpecificTask(kWorkerTid), -1);
    EXPECT_EQ(mDc->checkSpecificTask(kOtherWorkerTid), 0x01);

    // A changed descriptor is a new policy; its thread is placed anew.
    EXPECT_EQ(Policies("\"RenderThread\" 1|\"GameWorker2\" 8"), 0);
    // The policy is new but the name is not, so the existing resolver is reused.
    EXPECT_TRUE(mLog.Has("GetTaskSchedAttr: exist tsp object,: GameWorker2"));
    ApplyPolicies();
    EXPECT_EQ(Affinity(kOtherWorkerTid), 0x08u);
    mDc->CommonReset();
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

TEST_F(NamedPlacementTest, PoliciesOfOneNameShareTheirResolver)
{
    // The first descriptor creates the resolver and the second finds it. A CPU mask of 0 means no
    // placement, so the second adds nice -10 without disturbing the 0x01 of the first.
    ASSERT_EQ(Policies("\"GameWorker\" 1|\"GameWorker\" 0 110"), 0);
    EXPECT_EQ(LogCount("GetTaskSchedAttr: no found tsp object,add it: GameWorker"), 1u);
    EXPECT_EQ(LogCount("GetTaskSchedAttr: exist tsp object,: GameWorker"), 1u);
    ApplyPolicies();
    emu::ThreadState w = Thread(kWorkerTid);
    EXPECT_EQ(w.affinity, 0x01u);
    EXPECT_EQ(w.nice, -10);
}

TEST_F(NamedPlacementTest, AnEmptyConfigurationResetsAndEmptiesTheList)
{
    ASSERT_EQ(Policies("\"RenderThread\" 1 -1 100|\"GameWorker\" 2"), 0);
    ApplyPolicies();
    ASSERT_FALSE(Changes().empty());
    // Empty text returns -1, logged as information, but still restores all threads and drops the
    // policies. A missing map entry, tried at the end, gives the same result.
    EXPECT_EQ(Policies(""), -1);
    EXPECT_EQ(mLog.PrioOf("GetTaskSchedAttr: no config"), LOG_PRIO_INFO);
    EXPECT_EQ(Changes(), std::vector<std::string>{});
    K().ClearRecords();
    ApplyPolicies();
    EXPECT_TRUE(K().Calls().empty()) << "no policy is left";
    taskSchedAttr.erase(kPolicyKey);
    EXPECT_EQ(mDc->GetTaskSchedAttr(kGamePid), -1);
}

TEST_F(NamedPlacementTest, ResetKeepsTheListButItsPoliciesAreBuiltAgainNextTime)
{
    const std::string config = "\"GameWorker\" 2 110 100 -1 5";
    ASSERT_EQ(Policies(config), 0);
    ApplyPolicies();
    // Restores the threads and leaves the policies without resolvers. The same text must then
    // count as new; if it were taken as unchanged, as it is without a reset, the threads would
    // stay unplaced.
    mDc->ResetSpecificTaskSchedPolicy();
    EXPECT_EQ(Changes(), std::vector<std::string>{});
    EXPECT_EQ(mDc->checkSpecificTask(kWorkerTid), -1);
    // The reset policies have no resolver left: the configuration builds them again.
    mLog.Clear();
    EXPECT_EQ(Policies(config), 0);
    EXPECT_TRUE(mLog.Has("GetTaskSchedAttr: no found tsp object,add it: GameWorker"));
    ApplyPolicies();
    // The fifth number of the descriptor is the vip value.
    EXPECT_EQ(Thread(kWorkerTid).vip, 5u);
}

TEST_F(NamedPlacementTest, ModesFollowTheRegisteredRenderThread)
{
    // Both policies ask for CPU 0, so any other mask below comes from the mode or from bindWide.
    ASSERT_EQ(Policies("\"RenderThread\" 1|\"GameWorker\" 1"), 0);
    ApplyPolicies(1);
    EXPECT_EQ(Affinity(kRenderTid), 0xe0u) << "no render thread registered yet";
    // Registering the render thread moves nothing by itself; the next ApplyPolicies(1) changes its
    // mask from 0xe0 to 0x98.
    ASSERT_EQ(mDc->InitRenderPid(kRenderTid), 0);
    ApplyPolicies(1);
    EXPECT_EQ(Affinity(kRenderTid), 0x98u);
    EXPECT_EQ(Affinity(kWorkerTid), 0xe0u);

    // A resolver whose policies were dropped learns of the new render thread too.
    ASSERT_EQ(Policies("\"RenderThread\" 1"), 0);
    // The worker has no policy at this moment. When its descriptor returns, its mask must be 0x98,
    // so the new render thread has to be known to it by then.
    ASSERT_EQ(mDc->InitRenderPid(kWorkerTid), 0);
    ASSERT_EQ(Policies("\"RenderThread\" 1|\"GameWorker\" 1"), 0);
    ApplyPolicies(1);
    EXPECT_EQ(Affinity(kWorkerTid), 0x98u);
    EXPECT_EQ(Affinity(kRenderTid), 0xe0u);

    ApplyPolicies(0, 1);
    EXPECT_EQ(Affinity(kRenderTid), 0xf0u) << "bind-wide";
    EXPECT_EQ(Affinity(kWorkerTid), 0xf0u);
}

TEST_F(NamedPlacementTest, APolicyWithCpuBitsOwnsItsThreadsGroupPlacement)
{
    ASSERT_EQ(Policies("\"GameWorker\" 1|\"RenderThread\" 0 110"), 0);
    ApplyPolicies();
    mDc->SetGamePid(kGamePid);  // whose threads' cgroups are read before a move
    // The move reports success but writes nothing, because the worker's policy has CPU bits and a
    // group change could override them. The render thread's policy has a priority alone, so its id
    // is written.
    EXPECT_EQ(mDc->SetRtgTaskGroup(kWorkerTid, 3), 0);
    EXPECT_TRUE(K().WritesTo(kCpuCtlTasks).empty());
    EXPECT_EQ(mDc->SetRtgTaskGroup(kRenderTid, 3), 0);
    EXPECT_EQ(K().WritesTo(kCpuCtlTasks), std::vector<std::string>{"4001"});
    EXPECT_EQ(mDc->checkSpecificTask(kRenderTid), 0x02);
    EXPECT_EQ(mDc->checkSpecificTask(kUnrelatedTid), -1);
    EXPECT_EQ(mDc->checkSpecificTask(-1), -1);
}

TEST_F(NamedPlacementTest, EveryPlacementIsUndoneByTargetChangeConfigurationChangeAndCommonReset)
{
    ASSERT_EQ(Policies("\"GameWorker\" 3 110 100 800 5|\"RenderThread\" 0 100 0 300"), 0);
    ApplyPolicies(0);
    ASSERT_FALSE(Changes().empty());

    // The target moves to another related thread.
    Reply("GameWorker", {{kOtherWorkerTid, 0, 0}});
    // Applying resolves the name again. GameWorker now leads to 4003, so 4002 must be fully
    // restored in the same step, across all five settings of its descriptor.
    ApplyPolicies(0);
    for (const std::string& c : Changes()) {
        EXPECT_EQ(c.find("4002 "), std::string::npos) << c;
    }
    // The configuration drops the descriptor.
    ASSERT_EQ(Policies("\"RenderThread\" 0 100 0 300"), 0);
    for (const std::string& c : Changes()) {
        EXPECT_EQ(c.find("4003 "), std::string::npos) << c;
    }
    ASSERT_FALSE(Changes().empty()) << "the render thread keeps its policy";
    mDc->CommonReset();
    EXPECT_EQ(Changes(), std::vector<std::string>{});
}

// ---- Pipeline tasks ----

TEST_F(NamedPlacementTest, ResettingThePipelineSendsOnlyTheBoostWithoutARenderThread)
{
    // Without a render thread there is no CPU selection to clear, so a zeroed 72-byte boost
    // command is all that goes out. Once one is registered, a zeroed selection is sent as well.
    mDc->ResetPipelineTask();
    auto boosts = Commands("PipelineTaskBoost");
    ASSERT_EQ(boosts.size(), 1u);
    EXPECT_EQ(boosts[0].in, emu::Bytes(72, 0));
    EXPECT_TRUE(Commands("SelectTaskPipelineCpu").empty());

    ASSERT_EQ(mDc->InitRenderPid(kRenderTid), 0);
    K().ClearRecords();
    mDc->ResetPipelineTask();
    EXPECT_EQ(Commands("PipelineTaskBoost").size(), 1u);
    auto selects = Commands("SelectTaskPipelineCpu");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].in, emu::Bytes(72, 0));
}

TEST_F(NamedPlacementTest, PipelineCommandsNeedARenderThreadOnlyToSelectCpus)
{
    IoctlDevice::PipelineTasks tasks{};
    tasks.taskNum = 1;
    tasks.tasks[0] = {kWorkerTid, 2};
    // Refused before any ioctl is made, as the empty record list shows; the boost below needs no
    // render thread.
    EXPECT_EQ(mDc->SelectTaskPipelineCpu(tasks), -1);
    EXPECT_TRUE(K().Ioctls().empty());
    tasks.boost = 2;
    EXPECT_EQ(mDc->PipelineTaskBoost(tasks), 0);
    EXPECT_EQ(K().DeviceState().pipelineBoost, 2);
    ASSERT_EQ(mDc->InitRenderPid(kRenderTid), 0);
    EXPECT_EQ(mDc->SelectTaskPipelineCpu(tasks), 0);
    EXPECT_EQ(K().DeviceState().pipelineTasks, (std::vector<std::pair<int, int>>{{kWorkerTid, 2}}));
    mDc->CommonReset();
    EXPECT_EQ(K().DeviceState().pipelineBoost, 0);
}

TEST_F(NamedPlacementTest, ThePrimeTaskIsPlacedAndEveryResetUndoesIt)
{
    EXPECT_EQ(mDc->SetPipelinePrimeTask(kWorkerTid, mSnapshot), 0);
    EXPECT_EQ(Affinity(kWorkerTid), 0xf0u);
    // There is one prime task at a time: choosing another thread first gives the old one all CPUs
    // back.
    EXPECT_EQ(mDc->SetPipelinePrimeTask(kUnrelatedTid, mSnapshot), 0);
    EXPECT_EQ(Affinity(kWorkerTid), kAllCpus);
    EXPECT_EQ(Affinity(kUnrelatedTid), 0xf0u);
    mDc->CommonReset();
    EXPECT_EQ(Changes(), std::vector<std::string>{});

    ASSERT_EQ(mDc->SetPipelinePrimeTask(kWorkerTid, mSnapshot), 0);
    Policies("");
    EXPECT_EQ(Changes(), std::vector<std::string>{}) << "reading the configuration resets the prime task";
}

// ---- Key-thread priority ----

TEST_F(NamedPlacementTest, KeyThreadPriorityGoesOnPastMissingNames)
{
    // Two threads share CoreThread and both are to be raised, while of the two named UnityMain
    // only the first is.
    const int core1 = 6001, core2 = 6002, app = 6003, unity1 = 6004, unity2 = 6005, native = 6006, binder = 6007;
    K().AddThread(core1, kGamePid, "CoreThread");
    K().AddThread(core2, kGamePid, "CoreThread");
    K().AddThread(app, kGamePid, "zarvok.main.app");
    K().AddThread(unity1, kGamePid, "UnityMain");
    K().AddThread(unity2, kGamePid, "UnityMain");
    K().AddThread(native, kGamePid, "NativeThread");
    K().AddThread(binder, kGamePid, "Binder:");
    K().AddThread(6100, kSystemPid, "Worker");  // another process's
    K().Rebase();
    // The one refused call hits the second CoreThread; the names after it must still be handled.
    K().InjectFault({emu::Sys::SetPriority, EPERM, 1, "", core2});
    // Even at level -1 the failed SetPriority must be logged, and it must be the only message.
    ScopedLogLevel off(-1);
    mLog.Clear();

    mDc->SetKeyThreadPriorityForZarvok(kGamePid);

    for (int tid : {core1, app, unity1, native, binder}) {
        EXPECT_EQ(Thread(tid).nice, -20) << tid;
    }
    EXPECT_EQ(Thread(unity2).nice, 0) << "only the first UnityMain";
    EXPECT_EQ(Thread(core2).nice, 0);
    EXPECT_EQ(Thread(6100).nice, 0);
    EXPECT_EQ(mLog.Messages(),
              std::vector<std::string>{"TSP:SetPriority name=CoreThread tid=6002 errno=1 (Operation not permitted) "});
    std::vector<int64_t> pids;
    for (const auto& r : Commands("GetTidByName")) {
        pids.push_back(r.fields.at("pid"));
    }
    // Six names are queried, each with the game's pid. That is what keeps the Worker thread of the
    // other process, 6100, at nice 0.
    EXPECT_EQ(pids, std::vector<int64_t>(6, kGamePid));
}

TEST_F(NamedPlacementTest, KeyThreadPriorityIsPutBackByTheReset)
{
    const int core = 6001, unity = 6004;
    K().AddThread(core, kGamePid, "CoreThread");
    K().AddThread(unity, kGamePid, "UnityMain");
    // On Linux PRIO_PROCESS with a thread id changes that one thread. Setting 5 before Rebase()
    // gives a starting value other than 0, so a reset that merely wrote 0 would fail.
    ASSERT_EQ(platform::sys::SetPriority(PRIO_PROCESS, unity, 5), 0);
    K().Rebase();

    // The second call finds the threads at -20 already. The value to restore must stay the one
    // from before the first call; otherwise the reset would put back -20.
    mDc->SetKeyThreadPriorityForZarvok(kGamePid);
    mDc->SetKeyThreadPriorityForZarvok(kGamePid);  // every profiled frame raises again
    EXPECT_EQ(Thread(core).nice, -20);
    EXPECT_EQ(Thread(unity).nice, -20);

    mDc->CommonReset();
    EXPECT_EQ(Thread(core).nice, 0);
    EXPECT_EQ(Thread(unity).nice, 5);
    EXPECT_TRUE(K().ThreadChanges().empty());
}

TEST_F(NamedPlacementTest, KeyThreadPriorityNeverTouchesThreadZeroOrAFailedQuery)
{
    // For setpriority an id of 0 means the caller itself, so a 0 in the answer must be skipped and
    // the id after it still raised.
    Reply("Worker", {{0, 0, 0}, {kWorkerTid, 0, 0}});
    // One name query fails with EIO. It yields no targets, and the remaining names are still
    // queried, which is how the worker is reached.
    K().InjectFault({emu::Sys::Ioctl, EIO, 1, "", static_cast<long long>(perfctl::CMD_GET_TID_BY_NAME)});
    mDc->SetKeyThreadPriorityForZarvok(kGamePid);
    std::vector<long long> targets;
    for (const auto& c : K().Calls(emu::Sys::SetPriority)) {
        targets.push_back(c.target);
    }
    EXPECT_EQ(targets, std::vector<long long>{kWorkerTid});
}

}  // namespace
