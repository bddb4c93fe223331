/*
 * Holds the current root prefix, seeded from the environment and replaceable at run time, and
 * prepends it to absolute paths.
 */
#include "platform/root_path.h"

#include <mutex>

#include "platform/environment.h"

namespace platform {

namespace {

std::mutex g_rootMutex;

// Returns a reference to the shared string, so callers must hold g_rootMutex for as long as they
// use it.
std::string& Root()
{
    static std::string root = Env().root;
    return root;
}

}  // namespace

std::string RootPath()
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return Root();
}

std::string MapPath(const std::string& devicePath)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    const std::string& root = Root();
    if (root.empty() || devicePath.empty() || devicePath[0] != '/') {
        return devicePath;
    }
    return root + devicePath;
}

namespace testing {

void SetRoot(const std::string& root)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    Root() = r;
}

}  // namespace testing

}  // namespace platform
