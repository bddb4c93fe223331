#include "platform/cust_lookup.h"

#include <cstdio>
#include <string>

#include "platform/file_contents.h"

namespace platform {

const int CUST_TYPE_CONFIG = 0;

namespace {

// Searched in this order: device-specific, then vendor, then the system image.
const char* const kCustDirs[] = {"/odm/etc/", "/vendor/etc/", "/system/etc/"};

}  // namespace

char* get_one_cfg_file(const char* relative, int type, char* buf)
{
    if (buf == nullptr) {
        return nullptr;
    }
    buf[0] = '\0';
    if (relative == nullptr || relative[0] == '\0' || type != CUST_TYPE_CONFIG) {
        return nullptr;
    }
    for (const char* dir : kCustDirs) {
        char candidate[CUST_PATH_BUF_SIZE];
        int n = snprintf(candidate, sizeof(candidate), "%s%s", dir, relative);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(candidate)) {
            // A truncated name would point at some other file.
            continue;
        }
        if (IsReadableFile(candidate)) {
            snprintf(buf, CUST_PATH_BUF_SIZE, "%s", candidate);
            return buf;
        }
    }
    return nullptr;
}

}  // namespace platform
