/*
 * Carries out the library's system calls on the emulated state. A typical call locks mMutex,
 * counts itself, looks up its descriptor or thread, checks its arguments, asks TakeFault, does the
 * work, records the outcome and sets errno last, to 0 on success. File calls reach host files
 * below the root, scheduling calls go to mThreads, device commands to mServer and counters to
 * mPerf. Descriptors are real host ones, and mFds tells which of them belong to this kernel and of
 * what kind. UeventRecv and EpollWait let go of the lock while they wait.
 */
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emu/emulated_kernel.h"

namespace emu {

namespace {

// The most bytes SchedSetAttr takes from the caller, and the length it pads shorter structures to.
constexpr size_t kAttrMax = 56;
// The size assumed when the caller leaves the attribute's size field 0.
constexpr size_t kPerfAttrMin = 64;
// Caps the copy, so a huge size field cannot make PerfEventOpen read without bound.
constexpr size_t kPerfAttrMax = 4096;
// The value of PRIO_PROCESS, the only kind of target the priority calls accept.
constexpr int kPrioProcess = 0;

// dlerror() text, per calling thread as the real loader keeps it.
thread_local std::string t_dlError;
// Kept apart from the text so that DlError reports each failure once.
thread_local bool t_dlErrorPending = false;
// Owns the text DlError returns; the pointer holds until the same thread's next DlError call that
// has an error to report.
thread_local std::vector<char> t_dlErrorBuf;

// A newer failure replaces one that has not been read yet.
void SetDlError(const std::string& text)
{
    t_dlError = text;
    t_dlErrorPending = true;
}

}  // namespace

// Translates the path to its device path and opens the host file behind it, so the records and the
// fault plan work on device paths. Device nodes are opened as files of the root too; their kind is
// what sends later calls to the server.
int EmulatedKernel::Open(const char* path, int flags, mode_t mode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Open);
    std::string dev = path != nullptr ? mRoot.DevicePathOf(path) : std::string();
    CallRecord rec = MakeRecord(Sys::Open, dev);
    rec.args = {flags, static_cast<long long>(mode)};
    int err = 0;
    int fd = -1;
    // A null path is EFAULT, and a path that has no device path is ENOENT. Neither reaches the
    // host or the fault plan.
    if (dev.empty()) {
        err = path == nullptr ? EFAULT : ENOENT;
    } else if (!TakeFault(Sys::Open, dev, Fault::kAny, err)) {
        // O_CLOEXEC is added for the host only; the record keeps the flags as the caller gave
        // them.
        fd = ::open(mRoot.HostPath(dev).c_str(), flags | O_CLOEXEC, mode);
        err = fd < 0 ? errno : 0;
    }
    if (fd >= 0) {
        // Decided once by path. Ioctl serves only the two device kinds, and Write accepts only
        // File.
        FdKind kind = dev == mSoc.perfCtlPath ? FdKind::PerfCtl : (dev == mSoc.gpuDevPath ? FdKind::Gpu : FdKind::File);
        mFds[fd] = OpenFd{kind, dev};
    } else if (err == 0) {
        // Reached when an injected fault carries errno 0: an open without a descriptor must still
        // give a reason.
        err = EIO;
    }
    rec.fd = fd;
    rec.result = fd;
    rec.err = err;
    Record(rec);
    errno = err;
    return fd;
}

// An injected fault leaves the descriptor open and known, so the caller can close it again.
int EmulatedKernel::Close(int fd)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Close);
    const OpenFd* f = FindFd(fd);
    CallRecord rec = MakeRecord(Sys::Close, f != nullptr ? f->path : std::string());
    rec.fd = fd;
    int err = 0;
    int ret = -1;
    if (f == nullptr) {
        err = EBADF;  // not ours: never close a descriptor of the host process
    } else if (!TakeFault(Sys::Close, f->path, Fault::kAny, err)) {
        // The counter, the peer and the descriptor are released before the entry goes, because
        // erasing it ends the life of what f points to.
        if (f->kind == FdKind::PerfEvent) {
            mPerf.Close(f->perfId);
        }
        if (f->peer >= 0) {
            ::close(f->peer);
        }
        ::close(fd);
        mFds.erase(fd);
        ret = 0;
    }
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// The offset -1 tells Pread to use the file position and to count, record and fault the call as a
// Read.
ssize_t EmulatedKernel::Read(int fd, void* buf, size_t count)
{
    return Pread(fd, buf, count, -1);
}

// Serves both reads. An unknown or vanished file is answered before the fault plan is asked.
ssize_t EmulatedKernel::Pread(int fd, void* buf, size_t count, int64_t offset)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const Sys call = offset < 0 ? Sys::Read : Sys::Pread;
    Count(call);
    const OpenFd* f = FindFd(fd);
    CallRecord rec = MakeRecord(call, f != nullptr ? f->path : std::string());
    rec.fd = fd;
    rec.args = {static_cast<long long>(count), offset};
    int err = 0;
    ssize_t n = -1;
    if (f == nullptr) {
        err = EBADF;
    } else if (mVanished.count(f->path) != 0) {
        // Removing a file does not stop reads through descriptors that are already open on the
        // host, so the refusal has to be made here.
        err = ENODEV;
    } else if (TakeFault(call, f->path, Fault::kAny, err)) {
        // A fault with errno 0 reads as end of file; with any other errno the read fails.
        n = err == 0 ? 0 : -1;
    } else if (f->kind == FdKind::File || f->kind == FdKind::Uevent) {
        n = offset < 0 ? ::read(fd, buf, count) : ::pread(fd, buf, count, static_cast<off_t>(offset));
        err = n < 0 ? errno : 0;
    } else if (f->kind == FdKind::PerfEvent) {
        // A negative result is an errno with its sign turned: -22 becomes n = -1 and err = 22.
        long r = mPerf.Read(f->perfId, buf, count);
        n = r < 0 ? -1 : r;
        err = r < 0 ? static_cast<int>(-r) : 0;
    } else {
        err = EINVAL;
    }
    // Records only the bytes that were read, not the whole buffer.
    if (n > 0) {
        rec.data = ToBytes(buf, static_cast<size_t>(n));
    }
    rec.result = n;
    rec.err = err;
    Record(rec);
    errno = err;
    return n;
}

ssize_t EmulatedKernel::Write(int fd, const void* buf, size_t count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Write);
    const OpenFd* f = FindFd(fd);
    CallRecord rec = MakeRecord(Sys::Write, f != nullptr ? f->path : std::string());
    rec.fd = fd;
    // Taken before any check, so the record shows the data even when the write is refused.
    if (buf != nullptr) {
        rec.data = ToBytes(buf, count);
    }
    int err = 0;
    ssize_t n = -1;
    if (f == nullptr) {
        err = EBADF;
    } else if (buf == nullptr && count > 0) {
        err = EFAULT;
    } else if (mVanished.count(f->path) != 0) {
        err = ENODEV;
    } else if (TakeFault(Sys::Write, f->path, Fault::kAny, err)) {
        // A fault with errno 0 acts as a write that took no bytes.
        n = err == 0 ? 0 : -1;
    } else if (f->kind == FdKind::File) {
        n = WriteFile(*f, fd, buf, count, err);
    } else {
        err = EINVAL;
    }
    rec.result = n;
    rec.err = err;
    // Failed writes are listed too, with their errno. A write to an unknown descriptor has no path
    // and appears only among the calls.
    if (f != nullptr && mRecording) {
        mWrites.push_back({f->path, std::string(rec.data.begin(), rec.data.end()), static_cast<long long>(n), err});
    }
    Record(rec);
    errno = err;
    return n;
}

// Passes a command to the device server and keeps two records of it: the general call and, for a
// device that has not vanished, an IoctlRecord. err alone decides the result.
int EmulatedKernel::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Ioctl);
    // Counted before the descriptor is looked up, so refused commands count as well.
    ++mIoctlCounts[request];
    const OpenFd* f = FindFd(fd);
    CallRecord rec = MakeRecord(Sys::Ioctl, f != nullptr ? f->path : std::string());
    rec.fd = fd;
    rec.target = static_cast<long long>(request);
    int err = 0;
    if (f == nullptr) {
        err = EBADF;
    } else if (f->kind != FdKind::PerfCtl && f->kind != FdKind::Gpu) {
        err = ENOTTY;
    } else if (mVanished.count(f->path) != 0) {
        err = ENODEV;
    } else {
        IoctlRecord io{};
        IoctlDev dev = f->kind == FdKind::PerfCtl ? IoctlDev::PerfCtl : IoctlDev::Gpu;
        if (TakeFault(Sys::Ioctl, f->path, static_cast<long long>(request), err)) {
            // The server does not see a faulted command, so the record is filled in here from the
            // request number. Its bits are nr 0 to 7, type 8 to 15, size 16 to 29 and direction 30
            // to 31: 0xC0106701 gives nr 1, type 0x67, size 16 and direction 3.
            io.dev = dev;
            io.cmd = request;
            io.nr = static_cast<unsigned>(request & 0xff);
            io.type = static_cast<unsigned>((request >> 8) & 0xff);
            io.size = static_cast<unsigned>((request >> 16) & 0x3fff);
            io.dir = static_cast<unsigned>((request >> 30) & 0x3);
            if (arg != nullptr && io.size > 0) {
                io.in = ToBytes(arg, io.size);
            }
            io.result = -1;
            io.err = err;
        } else {
            err = mServer.Handle(dev, request, arg, io);
            // feMask is read after Handle, so it shows what this command left. A successful init
            // that leaves no bit set also returns the GPU frequency file to its starting text.
            if (err == 0 && dev == IoctlDev::Gpu && io.name == "GpuCounterInit" && mServer.State().feMask == 0) {
                DropGpuUserRequest();
            }
        }
        rec.data = io.in;
        if (mRecording) {
            mIoctls.push_back(io);
        }
    }
    // A fault with errno 0 therefore reports success although the device did nothing.
    int ret = err == 0 ? 0 : -1;
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// Chooses the backing by descriptor: host memory for anonymous maps, zeroed memory for counters,
// the host file for files. The two devices and the socket and epoll kinds cannot be mapped.
void* EmulatedKernel::Mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Mmap);
    const OpenFd* f = fd >= 0 ? FindFd(fd) : nullptr;
    CallRecord rec = MakeRecord(Sys::Mmap, f != nullptr ? f->path : std::string());
    rec.fd = fd;
    rec.args = {static_cast<long long>(length), prot, flags, offset};
    int err = 0;
    void* p = MAP_FAILED;
    // Nothing to do on a fault: p is still MAP_FAILED and err is already set.
    if (TakeFault(Sys::Mmap, rec.path, Fault::kAny, err)) {
    } else if (fd < 0 && (flags & MAP_ANONYMOUS) != 0) {
        p = ::mmap(addr, length, prot, flags, -1, 0);
        err = p == MAP_FAILED ? errno : 0;
    } else if (f == nullptr) {
        err = EBADF;
    } else if (f->kind == FdKind::PerfEvent) {
        // The ring buffer of a counter: zeroed memory is a faithful idle one.
        p = ::mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        err = p == MAP_FAILED ? errno : 0;
    } else if (f->kind == FdKind::File) {
        p = ::mmap(addr, length, prot, flags, fd, static_cast<off_t>(offset));
        err = p == MAP_FAILED ? errno : 0;
    } else {
        err = ENODEV;
    }
    // The address is left out of the record; 0 stands for success.
    rec.result = p == MAP_FAILED ? -1 : 0;
    rec.err = err;
    Record(rec);
    errno = err;
    return p;
}

// Mappings are not tracked, so the call goes straight to the host and its record has only the
// length, with no path.
int EmulatedKernel::Munmap(void* addr, size_t length)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Munmap);
    CallRecord rec = MakeRecord(Sys::Munmap, std::string());
    rec.args = {static_cast<long long>(length)};
    int err = 0;
    int ret = -1;
    if (!TakeFault(Sys::Munmap, std::string(), Fault::kAny, err)) {
        ret = ::munmap(addr, length);
        err = ret != 0 ? errno : 0;
    }
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// Checks the request against the virtual threads and CPUs, then registers a counter in mPerf
// behind a descriptor of its own. Read and Close find that counter again through perfId.
int EmulatedKernel::PerfEventOpen(const void* attr, pid_t pid, int cpu, int groupFd, unsigned long flags)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::PerfEventOpen);
    CallRecord rec = MakeRecord(Sys::PerfEventOpen, std::string());
    rec.target = pid;
    rec.args = {cpu, groupFd, static_cast<long long>(flags)};
    int err = 0;
    int fd = -1;
    Bytes a;
    if (attr != nullptr) {
        // The size field lies 4 bytes into the attribute, after the type.
        uint32_t size = static_cast<uint32_t>(GetLe(static_cast<const uint8_t*>(attr) + 4, 4));
        // A size of 0 copies 64 bytes, 112 copies 112 and 9000 copies 4096. The caller's structure
        // must be at least that long.
        size_t n = size == 0 ? kPerfAttrMin : (size > kPerfAttrMax ? kPerfAttrMax : size);
        a = ToBytes(attr, n);
        // Writes the assumed size into the copy only; the caller's structure is not changed.
        if (size == 0) {
            PutU32(a, 4, static_cast<uint32_t>(kPerfAttrMin));
        }
    }
    rec.data = a;
    // -1 means any thread and must stay -1, while 0 becomes the caller's twin.
    int tid = pid == -1 ? -1 : ResolveTid(pid);
    const OpenFd* group = groupFd >= 0 ? FindFd(groupFd) : nullptr;
    if (attr == nullptr) {
        err = EFAULT;
    } else if (tid != -1 && !mThreads.Has(tid)) {
        err = ESRCH;
    } else if (cpu < -1 || cpu >= mSoc.CpuCount() || (tid == -1 && cpu == -1)) {
        // The CPU must be -1 or one the SoC has, and "any thread on any CPU" is not a valid pair.
        err = EINVAL;
    } else if (cpu >= 0 && mOfflineCpus.count(cpu) != 0) {
        // The CPU exists but SetCpuOnline has taken it offline.
        err = ENODEV;
    } else if (groupFd >= 0 && (group == nullptr || group->kind != FdKind::PerfEvent)) {
        err = EBADF;
    } else if (!TakeFault(Sys::PerfEventOpen, std::string(), tid, err)) {
        // The eventfd only supplies a real descriptor number that the host will not give out
        // twice; counter values come from mPerf.
        fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0) {
            err = errno;
        } else {
            // The leader comes from the record of the group's descriptor; 0 means the counter
            // joins no group.
            int leader = 0;
            if (group != nullptr) {
                const PerfEventRecord* g = mPerf.Find(group->perfId);
                leader = g != nullptr ? g->leader : 0;
            }
            int id = 0;
            err = mPerf.Open(a, pid, tid, cpu, groupFd, leader, flags, fd, id);
            // A refused counter must give its descriptor back, or each failed open would leak one.
            if (err != 0) {
                ::close(fd);
                fd = -1;
            } else {
                mFds[fd] = OpenFd{FdKind::PerfEvent, std::string(), id};
            }
        }
    }
    rec.fd = fd;
    rec.result = fd;
    rec.err = err;
    Record(rec);
    errno = err;
    return fd;
}

// The resolved id is used for the record, the fault plan and the table, so a caller passing 0
// shows up as its twin. The twin exists afterwards even when a fault decides the call.
int EmulatedKernel::SchedSetAffinity(pid_t tid, size_t setSize, const void* set)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::SchedSetAffinity);
    int t = ResolveTid(tid);
    CallRecord rec = MakeRecord(Sys::SchedSetAffinity, std::string());
    rec.target = t;
    rec.args = {static_cast<long long>(setSize)};
    if (set != nullptr) {
        rec.data = ToBytes(set, setSize);
    }
    int err = 0;
    if (!TakeFault(Sys::SchedSetAffinity, std::string(), t, err)) {
        err = mThreads.SetAffinity(t, static_cast<const uint8_t*>(set), setSize);
    }
    int ret = err == 0 ? 0 : -1;
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// Gives 0 on success like the libc wrapper, not the number of bytes the raw system call returns.
int EmulatedKernel::SchedGetAffinity(pid_t tid, size_t setSize, void* set)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::SchedGetAffinity);
    int t = ResolveTid(tid);
    CallRecord rec = MakeRecord(Sys::SchedGetAffinity, std::string());
    rec.target = t;
    rec.args = {static_cast<long long>(setSize)};
    int err = 0;
    if (!TakeFault(Sys::SchedGetAffinity, std::string(), t, err)) {
        err = mThreads.GetAffinity(t, static_cast<uint8_t*>(set), setSize);
    }
    int ret = err == 0 ? 0 : -1;
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

int EmulatedKernel::SchedSetScheduler(pid_t tid, int policy, const struct sched_param* param)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::SchedSetScheduler);
    int t = ResolveTid(tid);
    CallRecord rec = MakeRecord(Sys::SchedSetScheduler, std::string());
    rec.target = t;
    // A null param is recorded as priority 0 and then refused below, without asking the fault
    // plan.
    rec.args = {policy, param != nullptr ? param->sched_priority : 0};
    int err = 0;
    if (param == nullptr) {
        err = EINVAL;
    } else if (!TakeFault(Sys::SchedSetScheduler, std::string(), t, err)) {
        err = mThreads.SetScheduler(t, policy, param->sched_priority);
    }
    int ret = err == 0 ? 0 : -1;
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// Works on a padded copy of the caller's structure, whose first four bytes state its size.
int EmulatedKernel::SchedSetAttr(pid_t tid, void* attr, unsigned int flags)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::SchedSetAttr);
    int t = ResolveTid(tid);
    CallRecord rec = MakeRecord(Sys::SchedSetAttr, std::string());
    rec.target = t;
    rec.args = {static_cast<long long>(flags)};
    int err = 0;
    if (attr == nullptr) {
        err = EFAULT;
    } else {
        uint32_t size = static_cast<uint32_t>(GetLe(static_cast<const uint8_t*>(attr), 4));
        // At least the size field itself and at most 56 bytes are read: 0 gives 4, 48 gives 48 and
        // 100 gives 56.
        size_t n = size < 4 ? 4 : (size > kAttrMax ? kAttrMax : size);
        Bytes a = ToBytes(attr, n);
        // Zero padding lets the table read the full layout; fields beyond the caller's size read
        // as 0.
        a.resize(kAttrMax, 0);
        // The record keeps just the n bytes read from the caller, without the padding.
        rec.data = Bytes(a.begin(), a.begin() + static_cast<long>(n));
        if (!TakeFault(Sys::SchedSetAttr, std::string(), t, err)) {
            err = mThreads.SetAttr(t, a, flags);
            // On E2BIG sched_setattr tells the caller a size through the structure's size field,
            // so the one in the copy is written back.
            if (err == E2BIG) {
                PutLe(static_cast<uint8_t*>(attr), 4, U32(a, 0));
            }
        }
    }
    int ret = err == 0 ? 0 : -1;
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

int EmulatedKernel::SchedGetAttr(pid_t tid, void* attr, unsigned int size, unsigned int flags)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::SchedGetAttr);
    int t = ResolveTid(tid);
    CallRecord rec = MakeRecord(Sys::SchedGetAttr, std::string());
    rec.target = t;
    rec.args = {static_cast<long long>(size), static_cast<long long>(flags)};
    int err = 0;
    if (attr == nullptr) {
        err = EFAULT;
    } else if (!TakeFault(Sys::SchedGetAttr, std::string(), t, err)) {
        Bytes a;
        err = mThreads.GetAttr(t, a, size, flags);
        // The caller's buffer is written only on success. The table decides the length of the
        // answer from the size it was given.
        if (err == 0) {
            memcpy(attr, a.data(), a.size());
            rec.data = a;
        }
    }
    int ret = err == 0 ? 0 : -1;
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// Only single threads can be addressed; process groups and users get EINVAL before the fault plan
// is asked. The target is resolved first, so even a refused call with who 0 creates the twin.
int EmulatedKernel::SetPriority(int which, id_t who, int prio)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::SetPriority);
    int t = ResolveTid(static_cast<pid_t>(who));
    CallRecord rec = MakeRecord(Sys::SetPriority, std::string());
    rec.target = t;
    rec.args = {which, prio};
    int err = 0;
    if (which != kPrioProcess) {
        err = EINVAL;
    } else if (!TakeFault(Sys::SetPriority, std::string(), t, err)) {
        err = mThreads.SetNice(t, prio);
    }
    int ret = err == 0 ? 0 : -1;
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// A nice value of -1 looks the same as a failure, so the caller has to tell them apart by errno,
// which is 0 after a success.
int EmulatedKernel::GetPriority(int which, id_t who)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::GetPriority);
    int t = ResolveTid(static_cast<pid_t>(who));
    CallRecord rec = MakeRecord(Sys::GetPriority, std::string());
    rec.target = t;
    rec.args = {which};
    int err = 0;
    int nice = -1;
    if (which != kPrioProcess) {
        err = EINVAL;
    } else if (!TakeFault(Sys::GetPriority, std::string(), t, err)) {
        err = mThreads.GetNice(t, nice);
        // Brings back -1 whatever GetNice left in nice.
        if (err != 0) {
            nice = -1;
        }
    }
    rec.result = nice;
    rec.err = err;
    Record(rec);
    errno = err;
    return nice;
}

// Gives the number of CPUs the SoC has, including those that are offline. The call is counted but
// leaves no record, and no fault applies to it.
long EmulatedKernel::NprocsConf()
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::NprocsConf);
    return mSoc.CpuCount();
}

// Stands in for the kernel's uevent socket with a connected pair: the caller gets one end, and the
// other is kept as peer for SendUevent. The buffer size and credential flag are only recorded.
int EmulatedKernel::UeventOpenSocket(int bufSize, int passCred)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::UeventOpenSocket);
    CallRecord rec = MakeRecord(Sys::UeventOpenSocket, std::string());
    rec.args = {bufSize, passCred};
    int err = 0;
    int fd = -1;
    if (!TakeFault(Sys::UeventOpenSocket, std::string(), Fault::kAny, err)) {
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries, so one receive gets one uevent even when
        // several are queued.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
            err = errno;
        } else {
            fd = sv[0];
            mFds[fd] = OpenFd{FdKind::Uevent, std::string(), 0, sv[1]};
        }
    }
    rec.fd = fd;
    rec.result = fd;
    rec.err = err;
    Record(rec);
    errno = err;
    return fd;
}

// Works in three steps: check under the lock, wait without it, record under it again. SendUevent
// needs the same lock, so waiting with it held would keep the awaited message from ever being
// sent.
ssize_t EmulatedKernel::UeventRecv(int socket, void* buffer, size_t length)
{
    int err = 0;
    // Needed beside err, because a fault with errno 0 must end the call with 0 bytes instead of
    // going on to the socket.
    bool faulted = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        Count(Sys::UeventRecv);
        const OpenFd* f = FindFd(socket);
        if (f == nullptr || f->kind != FdKind::Uevent) {
            err = EBADF;
        } else {
            faulted = TakeFault(Sys::UeventRecv, std::string(), Fault::kAny, err);
        }
    }
    ssize_t n = -1;
    if (err == 0 && !faulted) {
        // Outside the lock: the call may wait for the next message.
        n = ::recv(socket, buffer, length, 0);
        err = n < 0 ? errno : 0;
    } else if (faulted && err == 0) {
        n = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (n > 0) {
            // Takes the next sequence number and wakes WaitUeventHandled, which then looks for a
            // later epoll wait.
            mLastUeventRecv = ++mUeventSeq;
            mUeventCond.notify_all();
        }
        CallRecord rec = MakeRecord(Sys::UeventRecv, std::string());
        rec.fd = socket;
        rec.args = {static_cast<long long>(length)};
        if (n > 0) {
            rec.data = ToBytes(buffer, static_cast<size_t>(n));
        }
        rec.result = n;
        rec.err = err;
        Record(rec);
    }
    errno = err;
    return n;
}

int EmulatedKernel::EpollCreate(int size)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::EpollCreate);
    CallRecord rec = MakeRecord(Sys::EpollCreate, std::string());
    rec.args = {size};
    int err = 0;
    int fd = -1;
    // The size must be positive, as epoll_create demands, but has no other effect.
    if (size <= 0) {
        err = EINVAL;
    } else if (!TakeFault(Sys::EpollCreate, std::string(), Fault::kAny, err)) {
        fd = ::epoll_create1(EPOLL_CLOEXEC);
        err = fd < 0 ? errno : 0;
        if (fd >= 0) {
            mFds[fd] = OpenFd{FdKind::Epoll, std::string()};
        }
    }
    rec.fd = fd;
    rec.result = fd;
    rec.err = err;
    Record(rec);
    errno = err;
    return fd;
}

int EmulatedKernel::EpollCtl(int epfd, int op, int fd, struct epoll_event* event)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::EpollCtl);
    CallRecord rec = MakeRecord(Sys::EpollCtl, std::string());
    rec.fd = epfd;
    rec.args = {op, fd};
    int err = 0;
    int ret = -1;
    const OpenFd* e = FindFd(epfd);
    // Both descriptors must be ours, so a descriptor of the host process cannot be added to the
    // set.
    if (e == nullptr || e->kind != FdKind::Epoll || FindFd(fd) == nullptr) {
        err = EBADF;
    } else if (!TakeFault(Sys::EpollCtl, std::string(), Fault::kAny, err)) {
        ret = ::epoll_ctl(epfd, op, fd, event);
        err = ret != 0 ? errno : 0;
    }
    rec.result = ret;
    rec.err = err;
    Record(rec);
    errno = err;
    return ret;
}

// Like UeventRecv, locks before and after the wait but not during it, so other threads can make
// calls and send the uevent that ends it.
int EmulatedKernel::EpollWait(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs)
{
    int err = 0;
    bool faulted = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        Count(Sys::EpollWait);
        // Marked before the wait starts: a receiver that comes back here has finished with its
        // last message. This is the second half of what WaitUeventHandled looks for.
        mLastEpollWait = ++mUeventSeq;
        mUeventCond.notify_all();
        const OpenFd* e = FindFd(epfd);
        if (e == nullptr || e->kind != FdKind::Epoll) {
            err = EBADF;
        } else {
            faulted = TakeFault(Sys::EpollWait, std::string(), Fault::kAny, err);
        }
    }
    int n = -1;
    if (err == 0 && !faulted) {
        n = ::epoll_wait(epfd, events, maxEvents, timeoutMs);
        err = n < 0 ? errno : 0;
    } else if (faulted && err == 0) {
        // A fault with errno 0 looks like a timeout: no events and no error.
        n = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        CallRecord rec = MakeRecord(Sys::EpollWait, std::string());
        rec.fd = epfd;
        rec.args = {maxEvents, timeoutMs};
        rec.result = n;
        rec.err = err;
        Record(rec);
    }
    errno = err;
    return n;
}

// Finds a library registered under exactly this path and gives its address as the handle; no host
// library is loaded. If a path was registered twice, the first one is used. Failure is told
// through DlError and errno is left alone.
void* EmulatedKernel::DlOpen(const char* file, int mode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::DlOpen);
    std::string name = file != nullptr ? file : "";
    CallRecord rec = MakeRecord(Sys::DlOpen, name);
    rec.args = {mode};
    int err = 0;
    void* handle = nullptr;
    if (TakeFault(Sys::DlOpen, name, Fault::kAny, err)) {
        // A fault with errno 0 still needs a reason in the text, so ENOENT's is used.
        SetDlError(name + ": cannot open shared object file: " + strerror(err != 0 ? err : ENOENT));
    } else {
        for (const auto& lib : mLibraries) {
            if (lib->path == name) {
                handle = lib.get();
                ++mOpenLibraries[lib.get()];
                break;
            }
        }
        if (handle == nullptr) {
            SetDlError(name + ": cannot open shared object file: No such file or directory");
        }
    }
    rec.result = handle != nullptr ? 0 : -1;
    Record(rec);
    return handle;
}

void* EmulatedKernel::DlSym(void* handle, const char* name)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::DlSym);
    std::string sym = name != nullptr ? name : "";
    CallRecord rec = MakeRecord(Sys::DlSym, sym);
    void* p = nullptr;
    const Library* lib = static_cast<const Library*>(handle);
    // The handle is only compared until it is found among the open libraries; it must not be
    // dereferenced before that, since it may be any pointer.
    if (mOpenLibraries.count(lib) == 0) {
        SetDlError("invalid handle");
    } else {
        auto it = lib->symbols.find(sym);
        if (it != lib->symbols.end()) {
            p = it->second;
        } else {
            SetDlError(lib->path + ": undefined symbol: " + sym);
        }
    }
    rec.result = p != nullptr ? 0 : -1;
    Record(rec);
    return p;
}

// Each DlOpen needs its own DlClose: after two opens the first close leaves a count of 1 and the
// handle still works. The library stays registered after the last close and can be opened again.
int EmulatedKernel::DlClose(void* handle)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::DlClose);
    CallRecord rec = MakeRecord(Sys::DlClose, std::string());
    int ret = 0;
    auto it = mOpenLibraries.find(static_cast<const Library*>(handle));
    if (it == mOpenLibraries.end()) {
        SetDlError("invalid handle");
        ret = -1;
    } else if (--it->second == 0) {
        mOpenLibraries.erase(it);
    }
    rec.result = ret;
    Record(rec);
    return ret;
}

// Needs neither lock nor count, as the error belongs to the calling thread. The first call after a
// failure returns the text and the next returns null.
char* EmulatedKernel::DlError()
{
    if (!t_dlErrorPending) {
        return nullptr;
    }
    t_dlErrorPending = false;
    // Copied to a buffer of its own, so a later failure that changes t_dlError does not alter the
    // text already handed out.
    t_dlErrorBuf.assign(t_dlError.begin(), t_dlError.end());
    t_dlErrorBuf.push_back('\0');
    return t_dlErrorBuf.data();
}

}  // namespace emu
