// The vendor performance services: perf-lock slots, performance events and
// per-domain maximum frequency limits.
#include <algorithm>
#include <string>

#include "config/platform.h"
#include "config/text_maps.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"

namespace {

// Both fluxaSetConfig calls in the code below pass this type, so the per-domain limits and the
// single big-domain limit land in the same kind of setting.
constexpr int kFreqLimitConfigType = 3;
constexpr int kBigDomainConfigId = 7;  // the biggest domain's id in every id list

// Frequency-limit config ids per domain, in domain order; the last is the
// biggest domain's. Null for a domain count the service has no ids for.
const int* FreqLimitIds(int domains)
{
    // Ids pair with limits by position, not by size: with four domains limits[2] goes to id 16 and
    // limits[3] to id 7. Keep 7 last in each list, because SendBigFreqLimit addresses that same id
    // on its own.
    static const int kTwo[] = {4, 7};
    static const int kThree[] = {1, 4, 7};
    static const int kFour[] = {1, 4, 16, 7};
    switch (domains) {
        case 2:
            return kTwo;
        case 3:
            return kThree;
        case 4:
            return kFour;
        default:
            return nullptr;
    }
}

}  // namespace

// ---- Perf locks ----

void DeviceController::ReleaseSlot(int slot)
{
    // The slot index is used unchecked here, so callers pass a PERF_LOCK_SLOT constant or check
    // the range first, as SetPerfLock does. Storing 0 afterwards marks the slot as empty, which is
    // what QtiConfigureReset tests for.
    mPerfLock.PerfLockRel(mPerfLockHandles[slot]);
    mPerfLockHandles[slot] = 0;
}

void DeviceController::SetPerfLock(int* list, int count, bool enable, int slot)
{
    if (slot < 0 || slot >= PERF_LOCK_SLOT_COUNT) {
        GS_LOGE(LOG_MOD_DEVICE, "SetPerfLock invalid slot %d", slot);
        return;
    }
    // The old lock goes before the new one is taken. A slot has room for one handle, so
    // overwriting it would lose the only means of releasing the earlier lock. With enable false
    // the call ends here and list is not read.
    ReleaseSlot(slot);
    if (enable) {
        mPerfLockHandles[slot] = mPerfLock.PerfLockAcq(0, 0, list, count);
    }
}

// Shared path for the locks whose settings come as text: it parses the numbers into a local array,
// drops the slot's previous lock and stores the new handle. failMsg is only log text, letting each
// caller name its own setting.
void DeviceController::AcquireSlotFromText(int slot, const std::string& text, const char* failMsg)
{
    int list[kMaxIntArray] = {};
    int count = ConvertToIntArray(text, list, kMaxIntArray);
    if (count < 0) {
        GS_LOGE(LOG_MOD_DEVICE, "%s", failMsg);
    }
    ReleaseSlot(slot);
    mPerfLockHandles[slot] = mPerfLock.PerfLockAcq(0, 0, list, count);
}

void DeviceController::SetSchedBoost(std::string list, bool enable)
{
    if (!enable) {
        ReleaseSlot(PERF_LOCK_SLOT_BOOST);
        return;
    }
    GS_LOGE(LOG_MOD_DEVICE, "perflock: %s\n", list.c_str());
    AcquireSlotFromText(PERF_LOCK_SLOT_BOOST, list, "perflock failed");
}

// The tunable holds a key, not the settings themselves; perfLockResource maps it to the text of
// the lock. Key 0 stands for no lock. The tunable is read again on each call, so a changed key
// takes effect only when this runs again.
void DeviceController::SetQtiParameter()
{
    const int key = mTunable.GetIntParameter(E_IDX_PERFLOCK);
    if (key == 0) {
        ReleaseSlot(PERF_LOCK_SLOT_GAME);
        return;
    }
    const std::string text = TextMaps::Lookup(perfLockResource, key);
    GS_LOGI(LOG_MOD_DEVICE, "perflock: %d, %s\n", key, text.c_str());
    AcquireSlotFromText(PERF_LOCK_SLOT_GAME, text, "perflock failed");
}

void DeviceController::SetMemParameter()
{
    const int key = mTunable.GetIntParameter(E_IDX_MEMPARA);
    if (key == 0) {
        ReleaseSlot(PERF_LOCK_SLOT_MEMORY);
        return;
    }
    const std::string text = TextMaps::Lookup(memoryParamResource, key);
    GS_LOGI(LOG_MOD_DEVICE, "memory param: %d, %s\n", key, text.c_str());
    AcquireSlotFromText(PERF_LOCK_SLOT_MEMORY, text, "memory parameter failed");
}

// The text comes straight from the platform description, with no key lookup. QtiConfigureReset
// does not cover this slot, so the lock lasts until this method is called with 0 or its slot is
// otherwise replaced.
void DeviceController::SetUclampFreqCtl(int enable)
{
    if (enable == 0) {
        ReleaseSlot(PERF_LOCK_SLOT_UCLAMP);
        return;
    }
    const std::string text = Platform::mUclampFreqPerfCode;
    GS_LOGI(LOG_MOD_DEVICE, "uclamp sched param: %s\n", text.c_str());
    AcquireSlotFromText(PERF_LOCK_SLOT_UCLAMP, text, "uclamp sched parameter failed");
}

void DeviceController::QtiConfigureReset()
{
    for (int slot : {PERF_LOCK_SLOT_GAME, PERF_LOCK_SLOT_BOOST, PERF_LOCK_SLOT_MEMORY}) {
        // Skips empty slots, so a reset with nothing held makes no service call and can be
        // repeated.
        if (mPerfLockHandles[slot] != 0) {
            ReleaseSlot(slot);
        }
    }
}

void DeviceController::BoostAllThreads()
{
    GS_LOGD(LOG_MOD_DEVICE, "BoostAllThreads doesn't support Tunewise.");
}

void DeviceController::ReleaseBoostThreads()
{
    GS_LOGD(LOG_MOD_DEVICE, "ReleaseBoostThreads doesn't support Tunewise.");
}

// ---- Performance events ----

void DeviceController::FluxaSetEvent(int id)
{
    // An id in mFluxaEvents is already active, so setting it twice sends one event. The id is
    // added only after the service returns 0, which lets a failed set be tried again by the next
    // call.
    if (std::find(mFluxaEvents.begin(), mFluxaEvents.end(), id) != mFluxaEvents.end()) {
        return;
    }
    int value[1] = {0};
    int ret = mFluxaClient.fluxaEvent(id, "", 1, value);
    if (ret == 0) {
        mFluxaEvents.push_back(id);
    } else {
        GS_LOGE(LOG_MOD_DEVICE, "FluxaSetEvent id %d fail, ret %d", id, ret);
    }
}

void DeviceController::FluxaResetEvent(int id)
{
    auto it = std::find(mFluxaEvents.begin(), mFluxaEvents.end(), id);
    if (it == mFluxaEvents.end()) {
        return;
    }
    int value[1] = {-1};
    int ret = mFluxaClient.fluxaEvent(id, "", 1, value);
    if (ret == 0) {
        // The id is dropped only once the service accepts the reset. After a failure it stays
        // listed, so this method or FluxaResetAllEvents can send the reset again.
        mFluxaEvents.erase(it);
    } else {
        GS_LOGE(LOG_MOD_DEVICE, "FluxaResetEvent id %d fail, ret %d", id, ret);
    }
}

void DeviceController::FluxaResetAllEvents()
{
    for (int id : mFluxaEvents) {
        int value[1] = {-1};
        int ret = mFluxaClient.fluxaEvent(id, "", 1, value);
        if (ret != 0) {
            GS_LOGE(LOG_MOD_DEVICE, "FluxaResetEvent id %d fail, ret %d", id, ret);
        }
    }
    // Clearing waits until the loop is over, since erasing inside it would invalidate the
    // iteration. Ids whose reset failed are forgotten too, and a later FluxaSetEvent sends them
    // afresh.
    mFluxaEvents.clear();
}

// ---- Frequency limits ----

// Sends one limit per domain; nothing for a domain count without config ids.
int DeviceController::SendFreqLimits(int domains, const int* limits)
{
    const int* ids = FreqLimitIds(domains);
    // The 0 returned here is the same as for success, so a caller that must know whether anything
    // was sent has to ask FreqLimitIds itself, as FluxaFreqReset does.
    if (ids == nullptr) {
        return 0;
    }
    int ret = mFluxaClient.fluxaSetConfig(kFreqLimitConfigType, domains, ids, limits);
    if (ret != 0) {
        GS_LOGE(LOG_MOD_DEVICE, "freqs limit %d failed!", ret);
    }
    return ret;
}

// Works for any domain count because it does not go through FreqLimitIds. It leaves
// mBigLimitInForce to its caller.
void DeviceController::SendBigFreqLimit(int limit)
{
    const int ids[1] = {kBigDomainConfigId};
    const int values[1] = {limit};
    mFluxaClient.fluxaSetConfig(kFreqLimitConfigType, 1, ids, values);
}

void DeviceController::FluxaFreqLimit()
{
    const int key = mTunable.GetIntParameter(E_IDX_MAX_FREQ_LIMIT);
    const std::string text = TextMaps::Lookup(cpuMaxFreqLimit, key);
    GS_LOGD(LOG_MOD_DEVICE, "max freq:%s\n", text.c_str());
    int values[kMaxIntArray] = {};
    int count = ConvertToIntArray(text, values, kMaxIntArray);
    std::copy(values, values + kMaxIntArray, mFreqLimits);
    if (count < 0) {
        GS_LOGE(LOG_MOD_DEVICE, "freqs error");
    }
    const int domains = static_cast<int>(mCpuDomains.size());
    if (key != 0) {
        SendFreqLimits(domains, mFreqLimits);
    } else {
        GS_LOGI(LOG_MOD_DEVICE, "freqs retore");
        const int zeros[kMaxIntArray] = {};
        SendFreqLimits(domains, zeros);
    }
}

void DeviceController::FluxaFreqReset()
{
    const int key = mTunable.GetIntParameter(E_IDX_MAX_FREQ_LIMIT);
    const std::string text = TextMaps::Lookup(cpuMaxFreqLimit, key);
    GS_LOGD(LOG_MOD_DEVICE, "max freq:%s\n", text.c_str());
    int values[kMaxIntArray] = {};
    if (ConvertToIntArray(text, values, kMaxIntArray) < 0) {
        GS_LOGE(LOG_MOD_DEVICE, "freqs error");
    }
    const int zeros[kMaxIntArray] = {};
    const int domains = static_cast<int>(mCpuDomains.size());
    SendFreqLimits(domains, zeros);
    if (FreqLimitIds(domains) == nullptr && mBigLimitInForce) {
        // No per-domain ids cover the big domain here, so its coupled limit
        // would outlive the game.
        SendBigFreqLimit(0);
    }
    mBigLimitInForce = false;
    GS_LOGI(LOG_MOD_DEVICE, "freqs retore");
}

// Switches the stored limits on or off without losing them: off sends zeros but keeps mFreqLimits
// for the next on. The caller supplies the domain count, which must match the order of the stored
// values.
void DeviceController::SetFreqLimit(bool on, int domains)
{
    const int zeros[kMaxIntArray] = {};
    SendFreqLimits(domains, on ? mFreqLimits : zeros);
}
