/*
 * Puts the host root in front of device paths and reads and writes the emulated kernel files there
 * with ordinary streams. Populate turns a SocDescription into files and ends with Snapshot, which
 * copies the whole tree into mInitial. The disk holds the present state: Changes reads the tree
 * again and compares it with that map, leaving out the paths in mMeasurements. A file written
 * before the snapshot is thus part of the baseline, while one written later counts as a change
 * unless it goes through SetBootFile or a measurement setter.
 */
#include "emu/root_fs.h"

#include "emu/scratch_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace emu {

namespace {

// The separator goes in front of each element but the first, so {4, 5, 6} gives "4 5 6" and an
// empty vector gives an empty string.
std::string Join(const std::vector<int>& v)
{
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        s += (i ? " " : "") + std::to_string(v[i]);
    }
    return s;
}

std::string JoinNames(const std::vector<std::string>& v)
{
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        s += (i ? " " : "") + v[i];
    }
    return s;
}

}  // namespace

RootFs::RootFs(const std::string& rootDir)
{
    // A directory named by the caller is created if needed but stays on disk afterwards, because
    // mOwned remains false.
    if (!rootDir.empty()) {
        mRoot = rootDir;
        fs::create_directories(mRoot);
    } else {
        mRoot = MakeTempDir("gs_emu_root_");
        // Going on with an empty root would make HostPath return the device path itself, and
        // writes would land in the host's own /sys and /dev.
        if (mRoot.empty()) {
            fprintf(stderr, "emulated kernel: cannot create a root directory under %s\n", ScratchBase().c_str());
            abort();
        }
        mOwned = true;
    }
    // HostPath joins by plain concatenation and ReadTree cuts off mRoot.size() characters, so both
    // need a root without a trailing slash: "/tmp/r/" becomes "/tmp/r". The size test keeps a root
    // of "/" from becoming empty.
    while (mRoot.size() > 1 && mRoot.back() == '/') {
        mRoot.pop_back();
    }
}

RootFs::~RootFs()
{
    if (mOwned) {
        // The error_code overload reports a failed removal in ec instead of throwing a filesystem
        // error out of the destructor.
        std::error_code ec;
        fs::remove_all(mRoot, ec);
    }
}

// Strips the root if it is there, then resolves "." and ".." on the text alone, without looking at
// the disk. With root /tmp/r, "/tmp/r/sys/./a/../b" gives "/sys/b".
std::string RootFs::DevicePathOf(const std::string& path) const
{
    std::string p;
    // The character after the prefix must be a slash or the end, or "/tmp/r2/x" would pass as a
    // path below the root "/tmp/r".
    if (path.compare(0, mRoot.size(), mRoot) == 0 && (path.size() == mRoot.size() || path[mRoot.size()] == '/')) {
        p = path.substr(mRoot.size());
    } else if (!path.empty() && path[0] == '/') {
        p = path;  // an unmapped device path: still served from the root, never from the host
    } else {
        return std::string();
    }
    std::vector<std::string> parts;
    std::stringstream ss(p);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." with nothing left to drop is refused, not held at "/" as a real file system
            // would do.
            if (parts.empty()) {
                return std::string();
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& x : parts) {
        out += "/" + x;
    }
    // The root itself comes back as "/", since an empty string means a refused path.
    return out.empty() ? std::string("/") : out;
}

// Nothing is checked or normalised here: the device path must start with a slash and be free of
// "..", as DevicePathOf returns it.
std::string RootFs::HostPath(const std::string& devicePath) const
{
    return mRoot + devicePath;
}

void RootFs::MakeDir(const std::string& devicePath)
{
    fs::create_directories(HostPath(devicePath));
}

bool RootFs::CopyTree(const std::string& hostDir, const std::string& devicePrefix)
{
    std::error_code ec;
    if (!fs::is_directory(hostDir, ec)) {
        return false;
    }
    const fs::path base(hostDir);
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Only regular files are taken over, so an empty directory in the source does not appear
        // in the copy.
        if (!it->is_regular_file(ec)) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        SetFile(devicePrefix + "/" + fs::relative(it->path(), base, ec).string(), ss.str());
    }
    return true;
}

void RootFs::SetFile(const std::string& devicePath, const std::string& content)
{
    const std::string host = HostPath(devicePath);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    // The directories are made only when missing: most files are written again and again.
    if (!out.is_open()) {
        // Opening for output creates a file but not its parent directories, so the first write to
        // a new path fails above and is tried again here.
        fs::create_directories(fs::path(host).parent_path());
        out.open(host, std::ios::binary | std::ios::trunc);
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void RootFs::SetBootFile(const std::string& devicePath, const std::string& content)
{
    SetFile(devicePath, content);
    // Only this entry of the baseline is replaced, so other differences since the snapshot are
    // still reported; a new Snapshot would hide them.
    mInitial[devicePath] = content;
}

bool RootFs::Exists(const std::string& devicePath) const
{
    std::error_code ec;
    return fs::is_regular_file(HostPath(devicePath), ec);
}

// A missing file and an empty one look the same here; callers that must tell them apart also ask
// Exists.
std::string RootFs::Content(const std::string& devicePath) const
{
    std::ifstream in(HostPath(devicePath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Removing a missing file is no error. The baseline entry stays, so Changes reports the file as
// gone.
void RootFs::Remove(const std::string& devicePath)
{
    std::error_code ec;
    fs::remove(HostPath(devicePath), ec);
}

void RootFs::Populate(const SocDescription& soc)
{
    const int cpuCount = soc.CpuCount();
    // CPU numbers start at 0, so 8 CPUs give "0-7"; without CPUs the files are empty.
    const std::string allCpus = cpuCount > 0 ? "0-" + std::to_string(cpuCount - 1) : "";
    SetFile("/sys/devices/system/cpu/online", allCpus);
    SetFile("/sys/devices/system/cpu/possible", allCpus);
    SetFile("/sys/devices/system/cpu/present", allCpus);
    for (const CpuDomainDescription& d : soc.domains) {
        // The first and last entries serve as the limits, which holds only while the table is
        // ascending.
        const std::string minF = d.freqsKhz.empty() ? "0" : std::to_string(d.freqsKhz.front());
        const std::string maxF = d.freqsKhz.empty() ? "0" : std::to_string(d.freqsKhz.back());
        const std::string related = Join(d.cpus);
        for (int cpu : d.cpus) {
            const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
            SetFile(base + "/online", "1");
            SetFile(base + "/cpu_capacity", std::to_string(d.capacity));
            SetFile(base + "/core_ctl/min_cpus", std::to_string(d.cpus.size()));
            SetFile(base + "/core_ctl/max_cpus", std::to_string(d.cpus.size()));
            const std::string f = base + "/cpufreq";
            SetFile(f + "/scaling_max_freq", maxF);
            SetFile(f + "/scaling_min_freq", minF);
            SetFile(f + "/scaling_cur_freq", maxF);
            SetFile(f + "/cpuinfo_max_freq", maxF);
            SetFile(f + "/cpuinfo_min_freq", minF);
            SetFile(f + "/cpuinfo_cur_freq", maxF);
            SetFile(f + "/related_cpus", related);
            SetFile(f + "/scaling_available_frequencies", Join(d.freqsKhz));
            SetFile(f + "/scaling_available_governors", JoinNames(soc.governors));
            SetFile(f + "/scaling_governor", d.governor);
            SetFile(f + "/schedutil/target_loads", "90");
            SetFile(f + "/schedutil/above_hispeed_delay", "0");
            SetFile(f + "/schedutil/min_sample_time", "0");
            SetFile(f + "/schedutil/go_hispeed_load", "90");
            SetFile(f + "/schedutil/freq_reporting_policy", "0");
            SetFile(f + "/walt/vezerav_freq", "0");
            SetFile(f + "/walt/vezerav_name2tid", "");
        }
        // A domain without a PMU name gets no type file, as there would be no directory to put it
        // in.
        if (!d.cpuType.empty()) {
            SetFile("/sys/bus/event_source/devices/" + d.cpuType + "/type", std::to_string(d.pmuType));
        }
    }
    // Written after the per-CPU files, so an entry here with the same path replaces the generated
    // text.
    for (const auto& kv : soc.systemFiles) {
        SetFile(kv.first, kv.second);
    }
    MakeDir("/data/vendor/perflog");
    // Must stay last: a file written after it would be reported as a change the library made.
    Snapshot();
}

std::map<std::string, std::string> RootFs::ReadTree() const
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(mRoot, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            // With root /tmp/r, "/tmp/r/sys/a" becomes "/sys/a", the same form of key that the
            // setters use.
            std::string dev = it->path().string().substr(mRoot.size());
            out[dev] = Content(dev);
        }
    }
    return out;
}

void RootFs::Snapshot()
{
    // mMeasurements is left as it is, so paths registered earlier stay out of later reports too.
    mInitial = ReadTree();
}

void RootFs::SetMeasurement(const std::string& devicePath, const std::string& content)
{
    SetFile(devicePath, content);
    mMeasurements.insert(devicePath);
}

void RootFs::SetMeasurementIfChanged(const std::string& devicePath, const std::string& content)
{
    // Content gives an empty string for a missing file as well, so empty new content needs the
    // Exists test or the file would never be created.
    if (Content(devicePath) != content || (content.empty() && !Exists(devicePath))) {
        SetFile(devicePath, content);
    }
    mMeasurements.insert(devicePath);
}

bool RootFs::InitialContent(const std::string& devicePath, std::string& content) const
{
    auto it = mInitial.find(devicePath);
    if (it == mInitial.end()) {
        return false;
    }
    content = it->second;
    return true;
}

// Works in two passes: the baseline against the present tree finds deleted and altered files, then
// the present tree against the baseline finds new ones.
std::vector<FileChange> RootFs::Changes() const
{
    std::vector<FileChange> out;
    std::map<std::string, std::string> now = ReadTree();
    for (const std::string& m : mMeasurements) {
        now.erase(m);
    }
    for (const auto& kv : mInitial) {
        // Measured paths were just erased from the present tree, so without this skip they would
        // be reported as deleted.
        if (mMeasurements.count(kv.first) != 0) {
            continue;
        }
        auto it = now.find(kv.first);
        if (it == now.end()) {
            out.push_back({kv.first, true, false, kv.second, std::string()});
        } else if (it->second != kv.second) {
            out.push_back({kv.first, true, true, kv.second, it->second});
        }
    }
    for (const auto& kv : now) {
        if (mInitial.count(kv.first) == 0) {
            out.push_back({kv.first, false, true, std::string(), kv.second});
        }
    }
    return out;
}

}  // namespace emu
