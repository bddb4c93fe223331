// The emulated vendor services themselves: what a call does to the service's
// state, what is recorded, and how the emulated kernel serves the libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_kernel_env.h"
#include "vendor_services.h"

namespace {

using AcqFn = int (*)(int, int, int*, int);
using RelFn = int (*)(int);
using EventFn = int (*)(int, const char*, int, int*);
using ConfigFn = int (*)(int, int, const int*, const int*);

class VendorServicesTest : public ::testing::Test {
protected:
    // The order matters: the kernel can open the two libraries only after RegisterWith has made
    // them known to it. A failed ASSERT here makes the framework skip the test body, so no test
    // calls through a null function pointer.
    void SetUp() override
    {
        ASSERT_TRUE(V().Loaded()) << V().Error();
        V().Reset();
        V().RegisterWith(mEnv.Kernel());
        emu::EmulatedKernel& k = mEnv.Kernel();
        mPerfLib = k.DlOpen(emu::VendorServices::kPerfLockPath, RTLD_NOW);
        mFluxaLib = k.DlOpen(emu::VendorServices::kFluxaClientName, RTLD_NOW);
        ASSERT_NE(mPerfLib, nullptr);
        ASSERT_NE(mFluxaLib, nullptr);
        acq = reinterpret_cast<AcqFn>(k.DlSym(mPerfLib, "perf_lock_acq"));
        rel = reinterpret_cast<RelFn>(k.DlSym(mPerfLib, "perf_lock_rel"));
        event = reinterpret_cast<EventFn>(k.DlSym(mFluxaLib, "fluxaEvent"));
        config = reinterpret_cast<ConfigFn>(k.DlSym(mFluxaLib, "fluxaSetConfig"));
        ASSERT_TRUE(acq && rel && event && config);
    }
    // The services are one shared instance, so held locks, events and recorded calls would carry
    // over into the next test without this second reset.
    void TearDown() override { V().Reset(); }

    static const emu::VendorServices& V() { return emu::VendorServices::Instance(); }

    EmulatedKernelEnv mEnv;
    void* mPerfLib = nullptr;
    void* mFluxaLib = nullptr;
    AcqFn acq = nullptr;
    RelFn rel = nullptr;
    EventFn event = nullptr;
    ConfigFn config = nullptr;
};

TEST_F(VendorServicesTest, PerfLocksAreHeldUntilReleased)
{
    int a[] = {0x40C00000, 1};
    int b[] = {0x41800000, 1500, 0x41804000, 1200};
    // The last argument counts ints: 2 for a, 4 for b. Passing 0 as the handle asks for a new
    // lock, and handles are numbered from 1 after a reset.
    int h1 = acq(0, 0, a, 2);
    int h2 = acq(0, 100, b, 4);
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 2);
    EXPECT_EQ(acq(h1, 0, b, 4), h1);  // a held handle takes the new list
    auto held = V().HeldLocks();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].values, (std::vector<int>{0x41800000, 1500, 0x41804000, 1200}));
    EXPECT_EQ(rel(h2), 0);
    // A handle can be released once. The second try fails, and so does 0, which is no held lock.
    EXPECT_EQ(rel(h2), -1);
    EXPECT_EQ(rel(0), -1);
    // Only what is still held shows up, so lock 2 is gone and lock 1 appears with its replaced
    // list. Values are printed in decimal: 0x41800000 is 1098907648.
    EXPECT_EQ(V().Changes(), std::vector<std::string>{"perf lock 1 held: 1098907648 1500 1098924032 1200"});

    // Lists the service refuses.
    EXPECT_EQ(acq(0, 0, a, 0), -1);
    EXPECT_EQ(acq(0, 0, a, -1), -1);
    EXPECT_EQ(acq(0, 0, nullptr, 2), -1);
    V().FailPerfLockAcquisitions(1);
    EXPECT_EQ(acq(0, 0, a, 2), -1);
    // The next handle is 3: refused calls use up no number, and the released 2 is not handed out
    // again.
    EXPECT_EQ(acq(0, 0, a, 2), 3);

    auto calls = V().PerfLockCalls();
    // Refused calls are recorded too: three acquisitions, three releases, three bad lists, the
    // forced failure and the last success make 11.
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[1].op, emu::PerfLockCall::Acquire);
    EXPECT_EQ(calls[1].duration, 100);
    EXPECT_EQ(calls[1].count, 4);
    EXPECT_EQ(calls[3].op, emu::PerfLockCall::Release);
    EXPECT_EQ(calls[3].handle, h2);
    EXPECT_EQ(calls[3].result, 0);
}

TEST_F(VendorServicesTest, EventsAndFrequencyLimits)
{
    int on[] = {0};
    int off[] = {-1};
    int odd[] = {3};
    EXPECT_EQ(event(4610, "", 1, on), 0);
    EXPECT_EQ(event(12, "x", 1, on), 0);
    EXPECT_EQ(event(4610, "", 1, off), 0);
    EXPECT_EQ(event(5, "", 1, odd), -1);
    EXPECT_EQ(event(5, "", 0, on), -1);
    // A value of 0 turns an event on and -1 turns it off. Event 4610 was switched both ways, so 12
    // is left; the refused calls with value 3 or count 0 add nothing.
    EXPECT_EQ(V().ActiveEvents(), std::vector<int>{12});

    const int ids[] = {1, 4, 7};
    const int limits[] = {1804800, 0, 2841600};
    EXPECT_EQ(config(3, 3, ids, limits), 0);
    EXPECT_EQ(V().Limit(1), 1804800);
    EXPECT_EQ(V().Limit(4), 0);
    EXPECT_EQ(config(2, 3, ids, limits), -1);  // not a frequency-limit type
    EXPECT_EQ(config(3, 0, ids, limits), -1);
    // A limit of 0 means none, so id 4 is stored but not listed as a change.
    EXPECT_EQ(V().Changes(), (std::vector<std::string>{"performance event 12 on", "frequency limit 1 = 1804800",
                                                        "frequency limit 7 = 2841600"}));
    const int zeros[] = {0, 0, 0};
    EXPECT_EQ(config(3, 3, ids, zeros), 0);
    // The next call returns 42 and is still recorded, at index 9 after five events and four config
    // calls.
    V().FailFluxaCalls(1, 42);
    EXPECT_EQ(event(12, "", 1, off), 42);
    EXPECT_EQ(event(12, "", 1, off), 0);
    EXPECT_TRUE(V().Changes().empty());

    auto calls = V().FluxaCalls();
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[1].data, "x");
    EXPECT_EQ(calls[5].op, emu::FluxaCall::SetConfig);
    EXPECT_EQ(calls[5].id, 3);
    EXPECT_EQ(calls[5].ids, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(calls[5].values, (std::vector<int>{1804800, 0, 2841600}));
    EXPECT_EQ(calls[9].result, 42);
}

TEST_F(VendorServicesTest, TheKernelServesOnlyWhatWasRegistered)
{
    emu::EmulatedKernel& k = mEnv.Kernel();
    EXPECT_EQ(k.DlSym(mPerfLib, "sim_perflock_reset"), nullptr);  // inspection stays with the test
    // A library that was never registered gives null, with no fallback to the host's own loader.
    EXPECT_EQ(k.DlOpen("/vendor/lib64/libother.so", RTLD_NOW), nullptr);
    EXPECT_EQ(k.DlClose(mPerfLib), 0);
    EXPECT_EQ(k.DlClose(mFluxaLib), 0);
}

}  // namespace
