// System properties on the device come from the property service through
// libbase, for both forms the library reads (GetProperty and property_get).
#ifdef __ANDROID__

#include <android-base/properties.h>

#include "platform/android_backend.h"

namespace platform {
namespace android {

bool GetSystemProperty(const std::string& key, std::string& value)
{
    std::string v = ::android::base::GetProperty(key, "");
    if (v.empty()) {
        return false;
    }
    value = std::move(v);
    return true;
}

}  // namespace android
}  // namespace platform

#endif  // __ANDROID__
