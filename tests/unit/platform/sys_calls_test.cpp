/*
 * Checks the replaceable system call layer: which calls reach the machine, which go to an
 * installed table and how entries without a function fail. The installed table is shared by the
 * process, so the fixture puts the real calls back after each test. Fake open and close functions
 * record the paths they receive; a second fixture adds a clock that stands still and a futex that
 * returns at once, which makes readings and deadlines exact. Tests prepare the fakes, call through
 * the library and then compare the records.
 */
#include "platform/sys_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include "config/platform.h"
#include "device/ioctl_device.h"
#include "game_sched_backend.h"
#include "log_capture.h"
#include "open_close_table.h"
#include "platform/clock.h"
#include "platform/root_path.h"
#include "platform/timed_cond.h"
#include "scoped_platform.h"

namespace {

// A pid no thread of this machine has: a call that wrongly reached the real
// scheduler would fail instead of changing anything.
constexpr pid_t kNoSuchTid = 0x3ffffff0;

// A backend that only answers open and close, recording the paths it saw.
std::vector<std::string> g_opened;

// The path is stored before the size is read, so the first open after SetUp returns 1001 and the
// second 1002.
int FakeOpen(const char* path, int, mode_t)
{
    g_opened.push_back(path);
    return 1000 + static_cast<int>(g_opened.size());
}

int FakeClose(int)
{
    return 0;
}

// SetUp empties the path record, which restarts the fake descriptors at 1001. TearDown also runs
// after a failed ASSERT; without it the next test would run against this one's table and root.
class SysCallTable : public ::testing::Test {
protected:
    void SetUp() override { g_opened.clear(); }
    void TearDown() override
    {
        GameSchedInstallSysCallTable(nullptr);
        platform::testing::SetRoot(std::string());
    }
};

TEST_F(SysCallTable, RealCallsByDefault)
{
    const std::string path = ::testing::TempDir() + "gs_syscalls_" + std::to_string(getpid());
    std::ofstream(path) << "42";
    int fd = platform::sys::Open(path, O_RDWR);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(platform::sys::Pread(fd, buf, sizeof(buf), 0), 2);
    EXPECT_STREQ(buf, "42");
    // Pread takes its own offset and leaves the file position alone: from offset 1 only the "2" is
    // left to read.
    EXPECT_EQ(platform::sys::Pread(fd, buf, sizeof(buf), 1), 1);
    EXPECT_EQ(platform::sys::Write(fd, "7", 1), 1);
    EXPECT_EQ(platform::sys::Close(fd), 0);
    // A second close of the same descriptor fails only if the first one really reached the system.
    EXPECT_EQ(platform::sys::Close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    unlink(path.c_str());

    void* p = platform::sys::Mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(platform::sys::Munmap(p, 4096), 0);
    EXPECT_EQ(platform::sys::NprocsConf(), sysconf(_SC_NPROCESSORS_CONF));
    EXPECT_EQ(platform::sys::DlOpen("/nonexistent/libgs_none.so", 2), nullptr);
    EXPECT_NE(platform::sys::DlError(), nullptr);
}

TEST_F(SysCallTable, MissingDeviceFailsAndIsLoggedWithTheRealCalls)
{
    ScopedEmptyPlatform platform;
    Platform::mPerfCtlPath = "/nonexistent/dev/qx_perf_ctrl";
    Platform::mGpuAIEnable = false;
    LogCapture log;
    IoctlDevice dev;
    // Init returns 0 even though the device cannot be opened. The failure shows in the log and in
    // the later calls, which return -1.
    EXPECT_EQ(dev.Init(), 0);
    EXPECT_TRUE(log.Has("Open fail, errno = 2(No such file or directory), dev = qx_perf_ctrl"));
    IoctlDevice::SchedStat st{};
    EXPECT_EQ(dev.GetSchedStat(1, st), -1);
}

TEST_F(SysCallTable, InstalledTableReceivesMappedPathsAndMissingEntriesFailSafely)
{
    GameSchedSysCallTable t = OpenCloseTable(FakeOpen, FakeClose);
    ASSERT_EQ(GameSchedInstallSysCallTable(&t), 0);
    platform::testing::SetRoot("/emu/root");

    // The caller passes the plain device path; the root is put in front before the backend sees
    // it.
    EXPECT_EQ(platform::sys::Open("/dev/qx_perf_ctrl", O_RDWR), 1001);
    EXPECT_EQ(g_opened, std::vector<std::string>{"/emu/root/dev/qx_perf_ctrl"});
    EXPECT_EQ(platform::sys::Close(1001), 0);

    // Entries the backend left empty never reach the real system.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    // Cleared so that the ENOSYS below can only come from the call that follows.
    errno = 0;
    EXPECT_EQ(platform::sys::SchedSetAffinity(kNoSuchTid, sizeof(set), &set), -1);
    EXPECT_EQ(errno, ENOSYS);
    sched_param sp{};
    EXPECT_EQ(platform::sys::SchedSetScheduler(kNoSuchTid, SCHED_OTHER, &sp), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(platform::sys::SetPriority(0, kNoSuchTid, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    platform::SchedAttr attr{};
    EXPECT_EQ(platform::sys::SchedSetAttr(kNoSuchTid, &attr, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    // Each call fails with the value its callers test for: MAP_FAILED for a mapping, null for a
    // library handle, -1 for the others.
    EXPECT_EQ(platform::sys::Mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), MAP_FAILED);
    EXPECT_EQ(platform::sys::DlOpen("libc.so.6", 2), nullptr);
    EXPECT_NE(platform::sys::DlError(), nullptr);

    // A null table brings the real calls back.
    ASSERT_EQ(GameSchedInstallSysCallTable(nullptr), 0);
    errno = 0;
    // FakeClose would return 0 for this descriptor, so EBADF shows that the system answered.
    EXPECT_EQ(platform::sys::Close(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SysCallTable, ShorterTableFromAnOlderHostTakesOnlyWhatItKnows)
{
    GameSchedSysCallTable t{};
    t.version = 1;
    t.open = FakeOpen;
    t.close = FakeClose;
    // This entry lies past the size declared below. The read must therefore fail instead of
    // returning 5: a pointer beyond the declared size is ignored even when it is set.
    t.read = [](int, void*, size_t) -> ssize_t { return 5; };
    // The host knew open and close only.
    t.size = static_cast<uint32_t>(offsetof(GameSchedSysCallTable, read));
    ASSERT_EQ(GameSchedInstallSysCallTable(&t), 0);
    EXPECT_EQ(platform::sys::Open("/x", 0), 1001);
    char c;
    EXPECT_EQ(platform::sys::Read(0, &c, 1), -1);
    EXPECT_EQ(errno, ENOSYS);
}

TEST_F(SysCallTable, MalformedTablesAreRefused)
{
    GameSchedSysCallTable t{};
    // One field is wrong at a time: first a size of 4 with a good version, then the full size with
    // version 0. Each check is thus seen to refuse a table by itself.
    t.open = FakeOpen;
    t.version = GAME_SCHED_SYSCALL_TABLE_VERSION;
    t.size = 4;
    EXPECT_EQ(GameSchedInstallSysCallTable(&t), -1);
    t.size = sizeof(t);
    t.version = 0;
    EXPECT_EQ(GameSchedInstallSysCallTable(&t), -1);
    // Refused tables leave the real calls in place.
    EXPECT_EQ(platform::sys::Close(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

// A backend clock that stands still at a set instant, and a futex that
// records each wait and wake instead of blocking.
struct FakeTime {
    int64_t monotonicNs = 0;
    int64_t realtimeNs = 0;
    struct Wait {
        uint32_t expected;
        bool timed;
        // Absolute deadline in nanoseconds, or 0 when the wait had none; timed tells the two
        // apart.
        int64_t deadlineNs;
    };
    std::vector<Wait> waits;
    // The result and errno that the fake wait hands back. Both at 0 stand for an ordinary wakeup.
    int waitResult = 0;
    int waitErrno = 0;
    int wakes = 0;
};
// Table entries are plain function pointers that carry no state of their own, so the fakes share
// this object. SetUp replaces it before each test.
FakeTime g_time;

// Each clock id other than CLOCK_REALTIME reads the monotonic instant. An instant of 5123456789 ns
// is handed out as 5 s and 123456789 ns.
int FakeClock(clockid_t clock, struct timespec* ts)
{
    const int64_t ns = clock == CLOCK_REALTIME ? g_time.realtimeNs : g_time.monotonicNs;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
    return 0;
}

// Notes the arguments and returns without blocking or reading the word, so a test needs no second
// thread to end a wait.
int FakeFutexWait(uint32_t*, uint32_t expected, const struct timespec* deadline)
{
    g_time.waits.push_back({expected, deadline != nullptr,
                            deadline != nullptr ? deadline->tv_sec * 1000000000LL + deadline->tv_nsec : 0});
    errno = g_time.waitErrno;
    return g_time.waitResult;
}

int FakeFutexWake(uint32_t*, int)
{
    ++g_time.wakes;
    return 1;
}

class BackendTime : public SysCallTable {
protected:
    // The base SetUp runs first, then the fake time is reset before the table that reads it goes
    // in. If the install fails, the ASSERT keeps the test body from running on the machine's
    // clock.
    void SetUp() override
    {
        SysCallTable::SetUp();
        g_time = FakeTime{};
        GameSchedSysCallTable t{};
        t.size = sizeof(t);
        t.version = GAME_SCHED_SYSCALL_TABLE_VERSION;
        t.clock_gettime = FakeClock;
        t.futex_wait = FakeFutexWait;
        t.futex_wake = FakeFutexWake;
        ASSERT_EQ(GameSchedInstallSysCallTable(&t), 0);
    }
};

TEST_F(BackendTime, EveryClockOfTheLibraryIsTheBackends)
{
    // Both instants have a part below one second, so losing either the seconds or the nanoseconds
    // would change the result.
    g_time.monotonicNs = 5 * platform::kNsPerSec + 123456789;
    g_time.realtimeNs = 1767225600LL * platform::kNsPerSec + 42000;
    EXPECT_EQ(platform::MonotonicNs(), 5 * platform::kNsPerSec + 123456789);
    EXPECT_EQ(platform::BoottimeNs(), 5 * platform::kNsPerSec + 123456789);
    EXPECT_EQ(platform::RealtimeNs(), 1767225600LL * platform::kNsPerSec + 42000);
}

TEST_F(BackendTime, ATimedWaitHandsItsAbsoluteDeadlineToTheBackend)
{
    std::mutex m;
    platform::TimedCond cond;
    std::unique_lock<std::mutex> lock(m);
    struct Case {
        const char* name;
        int result;
        int err;
        bool notified;   // what WaitUntil reports
    };
    // Only ETIMEDOUT is reported as not notified. EAGAIN means that the word changed before the
    // sleep began, so a notify did happen. EINTR also counts as notified, so a caller has to test
    // its own condition again after a true result.
    const std::vector<Case> cases = {{"woken", 0, 0, true},
                                     {"deadline passed", -1, ETIMEDOUT, false},
                                     {"word moved before the wait", -1, EAGAIN, true},
                                     {"interrupted", -1, EINTR, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_time.waits.clear();
        g_time.waitResult = c.result;
        g_time.waitErrno = c.err;
        EXPECT_EQ(cond.WaitUntil(lock, 7 * platform::kNsPerSec + 250), c.notified);
        // The mutex must be held again on return, whatever the outcome of the wait.
        EXPECT_TRUE(lock.owns_lock());
        // One futex call per WaitUntil: an interrupted wait returns to the caller instead of being
        // retried inside.
        ASSERT_EQ(g_time.waits.size(), 1u);
        EXPECT_TRUE(g_time.waits[0].timed);
        EXPECT_EQ(g_time.waits[0].deadlineNs, 7 * platform::kNsPerSec + 250);
    }
    g_time.waits.clear();
    g_time.waitResult = 0;
    cond.Wait(lock);
    ASSERT_EQ(g_time.waits.size(), 1u);
    EXPECT_FALSE(g_time.waits[0].timed);
}

TEST_F(BackendTime, ANotifyChangesTheWordAndCallsTheBackendOnlyWhileSomeoneWaits)
{
    std::mutex m;
    platform::TimedCond cond;
    // Each notify adds one to the word even with nobody waiting. A thread that has read the word
    // but does not sleep yet then finds it changed and does not miss the notify.
    cond.NotifyOne();
    cond.NotifyAll();
    EXPECT_EQ(g_time.wakes, 0);  // nobody waits: no call at all
    {
        std::unique_lock<std::mutex> lock(m);
        cond.Wait(lock);
    }
    // Two notifies before: the wait expected the word they left.
    ASSERT_EQ(g_time.waits.size(), 1u);
    EXPECT_EQ(g_time.waits[0].expected, 2u);
}

// The machine's clock and futex answer: readings between two real ones, and
// a wait on a word that moved returns at once.
void ExpectMachineTime()
{
    struct timespec real {};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &real), 0);
    const int64_t before = real.tv_sec * platform::kNsPerSec + real.tv_nsec;
    // The reading is taken between two direct ones, so it must lie within them whatever the time
    // is.
    const int64_t read = platform::MonotonicNs();
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &real), 0);
    EXPECT_GE(read, before);
    EXPECT_LE(read, real.tv_sec * platform::kNsPerSec + real.tv_nsec);
    // Its waits are the real futex: a word that moved returns at once.
    uint32_t word = 1;
    errno = 0;
    // The word holds 1 and 0 is expected, so the call returns at once. With equal values and no
    // deadline it would block for good, since nobody wakes it.
    EXPECT_EQ(platform::sys::FutexWait(&word, 0, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    // Nobody waits, so the machine wakes 0 threads; the fake would have answered 1.
    EXPECT_EQ(platform::sys::FutexWake(&word, 1), 0);
}

TEST_F(SysCallTable, ATableWithoutTheTimeEntriesKeepsTheMachinesClock)
{
    GameSchedSysCallTable t{};
    t.open = FakeOpen;
    t.close = FakeClose;
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t size;
        bool onlyWake;  // a table that gives futex_wake alone
    };
    const std::vector<Case> cases = {
        {"version 1, shorter", 1, static_cast<uint32_t>(offsetof(GameSchedSysCallTable, clock_gettime)), false},
        {"version 2, entries left null", GAME_SCHED_SYSCALL_TABLE_VERSION, sizeof(t), false},
        {"version 2, half a futex pair", GAME_SCHED_SYSCALL_TABLE_VERSION, sizeof(t), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.version = c.version;
        t.size = c.size;
        // In the last case only the wake function is given. A backend wake cannot reach a thread
        // asleep in the machine's futex, so half a pair has to count as none.
        t.futex_wake = c.onlyWake ? FakeFutexWake : nullptr;
        g_time = FakeTime{};
        ASSERT_EQ(GameSchedInstallSysCallTable(&t), 0);
        ExpectMachineTime();
        EXPECT_EQ(g_time.wakes, 0);  // the pair is the machine's, not half of it the backend's
    }
}

}  // namespace
