#include "platform/sys_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/platform.h"
#include "device/ioctl_device.h"
#include "game_sched_backend.h"
#include "log_capture.h"
#include "open_close_table.h"
#include "platform/root_path.h"
#include "scoped_platform.h"

namespace {

// A pid no thread of this machine has: a call that wrongly reached the real
// scheduler would fail instead of changing anything.
constexpr pid_t kNoSuchTid = 0x3ffffff0;

// A backend that only answers open and close, recording the paths it saw.
std::vector<std::string> g_opened;

int FakeOpen(const char* path, int, mode_t)
{
    g_opened.push_back(path);
    return 1000 + static_cast<int>(g_opened.size());
}

int FakeClose(int)
{
    return 0;
}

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
    EXPECT_EQ(platform::sys::Pread(fd, buf, sizeof(buf), 1), 1);
    EXPECT_EQ(platform::sys::Write(fd, "7", 1), 1);
    EXPECT_EQ(platform::sys::Close(fd), 0);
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

    EXPECT_EQ(platform::sys::Open("/dev/qx_perf_ctrl", O_RDWR), 1001);
    EXPECT_EQ(g_opened, std::vector<std::string>{"/emu/root/dev/qx_perf_ctrl"});
    EXPECT_EQ(platform::sys::Close(1001), 0);

    // Entries the backend left empty never reach the real system.
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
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
    EXPECT_EQ(platform::sys::Mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), MAP_FAILED);
    EXPECT_EQ(platform::sys::DlOpen("libc.so.6", 2), nullptr);
    EXPECT_NE(platform::sys::DlError(), nullptr);

    // A null table brings the real calls back.
    ASSERT_EQ(GameSchedInstallSysCallTable(nullptr), 0);
    errno = 0;
    EXPECT_EQ(platform::sys::Close(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SysCallTable, ShorterTableFromAnOlderHostTakesOnlyWhatItKnows)
{
    GameSchedSysCallTable t{};
    t.version = 1;
    t.open = FakeOpen;
    t.close = FakeClose;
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

}  // namespace
