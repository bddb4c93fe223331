// Pipeline tasks: up to three related key threads sent to the kernel, the
// prime task on the last CPU domain and the others on the default domain; the
// automatic choice of the prime task; the time-out boost and its reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "emu/game_threads.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "scoped_platform.h"
#include "soc_platform.h"
#include "threads/thread_detector_related_check.h"
#include "threads/thread_manager.h"

namespace {

constexpr int kPid = 100;
constexpr int kRender = 100;
constexpr int kW1 = 201;
constexpr int kW2 = 202;
constexpr int kW3 = 203;
constexpr int kW4 = 204;
constexpr int kBackground = 301;

// The emulated phone's three domains; the middle one is the default.
constexpr int kDefaultDomain = 1;
constexpr int kLastDomain = 2;
// The first CPU of the default domain.
const char kDefaultScalingMax[] = "/sys/devices/system/cpu/cpu4/cpufreq/scaling_max_freq";

using Tasks = std::vector<std::pair<int, int>>;  // {tid, domain} as the kernel holds them

emu::ThreadLoad Related(uint64_t util)
{
    return {util, 5, true};
}

// The platform description of the emulated kernel's SoC, set before the
// device controller is built so that it knows the domains.
class DescribedSoc {
public:
    explicit DescribedSoc(const emu::SocDescription& soc)
    {
        DescribeSocCpuDomains(soc);
        Platform::mDefaultCpuDomain = kDefaultDomain;
        Platform::mPerfCtlPath = soc.perfCtlPath;
    }
};

class PipelineTest : public ::testing::Test {
protected:
    PipelineTest()
        : mSoc(mEnv.Kernel().Soc()),
          mGame(mEnv.Kernel(), kPid, kRender)
    {
        mTunable.Reset();
        mTunable.SetParameter(E_IDX_SUPPORT_VIP_THREAD, 1);
        mTunable.SetParameter(E_IDX_TRACK_RENDER, 1);  // no super thread in the way
        mController = std::make_unique<DeviceController>(Platform::Instance(), mTunable,
                                                         std::vector<std::vector<int>>());
        mController->Init();
        EXPECT_EQ(mController->InitRenderPid(kRender), 0);
        mManager = std::make_unique<ThreadManager>(Platform::Instance(), mTunable, *mController);
        mDetector = std::make_unique<ThreadDetectorRelatedCheck>(kRender, mTunable, *mController, *mManager);
        mGame.Set(kRender, {300, 10, false});
    }
    ~PipelineTest() override
    {
        mDetector.reset();
        mManager.reset();
        mController.reset();
        mTunable.Reset();
    }

    void Frame()
    {
        mGame.Advance();
        mDetector->UpdateRelatedThread();
        mDetector->UpdateHighestRelatedThread(0);
        int trackTid = 0;
        mDetector->Observe(16000, 0, trackTid);
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            Frame();
        }
    }
    emu::EmulatedKernel& K() { return mEnv.Kernel(); }
    Tasks KernelTasks() { return K().DeviceState().pipelineTasks; }
    std::vector<emu::IoctlRecord> Ioctls(const std::string& name)
    {
        std::vector<emu::IoctlRecord> out;
        for (const auto& r : K().Ioctls()) {
            if (r.name == name) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Pipeline records sent with taskNum 0.
    size_t Clears()
    {
        size_t n = 0;
        for (const auto& r : Ioctls("SelectTaskPipelineCpu")) {
            n += r.fields.at("taskNum") == 0 ? 1 : 0;
        }
        return n;
    }

    EmulatedKernelEnv mEnv;
    ScopedEmptyPlatform mPlatform;
    DescribedSoc mSoc;
    ScopedLogLevel mQuiet{-1};
    Tunable mTunable;
    std::unique_ptr<DeviceController> mController;
    emu::GameThreads mGame;
    std::unique_ptr<ThreadManager> mManager;
    std::unique_ptr<ThreadDetectorRelatedCheck> mDetector;
};

TEST_F(PipelineTest, OneQualifyingKeyThreadIsSentAsTheOnlyTaskOfATwoTaskPipeline)
{
    // A busy thread that is no related key thread never joins, however heavy.
    const struct {
        bool dynamicBinding;
        bool primePlaced;
    } cases[] = {{false, true}, {true, false}};
    mGame.Add(kBackground, "Loader", {900, 0, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dynamicBinding);
        mDetector->Reset();
        mTunable.SetParameter(E_IDX_PIPELINE_TASK_NR, 2);
        mTunable.SetParameter(E_IDX_DYNAMIC_BINDING_ENABLE, c.dynamicBinding ? 1 : 0);
        uint64_t affinityBefore = 0;
        {
            emu::ThreadState s;
            ASSERT_TRUE(K().GetThread(kRender, s));
            affinityBefore = s.affinity;
        }
        size_t sent = Ioctls("SelectTaskPipelineCpu").size();
        Frames(49);  // the render thread becomes a key thread in the 50th
        EXPECT_EQ(Ioctls("SelectTaskPipelineCpu").size(), sent);
        Frame();
        auto records = Ioctls("SelectTaskPipelineCpu");
        ASSERT_EQ(records.size(), sent + 1);
        EXPECT_EQ(records.back().fields.at("taskNum"), 2);
        EXPECT_EQ(KernelTasks(), (Tasks{{kRender, kLastDomain}, {0, 0}}));
        emu::ThreadState s;
        ASSERT_TRUE(K().GetThread(kRender, s));
        EXPECT_EQ(s.affinity != affinityBefore, c.primePlaced);
        const IoctlDevice::PipelineTasks& held = mDetector->GetPipelineTasks();
        EXPECT_EQ(held.taskNum, 2);
        EXPECT_EQ(held.tasks[0].tid, kRender);
        EXPECT_EQ(held.tasks[0].cpuDomain, kLastDomain);
        EXPECT_EQ(held.tasks[1].tid, 0);
        mController->ResetPipelineTask();  // puts the prime task's placement back
    }
}

TEST_F(PipelineTest, TheHeaviestOfThreeKeyThreadsGoesToTheLastDomain)
{
    const struct {
        const char* name;
        int renderScale;
        Tasks tasks;
    } cases[] = {
        {"render counted as it is", 100, {{kW1, kLastDomain}, {kW2, kDefaultDomain}, {kRender, kDefaultDomain}}},
        {"render counted double", 200, {{kRender, kLastDomain}, {kW1, kDefaultDomain}, {kW2, kDefaultDomain}}},
    };
    mGame.Add(kW1, "W1", Related(400));
    mGame.Add(kW2, "W2", Related(350));
    mGame.Add(kW3, "W3", Related(200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDetector->Reset();
        mTunable.SetParameter(E_IDX_PIPELINE_TASK_NR, 3);
        mTunable.SetParameter(E_IDX_PIPELINE_RENDER_UTIL_SCALE, c.renderScale);
        Frames(50);
        EXPECT_EQ(KernelTasks(), c.tasks);
        EXPECT_EQ(Ioctls("SelectTaskPipelineCpu").back().fields.at("taskNum"), 3);
    }
}

TEST_F(PipelineTest, TheAutomaticPipelineChoosesItsPrimeTaskFromTheGap)
{
    // Default domain: capacity 778 over 20 frequencies gives a gap of 38; the
    // lighter side counts as at least 217, the heavier is high above 544.
    const struct {
        const char* name;
        uint64_t render;
        uint64_t w1;
        int prime;
        Tasks tasks;
    } cases[] = {
        {"close together: no prime task", 200, 150, 0,
         {{kRender, kDefaultDomain}, {kW1, kDefaultDomain}, {kW2, kDefaultDomain}}},
        {"render far ahead", 400, 150, kRender, {{kRender, kLastDomain}, {kW1, kDefaultDomain}, {kW2, kDefaultDomain}}},
        {"a worker far ahead", 200, 500, kW1, {{kW1, kLastDomain}, {kRender, kDefaultDomain}, {kW2, kDefaultDomain}}},
        {"both just below the up threshold", 540, 530, 0,
         {{kRender, kDefaultDomain}, {kW1, kDefaultDomain}, {kW2, kDefaultDomain}}},
        {"the heavier above the up threshold", 560, 540, kRender,
         {{kRender, kLastDomain}, {kW1, kDefaultDomain}, {kW2, kDefaultDomain}}},
    };
    mTunable.SetParameter(E_IDX_AUTO_PIPELINE, 1);
    mGame.Add(kW1, "W1");
    mGame.Add(kW2, "W2", Related(120));
    mGame.Add(kW3, "W3", Related(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDetector.reset();
        mDetector = std::make_unique<ThreadDetectorRelatedCheck>(kRender, mTunable, *mController, *mManager);
        mGame.Set(kRender, {c.render, 10, false});
        mGame.Set(kW1, Related(c.w1));
        Frames(50);  // key threads and the fifth choice of the prime task in the 50th
        EXPECT_EQ(mDetector->GetPrimeTaskTid(), c.prime);
        EXPECT_EQ(KernelTasks(), c.tasks);
        EXPECT_EQ(Ioctls("SelectTaskPipelineCpu").back().fields.at("taskNum"), 3);
    }
}

TEST_F(PipelineTest, WithoutTheDomainsFiguresThePrimeTaskIsKept)
{
    mTunable.SetParameter(E_IDX_AUTO_PIPELINE, 1);
    mGame.Set(kRender, {400, 10, false});
    mGame.Add(kW1, "W1", Related(150));
    Frames(50);
    ASSERT_EQ(mDetector->GetPrimeTaskTid(), kRender);

    // The worker is now well ahead, but the default domain's scaling maximum cannot be read.
    mGame.Set(kRender, {100, 10, false});
    mGame.Set(kW1, Related(300));
    K().VanishFile(kDefaultScalingMax);
    Frames(30);
    EXPECT_EQ(mDetector->GetPrimeTaskTid(), kRender);
    EXPECT_EQ(KernelTasks(), (Tasks{{kRender, kLastDomain}, {kW1, kDefaultDomain}, {0, 0}}));

    K().RestoreFile(kDefaultScalingMax);
    Frames(10);
    EXPECT_EQ(mDetector->GetPrimeTaskTid(), kW1);
    EXPECT_EQ(KernelTasks(), (Tasks{{kW1, kLastDomain}, {kRender, kDefaultDomain}, {0, 0}}));
}

TEST_F(PipelineTest, APipelineIsClearedOnceWithinElevenFramesAfterItIsSwitchedOff)
{
    mGame.Add(kW1, "W1", Related(400));
    Frames(100);
    EXPECT_EQ(Ioctls("SelectTaskPipelineCpu").size(), 0u);  // never set, never cleared

    mDetector = std::make_unique<ThreadDetectorRelatedCheck>(kRender, mTunable, *mController, *mManager);
    mTunable.SetParameter(E_IDX_PIPELINE_TASK_NR, 2);
    Frames(50);
    ASSERT_EQ(KernelTasks(), (Tasks{{kW1, kLastDomain}, {kRender, kDefaultDomain}}));
    mTunable.SetParameter(E_IDX_PIPELINE_TASK_NR, 0);
    Frames(10);
    EXPECT_EQ(Clears(), 0u);
    EXPECT_EQ(KernelTasks().size(), 2u);
    Frame();
    EXPECT_EQ(Clears(), 1u);
    EXPECT_TRUE(KernelTasks().empty());
    Frames(50);
    EXPECT_EQ(Clears(), 1u);
}

TEST_F(PipelineTest, OnlyARisingBoostLevelIsSentAndTheResetFollowsASentBoost)
{
    mTunable.SetParameter(E_IDX_PIPELINE_TASK_NR, 2);
    mGame.Add(kW1, "W1", Related(400));
    Frames(50);
    ASSERT_EQ(KernelTasks().size(), 2u);

    mDetector->pipelineTaskBoostReset();
    EXPECT_EQ(Ioctls("PipelineTaskBoost").size(), 0u);  // nothing was boosted

    mDetector->pipelineTaskBoost(3);
    mDetector->pipelineTaskBoost(2);
    mDetector->pipelineTaskBoost(3);
    auto boosts = Ioctls("PipelineTaskBoost");
    ASSERT_EQ(boosts.size(), 1u);
    EXPECT_EQ(boosts[0].fields.at("boost"), 3);
    EXPECT_EQ(boosts[0].fields.at("taskNum"), 2);
    EXPECT_EQ(boosts[0].fields.at("tid0"), kW1);
    EXPECT_EQ(K().DeviceState().pipelineBoost, 3);
    mDetector->pipelineTaskBoost(4);
    EXPECT_EQ(Ioctls("PipelineTaskBoost").size(), 2u);
    EXPECT_TRUE(mDetector->IsPipelineBoosted());

    mDetector->pipelineTaskBoostReset();
    boosts = Ioctls("PipelineTaskBoost");
    ASSERT_EQ(boosts.size(), 3u);
    EXPECT_EQ(boosts[2].fields.at("boost"), 0);
    EXPECT_EQ(boosts[2].fields.at("taskNum"), 0);
    EXPECT_EQ(K().DeviceState().pipelineBoost, 0);
    EXPECT_EQ(mDetector->GetPipelineTasks().boost, 4);  // held until the next frame
    mDetector->pipelineTaskBoostReset();
    EXPECT_EQ(Ioctls("PipelineTaskBoost").size(), 3u);

    // A lower level was ignored in the frame; the next frame starts from none.
    mDetector->pipelineTaskBoost(2);
    EXPECT_EQ(Ioctls("PipelineTaskBoost").size(), 3u);
    Frame();
    EXPECT_EQ(mDetector->GetPipelineTasks().boost, 0);
    mDetector->pipelineTaskBoost(2);
    EXPECT_EQ(Ioctls("PipelineTaskBoost").size(), 4u);
}

TEST_F(PipelineTest, TheWeightOfTheCurrentPrimeTaskIsSetAtTheFirstChoiceAfterAChange)
{
    mTunable.SetParameter(E_IDX_AUTO_PIPELINE, 1);
    mGame.Set(kRender, {200, 10, false});
    mGame.Add(kW1, "W1", Related(500));
    Frames(50);
    ASSERT_EQ(mDetector->GetPrimeTaskTid(), kW1);
    EXPECT_EQ(mDetector->GetUtilScale(), 120);

    // Its average halves: 500 / 250 is 200 %, limited to 180 %.
    mGame.Set(kW1, Related(250));
    Frames(10);
    EXPECT_EQ(mDetector->GetPrimeTaskTid(), kW1);
    EXPECT_EQ(mDetector->GetUtilScale(), 180);
    // The same prime task again: the weight stays.
    mGame.Set(kW1, Related(500));
    Frames(10);
    EXPECT_EQ(mDetector->GetUtilScale(), 180);

    // The render thread takes over, then its average rises: the weight falls back to 120 %.
    mGame.Set(kRender, {800, 10, false});
    mGame.Set(kW1, Related(100));
    Frames(10);
    ASSERT_EQ(mDetector->GetPrimeTaskTid(), kRender);
    EXPECT_EQ(mDetector->GetUtilScale(), 180);
    mGame.Set(kRender, {900, 10, false});
    Frames(10);
    EXPECT_EQ(mDetector->GetPrimeTaskTid(), kRender);
    EXPECT_EQ(mDetector->GetUtilScale(), 120);
}

}  // namespace
