#include "platform/environment.h"

#include <cstdlib>

namespace platform {

namespace {

std::string ReadVar(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

Environment Load()
{
    Environment env;
    env.root = ReadVar("GAMESCHED_ROOT");
    // A trailing slash would double up with the leading one of every device path.
    while (env.root.size() > 1 && env.root.back() == '/') {
        env.root.pop_back();
    }
    env.properties = ReadVar("GAMESCHED_PROPERTIES");
    env.logFile = ReadVar("GAMESCHED_LOG");
    env.traceFile = ReadVar("GAMESCHED_TRACE");
    return env;
}

// Taken at load so that later changes of the environment do not move the library.
const Environment& g_loadTimeEnv = Env();

}  // namespace

const Environment& Env()
{
    static const Environment env = Load();
    return env;
}

}  // namespace platform
