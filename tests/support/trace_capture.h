// Trace markers go to a temporary file for the scope of a test, with the
// graphics tag switched on; everything is put back on destruction.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/properties.h"
#include "platform/trace.h"

class TraceCapture {
public:
    TraceCapture()
    {
        char dir[] = "/tmp/gstraceXXXXXX";
        if (mkdtemp(dir) != nullptr) {
            mDir = dir;
        }
        mPath = mDir + "/trace.txt";
        platform::testing::SetTraceFile(mPath);
        platform::testing::SetProperty("debug.atrace.tags.enableflags", "0x2");
        platform::testing::ReloadTraceTags();
    }
    ~TraceCapture()
    {
        platform::testing::SetProperty("debug.atrace.tags.enableflags", "");
        platform::testing::ReloadTraceTags();
        platform::testing::SetTraceFile("");
        std::remove(mPath.c_str());
        rmdir(mDir.c_str());
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string Text() const
    {
        std::ifstream in(mPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // True when the counter was written with this value.
    bool HasCounter(const std::string& name, long long value) const
    {
        const std::string line = "C|" + std::to_string(getpid()) + "|" + name + "|" + std::to_string(value) + "\n";
        return Text().find(line) != std::string::npos;
    }
    bool HasSection(const std::string& name) const
    {
        return Text().find("B|" + std::to_string(getpid()) + "|" + name + "\n") != std::string::npos;
    }

private:
    std::string mDir;
    std::string mPath;
};

