/*
 * Drives the controller's perf-lock slots, performance events and frequency limits against
 * emulated vendor services that record each call. A typical test fills the parameters and resource
 * maps, builds the controller with Make(), acts through Dc(), and then compares the recorded
 * calls, the state still in force and the captured log. The library property has to be set before
 * the object that loads the library is built, while the parameters are read again at each call.
 * The recorder keeps its history across steps, so tests clear it with Vendor().Reset() when they
 * want to count only what follows.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/fluxa_client.h"
#include "device/perf_lock.h"
#include "device/tunewise_info.h"
#include "device_controller_fixture.h"
#include "platform/sys_calls.h"

using namespace dctest;

namespace {

class DeviceControllerVendorTest : public DeviceControllerTest {
protected:
    // Filters the recorded perf-lock calls by operation and keeps their order, so a test can index
    // the first acquisition without counting the releases sent around it.
    std::vector<emu::PerfLockCall> Calls(int op)
    {
        std::vector<emu::PerfLockCall> out;
        for (const auto& c : Vendor().PerfLockCalls()) {
            if (c.op == op) {
                out.push_back(c);
            }
        }
        return out;
    }
};

// ---- The perf-lock library ------------------------------------------------------

TEST_F(DeviceControllerVendorTest, PerfLockLoadsTheLibraryThePropertyNames)
{
    // The level and the capture must be in place before the PerfLock is constructed, because the
    // library is opened and reported in the constructor.
    ScopedLogLevel info(2);
    LogCapture log;
    PerfLock lock;
    EXPECT_EQ(log.PrioOf(std::string("open successful ") + emu::VendorServices::kPerfLockPath + ": "), LOG_PRIO_INFO);
    int list[] = {0x40C00000, 1};
    // The last argument counts ints and not pairs: one code with its value makes 2.
    int handle = lock.PerfLockAcq(0, 0, list, 2);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(lock.PerfLockRel(handle), 0);
    auto calls = Vendor().PerfLockCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].values, (std::vector<int>{0x40C00000, 1}));
    EXPECT_EQ(calls[1].handle, handle);
    // The loader was asked with immediate binding.
    auto opens = K().Calls(emu::Sys::DlOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, emu::VendorServices::kPerfLockPath);
    // RTLD_NOW resolves all undefined symbols during the open, so a library that lacks one fails
    // there and not at a later call.
    EXPECT_EQ(opens[0].args, std::vector<long long>{RTLD_NOW});
}

TEST_F(DeviceControllerVendorTest, PerfLockWithoutTheLibrary)
{
    struct Case {
        const char* name;
        const char* property;
        std::vector<std::string> lines;
    };
    // The path appears twice in the expected line: once from the "unable to open" prefix and once
    // at the start of the loader's own error text.
    const std::string missing = "/vendor/lib64/libabsent.so";
    const std::vector<Case> cases = {
        {"no property", "", {"Failed to get perf lib."}},
        {"not loadable",
         "/vendor/lib64/libabsent.so",
         {"unable to open " + missing + ": " + missing + ": cannot open shared object file: No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The property must change before the PerfLock below is built; each case gets a fresh
        // object, so nothing carries over from the previous library.
        platform::testing::SetProperty("ro.vendor.extension_library", c.property);
        LogCapture log;
        PerfLock lock;
        EXPECT_EQ(log.Messages(), c.lines);
        int list[] = {1, 2};
        // With no library loaded both calls answer -1 by themselves; the check after the loop
        // shows that neither reached the service.
        EXPECT_EQ(lock.PerfLockAcq(0, 0, list, 2), -1);
        EXPECT_EQ(lock.PerfLockRel(5), -1);
    }
    EXPECT_TRUE(Vendor().PerfLockCalls().empty());
}

TEST_F(DeviceControllerVendorTest, PerfLockLibraryWithoutItsFunctions)
{
    // The library opens but exports nothing, so here the function lookups fail and not the open.
    K().RegisterLibrary("/vendor/lib64/libempty.so", {});
    platform::testing::SetProperty("ro.vendor.extension_library", "/vendor/lib64/libempty.so");
    LogCapture log;
    {
        // The inner scope ends the lock's life before closes are counted: a library that was
        // opened must have been closed exactly once by then, even though its functions were
        // missing.
        PerfLock lock;
        EXPECT_TRUE(log.Has("couldn't get perf_lock_acq function handle."));
        EXPECT_TRUE(log.Has("couldn't get perf_hint function handle."));
        EXPECT_EQ(lock.PerfLockAcq(0, 0, nullptr, 0), -1);
        EXPECT_EQ(lock.PerfLockRel(1), -1);
    }
    EXPECT_EQ(K().Calls(emu::Sys::DlClose).size(), 1u);
}

TEST(PerfLockHostLoaderTest, LoadsTheBuiltLibraryByItsPath)
{
    // No emulated kernel: the loader of this machine opens the shared object.
    const emu::VendorServices& vendor = emu::VendorServices::Instance();
    ASSERT_TRUE(vendor.Loaded()) << vendor.Error();
    // No fixture cleans up around this test, so it clears the shared recorder before and after
    // itself and empties the property by hand.
    vendor.Reset();
    platform::testing::SetProperty("ro.vendor.extension_library", emu::VendorServices::PerfLockHostPath());
    {
        LogCapture log;
        PerfLock lock;
        int list[] = {0x40C00000, 1};
        int handle = lock.PerfLockAcq(0, 0, list, 2);
        EXPECT_GT(handle, 0);
        EXPECT_EQ(vendor.HeldLocks().size(), 1u);  // the same library the test reads
        EXPECT_EQ(lock.PerfLockRel(handle), 0);
    }
    platform::testing::SetProperty("ro.vendor.extension_library", "");
    EXPECT_TRUE(vendor.HeldLocks().empty());
    vendor.Reset();
}

// ---- Slots -------------------------------------------------------------------------

TEST_F(DeviceControllerVendorTest, SchedBoostHoldsOneLockAndReplacesIt)
{
    Make();
    LogCapture log;
    Dc().SetSchedBoost("0x40C00000,1", true);
    EXPECT_TRUE(log.Has("perflock: 0x40C00000,1"));
    auto held = Vendor().HeldLocks();
    ASSERT_EQ(held.size(), 1u);
    // 1086324736 is 0x40C00000 in decimal, so the text was parsed with its 0x prefix taken into
    // account.
    EXPECT_EQ(held[0].values, (std::vector<int>{1086324736, 1}));
    auto acq = Calls(emu::PerfLockCall::Acquire);
    ASSERT_EQ(acq.size(), 1u);
    EXPECT_EQ(acq[0].handle, 0);
    EXPECT_EQ(acq[0].duration, 0);
    EXPECT_EQ(acq[0].count, 2);

    // A second boost must not stack on the first: the old handle is released, and a single lock
    // with the new value 2 remains.
    Dc().SetSchedBoost("0x40C00000,2", true);
    held = Vendor().HeldLocks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].values, (std::vector<int>{1086324736, 2}));
    auto rel = Calls(emu::PerfLockCall::Release);
    ASSERT_EQ(rel.size(), 2u);       // the free slot is released too (handle 0)
    EXPECT_EQ(rel[0].handle, 0);
    EXPECT_EQ(rel[1].handle, acq[0].result);

    // With false nothing is acquired, so the text does not matter and the slot is just released.
    Dc().SetSchedBoost("", false);
    EXPECT_TRUE(Vendor().HeldLocks().empty());
}

TEST_F(DeviceControllerVendorTest, BadListTextsAreBoundedAndReported)
{
    Make();
    // Builds "1,2,...,65", more values than a list takes. The parser then yields -1 in place of a
    // count.
    std::string long65;
    for (int i = 0; i < 65; ++i) {
        long65 += (i > 0 ? "," : "") + std::to_string(i + 1);
    }
    LogCapture log;
    Dc().SetSchedBoost(long65, true);
    EXPECT_TRUE(log.Has("perflock failed"));
    // The count as returned (-1) goes to the service, which refuses it.
    auto acq = Calls(emu::PerfLockCall::Acquire);
    ASSERT_EQ(acq.size(), 1u);
    EXPECT_EQ(acq[0].count, -1);
    EXPECT_TRUE(Vendor().HeldLocks().empty());

    // Non-numeric pieces read as 0.
    Dc().SetSchedBoost("abc,0x10", true);
    auto held = Vendor().HeldLocks();
    ASSERT_EQ(held.size(), 1u);
    // The unreadable piece keeps its position as 0 and does not shorten the list, and 0x10 is read
    // as hexadecimal, giving 16.
    EXPECT_EQ(held[0].values, (std::vector<int>{0, 16}));
}

TEST_F(DeviceControllerVendorTest, GameAndMemoryParametersComeFromTheirMaps)
{
    // The parameters hold keys and not lists: 7 selects perfLockResource[7] and 9 selects
    // memoryParamResource[9]. The maps are separate, so one number may stand for a different list
    // in each.
    SetParam(E_IDX_PERFLOCK, 7);
    SetParam(E_IDX_MEMPARA, 9);
    perfLockResource[7] = "0x41800000,1500,0x41804000,1200";
    memoryParamResource[9] = "0x41C00000,0x1";
    Make();
    ScopedLogLevel info(2);
    LogCapture log;
    Dc().SetQtiParameter();
    Dc().SetMemParameter();
    EXPECT_TRUE(log.Has("perflock: 7, 0x41800000,1500,0x41804000,1200"));
    EXPECT_TRUE(log.Has("memory param: 9, 0x41C00000,0x1"));
    auto held = Vendor().HeldLocks();
    // The game and memory parameters use separate slots, so the second acquisition does not
    // replace the first.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].values, (std::vector<int>{0x41800000, 1500, 0x41804000, 1200}));
    EXPECT_EQ(held[1].values, (std::vector<int>{0x41C00000, 1}));

    // Key 0 releases the slot and acquires nothing.
    SetParam(E_IDX_PERFLOCK, 0);
    // The changed parameter takes effect without a new controller. Clearing the record makes the
    // counts below cover the second SetQtiParameter alone.
    Vendor().Reset();
    Dc().SetQtiParameter();
    EXPECT_TRUE(Calls(emu::PerfLockCall::Acquire).empty());
    ASSERT_EQ(Calls(emu::PerfLockCall::Release).size(), 1u);
}

TEST_F(DeviceControllerVendorTest, AnAbsentKeyGivesAnEmptyList)
{
    // The map has no entry 42. This differs from key 0 in the test above: an acquisition is still
    // sent, with a count of 0, and it is not reported as a failure.
    SetParam(E_IDX_MEMPARA, 42);
    Make();
    LogCapture log;
    Dc().SetMemParameter();
    auto acq = Calls(emu::PerfLockCall::Acquire);
    ASSERT_EQ(acq.size(), 1u);
    EXPECT_EQ(acq[0].count, 0);
    EXPECT_FALSE(log.Has("memory parameter failed"));
}

TEST_F(DeviceControllerVendorTest, UclampSlotUsesThePlatformCodeAndOutlivesTheReset)
{
    Make();
    Dc().SetUclampFreqCtl(1);
    auto held = Vendor().HeldLocks();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].values, (std::vector<int>{0x40CE0000, 1}));
    // Both resets pass over this slot, so whoever switched the control on has to switch it off
    // with 0, or the lock stays held after them.
    Dc().QtiConfigureReset();
    Dc().CommonReset();
    EXPECT_EQ(Vendor().HeldLocks().size(), 1u);
    Dc().SetUclampFreqCtl(0);
    EXPECT_TRUE(Vendor().HeldLocks().empty());
}

TEST_F(DeviceControllerVendorTest, SetPerfLockAddressesAnySlot)
{
    Make();
    int list[] = {0x40800000, 10};
    for (int slot = 0; slot < 4; ++slot) {
        // The same list goes into all four slots. Each slot keeps its own handle, so equal
        // contents still give four separate locks.
        Dc().SetPerfLock(list, 2, true, slot);
    }
    EXPECT_EQ(Vendor().HeldLocks().size(), 4u);
    // A release needs only the slot number, so a null list with a count of 0 is fine here.
    Dc().SetPerfLock(nullptr, 0, false, 2);
    EXPECT_EQ(Vendor().HeldLocks().size(), 3u);
    // Slot 2 is already free, so this reset has slots 0 and 1 left to release; slot 3 is outside
    // its reach.
    Dc().QtiConfigureReset();
    auto held = Vendor().HeldLocks();
    ASSERT_EQ(held.size(), 1u);  // slot 3
    // Slots out of range are refused.
    LogCapture log;
    // 4 and -1 lie just outside the valid range 0 to 3. A refused call neither acquires nor
    // releases, so the lock in slot 3 survives both.
    Dc().SetPerfLock(list, 2, true, 4);
    Dc().SetPerfLock(list, 2, true, -1);
    EXPECT_EQ(Vendor().HeldLocks().size(), 1u);
}

TEST_F(DeviceControllerVendorTest, AFailedAcquisitionLeavesMinusOneThatOneResetReleases)
{
    Make();
    Vendor().FailPerfLockAcquisitions(-1);
    Dc().SetSchedBoost("0x40C00000,1", true);
    ASSERT_EQ(Calls(emu::PerfLockCall::Acquire).back().result, -1);
    Vendor().Reset();
    // The failed acquisition left its -1 in the slot as if it were a handle. The first reset
    // passes that -1 to the service and frees the slot, so the second sends nothing. This reset
    // skips free slots, whereas SetSchedBoost releases handle 0 as well.
    Dc().QtiConfigureReset();
    Dc().QtiConfigureReset();
    auto rel = Calls(emu::PerfLockCall::Release);
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_EQ(rel[0].handle, -1);
    EXPECT_EQ(rel[0].result, -1);
}

TEST_F(DeviceControllerVendorTest, WithoutTheLibraryEverySlotOperationIsHarmless)
{
    platform::testing::SetProperty("ro.vendor.extension_library", "");
    SetParam(E_IDX_PERFLOCK, 7);
    SetParam(E_IDX_MEMPARA, 7);
    perfLockResource[7] = "0x41800000,1500";
    memoryParamResource[7] = "0x41C00000,1";
    Make();
    Dc().SetSchedBoost("0x40C00000,1", true);
    Dc().SetQtiParameter();
    Dc().SetMemParameter();
    Dc().SetUclampFreqCtl(1);
    Dc().QtiConfigureReset();
    Dc().SetSchedBoost("", false);
    Dc().SetUclampFreqCtl(0);
    Dc().CommonReset();
    Destroy();
    EXPECT_TRUE(Vendor().PerfLockCalls().empty());
    // The event client's library may still be opened, so the loop checks the path of each open and
    // does not demand that there be none.
    for (const auto& c : K().Calls(emu::Sys::DlOpen)) {
        EXPECT_EQ(c.path, FluxaClient::kLibraryName);  // the perf-lock library was never asked for
    }
}

// ---- Performance events ---------------------------------------------------------

TEST_F(DeviceControllerVendorTest, EventsAreSwitchedOnceAndOffOnce)
{
    Make();
    Dc().FluxaSetEvent(4610);
    Dc().FluxaSetEvent(4610);
    Dc().FluxaResetEvent(1234);  // never set: nothing
    EXPECT_EQ(Vendor().ActiveEvents(), std::vector<int>{4610});
    Dc().FluxaResetEvent(4610);
    Dc().FluxaResetEvent(4610);
    auto calls = EventCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Five calls reach the client as two: one switches the event on with the value 0, the other
    // switches it off with -1. The repeats and the id that was never set are dropped by the
    // controller.
    EXPECT_EQ(calls[0].id, 4610);
    EXPECT_EQ(calls[0].data, "");
    EXPECT_EQ(calls[0].count, 1);
    EXPECT_EQ(calls[0].values, std::vector<int>{0});
    EXPECT_EQ(calls[1].values, std::vector<int>{-1});
    EXPECT_TRUE(Vendor().ActiveEvents().empty());
}

TEST_F(DeviceControllerVendorTest, EventFailuresKeepTheListExceptForResetAll)
{
    Make();
    Dc().FluxaSetEvent(1);
    Dc().FluxaSetEvent(2);
    Dc().FluxaSetEvent(3);
    LogCapture log;
    // The next single call returns 5. Event 4 is therefore not recorded as switched on, and the
    // reset of all events below does not send it.
    Vendor().FailFluxaCalls(1, 5);
    Dc().FluxaSetEvent(4);
    EXPECT_TRUE(log.Has("FluxaSetEvent id 4 fail, ret 5"));
    // A failed switch-off keeps event 2 in the list, so a later reset can try it again.
    Vendor().FailFluxaCalls(1, 6);
    Dc().FluxaResetEvent(2);
    EXPECT_TRUE(log.Has("FluxaResetEvent id 2 fail, ret 6"));
    Dc().FluxaResetEvent(1);  // the others keep their order
    Vendor().Reset();
    Vendor().FailFluxaCalls(1, 7);
    // The list now holds 2 and 3. The failure on 2 does not stop the loop, so 3 is still sent.
    Dc().FluxaResetAllEvents();
    auto calls = EventCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, 2);
    EXPECT_EQ(calls[1].id, 3);
    EXPECT_TRUE(log.Has("FluxaResetEvent id 2 fail, ret 7"));
    Vendor().Reset();
    Dc().FluxaResetAllEvents();  // the list was emptied anyway
    EXPECT_TRUE(EventCalls().empty());
}

// Repeats the vendor setup with no event client registered, so event and limit calls have nothing
// to reach while perf locks go on working.
class DeviceControllerNoClientTest : public DeviceControllerVendorTest {
protected:
    // gtest runs the constructor before SetUp, so the flag already has its value when the base
    // fixture sets things up.
    DeviceControllerNoClientTest() { mRegisterFluxaClient = false; }
};

TEST_F(DeviceControllerNoClientTest, WithoutTheEventClientEveryCallFailsAndIsLogged)
{
    SetParam(E_IDX_MAX_FREQ_LIMIT, 2);
    cpuMaxFreqLimit[2] = "1804800,2400000,2841600";
    Platform::mSocModel = "SM8550";
    Make();
    LogCapture log;
    Dc().FluxaSetEvent(4610);
    Dc().FluxaResetEvent(4610);  // never switched on: nothing to log
    Dc().FluxaFreqLimit();
    Dc().BigCpuFreqLimit(940800);
    Dc().CommonReset();
    EXPECT_EQ(log.Count("FluxaSetEvent id 4610 fail, ret -1"), 1u);
    EXPECT_EQ(log.Count("FluxaResetEvent id 4610 fail, ret -1"), 0u);
    // The -1 in the text is the return value of the failed call and not a frequency.
    EXPECT_EQ(log.Count("freqs limit -1 failed!"), 2u);  // the limit, then the reset
    EXPECT_TRUE(Vendor().FluxaCalls().empty());
    // Perf locks still work.
    Dc().SetSchedBoost("0x40C00000,1", true);
    EXPECT_EQ(Vendor().HeldLocks().size(), 1u);
}

// ---- Frequency limits -------------------------------------------------------------

TEST_F(DeviceControllerVendorTest, FreqLimitIdsFollowTheDomainCount)
{
    SetParam(E_IDX_MAX_FREQ_LIMIT, 2);
    cpuMaxFreqLimit[2] = "1804800,2400000,2841600";
    Make();
    ScopedLogLevel debug(3);
    LogCapture log;
    Dc().FluxaFreqLimit();
    EXPECT_TRUE(log.Has("max freq:1804800,2400000,2841600"));
    auto sent = ConfigCalls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 3);
    // Three domains use the ids 1, 4 and 7, and the limits are matched to them by position.
    EXPECT_EQ(sent[0].ids, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(sent[0].values, (std::vector<int>{1804800, 2400000, 2841600}));
    EXPECT_EQ(Vendor().Limit(7), 2841600);

    // SetFreqLimit resends or clears them for a chosen domain count.
    Vendor().Reset();
    Dc().SetFreqLimit(true, 2);
    Dc().SetFreqLimit(true, 4);
    // With false each id is sent a 0. The counts 5 and 1 below have no set of ids and send
    // nothing, so these five calls give three messages.
    Dc().SetFreqLimit(false, 3);
    Dc().SetFreqLimit(true, 5);
    Dc().SetFreqLimit(true, 1);
    sent = ConfigCalls();
    ASSERT_EQ(sent.size(), 3u);
    // Two domains use just ids 4 and 7 and take the first two limits, so id 7 now gets 2400000
    // where it had 2841600.
    EXPECT_EQ(sent[0].ids, (std::vector<int>{4, 7}));
    EXPECT_EQ(sent[0].values, (std::vector<int>{1804800, 2400000}));
    EXPECT_EQ(sent[1].ids, (std::vector<int>{1, 4, 16, 7}));
    // Four ids meet three stored limits; the last id, 7, has none left and is sent 0.
    EXPECT_EQ(sent[1].values, (std::vector<int>{1804800, 2400000, 2841600, 0}));
    EXPECT_EQ(sent[2].values, (std::vector<int>{0, 0, 0}));
}

TEST_F(DeviceControllerVendorTest, FreqLimitOnFiveDomainsSendsNothingButRemembersTheLimits)
{
    // Makes five domains by repeating the last one. There is no set of ids for five, so nothing is
    // sent, but the text is still parsed and stored. SetFreqLimit with 4 then sends the first four
    // values and leaves the 5 out.
    Platform::mCpuDomains.resize(5, Platform::mCpuDomains.back());
    SetParam(E_IDX_MAX_FREQ_LIMIT, 2);
    cpuMaxFreqLimit[2] = "1,2,3,4,5";
    Make();
    Dc().FluxaFreqLimit();
    EXPECT_TRUE(ConfigCalls().empty());
    Dc().SetFreqLimit(true, 4);
    auto sent = ConfigCalls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].values, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DeviceControllerVendorTest, FreqLimitWithKeyZeroOrBadTextSendsZeros)
{
    // Entry 0 is filled so that the zeros sent below can be traced to the key being 0 and not to a
    // missing text.
    cpuMaxFreqLimit[0] = "1,2,3";
    SetParam(E_IDX_MAX_FREQ_LIMIT, 0);
    Make();
    ScopedLogLevel info(2);
    LogCapture log;
    Dc().FluxaFreqLimit();
    EXPECT_EQ(log.PrioOf("freqs retore"), LOG_PRIO_INFO);
    auto sent = ConfigCalls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].values, (std::vector<int>{0, 0, 0}));
    // The limits were still taken from the text.
    Dc().SetFreqLimit(true, 3);
    EXPECT_EQ(ConfigCalls().back().values, (std::vector<int>{1, 2, 3}));

    // More than 64 values: reported, the first 64 kept.
    std::string long65;
    for (int i = 0; i < 65; ++i) {
        long65 += (i > 0 ? "," : "") + std::to_string(100 + i);
    }
    cpuMaxFreqLimit[3] = long65;
    SetParam(E_IDX_MAX_FREQ_LIMIT, 3);
    log.Clear();
    Dc().FluxaFreqLimit();
    EXPECT_TRUE(log.Has("freqs error"));
    // The text runs from 100 to 164, and three domains need just its first three values.
    EXPECT_EQ(ConfigCalls().back().values, (std::vector<int>{100, 101, 102}));
}

TEST_F(DeviceControllerVendorTest, FreqResetSendsZerosAndKeepsTheLimits)
{
    SetParam(E_IDX_MAX_FREQ_LIMIT, 2);
    cpuMaxFreqLimit[2] = "1804800,2400000,2841600";
    Make();
    Dc().FluxaFreqLimit();
    ScopedLogLevel debug(3);
    LogCapture log;
    Vendor().FailFluxaCalls(1, 9);
    Dc().FluxaFreqReset();
    // The restore line is written even after the send failed, so it does not prove that the limits
    // were lifted.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"max freq:1804800,2400000,2841600", "freqs limit 9 failed!",
                                                        "freqs retore"}));
    // Only the failure is an error.
    std::vector<int> prios;
    for (const auto& l : log.Lines()) {
        prios.push_back(l.prio);
    }
    EXPECT_EQ(prios, (std::vector<int>{LOG_PRIO_DEBUG, LOG_PRIO_ERROR, LOG_PRIO_INFO}));
    Dc().FluxaFreqReset();
    EXPECT_EQ(ConfigCalls().back().values, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Vendor().Limit(7), 0);
    // The reset clears the limits at the service but keeps the parsed values, so they can be sent
    // again without reading the text.
    Dc().SetFreqLimit(true, 3);
    EXPECT_EQ(Vendor().Limit(7), 2841600);
}

// ---- Log-only operations ---------------------------------------------------------

TEST_F(DeviceControllerVendorTest, LogOnlyOperations)
{
    Make();
    ScopedLogLevel debug(3);
    LogCapture log;
    Dc().BoostAllThreads();
    Dc().ReleaseBoostThreads();
    {
        // The scope ends before the messages are compared, so anything logged on destruction is
        // part of the exact list.
        TunewiseInfo info;
        EXPECT_EQ(info.Request(3), 0);
        info.Release();
        EXPECT_FALSE(info.IsInEffect());
    }
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"BoostAllThreads doesn't support Tunewise.",
                                        "ReleaseBoostThreads doesn't support Tunewise.",
                                        "doesn't support TunewiseInfo. 3", "doesn't support TunewiseInfo.",
                                        "doesn't support TunewiseInfo.", "doesn't support TunewiseInfo."}));
    EXPECT_TRUE(Vendor().PerfLockCalls().empty());
    EXPECT_TRUE(Vendor().FluxaCalls().empty());
}

}  // namespace
