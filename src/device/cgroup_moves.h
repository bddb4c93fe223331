// Game threads and processes the library moved between cgroups, with the
// group each was in before its first move, so that a reset moves them back
// where they were, the last move first.
#pragma once

#include <string>
#include <vector>

class CgroupMoves {
public:
    enum class Hierarchy { Cpuset, CpuCtl };

    // Before tid of process pid is moved in hierarchy h (process: the whole
    // process pid is): notes its group, read from the kernel, once until the
    // reset. fallbackDir stands in where the kernel does not tell. False when
    // neither names a group: then the move could not be undone and is not made.
    bool Note(int pid, int tid, bool process, Hierarchy h, const std::string& fallbackDir = std::string());
    // Moves everything noted back; a move the kernel refuses for another
    // reason than a thread that has exited stays noted for the next reset.
    void Restore();

    // The group a /proc/<pid>/task/<tid>/cgroup text names for h, as a device
    // directory; empty when it names none or a path that is not plain.
    static std::string GroupDir(const std::string& cgroupText, Hierarchy h);

private:
    struct Move {
        int id;
        bool process;
        Hierarchy hierarchy;
        std::string dir;
    };
    std::vector<Move> mMoves;
};
