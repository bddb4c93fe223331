// The emulated kernel's cgroups: a thread is in one group of each hierarchy
// (the cpuset and the cpu controller's), so writing its id into a group's
// "tasks" takes it out of every other group of that hierarchy, and a process
// id written into "cgroup.procs" moves all its threads. Member lists are kept
// sorted, so that a thread moved away and back leaves the files as they were,
// and each thread's /proc/<pid>/task/<tid>/cgroup tells where it is.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "emu/emulated_kernel.h"

namespace emu {

namespace {

namespace fs = std::filesystem;

struct Hierarchy {
    const char* root;        // device path of the hierarchy's root group
    const char* controller;  // as /proc/<pid>/cgroup names it
};
constexpr Hierarchy kHierarchies[] = {{"/dev/cpuset", "cpuset"}, {"/dev/cpuctl", "cpu"}};

std::set<long long> Ids(const std::string& text)
{
    std::set<long long> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.insert(std::atoll(line.c_str()));
        }
    }
    return out;
}

std::string Text(const std::set<long long>& ids)
{
    std::string out;
    for (long long id : ids) {
        out += std::to_string(id) + "\n";
    }
    return out;
}

}  // namespace

const char* EmulatedKernel::CgroupHierarchyOf(const std::string& devicePath)
{
    for (const Hierarchy& h : kHierarchies) {
        const std::string root = std::string(h.root) + "/";
        if (devicePath.compare(0, root.size(), root) == 0) {
            return h.root;
        }
    }
    return nullptr;
}

std::vector<std::string> EmulatedKernel::MemberFiles(const std::string& hierarchy, const std::string& name) const
{
    std::vector<std::string> out;
    std::error_code ec;
    const std::string host = mRoot.HostPath(hierarchy);
    for (auto it = fs::recursive_directory_iterator(host, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename() == name) {
            out.push_back(hierarchy + it->path().string().substr(host.size()));
        }
    }
    return out;
}

void EmulatedKernel::MoveToGroup(const std::string& memberFile, long long id)
{
    const char* hierarchy = CgroupHierarchyOf(memberFile);
    const std::string dir = memberFile.substr(0, memberFile.rfind('/'));
    const bool process = memberFile.size() >= 12 && memberFile.compare(memberFile.size() - 12, 12, "cgroup.procs") == 0;
    const std::string name = process ? "cgroup.procs" : "tasks";
    for (const std::string& f : MemberFiles(hierarchy, name)) {
        std::set<long long> ids = Ids(mRoot.Content(f));
        const bool here = f == memberFile;
        if (here ? ids.insert(id).second : ids.erase(id) != 0) {
            mRoot.SetFile(f, Text(ids));
        }
    }
    if (!process) {
        return;
    }
    // Every thread of the process goes with it.
    for (const ThreadState& t : mThreads.All()) {
        if (t.pid == id) {
            MoveToGroup(dir + "/tasks", t.tid);
        }
    }
}

void EmulatedKernel::JoinRootGroups(int tid)
{
    for (const Hierarchy& h : kHierarchies) {
        const std::string root = std::string(h.root) + "/tasks";
        if (!mRoot.Exists(root)) {
            continue;
        }
        bool listed = false;
        for (const std::string& f : MemberFiles(h.root, "tasks")) {
            listed = listed || Ids(mRoot.Content(f)).count(tid) != 0;
        }
        if (!listed) {
            std::set<long long> ids = Ids(mRoot.Content(root));
            ids.insert(tid);
            mRoot.SetBootFile(root, Text(ids));
        }
    }
}

void EmulatedKernel::KeepGroupsExclusive(const std::string& memberFile)
{
    const std::string name = memberFile.substr(memberFile.rfind('/') + 1);
    if (name != "tasks" && name != "cgroup.procs") {
        return;
    }
    const std::set<long long> ids = Ids(mRoot.Content(memberFile));
    mRoot.SetFile(memberFile, Text(ids));
    for (const std::string& f : MemberFiles(CgroupHierarchyOf(memberFile), name)) {
        if (f == memberFile) {
            continue;
        }
        std::set<long long> other = Ids(mRoot.Content(f));
        size_t removed = 0;
        for (long long id : ids) {
            removed += other.erase(id);
        }
        if (removed != 0) {
            mRoot.SetFile(f, Text(other));
        }
    }
}

void EmulatedKernel::RefreshCgroupFiles()
{
    std::vector<std::pair<std::string, std::set<long long>>> groups;
    for (const Hierarchy& h : kHierarchies) {
        for (const std::string& f : MemberFiles(h.root, "tasks")) {
            groups.emplace_back(f, Ids(mRoot.Content(f)));
        }
    }
    for (const ThreadState& t : mThreads.All()) {
        // Only threads a test added have a task directory (not the calling thread's twin).
        const std::string task = "/proc/" + std::to_string(t.pid) + "/task/" + std::to_string(t.tid);
        std::error_code ec;
        if (!fs::is_directory(mRoot.HostPath(task), ec)) {
            continue;
        }
        std::string text;
        int line = static_cast<int>(sizeof(kHierarchies) / sizeof(kHierarchies[0]));
        for (const Hierarchy& h : kHierarchies) {
            std::string where = "/";
            const std::string root = h.root;
            for (const auto& g : groups) {
                if (g.first.compare(0, root.size() + 1, root + "/") == 0 && g.second.count(t.tid) != 0) {
                    const std::string dir = g.first.substr(0, g.first.rfind('/'));
                    where = dir.size() > root.size() ? dir.substr(root.size()) : "/";
                }
            }
            text += std::to_string(line--) + ":" + h.controller + ":" + where + "\n";
        }
        // Every cgroup write refreshes every thread's file; most stay as they were.
        mRoot.SetMeasurementIfChanged(task + "/cgroup", text);
    }
}

}  // namespace emu
