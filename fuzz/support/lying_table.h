// A system-call table over the emulated kernel's in which the fuzzer's bytes
// decide every answer: for each call the playing thread makes, one byte says
// whether the kernel answers truly, fails with an errno the bytes choose, or
// lies (a read or directory listing returns the bytes, an ioctl's record or
// a file's status is overwritten with them, a scheduling reader or the CPU
// count answers with them, a symbol is missing). Calls of the library's own threads and calls after the bytes run
// out are answered truly, so that an input replays the same way every time.
//
// Lies about the values the library keeps to put back later (file contents,
// affinity, attributes, priority) are counted apart: after such a lie the
// library may rightly put the lie back.
//
// The time entries: the playing thread's clock readings are answered from
// the bytes like every other call (a failure, or a lie of the bytes'
// timespec); futex waits and wakes answer, on every thread, as the input's
// futex mode says (see FutexMode), so that the order in which the library's
// threads wait changes nothing.
//
// Every file the library opens for writing, writes, creates, renames or
// unlinks, on any of its threads, is noted by its host path: the files that
// may differ from boot, so that a check compares those instead of the whole
// tree (a write is noted too, for a descriptor opened before the last check).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "emu/emulated_kernel.h"
#include "fuzz_support.h"
#include "game_sched_backend.h"

namespace fuzz {

class LyingTable {
public:
    // A descriptor the playing thread hands the library as a uevent socket:
    // every receive on it is answered from the bytes.
    static constexpr int kUeventFd = 100000;

    enum class Answer { Truth, Fail, Lie };

    // How futex calls answer during an input. Besides the truth, every other
    // wait of a thread returns at once (a wait that never blocked would spin):
    // interrupted (EINTR), timed out before its deadline (ETIMEDOUT), or woken
    // by nothing (0); a wake wakes whom it should and reports a failure
    // (EFAULT), no thread woken, or INT_MAX threads woken, in the same order.
    enum class FutexMode : uint8_t { Truth, Interrupted, TimedOut, Spurious };

    static LyingTable& Get()
    {
        static LyingTable table;
        return table;
    }

    // The table to install over the kernel's.
    const GameSchedSysCallTable* Wrap(const GameSchedSysCallTable* base)
    {
        mBase = *base;
        mTable = *base;
        mTable.open = &Open;
        mTable.read = &Read;
        mTable.pread = &Pread;
        mTable.write = &Write;
        mTable.ioctl = &Ioctl;
        mTable.mmap = &Mmap;
        mTable.perf_event_open = &PerfEventOpen;
        mTable.sched_setaffinity = &SetAffinity;
        mTable.sched_getaffinity = &GetAffinity;
        mTable.sched_setscheduler = &SetScheduler;
        mTable.sched_setattr = &SetAttr;
        mTable.sched_getattr = &GetAttr;
        mTable.setpriority = &SetPriority;
        mTable.getpriority = &GetPriority;
        mTable.nprocs_conf = &NprocsConf;
        mTable.uevent_kernel_multicast_recv = &UeventRecv;
        mTable.dlopen = &DlOpen;
        mTable.dlsym = &DlSym;
        mTable.openat = &OpenAt;
        mTable.fstat = &Fstat;
        mTable.fcntl = &Fcntl;
        mTable.getdents64 = &Getdents;
        mTable.renameat = &RenameAt;
        mTable.unlinkat = &UnlinkAt;
        mTable.clock_gettime = &ClockGetTime;
        mTable.futex_wait = &FutexWait;
        mTable.futex_wake = &FutexWake;
        return &mTable;
    }

    // Host paths of the files written, created, renamed or unlinked since the last call.
    std::set<std::string> TakeWritten()
    {
        std::lock_guard<std::mutex> lock(mWrittenMutex);
        std::set<std::string> out;
        out.swap(mWritten);
        return out;
    }

    // From now on the calling thread's calls are answered from in.
    void Begin(Input& in)
    {
        mIn = &in;
        mOwner = std::this_thread::get_id();
        mKeptValueLies = 0;
        mAnswers = 0;
    }
    // Every call is answered truly again.
    void End()
    {
        mIn = nullptr;
        mFutexMode.store(FutexMode::Truth);
    }
    // For the input begun next (End puts back the truth).
    void SetFutexMode(FutexMode mode) { mFutexMode.store(mode); }

    // Lies about values the library may put back.
    long KeptValueLies() const { return mKeptValueLies; }
    long Answers() const { return mAnswers; }

private:
    // One byte per call: mostly the truth, so that a short input still plays.
    Answer Decide()
    {
        if (mIn == nullptr || mIn->Empty() || std::this_thread::get_id() != mOwner) {
            return Answer::Truth;
        }
        ++mAnswers;
        const uint8_t b = mIn->U8();
        if (b < 0xA0) {
            return Answer::Truth;
        }
        return b < 0xE0 ? Answer::Fail : Answer::Lie;
    }
    int Errno()
    {
        static const int kErrnos[] = {EIO, EINVAL, ENODEV, ENOENT, EBUSY, EAGAIN, EINTR, EPERM, ESRCH, ENOMEM, EFAULT, 0};
        return kErrnos[mIn->U8() % (sizeof(kErrnos) / sizeof(kErrnos[0]))];
    }
    template <typename T>
    T Failed(T ret)
    {
        errno = Errno();
        return ret;
    }
    // Up to max bytes of the input into buf; how many.
    size_t FillFromInput(void* buf, size_t max)
    {
        const size_t n = max < mIn->Left() ? max : mIn->Left();
        const std::string bytes = mIn->Bytes(n);
        if (!bytes.empty()) {
            memcpy(buf, bytes.data(), bytes.size());
        }
        return bytes.size();
    }
    // A read's lie: a length the bytes choose (up to count), then that many bytes.
    ssize_t LieRead(void* buf, size_t count)
    {
        size_t want = mIn->U16();
        want = want < count ? want : count;
        return static_cast<ssize_t>(FillFromInput(buf, want));
    }

    static int Open(const char* path, int flags, mode_t mode)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.NoteOpened(t.mBase.open(path, flags, mode), flags) : t.Failed(-1);
    }
    static ssize_t Read(int fd, void* buf, size_t count)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.read(fd, buf, count);
            case Answer::Fail: return t.Failed<ssize_t>(-1);
            case Answer::Lie: ++t.mKeptValueLies; return t.LieRead(buf, count);
        }
        return -1;
    }
    static ssize_t Pread(int fd, void* buf, size_t count, int64_t offset)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.pread(fd, buf, count, offset);
            case Answer::Fail: return t.Failed<ssize_t>(-1);
            case Answer::Lie: ++t.mKeptValueLies; return t.LieRead(buf, count);
        }
        return -1;
    }
    static ssize_t Write(int fd, const void* buf, size_t count)
    {
        LyingTable& t = Get();
        if (t.Decide() != Answer::Truth) {
            return t.Failed<ssize_t>(-1);
        }
        const ssize_t n = t.mBase.write(fd, buf, count);
        if (n >= 0) {
            t.Note(HostPathOf(fd));
        }
        return n;
    }
    static int Ioctl(int fd, unsigned long request, void* arg)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.ioctl(fd, request, arg);
            case Answer::Fail: return t.Failed(-1);
            case Answer::Lie: {
                // The command is carried out, then its record reads back the bytes.
                const int ret = t.mBase.ioctl(fd, request, arg);
                if (arg != nullptr && (_IOC_DIR(request) & _IOC_READ) != 0) {
                    t.FillFromInput(arg, _IOC_SIZE(request));
                }
                return ret;
            }
        }
        return -1;
    }
    static void* Mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.mmap(addr, length, prot, flags, fd, offset) : t.Failed(MAP_FAILED);
    }
    static int PerfEventOpen(struct perf_event_attr* attr, pid_t pid, int cpu, int groupFd, unsigned long flags)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.perf_event_open(attr, pid, cpu, groupFd, flags) : t.Failed(-1);
    }
    static int SetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.sched_setaffinity(tid, setSize, set) : t.Failed(-1);
    }
    static int GetAffinity(pid_t tid, size_t setSize, cpu_set_t* set)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.sched_getaffinity(tid, setSize, set);
            case Answer::Fail: return t.Failed(-1);
            case Answer::Lie:
                ++t.mKeptValueLies;
                if (set != nullptr) {
                    t.FillFromInput(set, setSize);
                }
                return 0;
        }
        return -1;
    }
    static int SetScheduler(pid_t tid, int policy, const struct sched_param* param)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.sched_setscheduler(tid, policy, param) : t.Failed(-1);
    }
    static int SetAttr(pid_t tid, void* attr, unsigned int flags)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.sched_setattr(tid, attr, flags) : t.Failed(-1);
    }
    static int GetAttr(pid_t tid, void* attr, unsigned int size, unsigned int flags)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.sched_getattr(tid, attr, size, flags);
            case Answer::Fail: return t.Failed(-1);
            case Answer::Lie: {
                const int ret = t.mBase.sched_getattr(tid, attr, size, flags);
                ++t.mKeptValueLies;
                if (attr != nullptr) {
                    t.FillFromInput(attr, size);
                }
                return ret;
            }
        }
        return -1;
    }
    static int SetPriority(int which, id_t who, int prio)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.setpriority(which, who, prio) : t.Failed(-1);
    }
    static int GetPriority(int which, id_t who)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.getpriority(which, who);
            case Answer::Fail: return t.Failed(-1);
            case Answer::Lie: ++t.mKeptValueLies; return t.mIn->I32();
        }
        return -1;
    }
    static long NprocsConf()
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.nprocs_conf();
            case Answer::Fail: return t.Failed(-1L);
            case Answer::Lie: return static_cast<long>(t.mIn->I32());
        }
        return -1;
    }
    static ssize_t UeventRecv(int socket, void* buffer, size_t length)
    {
        LyingTable& t = Get();
        if (socket != kUeventFd) {
            return t.mBase.uevent_kernel_multicast_recv(socket, buffer, length);
        }
        if (t.mIn == nullptr || std::this_thread::get_id() != t.mOwner) {
            errno = EAGAIN;
            return -1;
        }
        // A message longer than the buffer claims more than it copies.
        const size_t claimed = t.mIn->U16();
        const size_t copied = t.FillFromInput(buffer, claimed < length ? claimed : length);
        return static_cast<ssize_t>(claimed > copied ? claimed : copied);
    }
    static int OpenAt(int dirFd, const char* path, int flags, mode_t mode)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.NoteOpened(t.mBase.openat(dirFd, path, flags, mode), flags) : t.Failed(-1);
    }
    // Not answered from the bytes (no earlier input chose them); only noted.
    static int RenameAt(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath)
    {
        LyingTable& t = Get();
        t.NoteBelow(oldDirFd, oldPath);
        t.NoteBelow(newDirFd, newPath);
        return t.mBase.renameat(oldDirFd, oldPath, newDirFd, newPath);
    }
    static int UnlinkAt(int dirFd, const char* path, int flags)
    {
        LyingTable& t = Get();
        t.NoteBelow(dirFd, path);
        return t.mBase.unlinkat(dirFd, path, flags);
    }
    static int Fstat(int fd, struct stat* st)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.fstat(fd, st);
            case Answer::Fail: return t.Failed(-1);
            case Answer::Lie:
                if (st != nullptr) {
                    t.FillFromInput(st, sizeof(*st));
                }
                return 0;
        }
        return -1;
    }
    static int Fcntl(int fd, int cmd, int arg)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.fcntl(fd, cmd, arg) : t.Failed(-1);
    }
    static ssize_t Getdents(int dirFd, void* buf, size_t count)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.getdents64(dirFd, buf, count);
            case Answer::Fail: return t.Failed<ssize_t>(-1);
            case Answer::Lie: return t.LieRead(buf, count);
        }
        return -1;
    }
    static int ClockGetTime(clockid_t clock, struct timespec* ts)
    {
        LyingTable& t = Get();
        switch (t.Decide()) {
            case Answer::Truth: return t.mBase.clock_gettime(clock, ts);
            case Answer::Fail: return t.Failed(-1);
            case Answer::Lie: {
                const int ret = t.mBase.clock_gettime(clock, ts);
                if (ts != nullptr) {
                    t.FillFromInput(ts, sizeof(*ts));
                }
                return ret;
            }
        }
        return -1;
    }
    static int FutexWait(uint32_t* word, uint32_t expected, const struct timespec* deadline)
    {
        LyingTable& t = Get();
        thread_local unsigned waits = 0;
        const FutexMode mode = t.mFutexMode.load();
        if (mode != FutexMode::Truth && (waits++ & 1U) == 0) {
            switch (mode) {
                case FutexMode::Interrupted: errno = EINTR; return -1;
                case FutexMode::TimedOut: errno = ETIMEDOUT; return -1;
                default: return 0;
            }
        }
        return t.mBase.futex_wait(word, expected, deadline);
    }
    static int FutexWake(uint32_t* word, int count)
    {
        LyingTable& t = Get();
        const int woken = t.mBase.futex_wake(word, count);
        switch (t.mFutexMode.load()) {
            case FutexMode::Truth: return woken;
            case FutexMode::Interrupted: errno = EFAULT; return -1;
            case FutexMode::TimedOut: return 0;
            case FutexMode::Spurious: return INT_MAX;
        }
        return woken;
    }
    static void* DlOpen(const char* file, int mode)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.dlopen(file, mode) : nullptr;
    }
    static void* DlSym(void* handle, const char* name)
    {
        LyingTable& t = Get();
        return t.Decide() == Answer::Truth ? t.mBase.dlsym(handle, name) : nullptr;
    }

    // The emulated kernel's descriptors are the host's, so the host names the file.
    static std::string HostPathOf(int fd)
    {
        char buf[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), buf, sizeof(buf));
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // Sockets and event descriptors name no file ("socket:[...]").
    void Note(std::string hostPath)
    {
        if (!hostPath.empty() && hostPath[0] == '/') {
            std::lock_guard<std::mutex> lock(mWrittenMutex);
            mWritten.insert(std::move(hostPath));
        }
    }
    int NoteOpened(int fd, int flags)
    {
        if (fd >= 0 && ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0)) {
            Note(HostPathOf(fd));
        }
        return fd;
    }
    void NoteBelow(int dirFd, const char* name)
    {
        const std::string dir = HostPathOf(dirFd);
        if (!dir.empty() && name != nullptr && name[0] != '\0' && name[0] != '/') {
            Note(dir + "/" + name);
        }
    }

    GameSchedSysCallTable mBase{};
    GameSchedSysCallTable mTable{};
    std::mutex mWrittenMutex;
    std::set<std::string> mWritten;
    Input* mIn = nullptr;
    std::atomic<FutexMode> mFutexMode{FutexMode::Truth};
    std::thread::id mOwner;
    long mKeptValueLies = 0;
    long mAnswers = 0;
};

}  // namespace fuzz
