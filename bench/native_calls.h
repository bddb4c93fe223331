// The real system calls of this machine that the library's kernel calls are
// costed with: a small file to pread, read and write, a no-op ioctl on it, a
// perf-event counter of this thread to read (when the machine allows one), a
// scheduling query that changes nothing, and the clock the meters read.
#pragma once

#include <string>

namespace bench {

class NativeCalls {
public:
    NativeCalls();
    ~NativeCalls();
    NativeCalls(const NativeCalls&) = delete;
    NativeCalls& operator=(const NativeCalls&) = delete;

    bool Ready() const { return mFileFd >= 0; }
    const std::string& Error() const { return mError; }
    bool HasPerfEvent() const { return mPerfFd >= 0; }

    // One call each; the result is what the call returned.
    long Pread();       // the small file's 8 bytes at offset 0
    long Write();       // 7 bytes of decimal text at offset 0, as a kernel attribute is written
    long Ioctl();       // FIONREAD: asks how much is left to read, changes nothing
    long PerfRead();    // one 8-byte counter value
    long SchedQuery();  // sched_getaffinity of this thread: a read, never a change
    long OpenClose();   // opens the small file and closes it again

private:
    std::string mPath;
    std::string mError;
    int mFileFd = -1;
    int mPerfFd = -1;
};

}  // namespace bench
