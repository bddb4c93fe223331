/*
 * Records which cgroup a thread or process was in and later writes its id back there. Note reads
 * the group from /proc, with GroupDir turning the text into a device directory, and appends it to
 * mMoves. Restore walks that list backwards and keeps only the entries that must be tried again.
 * Note has to run before the move, or it would record the new group.
 */
#include "device/cgroup_moves.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/sched_log.h"
#include "platform/sys_calls.h"

namespace {

constexpr size_t kCgroupTextMax = 1024;
constexpr size_t kGroupPathMax = 128;

// A cgroup path of plain names only: it becomes part of a path we open.
bool PlainGroupPath(const std::string& p)
{
    // Relative paths and any with ".." are refused, so the result cannot climb out of the cgroup
    // root.
    if (p.empty() || p[0] != '/' || p.size() > kGroupPathMax || p.find("..") != std::string::npos) {
        return false;
    }
    return std::all_of(p.begin(), p.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
               c == '-' || c == '.';
    });
}

std::string ReadText(const std::string& path)
{
    const int fd = platform::sys::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    char buf[kCgroupTextMax] = {};
    const ssize_t n = platform::sys::Read(fd, buf, sizeof(buf) - 1);
    platform::sys::Close(fd);
    // A failed read and an empty file look the same to the caller, which then uses its fallback.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// 0, or the errno of the failed move.
int WriteId(const std::string& path, int id)
{
    const int fd = platform::sys::Open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const std::string text = std::to_string(id);
    const ssize_t n = platform::sys::Write(fd, text.data(), text.size());
    // errno is taken before Close, which could overwrite it; a short write counts as EIO.
    const int err = n == static_cast<ssize_t>(text.size()) ? 0 : (n < 0 ? errno : EIO);
    platform::sys::Close(fd);
    return err;
}

}  // namespace

std::string CgroupMoves::GroupDir(const std::string& cgroupText, Hierarchy h)
{
    const char* controller = h == Hierarchy::Cpuset ? "cpuset" : "cpu";
    const char* root = h == Hierarchy::Cpuset ? "/dev/cpuset" : "/dev/cpuctl";
    std::istringstream in(cgroupText);
    for (std::string line; std::getline(in, line);) {
        // "<id>:<controller,...>:<path>"
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) {
            continue;
        }
        std::istringstream list(line.substr(a + 1, b - a - 1));
        bool match = false;
        for (std::string c; std::getline(list, c, ',');) {
            // Whole names are compared, so "cpuacct" does not match "cpu". A line
            // "4:cpuset:/top-app" gives "/dev/cpuset/top-app".
            match = match || c == controller;
        }
        const std::string path = line.substr(b + 1);
        if (match && PlainGroupPath(path)) {
            return path == "/" ? std::string(root) : root + path;
        }
    }
    return std::string();
}

bool CgroupMoves::Note(int pid, int tid, bool process, Hierarchy h, const std::string& fallbackDir)
{
    const int id = process ? pid : tid;
    // The first note wins, because a later one would record a group the library itself chose.
    for (const Move& m : mMoves) {
        if (m.id == id && m.process == process && m.hierarchy == h) {
            return true;
        }
    }
    std::string dir = GroupDir(ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(process ? pid : tid) +
                                        "/cgroup"),
                               h);
    if (dir.empty()) {
        dir = fallbackDir;
    }
    if (dir.empty()) {
        GS_LOGE(LOG_MOD_DEVICE, "Cgroup of %s %d unknown, it is not moved", process ? "pid" : "tid", id);
        return false;
    }
    mMoves.push_back(Move{id, process, h, dir});
    return true;
}

void CgroupMoves::Restore()
{
    std::vector<Move> failed;
    // A process write takes all its threads along, so undoing in reverse lets a thread noted
    // before its process end in its own group.
    for (auto it = mMoves.rbegin(); it != mMoves.rend(); ++it) {
        const int err = WriteId(it->dir + (it->process ? "/cgroup.procs" : "/tasks"), it->id);
        if (err != 0 && err != ESRCH) {
            GS_LOGE(LOG_MOD_DEVICE, "Move %d back to %s failed, errno = %d (%s)", it->id, it->dir.c_str(), err,
                    strerror(err));
            // Inserting at the front restores the original order, which the next call again relies
            // on.
            failed.insert(failed.begin(), *it);
        }
    }
    mMoves.swap(failed);
}
