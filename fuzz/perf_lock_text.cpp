// Perf-lock texts: DeviceController::ConvertToIntArray on its own, and the
// four perf-lock slots filled from the perfLockResource and
// memoryParamResource maps, the scheduler boost text and the platform's
// uclamp code, with the emulated vendor perf-lock service behind them.
//
// Input: one byte for the array size of the direct conversion (0 to 80), one
// byte for a SetPerfLock slot (-4 to 11), then up to four texts separated by
// "##" lines: perf-lock resource, memory parameter, boost, uclamp code.
// The conversion stores at most the array size and says how many pieces it
// took or -1; every lock the service receives is exactly the conversion of
// its text; each slot holds at most one lock; and once the slots are
// released the service holds nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/text_maps.h"
#include "device_world.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"

namespace {

const char kSep[] = "\n##\n";
constexpr int kPerfLockKey = 5;
constexpr int kMemKey = 6;
constexpr int kCanary = 0x5a5a5a5a;

// The pieces the conversion takes: split at ",", an empty last piece ends the text.
int Pieces(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    int n = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',' && i + 1 < text.size()) {
            ++n;
        }
    }
    return n;
}

struct Converted {
    int count = 0;
    std::vector<int> values;  // 64, as the device controller converts
};

Converted Convert(const std::string& text)
{
    Converted c;
    c.values.assign(DeviceController::kMaxIntArray, 0);
    c.count = DeviceController::ConvertToIntArray(text, c.values.data(), DeviceController::kMaxIntArray);
    return c;
}

void CheckDirect(const std::string& text, int maxCount)
{
    // Exactly maxCount slots, and a canary past them that must survive.
    std::unique_ptr<int[]> out(new int[static_cast<size_t>(maxCount) + 1]);
    for (int i = 0; i <= maxCount; ++i) {
        out[static_cast<size_t>(i)] = kCanary;
    }
    const int ret = DeviceController::ConvertToIntArray(text, out.get(), maxCount);
    const int pieces = Pieces(text);
    FUZZ_CHECK(ret == (pieces > maxCount ? -1 : pieces));
    FUZZ_CHECK(out[static_cast<size_t>(maxCount)] == kCanary);
    const int stored = ret < 0 ? maxCount : ret;
    for (int i = stored; i < maxCount; ++i) {
        FUZZ_CHECK(out[static_cast<size_t>(i)] == kCanary);
    }
    FUZZ_CHECK(DeviceController::ConvertToIntArray(text, nullptr, maxCount) == -1);
}

// The acquisitions since the last reset of the service, against the texts.
void CheckAcquisitions(const std::vector<std::string>& texts)
{
    std::vector<Converted> expected;
    for (const std::string& t : texts) {
        expected.push_back(Convert(t));
    }
    for (const emu::PerfLockCall& call : fuzz::DeviceWorld::Vendor().PerfLockCalls()) {
        if (call.op != emu::PerfLockCall::Acquire) {
            continue;
        }
        FUZZ_CHECK(call.handle == 0 && call.duration == 0);
        FUZZ_CHECK(call.count >= -1 && call.count <= DeviceController::kMaxIntArray);
        bool matched = false;
        for (const Converted& c : expected) {
            if (c.count != call.count) {
                continue;
            }
            const size_t n = call.values.size();
            bool same = n <= c.values.size();
            for (size_t i = 0; same && i < n; ++i) {
                same = call.values[i] == c.values[i];
            }
            matched = matched || same;
        }
        FUZZ_CHECK(matched);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::DeviceWorld& world = fuzz::DeviceWorld::BeginInput();
    const auto& vendor = fuzz::DeviceWorld::Vendor();

    fuzz::Input in(data, size);
    const int maxCount = in.U8() % 81;
    const int slot = static_cast<int>(in.U8() % 16) - 4;
    std::vector<std::string> texts;
    while (!in.Empty() && texts.size() < 4) {
        texts.push_back(in.Until(kSep));
    }
    texts.resize(4);
    for (const std::string& t : texts) {
        CheckDirect(t, maxCount);
    }

    DeviceController& dc = world.Controller();
    Tunable& tunable = world.Tunables();
    perfLockResource[kPerfLockKey] = texts[0];
    memoryParamResource[kMemKey] = texts[1];
    Platform::mUclampFreqPerfCode = texts[3];
    tunable.SetParameter(E_IDX_PERFLOCK, kPerfLockKey);
    tunable.SetParameter(E_IDX_MEMPARA, kMemKey);
    vendor.Reset();

    // Each slot twice: the second call replaces the first lock.
    for (int round = 0; round < 2; ++round) {
        dc.SetQtiParameter();
        dc.SetMemParameter();
        dc.SetSchedBoost(texts[2], true);
        dc.SetUclampFreqCtl(1);
        FUZZ_CHECK(vendor.HeldLocks().size() <= static_cast<size_t>(DeviceController::PERF_LOCK_SLOT_COUNT));
    }
    CheckAcquisitions(texts);

    // A list given directly, to any slot number.
    Converted direct = Convert(texts[0]);
    dc.SetPerfLock(direct.values.data(), direct.count, true, slot);
    FUZZ_CHECK(vendor.HeldLocks().size() <= static_cast<size_t>(DeviceController::PERF_LOCK_SLOT_COUNT));
    dc.SetPerfLock(nullptr, 0, false, slot);

    // Everything released: the scheduler boost and the uclamp slot by their
    // own calls, the others by the reset.
    dc.SetSchedBoost(texts[2], false);
    dc.QtiConfigureReset();
    dc.SetUclampFreqCtl(0);
    FUZZ_CHECK(vendor.HeldLocks().empty());

    // Key 0 acquires nothing.
    tunable.SetParameter(E_IDX_PERFLOCK, 0);
    tunable.SetParameter(E_IDX_MEMPARA, 0);
    vendor.Reset();
    dc.SetQtiParameter();
    dc.SetMemParameter();
    for (const emu::PerfLockCall& call : vendor.PerfLockCalls()) {
        FUZZ_CHECK(call.op == emu::PerfLockCall::Release);
    }
    FUZZ_CHECK(vendor.HeldLocks().empty());
    vendor.Reset();
    return 0;
}
