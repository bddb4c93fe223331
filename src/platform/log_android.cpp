// Log lines on the device go to liblog under the line's own tag.
#ifdef __ANDROID__

#include <android/log.h>

#include "platform/android_backend.h"
#include "platform/sched_log.h"

namespace platform {
namespace android {

namespace {

int AndroidPriority(int prio)
{
    switch (prio) {
        case LOG_PRIO_ERROR: return ANDROID_LOG_ERROR;
        case LOG_PRIO_WARN: return ANDROID_LOG_WARN;
        case LOG_PRIO_INFO: return ANDROID_LOG_INFO;
        default: return ANDROID_LOG_DEBUG;
    }
}

}  // namespace

void LogWrite(int prio, const char* tag, const char* msg)
{
    // The message is already formatted: it is an argument, never a format.
    __android_log_print(AndroidPriority(prio), tag, "%s", msg);
}

}  // namespace android
}  // namespace platform

#endif  // __ANDROID__
