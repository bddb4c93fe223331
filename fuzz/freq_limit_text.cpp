// Frequency-limit texts: the cpuMaxFreqLimit map through FluxaFreqLimit,
// FluxaFreqReset, SetFreqLimit and the big-core coupling BigCpuFreqLimit,
// and the unlimitFrequency map through UnlimitFrequencyConfigure, with the
// emulated performance-event service behind them.
//
// Input: one byte for the number of CPU domains (1 to 5), one of flags (bit 0:
// the limit key is set, bit 1: the unlimit key is set, bit 2: SetFreqLimit
// on), one for the domain count given to SetFreqLimit, an int32 frequency
// for the coupling, then the limit text, a "##" line and the unlimit text.
// Limits go out only for the domain counts the service has ids for, always
// as the text's values (or zeros without a key); the coupling never raises
// the big domain above its configured limit; the five unlimit values are the
// text's; and after the reset no limit is left in force.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/text_maps.h"
#include "device_world.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"

namespace {

const char kSep[] = "\n##\n";
constexpr int kLimitKey = 3;
constexpr int kUnlimitKey = 4;
constexpr int kBigDomainId = 7;

std::vector<int> IdsFor(int domains)
{
    switch (domains) {
        case 2:
            return {4, 7};
        case 3:
            return {1, 4, 7};
        case 4:
            return {1, 4, 16, 7};
        default:
            return {};
    }
}

std::vector<emu::FluxaCall> ConfigCalls()
{
    std::vector<emu::FluxaCall> out;
    for (const emu::FluxaCall& c : fuzz::DeviceWorld::Vendor().FluxaCalls()) {
        if (c.op == emu::FluxaCall::SetConfig) {
            out.push_back(c);
        }
    }
    return out;
}

// Exactly one configuration of the given values for the domain count, or
// none when the service has no ids for it.
void CheckSent(const std::vector<emu::FluxaCall>& calls, int domains, const std::vector<int>& values)
{
    const std::vector<int> ids = IdsFor(domains);
    if (ids.empty()) {
        FUZZ_CHECK(calls.empty());
        return;
    }
    FUZZ_CHECK(calls.size() == 1);
    const emu::FluxaCall& c = calls[0];
    FUZZ_CHECK(c.id == 3 && c.count == domains && c.ids == ids);
    FUZZ_CHECK(c.values == std::vector<int>(values.begin(), values.begin() + domains));
}

// atoi over the comma-separated pieces, at most five, missing ones 0.
std::vector<long long> UnlimitValues(const std::string& text)
{
    std::vector<long long> v(5, 0);
    size_t pos = 0;
    for (int n = 0; n < 5 && pos < text.size(); ++n) {
        size_t comma = text.find(',', pos);
        const std::string piece = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        long long x = strtoll(piece.c_str(), nullptr, 10);
        v[static_cast<size_t>(n)] = x > INT_MAX ? INT_MAX : (x < INT_MIN ? INT_MIN : x);
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::DeviceWorld& world = fuzz::DeviceWorld::BeginInput();
    const auto& vendor = fuzz::DeviceWorld::Vendor();

    fuzz::Input in(data, size);
    const int domains = 1 + in.U8() % 5;
    const uint8_t flags = in.U8();
    const int limitDomains = static_cast<int>(in.U8() % 7);
    const int32_t bigFreq = in.I32();
    const std::string limitText = in.Until(kSep);
    const std::string unlimitText = in.Rest();

    const std::vector<CpuDomainDescript> savedDomains = Platform::mCpuDomains;
    while (static_cast<int>(Platform::mCpuDomains.size()) < domains) {
        Platform::mCpuDomains.push_back(savedDomains.back());
    }
    Platform::mCpuDomains.resize(static_cast<size_t>(domains));

    DeviceController& dc = world.Controller();
    Tunable& tunable = world.Tunables();
    cpuMaxFreqLimit[kLimitKey] = limitText;
    unlimitFrequency[kUnlimitKey] = unlimitText;
    const bool limitKey = (flags & 1) != 0;
    tunable.SetParameter(E_IDX_MAX_FREQ_LIMIT, limitKey ? kLimitKey : 0);
    tunable.SetParameter(E_IDX_UNLIMIT_FREQUENCY, (flags & 2) != 0 ? kUnlimitKey : 0);

    std::vector<int> limits(DeviceController::kMaxIntArray, 0);
    if (limitKey) {
        DeviceController::ConvertToIntArray(limitText, limits.data(), DeviceController::kMaxIntArray);
    }
    const std::vector<int> zeros(DeviceController::kMaxIntArray, 0);

    // Forget the coupling's last frequency, so that every input starts alike.
    dc.BigCpuFreqLimit(bigFreq == 1 ? 2 : 1);
    vendor.Reset();

    dc.FluxaFreqLimit();
    CheckSent(ConfigCalls(), domains, limitKey ? limits : zeros);

    vendor.Reset();
    dc.BigCpuFreqLimit(bigFreq);
    dc.BigCpuFreqLimit(bigFreq);
    const std::vector<emu::FluxaCall> coupling = ConfigCalls();
    FUZZ_CHECK(coupling.size() <= 1);
    if (!coupling.empty()) {
        const emu::FluxaCall& c = coupling[0];
        FUZZ_CHECK(c.id == 3 && c.count == 1 && c.ids == std::vector<int>{kBigDomainId});
        const int last = limits[static_cast<size_t>(domains - 1)];
        FUZZ_CHECK(c.values.size() == 1 && c.values[0] != 0);
        FUZZ_CHECK(last == 0 || c.values[0] <= last);
    }

    vendor.Reset();
    const bool on = (flags & 4) != 0;
    dc.SetFreqLimit(on, limitDomains);
    CheckSent(ConfigCalls(), limitDomains, on ? limits : zeros);

    bool enabled = true;
    long window = -7;
    long hold = -7;
    int threshold = -7;
    int count = -7;
    dc.UnlimitFrequencyConfigure(enabled, window, hold, threshold, count);
    FUZZ_CHECK(!enabled || (flags & 2) != 0);
    if ((flags & 2) == 0) {
        FUZZ_CHECK(window == -7 && hold == -7 && threshold == -7 && count == -7);
    } else {
        const std::vector<long long> v = UnlimitValues(unlimitText);
        FUZZ_CHECK(enabled == (v[0] == 1));
        FUZZ_CHECK(window == v[1] && count == v[2] && threshold == v[3] && hold == v[4]);
    }

    vendor.Reset();
    dc.FluxaFreqReset();
    std::vector<emu::FluxaCall> reset = ConfigCalls();
    if (IdsFor(domains).empty() && !coupling.empty()) {
        // Only the coupled big-domain limit is taken back.
        FUZZ_CHECK(reset.size() == 1);
        FUZZ_CHECK(reset[0].ids == std::vector<int>{kBigDomainId} && reset[0].values == std::vector<int>{0});
        reset.clear();
    }
    CheckSent(reset, domains, zeros);

    // A reset leaves no limit in force, the coupling's included.
    dc.FluxaFreqLimit();
    dc.BigCpuFreqLimit(bigFreq == 3 ? 4 : 3);
    dc.BigCpuFreqLimit(bigFreq);
    dc.FluxaFreqReset();
    const std::vector<std::string> left = vendor.Changes();
    if (!left.empty()) {
        fprintf(stderr, "left in force with %d domains: %s\n", domains, left[0].c_str());
        FUZZ_CHECK(left.empty());
    }

    vendor.Reset();
    Platform::mCpuDomains = savedDomains;
    cpuMaxFreqLimit.erase(kLimitKey);
    unlimitFrequency.erase(kUnlimitKey);
    return 0;
}
