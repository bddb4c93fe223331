// Runs the simulator program with fixed arguments (no outside text reaches
// the shell) and returns what it printed, both streams.
#pragma once

#include <cstdio>
#include <string>

inline std::string RunSim(const std::string& args, int& status)
{
    const std::string cmd = std::string(GS_PHONE_SIM) + " " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    status = pclose(p);
    return out;
}
