/*
 * Binds two functions of an optional shared library at construction and forwards calls to them, so
 * a missing library costs one log line. The destructor closes the handle, which ends the life of
 * both pointers.
 */
#include "device/fluxa_client.h"

#include <dlfcn.h>

#include "platform/sched_log.h"
#include "platform/sys_calls.h"

FluxaClient::FluxaClient()
{
    mLibHandle = platform::sys::DlOpen(kLibraryName, RTLD_NOW);
    if (mLibHandle == nullptr) {
        const char* err = platform::sys::DlError();
        GS_LOGI(LOG_MOD_CORE, "performance event client unavailable: %s", err != nullptr ? err : kLibraryName);
        return;
    }
    mEvent = reinterpret_cast<EventFunc>(platform::sys::DlSym(mLibHandle, "fluxaEvent"));
    mSetConfig = reinterpret_cast<SetConfigFunc>(platform::sys::DlSym(mLibHandle, "fluxaSetConfig"));
    // The two pointers are checked separately: with just one symbol missing, Available() is false,
    // yet the wrapper of the symbol that was found still forwards its calls.
    if (mEvent == nullptr || mSetConfig == nullptr) {
        GS_LOGE(LOG_MOD_CORE, "performance event client incomplete: fluxaEvent %s, fluxaSetConfig %s",
                mEvent != nullptr ? "found" : "missing", mSetConfig != nullptr ? "found" : "missing");
    }
}

FluxaClient::~FluxaClient()
{
    if (mLibHandle != nullptr) {
        platform::sys::DlClose(mLibHandle);
    }
}

int FluxaClient::fluxaEvent(int id, const char* data, int count, int* values) const
{
    if (mEvent == nullptr) {
        return -1;
    }
    return mEvent(id, data, count, values);
}

int FluxaClient::fluxaSetConfig(int type, int count, const int* ids, const int* values) const
{
    if (mSetConfig == nullptr) {
        return -1;
    }
    return mSetConfig(type, count, ids, values);
}
