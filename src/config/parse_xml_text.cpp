/*
 * Converts text to numbers in 64 bits through strtoll and strtoull and then tests the 32-bit
 * range, so that oversized input is noticed before it is narrowed.
 */
#include "config/parse_xml_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace xml_text {

int32_t ToInt(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    // On overflow strtoll returns its own 64-bit limit, so these two tests clamp even longer
    // numbers.
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

uint32_t ToHexUint(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    // strtoull would quietly negate a minus sign into a huge value.
    if (*p == '-') {
        return 0;
    }
    errno = 0;
    unsigned long long v = strtoull(p, nullptr, 16);
    if (errno == ERANGE || v > UINT32_MAX) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

size_t AppendInts(const char* text, std::vector<int32_t>* out)
{
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    size_t added = 0;
    const char* p = text;
    for (;;) {
        char* end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 10);
        // No digits leaves end at p. "7 8x 9" appends 7 and 8, then stops at the x.
        if (end == p || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
            break;
        }
        out->push_back(static_cast<int32_t>(v));
        ++added;
        p = end;
    }
    return added;
}

}  // namespace xml_text
