// System properties. On a PC they come from the build.prop-style file named by
// GAMESCHED_PROPERTIES ("key=value" lines, '#' comments); unset or missing
// file: every property has its default. On the device the property service
// answers what such a file does not.
#pragma once

#include <string>

namespace platform {

constexpr int PROPERTY_VALUE_MAX = 92;

// The value of key, or defaultValue when the property is unset or empty.
std::string GetProperty(const std::string& key, const std::string& defaultValue);

// Copies the value (or defaultValue, which may be null) into value, which holds
// PROPERTY_VALUE_MAX bytes, truncating; returns the length copied.
int property_get(const char* key, char* value, const char* defaultValue);

namespace testing {
// Re-reads properties from another file (empty: none). Tests only.
void LoadPropertiesFile(const std::string& path);
// Sets or, with an empty value, removes one property in memory. Tests only.
void SetProperty(const std::string& key, const std::string& value);
}  // namespace testing

}  // namespace platform
