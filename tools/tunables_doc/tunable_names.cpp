/*
 * Turns one command-line setting into an index and a value that fit the tunable table. The key is
 * resolved first, because the row it finds supplies the range the value is checked against. The
 * first check that fails writes the message and ends the parse, and the caller's setting is filled
 * in only after the last one, so a failure leaves it untouched.
 */
#include "tunable_names.h"

#include <cerrno>
#include <cstdlib>

#include "config/tunable.h"

namespace tools {

namespace {

bool ToInt64(const std::string& s, int64_t& out)
{
    // For an empty string strtoll returns 0 with end on the terminator, so without this test
    // "NAME=" would be accepted as zero.
    if (s.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    out = static_cast<int64_t>(v);
    return true;
}

}  // namespace

int TunableIndex(const std::string& name)
{
    for (int i : Tunable::Indices()) {
        if (name == Tunable::Row(i)->name) {
            return i;
        }
    }
    return -1;
}

bool ParseTunableSetting(const std::string& text, TunableSetting& setting, std::string& error)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        error = "'" + text + "' is not NAME=VALUE or INDEX=VALUE";
        return false;
    }
    const std::string key = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    int64_t index = -1;
    // A numeric key is held to the 32-bit range before any cast: 4294967297 could otherwise narrow
    // to 1 and select that row.
    if (key.compare(0, 6, "E_IDX_") == 0) {
        index = TunableIndex(key);
        if (index < 0) {
            error = "no tunable parameter is named " + key;
            return false;
        }
    } else if (!ToInt64(key, index) || index < INT32_MIN || index > INT32_MAX ||
               Tunable::Row(static_cast<int>(index)) == nullptr) {
        error = "'" + key + "' is neither an E_IDX_ name nor an index 0 to " + std::to_string(Tunable::PARA_COUNT - 1) +
                " or " + std::to_string(E_IDX_OWN_FIRST) + " to " + std::to_string(E_IDX_OWN_END - 1);
        return false;
    }
    const TunableEntry& row = *Tunable::Row(static_cast<int>(index));
    int64_t v = 0;
    if (!ToInt64(value, v)) {
        error = std::string(row.name) + ": '" + value + "' is not a whole number";
        return false;
    }
    if (v < row.minValue || v > row.maxValue) {
        error = std::string(row.name) + ": " + value + " is outside " + std::to_string(row.minValue) + " to " +
                std::to_string(row.maxValue);
        return false;
    }
    setting.index = static_cast<int>(index);
    setting.value = v;
    return true;
}

}  // namespace tools
