// The virtual phone's kernel. It builds a root directory holding the SoC's
// kernel files, implements the library's system-call table on it, serves the
// perf-control and GPU device ioctls, perf events and uevents, keeps the
// scheduling state of virtual threads, records every call, injects faults and
// tells what differs from the starting state. It never forwards a scheduling
// call to the machine it runs on.
//
// Use: construct one (only one may be active at a time), install Table() with
// GameSchedInstallSysCallTable, point the library's root at Root(), add the
// virtual threads, set the model, run, then inspect the records and changes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emu/fault_plan.h"
#include "emu/perf_ctl_server.h"
#include "emu/perf_events.h"
#include "emu/root_fs.h"
#include "emu/soc_description.h"
#include "emu/sys_call.h"
#include "emu/thread_table.h"
#include "emu/virtual_clock.h"
#include "emu/wire.h"
#include "game_sched_backend.h"

namespace emu {

// One system call as the kernel received it.
struct CallRecord {
    Sys call;
    std::string path;               // device path, for calls on files and devices
    int fd = -1;
    long long target = 0;           // thread or process for scheduling and perf calls
    std::vector<long long> args;    // the other numeric arguments, in call order
    Bytes data;                     // bytes written, or the record passed in
    long long result = 0;
    int err = 0;
};

struct WriteRecord {
    std::string path;
    std::string data;               // the bytes as written
    long long result;
    int err;
};

class EmulatedKernel {
public:
    explicit EmulatedKernel(const SocDescription& soc = SocDescription::Default(), const std::string& rootDir = std::string());
    ~EmulatedKernel();
    EmulatedKernel(const EmulatedKernel&) = delete;
    EmulatedKernel& operator=(const EmulatedKernel&) = delete;

    // The table to install in the library; valid while this kernel lives.
    const GameSchedSysCallTable* Table() const;
    const std::string& Root() const;
    const SocDescription& Soc() const { return mSoc; }

    // ---- Files (device paths) ----
    void SetFile(const std::string& path, const std::string& content);
    // A statistics file the kernel keeps up to date; not counted as a change.
    void SetMeasurement(const std::string& path, const std::string& content);
    std::string FileContent(const std::string& path) const;
    bool FileExists(const std::string& path) const;
    // The file disappears: opening fails with ENOENT and descriptors already
    // open fail with ENODEV until RestoreFile.
    void VanishFile(const std::string& path);
    void RestoreFile(const std::string& path);
    // Copies the files under hostDir into the root below devicePrefix (the
    // configuration set, for one) and takes them into the starting state,
    // which is taken anew: call it before the run.
    bool InstallTree(const std::string& hostDir, const std::string& devicePrefix);
    // Hot-plug: the CPU's online file, its cpufreq files and a uevent.
    void SetCpuOnline(int cpu, bool online);

    // ---- Faults ----
    void InjectFault(const Fault& fault);
    void ClearFaults();

    // ---- Model and kernel state of the perf-control and GPU devices ----
    // Runs fn on the model under the kernel's lock.
    template <typename Fn>
    void WithModel(Fn fn)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        fn(mServer.Model());
    }
    PerfCtlState DeviceState() const;
    // The GPU's answers come from gpu until it is detached with nullptr; it
    // must be detached before it goes.
    void AttachGpu(GpuSource* gpu);
    void TrackRenderThread(int tid);
    void SetPerfCount(int tid, int cpu, uint64_t config, uint64_t value);
    void AddPerfCount(int tid, int cpu, uint64_t config, uint64_t delta);

    // ---- Virtual threads ----
    void AddThread(int tid, int pid, const std::string& name);
    void RemoveThread(int tid);
    bool GetThread(int tid, ThreadState& out) const;
    // Drops the twins of calling threads (see ResolveTid), for a host whose
    // library threads have ended: a long run would otherwise keep one per thread.
    void ForgetTwins();

    // ---- Uevents ----
    // Sends one uevent (NUL-separated key=value strings) to every open uevent socket.
    void SendUevent(const std::vector<std::string>& keyValues);
    // A mark that moves with every uevent received and every epoll wait begun.
    long long UeventMark() const;
    // Waits until a uevent was received after mark and its receiver has gone
    // back to waiting in epoll (it has handled the message); at most limit of
    // real time, false when that ran out.
    bool WaitUeventHandled(long long mark, std::chrono::milliseconds limit);

    // ---- Vendor libraries for dlopen ----
    void RegisterLibrary(const std::string& path, const std::map<std::string, void*>& symbols);

    // ---- Time ----
    // The library's clocks and timed waits; on the machine's clock until started.
    VirtualClock& Clock() { return mClock; }

    // ---- Records ----
    std::vector<CallRecord> Calls() const;
    std::vector<CallRecord> Calls(Sys call) const;
    std::vector<IoctlRecord> Ioctls() const;
    std::vector<WriteRecord> Writes() const;
    std::vector<std::string> WritesTo(const std::string& path) const;
    std::vector<PerfEventRecord> PerfEvents() const;
    // Calls of each kind since construction or ClearRecords, counted even
    // while recording is off.
    long long CallCount(Sys call) const;
    // Device commands of one request number since construction or ClearRecords.
    long long IoctlCount(unsigned long request) const;
    void ClearRecords();
    // Off: calls are only counted, for long simulations.
    void SetRecording(bool on);

    // ---- Differences from the starting state ----
    std::vector<FileChange> FileChanges() const;
    // A file's text in the starting picture; false when it did not exist then.
    bool StartingContent(const std::string& path, std::string& content) const;
    std::vector<ThreadChange> ThreadChanges() const;
    std::vector<std::string> DeviceChanges() const;
    // True when files, threads and the device state are as at the start.
    bool IsPristine() const;
    // The starting state becomes what is there now.
    void Rebase();

    // ---- The system calls (reached through Table()) ----
    int Open(const char* path, int flags, mode_t mode);
    int Close(int fd);
    ssize_t Read(int fd, void* buf, size_t count);
    ssize_t Pread(int fd, void* buf, size_t count, int64_t offset);
    ssize_t Write(int fd, const void* buf, size_t count);
    int Ioctl(int fd, unsigned long request, void* arg);
    void* Mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset);
    int Munmap(void* addr, size_t length);
    int PerfEventOpen(const void* attr, pid_t pid, int cpu, int groupFd, unsigned long flags);
    int SchedSetAffinity(pid_t tid, size_t setSize, const void* set);
    int SchedGetAffinity(pid_t tid, size_t setSize, void* set);
    int SchedSetScheduler(pid_t tid, int policy, const struct sched_param* param);
    int SchedSetAttr(pid_t tid, void* attr, unsigned int flags);
    int SchedGetAttr(pid_t tid, void* attr, unsigned int size, unsigned int flags);
    int SetPriority(int which, id_t who, int prio);
    int GetPriority(int which, id_t who);
    long NprocsConf();
    int UeventOpenSocket(int bufSize, int passCred);
    ssize_t UeventRecv(int socket, void* buffer, size_t length);
    int EpollCreate(int size);
    int EpollCtl(int epfd, int op, int fd, struct epoll_event* event);
    int EpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs);
    void* DlOpen(const char* file, int mode);
    void* DlSym(void* handle, const char* name);
    int DlClose(void* handle);
    char* DlError();
    int OpenAt(int dirFd, const char* path, int flags, mode_t mode);
    int Fstat(int fd, struct stat* st);
    int Fcntl(int fd, int cmd, int arg);
    int RenameAt(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath);
    int UnlinkAt(int dirFd, const char* path, int flags);
    ssize_t GetDents64(int dirFd, void* buf, size_t count);

    // The kernel the installed table reaches, or null.
    static EmulatedKernel* Active();

private:
    enum class FdKind { File, PerfCtl, Gpu, PerfEvent, Uevent, Epoll };
    struct OpenFd {
        FdKind kind;
        std::string path;
        int perfId = 0;
        int peer = -1;      // the kernel's end of a uevent socket
    };
    struct Library {
        std::string path;
        std::map<std::string, void*> symbols;
    };

    static CallRecord MakeRecord(Sys call, std::string path)
    {
        CallRecord r;
        r.call = call;
        r.path = std::move(path);
        return r;
    }
    // True when an injected fault decides this call; err is its errno.
    bool TakeFault(Sys call, const std::string& path, long long target, int& err);
    void Record(CallRecord rec);
    void Count(Sys call);
    // The virtual thread a call means (0: the calling thread).
    static constexpr int kTwinTidBase = 1 << 30;
    int ResolveTid(pid_t tid);
    const OpenFd* FindFd(int fd) const;
    // The device path of name below the directory open as dirFd; empty when
    // dirFd is not a file of ours or name is not a plain relative one.
    std::string PathBelow(int dirFd, const char* name) const;
    // Records the call with its result and errno, sets errno and gives the result.
    long long Finish(CallRecord& rec, long long result, int err);
    int WriteFile(const OpenFd& f, int fd, const void* buf, size_t count, int& err);
    int ValidateWrite(const std::string& path, const std::string& value) const;
    void VanishLocked(const std::string& path);
    void RestoreLocked(const std::string& path);
    void WriteOnlineList();
    // Cgroups: the hierarchy a member file belongs to (null: none), the
    // member files of a name in it, a move of a thread or a process, and the
    // per-thread files that tell where each thread is.
    static const char* CgroupHierarchyOf(const std::string& devicePath);
    std::vector<std::string> MemberFiles(const std::string& hierarchy, const std::string& name) const;
    void MoveToGroup(const std::string& memberFile, long long id);
    // A new thread is in the root group of each hierarchy that lists one,
    // unless a group already lists it; part of the starting state.
    void JoinRootGroups(int tid);
    // The ids a test writes into a member file leave the other groups.
    void KeepGroupsExclusive(const std::string& memberFile);
    void RefreshCgroupFiles();
    // Counters off: the GPU driver takes its DVFS back and forgets the
    // userspace frequency request (the file returns to its starting text).
    void DropGpuUserRequest();

    SocDescription mSoc;
    mutable std::mutex mMutex;
    RootFs mRoot;
    ThreadTable mThreads;
    PerfCtlServer mServer;
    emu::PerfEvents mPerf;
    FaultPlan mFaults;
    std::map<int, OpenFd> mFds;
    std::map<std::string, std::string> mVanished;   // path -> content at vanishing
    std::vector<std::unique_ptr<Library>> mLibraries;
    std::map<const Library*, int> mOpenLibraries;  // open count
    std::set<int> mOfflineCpus;

    bool mRecording = true;
    std::vector<CallRecord> mCalls;
    std::vector<IoctlRecord> mIoctls;
    std::vector<WriteRecord> mWrites;
    long long mCounts[static_cast<int>(Sys::Count)] = {};
    std::map<unsigned long, long long> mIoctlCounts;
    std::condition_variable mUeventCond;   // with mMutex
    long long mUeventSeq = 0;
    long long mLastUeventRecv = 0;
    long long mLastEpollWait = 0;
    VirtualClock mClock;
};

}  // namespace emu
