// The emulated kernel's calls on files below an open directory and on what a
// descriptor is. The files are real files under the root, so the host's
// kernel decides what a link, a FIFO or a rename does; the emulated kernel
// only keeps to its own descriptors and records the calls by device path.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "emu/emulated_kernel.h"

namespace emu {

// Common exit of the calls below: stores the outcome in the record, files it, and hands the result
// back for the caller to narrow to its own return type. It takes no lock itself; each caller here
// already holds mMutex.
long long EmulatedKernel::Finish(CallRecord& rec, long long result, int err)
{
    rec.result = result;
    rec.err = err;
    Record(rec);
    // Set after Record, so nothing done while recording can disturb the errno the caller sees. On
    // success this writes 0, unlike a real call, which leaves errno alone.
    errno = err;
    return result;
}

// Joins a name to the device path of an open directory: "/dev/cpuset" and "a/tasks" give
// "/dev/cpuset/a/tasks". An empty result means refused: unknown descriptor, one that isn't of kind
// File, or a null, empty or absolute name. The text is not normalized, so ".." stays in the path.
std::string EmulatedKernel::PathBelow(int dirFd, const char* name) const
{
    const OpenFd* dir = FindFd(dirFd);
    if (dir == nullptr || dir->kind != FdKind::File || name == nullptr || name[0] == '\0' || name[0] == '/') {
        return std::string();
    }
    return dir->path + "/" + name;
}

int EmulatedKernel::OpenAt(int dirFd, const char* path, int flags, mode_t mode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::OpenAt);
    const std::string dev = PathBelow(dirFd, path);
    CallRecord rec = MakeRecord(Sys::OpenAt, dev);
    rec.args = {dirFd, flags, static_cast<long long>(mode)};
    int err = 0;
    int fd = -1;
    if (dev.empty()) {
        // PathBelow gives the same empty string for every refusal, so the descriptor is looked up
        // again to tell an unknown one from a bad name or kind.
        err = FindFd(dirFd) == nullptr ? EBADF : EINVAL;
    } else if (!TakeFault(Sys::OpenAt, dev, Fault::kAny, err)) {
        // The host gets the caller's own descriptor and relative name; dev serves only faults and
        // records. O_CLOEXEC is added here alone, so the record keeps the flags as passed.
        fd = ::openat(dirFd, path, flags | O_CLOEXEC, mode);
        err = fd < 0 ? errno : 0;
    }
    if (fd >= 0) {
        // The host's descriptor number is the key, which lets later calls pass the same number
        // straight to the host.
        mFds[fd] = OpenFd{FdKind::File, dev};
    } else if (err == 0) {
        // A fault taken with err 0 leaves no descriptor, and a failed open must carry an error.
        err = EIO;
    }
    rec.fd = fd;
    return static_cast<int>(Finish(rec, fd, err));
}

int EmulatedKernel::Fstat(int fd, struct stat* st)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Fstat);
    const OpenFd* f = FindFd(fd);
    CallRecord rec = MakeRecord(Sys::Fstat, f != nullptr ? f->path : std::string());
    rec.fd = fd;
    int err = 0;
    int ret = -1;
    if (f == nullptr) {
        err = EBADF;
    } else if (st == nullptr) {
        err = EFAULT;
    } else if (!TakeFault(Sys::Fstat, f->path, Fault::kAny, err)) {
        ret = ::fstat(fd, st);
        err = ret < 0 ? errno : 0;
    }
    return static_cast<int>(Finish(rec, ret, err));
}

int EmulatedKernel::Fcntl(int fd, int cmd, int arg)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::Fcntl);
    const OpenFd* f = FindFd(fd);
    CallRecord rec = MakeRecord(Sys::Fcntl, f != nullptr ? f->path : std::string());
    rec.fd = fd;
    rec.args = {cmd, arg};
    int err = 0;
    int ret = -1;
    if (f == nullptr) {
        err = EBADF;
    } else if (cmd != F_GETFL && cmd != F_SETFL && cmd != F_GETFD && cmd != F_SETFD) {
        // Only the flag commands pass. One such as F_DUPFD would make a host descriptor that mFds
        // knows nothing about.
        err = EINVAL;
    } else if (!TakeFault(Sys::Fcntl, f->path, Fault::kAny, err)) {
        ret = ::fcntl(fd, cmd, arg);
        err = ret < 0 ? errno : 0;
    }
    return static_cast<int>(Finish(rec, ret, err));
}

int EmulatedKernel::RenameAt(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::RenameAt);
    const std::string from = PathBelow(oldDirFd, oldPath);
    const std::string to = PathBelow(newDirFd, newPath);
    // The record and the fault lookup go by the destination; the source path travels as the
    // record's data bytes.
    CallRecord rec = MakeRecord(Sys::RenameAt, to);
    rec.args = {oldDirFd, newDirFd};
    rec.data = Bytes(from.begin(), from.end());
    int err = 0;
    int ret = -1;
    if (from.empty() || to.empty()) {
        err = EINVAL;
    } else if (!TakeFault(Sys::RenameAt, to, Fault::kAny, err)) {
        ret = ::renameat(oldDirFd, oldPath, newDirFd, newPath);
        err = ret < 0 ? errno : 0;
    }
    return static_cast<int>(Finish(rec, ret, err));
}

int EmulatedKernel::UnlinkAt(int dirFd, const char* path, int flags)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::UnlinkAt);
    const std::string dev = PathBelow(dirFd, path);
    CallRecord rec = MakeRecord(Sys::UnlinkAt, dev);
    rec.args = {dirFd, flags};
    int err = 0;
    int ret = -1;
    if (dev.empty()) {
        err = EINVAL;
    } else if (!TakeFault(Sys::UnlinkAt, dev, Fault::kAny, err)) {
        // The flags reach the host unchanged, so AT_REMOVEDIR is what makes this remove a
        // directory.
        ret = ::unlinkat(dirFd, path, flags);
        err = ret < 0 ? errno : 0;
    }
    return static_cast<int>(Finish(rec, ret, err));
}

ssize_t EmulatedKernel::GetDents64(int dirFd, void* buf, size_t count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Count(Sys::GetDents64);
    const OpenFd* f = FindFd(dirFd);
    CallRecord rec = MakeRecord(Sys::GetDents64, f != nullptr ? f->path : std::string());
    rec.fd = dirFd;
    rec.args = {static_cast<long long>(count)};
    int err = 0;
    ssize_t n = -1;
    if (f == nullptr) {
        err = EBADF;
    } else if (TakeFault(Sys::GetDents64, f->path, Fault::kAny, err)) {
        // A fault with err 0 reads as the end of the directory (0), one with an error as a failed
        // call (-1).
        n = err == 0 ? 0 : -1;
    } else {
        // The host keeps the read position in the descriptor, so repeated calls continue through
        // the directory until one returns 0.
        n = static_cast<ssize_t>(::syscall(SYS_getdents64, dirFd, buf, count));
        err = n < 0 ? errno : 0;
    }
    return static_cast<ssize_t>(Finish(rec, n, err));
}

}  // namespace emu
