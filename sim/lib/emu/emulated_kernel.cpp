/*
 * Sets up the kernel's files, threads and devices, and gives a test its controls over them and its
 * view of what happened. Controls, system calls and queries meet in the same members under mMutex,
 * a mutex that cannot be taken twice by one thread. Helpers such as VanishLocked, WriteOnlineList,
 * ResolveTid and WriteFile therefore expect it held, and a method that locks must not be called
 * from under it. A test changes files, CPUs, threads or faults, the calls then act on that state
 * and leave records, and the queries return copies. Snapshot and Rebase move the starting state
 * that later differences are measured against.
 */
#include "emu/emulated_kernel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace emu {

namespace {

// The one slot for the active kernel. The constructor claims it, the destructor empties it and
// Active() reads it.
std::atomic<EmulatedKernel*> g_active{nullptr};

// The part after the last slash: "/sys/a/online" gives "online". A path without a slash comes back
// whole, and one ending in a slash gives an empty name.
std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size test must come first: with a suffix longer than s the unsigned subtraction would wrap
// to a huge position and compare would throw.
bool EndsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Kernel files accept a value with or without one trailing newline.
std::string Chomp(const std::string& v)
{
    // Only one newline goes: "5\n\n" becomes "5\n", which IsDecimal then refuses.
    return !v.empty() && v.back() == '\n' ? v.substr(0, v.size() - 1) : v;
}

// Accepts digits with at most one leading minus. Spaces, a plus sign and an empty text are
// refused; the size of the number is not looked at.
bool IsDecimal(const std::string& v)
{
    if (v.empty()) {
        return false;
    }
    size_t i = v[0] == '-' ? 1 : 0;
    // A lone "-" has no digits after the sign.
    if (i == v.size()) {
        return false;
    }
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') {
            return false;
        }
    }
    return true;
}

// Builds the kernel's CPU list format from the CPUs that are not offline. With count 8 and CPUs 2
// and 3 offline, start is 0 until c = 2 closes "0-1", then 4 until c = 8 closes "4-7", giving
// "0-1,4-7". With every CPU offline the text is empty.
std::string CpuRanges(int count, const std::set<int>& offline)
{
    std::string out;
    int start = -1;
    // Runs one step past the last CPU; that step counts as off, so a range reaching the last CPU
    // is closed too.
    for (int c = 0; c <= count; ++c) {
        bool on = c < count && offline.count(c) == 0;
        if (on && start < 0) {
            start = c;
        } else if (!on && start >= 0) {
            if (!out.empty()) {
                out += ",";
            }
            out += std::to_string(start);
            // A range of one CPU is written as "3", not "3-3".
            if (c - 1 > start) {
                out += "-" + std::to_string(c - 1);
            }
            start = -1;
        }
    }
    return out;
}

}  // namespace

// The acquire load pairs with the constructor's exchange, so a thread that sees the pointer also
// sees the finished set-up before it.
EmulatedKernel* EmulatedKernel::Active()
{
    return g_active.load(std::memory_order_acquire);
}

// Members are initialised in the order the class declares them, so mThreads exists before mServer
// is given it. The files are in place before the kernel is published.
EmulatedKernel::EmulatedKernel(const SocDescription& soc, const std::string& rootDir)
    : mSoc(soc), mRoot(rootDir), mThreads(soc.CpuCount()), mServer(mThreads)
{
    mRoot.Populate(mSoc);
    EmulatedKernel* expected = nullptr;
    // The exchange succeeds only while the slot is null. A second kernel constructed during the
    // life of the first ends the process here instead of taking over its calls.
    if (!g_active.compare_exchange_strong(expected, this)) {
        fprintf(stderr, "emulated kernel: only one may be active at a time\n");
        abort();
    }
}

EmulatedKernel::~EmulatedKernel()
{
    // The slot is emptied before the descriptors are closed, so from here on Active() gives null.
    g_active.store(nullptr, std::memory_order_release);
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& kv : mFds) {
        // Only uevent sockets have a second end; for other kinds peer is -1.
        if (kv.second.peer >= 0) {
            ::close(kv.second.peer);
        }
        ::close(kv.first);
    }
    mFds.clear();
}

const std::string& EmulatedKernel::Root() const
{
    return mRoot.Root();
}

// ---- Test-side controls ------------------------------------------------------

void EmulatedKernel::SetFile(const std::string& path, const std::string& content)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRoot.SetFile(path, content);
    // A cgroup member file also affects other files. The ids are first taken out of the other
    // groups, then the per-thread files are refreshed from the settled membership.
    if (CgroupHierarchyOf(path) != nullptr) {
        KeepGroupsExclusive(path);
        RefreshCgroupFiles();
    }
}

void EmulatedKernel::SetMeasurement(const std::string& path, const std::string& content)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRoot.SetMeasurement(path, content);
}

std::string EmulatedKernel::FileContent(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRoot.Content(path);
}

bool EmulatedKernel::FileExists(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRoot.Exists(path);
}

bool EmulatedKernel::InstallTree(const std::string& hostDir, const std::string& devicePrefix)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A failed copy returns before the snapshot, so the starting state is not taken anew.
    if (!mRoot.CopyTree(hostDir, devicePrefix)) {
        return false;
    }
    // The snapshot covers the root as it is now, so file changes made before this call stop
    // counting as differences.
    mRoot.Snapshot();
    return true;
}

// Keeps the content aside and removes the file; the caller holds mMutex. A path that has already
// vanished keeps its first saved content, and a path that does not exist is ignored, so
// RestoreLocked will not create it.
void EmulatedKernel::VanishLocked(const std::string& path)
{
    if (mVanished.count(path) != 0 || !mRoot.Exists(path)) {
        return;
    }
    mVanished[path] = mRoot.Content(path);
    mRoot.Remove(path);
}

// Puts a vanished file back with its saved content; does nothing for a path that has not vanished.
// The entry is erased last because SetFile still reads the text from it.
void EmulatedKernel::RestoreLocked(const std::string& path)
{
    auto it = mVanished.find(path);
    if (it == mVanished.end()) {
        return;
    }
    mRoot.SetFile(path, it->second);
    mVanished.erase(it);
}

void EmulatedKernel::VanishFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mMutex);
    VanishLocked(path);
}

void EmulatedKernel::RestoreFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mMutex);
    RestoreLocked(path);
}

// Rewrites the list from mOfflineCpus, so the set must be updated first. The caller holds mMutex.
void EmulatedKernel::WriteOnlineList()
{
    mRoot.SetFile("/sys/devices/system/cpu/online", CpuRanges(mSoc.CpuCount(), mOfflineCpus));
}

// Updates the set, the cpufreq files, the CPU's own online file and the overall list in one locked
// step, then announces it. The inner block ends the lock before SendUevent, which takes mMutex
// itself and would otherwise deadlock. The uevent goes out even when the CPU already was in the
// requested state.
void EmulatedKernel::SetCpuOnline(int cpu, bool online)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
        const std::string freqDir = base + "/cpufreq/";
        if (online) {
            mOfflineCpus.erase(cpu);
            // The paths are gathered first because RestoreLocked erases from mVanished, which
            // would break the iteration. A cpufreq file that VanishFile took away comes back here
            // as well.
            std::vector<std::string> back;
            for (const auto& kv : mVanished) {
                if (kv.first.compare(0, freqDir.size(), freqDir) == 0) {
                    back.push_back(kv.first);
                }
            }
            for (const auto& p : back) {
                RestoreLocked(p);
            }
        } else {
            mOfflineCpus.insert(cpu);
            // Gathered first so that no file is removed while the directory walk is running. A
            // missing directory sets ec, the loop does not start and nothing vanishes.
            std::vector<std::string> gone;
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(mRoot.HostPath(freqDir), ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec)) {
                    gone.push_back(mRoot.DevicePathOf(it->path().string()));
                }
            }
            for (const auto& p : gone) {
                VanishLocked(p);
            }
        }
        mRoot.SetFile(base + "/online", online ? "1" : "0");
        WriteOnlineList();
    }
    SendUevent({std::string("ACTION=") + (online ? "online" : "offline"),
                "DEVPATH=/devices/system/cpu/cpu" + std::to_string(cpu), "SUBSYSTEM=cpu"});
}

void EmulatedKernel::InjectFault(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mFaults.Add(fault);
}

void EmulatedKernel::ClearFaults()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mFaults.Clear();
}

PerfCtlState EmulatedKernel::DeviceState() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mServer.State();
}

// Called by Ioctl with mMutex held. It acts only if the SoC names such a file, the file exists now
// and it had a starting text; the check for existence keeps a vanished file from being created
// again.
void EmulatedKernel::DropGpuUserRequest()
{
    auto it = mSoc.configPaths.find("mGpuUserFreqPath");
    std::string initial;
    if (it != mSoc.configPaths.end() && mRoot.Exists(it->second) && mRoot.InitialContent(it->second, initial)) {
        mRoot.SetFile(it->second, initial);
    }
}

void EmulatedKernel::AttachGpu(GpuSource* gpu)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mServer.SetGpuSource(gpu);
}

void EmulatedKernel::TrackRenderThread(int tid)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mServer.TrackRenderThread(tid);
}

void EmulatedKernel::SetPerfCount(int tid, int cpu, uint64_t config, uint64_t value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPerf.SetCount(tid, cpu, config, value);
}

void EmulatedKernel::AddPerfCount(int tid, int cpu, uint64_t config, uint64_t delta)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPerf.AddCount(tid, cpu, config, delta);
}

void EmulatedKernel::AddThread(int tid, int pid, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mThreads.Add(tid, pid, name);
    // The process's task list, as procfs shows it.
    mRoot.MakeDir("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid));
    // The new thread must be in its groups before the refresh, which writes where each thread is.
    JoinRootGroups(tid);
    RefreshCgroupFiles();
}

void EmulatedKernel::RemoveThread(int tid)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The pid is needed for the directory's path, so it is read before the thread leaves the
    // table.
    const ThreadState* t = mThreads.Find(tid);
    if (t != nullptr) {
        mRoot.Remove("/proc/" + std::to_string(t->pid) + "/task/" + std::to_string(tid));
    }
    mThreads.Remove(tid);
}

void EmulatedKernel::ForgetTwins()
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (const ThreadState& t : mThreads.All()) {
        // All three marks of a twin made by ResolveTid must match, so a test's own thread is not
        // dropped for its name alone. A thread that calls again later gets a new twin, without the
        // scheduling state of the old one.
        if (t.tid >= kTwinTidBase && t.pid == static_cast<int>(::getpid()) && t.name == "self") {
            mThreads.Remove(t.tid);
        }
    }
}

bool EmulatedKernel::GetThread(int tid, ThreadState& out) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    const ThreadState* t = mThreads.Find(tid);
    if (t == nullptr) {
        return false;
    }
    // Copied under the lock, so the caller keeps no pointer into the table.
    out = *t;
    return true;
}

// Each string is followed by a NUL, the last one too: "ACTION=online" and "SUBSYSTEM=cpu" become
// one message of 14 + 14 bytes.
void EmulatedKernel::SendUevent(const std::vector<std::string>& keyValues)
{
    std::string payload;
    for (const auto& kv : keyValues) {
        payload += kv;
        payload.push_back('\0');
    }
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& kv : mFds) {
        // The send must not block, since the receiver needs mMutex to finish its call. A socket
        // with a full queue misses this message, and a closed end raises no signal.
        if (kv.second.kind == FdKind::Uevent && kv.second.peer >= 0) {
            (void)::send(kv.second.peer, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
}

void EmulatedKernel::RegisterLibrary(const std::string& path, const std::map<std::string, void*>& symbols)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Held by pointer so that its address stays the same when mLibraries grows: DlOpen hands that
    // address out as the handle.
    auto lib = std::make_unique<Library>();
    lib->path = path;
    lib->symbols = symbols;
    mLibraries.push_back(std::move(lib));
}

// ---- Records and differences --------------------------------------------------

std::vector<CallRecord> EmulatedKernel::Calls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

std::vector<CallRecord> EmulatedKernel::Calls(Sys call) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<CallRecord> out;
    for (const auto& c : mCalls) {
        if (c.call == call) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<IoctlRecord> EmulatedKernel::Ioctls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mIoctls;
}

std::vector<WriteRecord> EmulatedKernel::Writes() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mWrites;
}

std::vector<std::string> EmulatedKernel::WritesTo(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> out;
    for (const auto& w : mWrites) {
        if (w.path == path) {
            out.push_back(w.data);
        }
    }
    return out;
}

std::vector<PerfEventRecord> EmulatedKernel::PerfEvents() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPerf.All();
}

long long EmulatedKernel::UeventMark() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mUeventSeq;
}

// The receive and epoll marks come from one counter, so their order can be compared. With mark 4,
// a receive sets mLastUeventRecv to 5 and the receiver's next epoll wait sets mLastEpollWait to 6;
// then 5 > 4 and 6 > 5 end the wait. wait_for releases mMutex while sleeping, which lets those
// calls get in.
bool EmulatedKernel::WaitUeventHandled(long long mark, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mUeventCond.wait_for(lock, limit, [this, mark] {
        return mLastUeventRecv > mark && mLastEpollWait > mLastUeventRecv;
    });
}

long long EmulatedKernel::IoctlCount(unsigned long request) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mIoctlCounts.find(request);
    return it != mIoctlCounts.end() ? it->second : 0;
}

long long EmulatedKernel::CallCount(Sys call) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    int i = static_cast<int>(call);
    // The range check keeps a value outside the enumeration from indexing past mCounts.
    return i >= 0 && i < static_cast<int>(Sys::Count) ? mCounts[i] : 0;
}

// Clears calls, ioctls, writes and both kinds of counters. Perf events and the uevent sequence
// stay, so a mark taken earlier still works.
void EmulatedKernel::ClearRecords()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
    mIoctls.clear();
    mWrites.clear();
    for (auto& c : mCounts) {
        c = 0;
    }
    mIoctlCounts.clear();
}

void EmulatedKernel::SetRecording(bool on)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRecording = on;
}

std::vector<FileChange> EmulatedKernel::FileChanges() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRoot.Changes();
}

bool EmulatedKernel::StartingContent(const std::string& path, std::string& content) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRoot.InitialContent(path, content);
}

std::vector<ThreadChange> EmulatedKernel::ThreadChanges() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads.Changes();
}

std::vector<std::string> EmulatedKernel::DeviceChanges() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mServer.Changes();
}

// Takes no lock because each of the three queries takes it. They run one after another, so the
// answer describes one moment only while no other thread changes the state.
bool EmulatedKernel::IsPristine() const
{
    return FileChanges().empty() && ThreadChanges().empty() && DeviceChanges().empty();
}

void EmulatedKernel::Rebase()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRoot.Snapshot();
    mThreads.Rebase();
}

// ---- Internals ---------------------------------------------------------------------

bool EmulatedKernel::TakeFault(Sys call, const std::string& path, long long target, int& err)
{
    return mFaults.Take(call, path, target, err);
}

// The caller holds mMutex. Count is separate, so counters move even when this drops the record.
void EmulatedKernel::Record(CallRecord rec)
{
    if (mRecording) {
        mCalls.push_back(std::move(rec));
    }
}

void EmulatedKernel::Count(Sys call)
{
    ++mCounts[static_cast<int>(call)];
}

// The caller holds mMutex. For 0 the result is the base 1073741824 plus the real thread id, so
// thread 1234 becomes 1073743058; other ids pass unchanged, whether the table knows them or not.
// The twin is added on its first call and found again on later ones.
int EmulatedKernel::ResolveTid(pid_t tid)
{
    if (tid != 0) {
        return tid;
    }
    // The caller itself: a virtual twin of the real thread, never the thread.
    // Twins live above every real thread id (pid_max is at most 2^22), so a
    // real id that happens to equal a game thread's never takes its place.
    const int self = kTwinTidBase + static_cast<int>(::syscall(SYS_gettid));
    if (!mThreads.Has(self)) {
        mThreads.Add(self, static_cast<int>(::getpid()), "self");
    }
    return self;
}

// The pointer leads into mFds: use it only under mMutex and not after the entry is erased.
const EmulatedKernel::OpenFd* EmulatedKernel::FindFd(int fd) const
{
    auto it = mFds.find(fd);
    return it == mFds.end() ? nullptr : &it->second;
}

// Gives 0 or EINVAL and changes nothing, so WriteFile can refuse a value before it touches the
// file.
int EmulatedKernel::ValidateWrite(const std::string& path, const std::string& value) const
{
    const std::string name = BaseName(path);
    const std::string v = Chomp(value);
    // 27 is the length of the prefix, which ends in "cpu/cpu". It matches "cpu3/online" but not
    // the overall list "cpu/online".
    if (name == "online" && path.compare(0, 27, "/sys/devices/system/cpu/cpu") == 0) {
        return v == "0" || v == "1" ? 0 : EINVAL;
    }
    if (name == "scaling_governor") {
        for (const auto& g : mSoc.governors) {
            if (g == v) {
                return 0;
            }
        }
        return EINVAL;
    }
    // The suffix match covers names such as "scaling_min_freq". Only the form is checked, not
    // whether the frequency is within limits.
    if (EndsWith(name, "min_freq") || EndsWith(name, "max_freq") || name == "set_freq") {
        return IsDecimal(v) ? 0 : EINVAL;
    }
    return 0;
}

// Stores a write the way the kind of file demands: plain data, group membership or attribute. The
// caller holds mMutex and has checked buf; err is 0 on success and an errno when the result is -1.
int EmulatedKernel::WriteFile(const OpenFd& f, int fd, const void* buf, size_t count, int& err)
{
    // Asked of the descriptor itself, because a group move below never writes to it and so would
    // not fail on a read-only one.
    int accmode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if (accmode == O_RDONLY) {
        err = EBADF;
        return -1;
    }
    if (f.path.compare(0, 6, "/data/") == 0) {
        // The data partition is an ordinary file system, not kernel attributes.
        ssize_t n = ::write(fd, buf, count);
        err = n < 0 ? errno : 0;
        return static_cast<int>(n);
    }
    std::string value(static_cast<const char*>(buf), count);
    // Checked before the truncation, so a refused value leaves the old content in place.
    err = ValidateWrite(f.path, value);
    if (err != 0) {
        return -1;
    }
    const std::string name = BaseName(f.path);
    if ((name == "tasks" || name == "cgroup.procs") && CgroupHierarchyOf(f.path) != nullptr) {
        const std::string id = Chomp(value);
        // Digits only: an empty text, "-5" or "12 13" is refused before the conversion.
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
            err = EINVAL;
            return -1;
        }
        MoveToGroup(f.path, std::atoll(id.c_str()));
        RefreshCgroupFiles();
        return static_cast<int>(count);
    }
    if (name == "tasks" || name == "cgroup.procs") {
        // A cgroup member list: each id once, one per line.
        std::string content = mRoot.Content(f.path);
        std::string line = Chomp(value) + "\n";
        // The leading newlines make the search match whole lines: with content "112\n", the id
        // "12" is looked up as "\n12\n" and not found inside "\n112\n".
        if (("\n" + content).find("\n" + line) != std::string::npos) {
            return static_cast<int>(count);
        }
        ssize_t n = ::pwrite(fd, line.data(), line.size(), static_cast<off_t>(content.size()));
        if (n < 0) {
            err = errno;
            return -1;
        }
        // Reports the caller's count, since the line written may be one byte longer through the
        // added newline.
        return static_cast<int>(count);
    }
    // A kernel attribute: every write replaces the value, whatever the offset.
    if (::ftruncate(fd, 0) != 0) {
        err = errno;
        return -1;
    }
    // Without the truncation, writing "5" over "1000" would leave "5000".
    ssize_t n = ::pwrite(fd, buf, count, 0);
    if (n < 0) {
        err = errno;
        return -1;
    }
    return static_cast<int>(n);
}

}  // namespace emu
