/*
 * Answers property lookups from an in-memory map first and, on Android, from the property service
 * when the map has no non-empty value. The map is filled from the file the environment names when
 * the store is first used, and one mutex guards its reads and changes. Both public readers go
 * through Lookup and differ in how they apply the default and hand the value back.
 */
#include "platform/properties.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/android_backend.h"
#include "platform/environment.h"

namespace platform {

namespace {

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    // For "  a b\r\n" b is 2 and e is 4, so three characters are kept, the inner space among them.
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

class PropertyStore {
public:
    PropertyStore() { Load(Env().properties); }

    void Load(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The old values go first, so an empty or unreadable path leaves an empty store, not a mix
        // of two files.
        mValues.clear();
        if (path.empty()) {
            return;
        }
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::string t = Trim(line);
            if (t.empty() || t[0] == '#') {
                continue;
            }
            // Only the first '=' splits: "a = b=c" gives key "a" and value "b=c".
            size_t eq = t.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            std::string key = Trim(t.substr(0, eq));
            if (!key.empty()) {
                mValues[key] = Trim(t.substr(eq + 1));  // a later line wins, as in build.prop
            }
        }
    }

    void Set(const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (value.empty()) {
            mValues.erase(key);
        } else {
            mValues[key] = value;
        }
    }

    bool Get(const std::string& key, std::string& out)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mValues.find(key);
        // A line such as "a=" stores an empty value, which counts as unset just like a missing
        // key.
        if (it == mValues.end() || it->second.empty()) {
            return false;
        }
        out = it->second;
        return true;
    }

private:
    std::mutex mMutex;
    std::map<std::string, std::string> mValues;
};

PropertyStore& Store()
{
    static PropertyStore store;
    return store;
}

// A named property file (or a test) comes first; on the device the property
// service answers the rest.
bool Lookup(const std::string& key, std::string& out)
{
    if (Store().Get(key, out)) {
        return true;
    }
#ifdef __ANDROID__
    return android::GetSystemProperty(key, out);
#else
    return false;
#endif
}

}  // namespace

std::string GetProperty(const std::string& key, const std::string& defaultValue)
{
    std::string v;
    return Lookup(key, v) ? v : defaultValue;
}

int property_get(const char* key, char* value, const char* defaultValue)
{
    if (value == nullptr) {
        return 0;
    }
    std::string v;
    if (key == nullptr || !Lookup(key, v)) {
        v = defaultValue != nullptr ? defaultValue : "";
    }
    // One byte is kept for the terminator: a value of 100 characters is cut to 91, and 91 is
    // returned.
    size_t n = v.size() < static_cast<size_t>(PROPERTY_VALUE_MAX - 1) ? v.size() : PROPERTY_VALUE_MAX - 1;
    memcpy(value, v.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

namespace testing {

void LoadPropertiesFile(const std::string& path)
{
    Store().Load(path);
}

void SetProperty(const std::string& key, const std::string& value)
{
    Store().Set(key, value);
}

}  // namespace testing

}  // namespace platform
