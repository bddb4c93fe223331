// Trace markers on the device go through the platform's atrace under the
// graphics tag, the one tag the library traces with.
#ifdef __ANDROID__

#include <cutils/trace.h>

#include <cstdint>
#include <limits>

#include "platform/android_backend.h"

namespace platform {
namespace android {

uint64_t TraceTags()
{
    return atrace_get_enabled_tags();
}

void TraceBegin(const char* name)
{
    atrace_begin(ATRACE_TAG_GRAPHICS, name != nullptr ? name : "");
}

void TraceEnd()
{
    atrace_end(ATRACE_TAG_GRAPHICS);
}

void TraceInt(const char* name, int64_t value)
{
    const char* n = name != nullptr ? name : "";
    // The 32-bit counter call where the value fits, so that it is not cut.
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
        atrace_int(ATRACE_TAG_GRAPHICS, n, static_cast<int32_t>(value));
    } else {
        atrace_int64(ATRACE_TAG_GRAPHICS, n, value);
    }
}

}  // namespace android
}  // namespace platform

#endif  // __ANDROID__
