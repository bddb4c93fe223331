// Where the emulated device and the simulator's scratch files live. The
// emulated kernel rewrites its files every frame; on a disk-backed /tmp a play
// spends most of its time waiting for the disk (a ten-second play: 20 s on
// ext4 against 1.3 s on tmpfs on a loaded machine), so the default is the
// memory-backed /dev/shm when it is there.
#pragma once

#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace emu {

// $TMPDIR when set, else /dev/shm when it is a writable directory with at
// least 1 GiB free (a container's is often 64 MB, and a long play's files
// reach 100 MB), else /tmp.
inline std::string ScratchBase()
{
    const char* tmp = getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') {
        return tmp;
    }
    struct statvfs fs {};
    if (access("/dev/shm", W_OK | X_OK) == 0 && statvfs("/dev/shm", &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= (1ULL << 30)) {
        return "/dev/shm";
    }
    return "/tmp";
}

// A new directory <ScratchBase()>/<prefix>XXXXXX; empty when none could be made.
inline std::string MakeTempDir(const std::string& prefix)
{
    std::string tmpl = ScratchBase() + "/" + prefix + "XXXXXX";
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    return mkdtemp(dir.data()) != nullptr ? std::string(dir.data()) : std::string();
}

}  // namespace emu
