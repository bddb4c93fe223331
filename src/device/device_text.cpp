/*
 * Turns decimal text into integers through strtoll and clamps what does not fit an int. ScanInt
 * narrows the result of ScanInt64, and both move the caller's pointer, so repeated calls walk
 * through a list of numbers.
 */
#include "device/device_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace devtext {

int Atoi(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    // strtoll itself stops at the long long limits, so even a 30-digit number is caught here.
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

int ScanInt64(const char** text, int64_t& value)
{
    const char* p = *text;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '\0') {
        *text = p;
        return -1;
    }
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    // No digits were found, as with "abc"; value keeps its old content.
    if (end == p) {
        *text = p;
        return 0;
    }
    value = static_cast<int64_t>(v);
    *text = end;
    return 1;
}

int ScanInt(const char** text, int& value)
{
    int64_t v = 0;
    int ret = ScanInt64(text, v);
    if (ret == 1) {
        // For example, 3000000000 becomes 2147483647.
        value = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    }
    return ret;
}

}  // namespace devtext
