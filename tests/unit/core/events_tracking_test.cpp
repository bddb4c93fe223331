// The render thread, the tracked thread with its formula corrections, and the
// detector's verdicts once per profiled frame.
#include <memory>
#include <string>
#include <vector>

#include "events_fixture.h"

namespace {

// Tests here read their results from three places: the ioctls recorded by K(), the locks held by
// Vendor(), and the core's own state through mEv. The log texts below show that kRenderTid is 3001
// and kWorkerTid is 3002.
class EventsTrackingTest : public EventsCoreTest {
protected:
    // Reads "0" after Pause and "1" once the controls are on again.
    static constexpr const char* kCtrlFreq = "/proc/sys/walt/vezerav_ctrl_freq";

    size_t InitRenderCalls(int tid)
    {
        size_t n = 0;
        for (const auto& r : K().Ioctls()) {
            // Adds 0 or 1 for each record. The name is tested first because at() throws when a
            // record has no renderTid field.
            n += r.name == "InitRenderPid" && r.fields.at("renderTid") == tid;
        }
        return n;
    }

    bool UclampLockHeld()
    {
        for (const auto& h : Vendor().HeldLocks()) {
            // The whole list has to match, so a lock on the same resource with another value or
            // with extra values does not count.
            if (h.values == std::vector<int>{0x40CE0000, 1}) {
                return true;
            }
        }
        return false;
    }

    // Every collector of the tracked thread samples tid.
    void ExpectCollectorsFollow(int tid)
    {
        for (const auto& c : mEv->CpuPmuCollectors()) {
            // A failed ASSERT leaves just this helper, not the test that called it. It is needed
            // here because the next line dereferences c.
            ASSERT_NE(nullptr, c);
            EXPECT_EQ(tid, c->Tid());
        }
        // Guards the [0] below. The first scheduler-statistics collector is the one checked.
        ASSERT_FALSE(mEv->SchedStatCollectors().empty());
        EXPECT_EQ(tid, mEv->SchedStatCollectors()[0]->Tid());
    }

    int Change(int tid)
    {
        // Hands back the core's result. 0 also covers the case where tid is already the tracked
        // thread.
        return Locked([&] { return mImpl->ChangeTrackedTidLocked(tid); });
    }

    // Takes its length from the current ParaDelta(), so call it after StartCore and compare whole
    // vectors with the result.
    std::vector<double> Corrections(double v) { return std::vector<double>(mEv->ParaDelta().size(), v); }
};

TEST_F(EventsTrackingTest, TheCurrentRenderThreadOnlyReenablesTheFrequencyControls)
{
    StartCore();
    Locked([&] { return mImpl->Pause(); });  // switches both controls off
    ASSERT_EQ("0", K().FileContent(kCtrlFreq));
    ASSERT_FALSE(UclampLockHeld());
    // A non-zero target stands for a frame already seen. From then on a real change of render
    // thread sends InitRenderPid, which gives the empty ioctl check at the end its meaning.
    mEv->TargetFps() = 60;
    const std::vector<int> vips = mEv->Manager().GetVipThreads();
    // Drops what StartCore and Pause recorded, so the last check sees the ioctls of
    // ChangeRenderTid alone.
    K().ClearRecords();

    EXPECT_EQ(0, Locked([&] { return mImpl->ChangeRenderTid(kRenderTid); }));
    EXPECT_EQ("1", K().FileContent(kCtrlFreq));
    EXPECT_TRUE(UclampLockHeld());
    EXPECT_EQ(kRenderTid, mEv->RenderTid());
    EXPECT_EQ(kRenderTid, mEv->TrackedTid());
    EXPECT_EQ(kRenderTid, mEv->Detector()->GetRenderTid());
    EXPECT_EQ(vips, mEv->Manager().GetVipThreads());
    EXPECT_TRUE(K().Ioctls().empty());  // nothing asked of the perf-control device
}

TEST_F(EventsTrackingTest, ARenderThreadBelowOneIsRejected)
{
    StartCore();
    Locked([&] { return mImpl->Pause(); });
    for (int tid : {0, -1}) {
        // A fresh capture on each pass, so the line logged for 0 cannot satisfy the check for -1.
        LogCapture log;
        ScopedLogLevel level(2);
        EXPECT_EQ(-1, Locked([&] { return mImpl->ChangeRenderTid(tid); }));
        EXPECT_TRUE(log.Has("GameSchedulerImpl::ChangeRenderTid - from 3001 to " + std::to_string(tid)));
        EXPECT_EQ(kRenderTid, mEv->RenderTid());
        // Pause left the control at "0". It stays there because a bad id is refused before the
        // controls are switched back on.
        EXPECT_EQ("0", K().FileContent(kCtrlFreq));
    }
}

TEST_F(EventsTrackingTest, ANewRenderThreadMovesVipDetectorAndTracking)
{
    StartCore();
    // The old render thread must be in the VIP list first, or its removal below would prove
    // nothing.
    Locked([&] { return mEv->Manager().AddVipThread(kRenderTid, DeviceController::VIP_PRIO_RENDER); });

    // Before the first frame the render process is not set up in the kernel.
    EXPECT_EQ(0, Locked([&] { return mImpl->ChangeRenderTid(kWorkerTid); }));
    EXPECT_EQ(0u, InitRenderCalls(kWorkerTid));
    EXPECT_EQ(kWorkerTid, mEv->RenderTid());
    EXPECT_EQ(kWorkerTid, mEv->TrackedTid());
    EXPECT_EQ(kWorkerTid, mEv->Detector()->GetRenderTid());
    EXPECT_FALSE(Listed(mEv->Manager().GetVipThreads(), kRenderTid));
    EXPECT_TRUE(Listed(mEv->Manager().GetVipThreads(), kWorkerTid));
    ExpectCollectorsFollow(kWorkerTid);

    // Once a frame has been seen it is.
    mEv->TargetFps() = 60;
    EXPECT_EQ(0, Locked([&] { return mImpl->ChangeRenderTid(kLogicTid); }));
    // Exactly one call: the change to kWorkerTid sent none, and this one must not send the request
    // twice.
    EXPECT_EQ(1u, InitRenderCalls(kLogicTid));
    EXPECT_FALSE(Listed(mEv->Manager().GetVipThreads(), kWorkerTid));
    EXPECT_TRUE(Listed(mEv->Manager().GetVipThreads(), kLogicTid));
    EXPECT_EQ(kLogicTid, mEv->TrackedTid());
}

TEST_F(EventsTrackingTest, ATrackedThreadChangeStartsTheMeasurementsAfresh)
{
    StartCore();
    // Fills both tables with a non-zero value, so that zeros found afterwards come from the thread
    // change and not from the start.
    for (auto* table : {&mEv->Gradients(), &mEv->GradientSquares()}) {
        for (auto& perDomain : *table) {
            for (auto& perComb : perDomain) {
                std::fill(perComb.begin(), perComb.end(), 1.5);
            }
        }
    }
    mEv->PredError() = -3.0;
    LogCapture log;
    ScopedLogLevel level(2);
    K().ClearRecords();

    EXPECT_EQ(0, Change(kWorkerTid));
    EXPECT_TRUE(log.Has("Tracked thread change from 3001 to 3002"));
    EXPECT_EQ(kWorkerTid, mEv->TrackedTid());
    EXPECT_EQ(kRenderTid, mEv->RenderTid());
    ExpectCollectorsFollow(kWorkerTid);
    for (auto* table : {&mEv->Gradients(), &mEv->GradientSquares()}) {
        // An empty table would let the loops below pass without checking a single value.
        ASSERT_FALSE(table->empty());
        for (const auto& perDomain : *table) {
            for (const auto& perComb : perDomain) {
                for (double g : perComb) {
                    EXPECT_EQ(0.0, g);
                }
            }
        }
    }
    EXPECT_EQ(0.0, mEv->PredError());
    // The old thread's frequency request is dropped and the new one placed.
    bool resetOld = false;
    // One matching record is enough. Requests for other threads may be mixed in, so the old tid is
    // compared as well as the name.
    for (const auto& r : K().Ioctls()) {
        resetOld |= r.name == "ResetTaskFreqWithTid" && r.fields.at("tid") == kRenderTid;
    }
    EXPECT_TRUE(resetOld);
    EXPECT_TRUE(Listed(mEv->Manager().GetRelatedThreads(), kWorkerTid));

    // The same thread again is no change at all.
    log.Clear();
    // The core compares the new tid with the tracked one first, so a repeat returns 0 without
    // logging a change.
    EXPECT_EQ(0, Change(kWorkerTid));
    EXPECT_FALSE(log.Has("Tracked thread change from 3002 to 3002"));
}

TEST_F(EventsTrackingTest, FormulaCorrectionsAreKeptPerThread)
{
    StartCore();
    // This switch turns the saving and loading of corrections on.
    // WithoutOnlineLearningTheCorrectionsStay covers the other setting.
    mEv->OnlineLearning() = true;
    const std::vector<double> render = Corrections(0.9);
    mEv->ParaDelta() = render;

    Change(kWorkerTid);
    EXPECT_EQ(Corrections(1.0), mEv->ParaDelta());  // a thread never seen starts from 1.0
    // Leaving 3001 stored its 0.9 under that tid before the values for 3002 were put in place. The
    // reverse order would have saved 1.0 for 3001.
    EXPECT_EQ(render, mEv->ParaDeltaByTid().at(kRenderTid));
    const std::vector<double> worker = Corrections(0.5);
    mEv->ParaDelta() = worker;

    // Stores 0.5 for the worker and brings back 0.9 for the render thread. The next change swaps
    // them again.
    Change(kRenderTid);
    EXPECT_EQ(render, mEv->ParaDelta());
    Change(kWorkerTid);
    EXPECT_EQ(worker, mEv->ParaDelta());

    // A later copy replaces the earlier one.
    mEv->ParaDelta() = Corrections(0.25);
    // The detour through a third thread is needed: a change from kWorkerTid to itself does
    // nothing, so 0.25 would be neither stored nor loaded.
    Change(kLogicTid);
    Change(kWorkerTid);
    EXPECT_EQ(Corrections(0.25), mEv->ParaDelta());

    // The lookup half on its own.
    mImpl->UpdatePareDelta(kRenderTid);
    EXPECT_EQ(render, mEv->ParaDelta());
    mImpl->UpdatePareDelta(4242);
    EXPECT_EQ(Corrections(1.0), mEv->ParaDelta());
    mEv->ParaDelta() = Corrections(0.75);
    // The storing half takes the tid as an argument, so it files the current values even under a
    // thread that was never tracked.
    mImpl->PreserveParaDelta(4242);
    EXPECT_EQ(Corrections(0.75), mEv->ParaDeltaByTid().at(4242));
}

TEST_F(EventsTrackingTest, WithoutOnlineLearningTheCorrectionsStay)
{
    StartCore();
    mEv->OnlineLearning() = false;
    mEv->ParaDelta() = Corrections(0.9);
    Change(kWorkerTid);
    EXPECT_EQ(Corrections(0.9), mEv->ParaDelta());
    // With learning off, leaving a thread stores nothing either, so no entry appears for
    // kRenderTid.
    EXPECT_TRUE(mEv->ParaDeltaByTid().empty());
}

TEST_F(EventsTrackingTest, RelatedThreadVerdictsOncePerFrame)
{
    StartCore();
    auto owned = std::make_unique<ScriptedDetector>(kRenderTid, mTunable, mEv->Device(), mEv->Manager());
    // ReplaceDetector takes over the unique_ptr. This raw pointer lets the test script each
    // verdict and stays usable while the core keeps that detector.
    ScriptedDetector* det = owned.get();
    mEv->ReplaceDetector(std::move(owned));
    // These two values must reach the detector unchanged. They are checked after the loop.
    mEv->FrameLenUs() = 17000;
    mEv->CpuDomain() = 1;
    auto frame = [&] {
        Locked([&] {
            mImpl->ProcessRelatedThread();
            return 0;
        });
    };

    struct Step {
        bool found;
        int candidate;
        int trackRender;
        int tracked;  // the tracked thread after the frame
    };
    // The order matters, as each step starts from the thread the one before left. Step two proves
    // "kept" because step one moved the tracking away from the render thread.
    const Step steps[] = {
        {true, kLogicTid, 0, kLogicTid},   // the detector names a thread
        {false, 0, 0, kLogicTid},          // no verdict: kept
        {false, 0, 1, kRenderTid},         // no verdict, but told to track the render thread
        {true, kWorkerTid, 1, kWorkerTid}, // a verdict wins over that
        {true, 0, 0, kRenderTid},          // a verdict without a thread: the render thread
    };
    int keyThreads = 0;
    for (const Step& s : steps) {
        det->found = s.found;
        det->candidate = s.candidate;
        // Runs from 1 to 5, so a count left over from the previous frame would show. It also names
        // the failing step in the messages.
        det->keyThreads = ++keyThreads;
        mTunable.SetParameter(E_IDX_TRACK_RENDER, s.trackRender);
        frame();
        EXPECT_EQ(s.tracked, mEv->TrackedTid()) << keyThreads;
        EXPECT_EQ(keyThreads, mEv->KeyThreadCount());
    }
    // Five frames gave five observations, so the detector is asked once per frame, whether or not
    // it finds a thread.
    EXPECT_EQ(5, det->observeCalls);
    EXPECT_EQ(17000, det->observedFrameLenUs);
    EXPECT_EQ(1, det->observedDomain);
    EXPECT_EQ(1, mEv->Manager().GetPreferCluster());
}

}  // namespace
