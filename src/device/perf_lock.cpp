#include "device/perf_lock.h"

#include <dlfcn.h>

#include <string>

#include "platform/properties.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"

namespace {

const char kPerfLibProperty[] = "ro.vendor.extension_library";

}  // namespace

PerfLock::PerfLock()
{
    const std::string path = platform::GetProperty(kPerfLibProperty, "");
    if (path.empty()) {
        GS_LOGE(LOG_MOD_CORE, "Failed to get perf lib.");
        return;
    }
    mLibHandle = platform::sys::DlOpen(path.c_str(), RTLD_NOW);
    if (mLibHandle == nullptr) {
        const char* err = platform::sys::DlError();
        GS_LOGE(LOG_MOD_CORE, "unable to open %s: %s", path.c_str(), err != nullptr ? err : "");
        return;
    }
    GS_LOGI(LOG_MOD_CORE, "open successful %s: ", path.c_str());
    mPerfLockAcq = reinterpret_cast<AcqFunc>(platform::sys::DlSym(mLibHandle, "perf_lock_acq"));
    if (mPerfLockAcq == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "couldn't get perf_lock_acq function handle.");
    }
    mPerfLockRel = reinterpret_cast<RelFunc>(platform::sys::DlSym(mLibHandle, "perf_lock_rel"));
    if (mPerfLockRel == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "couldn't get perf_hint function handle.");
        // A lock that cannot be released would be held for ever.
        mPerfLockAcq = nullptr;
    }
}

PerfLock::~PerfLock()
{
    if (mLibHandle != nullptr) {
        platform::sys::DlClose(mLibHandle);
    }
}

int PerfLock::PerfLockAcq(int handle, int duration, int* list, int count)
{
    if (mPerfLockAcq == nullptr) {
        return -1;
    }
    return mPerfLockAcq(handle, duration, list, count);
}

int PerfLock::PerfLockRel(int handle)
{
    if (mPerfLockRel == nullptr) {
        return -1;
    }
    return mPerfLockRel(handle);
}
