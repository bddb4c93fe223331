/*
 * Exercises a table of kernel device files whose descriptors are opened on first use and kept open
 * afterwards. One fixture works on real files under a temporary root, to check the exact bytes,
 * the table rows and who owns a descriptor; the other runs on an emulated kernel that injects
 * errors and counts opens, writes and closes. Platform paths have to be set before Init, which
 * takes them into the rows. An entry closed after a failure is opened again by its next lookup,
 * which is how it recovers. Repeated failures are partly left out of the log, so expected messages
 * depend on what failed earlier.
 */
#include "device/fd_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/platform.h"
#include "emulated_kernel_env.h"
#include "log_capture.h"
#include "platform/root_path.h"
#include "scoped_platform.h"

namespace fs = std::filesystem;

namespace {

// Real files under a temporary root, reached through the real calls.
class FdDeviceFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep parallel runs and neighbouring tests in separate
        // directories; the removal below clears what an earlier run with the same id may have
        // left.
        mRoot = ::testing::TempDir() + "gs_fd_device_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        platform::testing::SetRoot(mRoot);
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
    }
    void TearDown() override
    {
        mPlatform.reset();
        // The root is cleared before the directory is deleted, so no later test resolves its
        // device paths under a directory that is gone.
        platform::testing::SetRoot(std::string());
        fs::remove_all(mRoot);
    }

    // Creates the file or truncates it in place. Truncating keeps the inode, so a descriptor that
    // a device already holds sees the new text.
    void Put(const std::string& devicePath, const std::string& content)
    {
        fs::path p(mRoot + devicePath);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // Returns an empty string for a missing file as well as for an empty one, so an empty result
    // does not show that the file exists.
    std::string Get(const std::string& devicePath)
    {
        std::ifstream in(mRoot + devicePath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string mRoot;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
};

TEST_F(FdDeviceFiles, InitBuildsPerCpuRowsAndTakesConfiguredPaths)
{
    Platform::mGpuCurFreqPath = "/sys/class/devfreq/gpu/cur_freq";
    Platform::mDdrMaxFreqPath = "/sys/class/devfreq/other/max_freq";
    Platform::mDdrMinFreqPath = "";  // a DDR row with a built-in path loses it
    Put("/sys/devices/system/cpu/cpu4/cpufreq/cpuinfo_cur_freq", "1996800");
    Put("/sys/devices/system/cpu/cpu0/core_ctl/min_cpus", "4");
    Put("/sys/class/devfreq/gpu/cur_freq", "150000000");
    Put("/sys/kernel/sched_penalty/parameters/target_pid", "0");

    FdDevice dev;
    // The list names one CPU for each domain, and later calls use the position in it. Domain 1 is
    // therefore cpu4, whose number goes into the path and, after a colon, into the name.
    ASSERT_EQ(dev.Init({0, 4, 7}), 0);

    FdInfo* cur = dev.GetDevice(FdDevice::CPUDEV_CUR_FREQ, 1);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->path, "/sys/devices/system/cpu/cpu4/cpufreq/cpuinfo_cur_freq");
    EXPECT_EQ(cur->name, "CPUDEV_CUR_FREQ:4");
    // The flag is the open mode: 0 is O_RDONLY on Linux, and the 2 checked below is O_RDWR.
    EXPECT_EQ(cur->flag, 0);
    // The lookup itself opens the file, so it had to exist by this point.
    EXPECT_GT(cur->fd, 0);
    FdInfo* iso = dev.GetDevice(FdDevice::CPUDEV_ISOLATION_MIN, 0);
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso->name, "CPUDEV_ISOLATION_MIN:0");
    EXPECT_EQ(iso->flag, 2);

    FdInfo* gpu = dev.GetDevice(FdDevice::DEV_GPU_CUR_FREQ);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->path, "/sys/class/devfreq/gpu/cur_freq");
    EXPECT_EQ(gpu->name, "DEV_GPU_CUR_FREQ");
    FdInfo* pid = dev.GetDevice(FdDevice::DEV_SAGT_TRAGET_PID);
    ASSERT_NE(pid, nullptr);
    EXPECT_EQ(pid->name, "DEV_SAGT_TRAGET_PID");
    EXPECT_EQ(pid->path, "/sys/kernel/sched_penalty/parameters/target_pid");

    // Only the path counts for this answer: the file was never created here, yet the row is
    // configured.
    EXPECT_TRUE(dev.IsConfigured(FdDevice::DEV_DDR_MAX_FREQ));
    EXPECT_FALSE(dev.IsConfigured(FdDevice::DEV_DDR_MIN_FREQ));
    EXPECT_TRUE(dev.IsConfigured(FdDevice::DEV_CPU_AFFINITY));
    EXPECT_FALSE(dev.IsConfigured(FdDevice::DEV_CPU_CTL_TASKS));
    // The casts give ids just outside both ends of the device table, whose valid ids run from 0 to
    // 32.
    EXPECT_FALSE(dev.IsConfigured(static_cast<FdDevice::DeviceId>(33)));
    EXPECT_FALSE(dev.IsConfigured(static_cast<FdDevice::DeviceId>(-1)));
    EXPECT_FALSE(dev.IsSupportBoostLimit());
    Platform::mBoostLimitPath = "/sys/kernel/perfhub/boost_limit";
    // A second device is needed because the boost limit path was set after the first one's Init.
    FdDevice withLimit;
    withLimit.Init({0});
    EXPECT_TRUE(withLimit.IsSupportBoostLimit());
}

TEST_F(FdDeviceFiles, DescriptionTablesAreComplete)
{
    // Every row has a distinct name; per-CPU templates all hold the CPU placeholder.
    std::vector<std::string> names;
    for (const auto& d : FdDevice::kCpuDeviceTable) {
        // The star is replaced by the CPU number. Without it the rows of all domains would point
        // at one and the same file.
        EXPECT_NE(std::string(d.path).find('*'), std::string::npos) << d.name;
        names.push_back(d.name);
    }
    for (const auto& d : FdDevice::kDeviceTable) {
        names.push_back(d.name);
    }
    // Sorting brings equal names together, which adjacent_find needs because it compares
    // neighbours only.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // The 48 names are 15 per-CPU rows and 33 others, which is why 15 and 33 serve as the first
    // invalid ids in the tests below.
    EXPECT_EQ(names.size(), 48u);
    // Rows are found by using the enum value as an index, so a row inserted out of order would
    // shift the ones after it. These spot checks catch such a shift.
    EXPECT_STREQ(FdDevice::kCpuDeviceTable[FdDevice::DEV_CPU_CAPACITY].path,
                 "/sys/devices/system/cpu/cpu*/cpu_capacity");
    EXPECT_STREQ(FdDevice::kDeviceTable[FdDevice::DEV_DDR_BANDWIDTH].path, "/dev/memory_latency");
    EXPECT_EQ(FdDevice::kDeviceTable[FdDevice::DEV_DDR_GET_BANDWIDTH].flag, 0);
    // Flag 1 is O_WRONLY on Linux, so this row can be written but not read.
    EXPECT_EQ(FdDevice::kDeviceTable[FdDevice::DEV_CPU_SET_ROOT_TASKS].flag, 1);
}

TEST_F(FdDeviceFiles, ReadsFromOffsetZeroOnTheFileKeptOpen)
{
    Put("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "schedutil");
    FdDevice dev;
    dev.Init({0});
    char buf[128] = {};
    // One byte less than the buffer is offered, so the zero at its end survives and the text can
    // be compared as a C string.
    ASSERT_EQ(dev.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, 0), 9);
    EXPECT_STREQ(buf, "schedutil");
    int fd = dev.GetDevice(FdDevice::CPUDEV_GOV, 0)->fd;

    Put("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "walt");  // same inode, new text
    // Without the clearing, the tail of the longer name could remain behind the four new bytes and
    // give "waltdutil".
    memset(buf, 0, sizeof(buf));
    // Reading on from the position after the first read, offset 9, would find nothing in a file of
    // 4 bytes. Reading at offset 0 returns the new text on the same descriptor.
    ASSERT_EQ(dev.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, 0), 4);
    EXPECT_STREQ(buf, "walt");
    EXPECT_EQ(dev.GetDevice(FdDevice::CPUDEV_GOV, 0)->fd, fd);  // not reopened

    dev.Close(FdDevice::CPUDEV_GOV, 0);
    EXPECT_EQ(dev.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, 0), 4);  // reopened on use
}

TEST_F(FdDeviceFiles, WritesTextAndRawIntegers)
{
    Put("/dev/memory_latency", "");
    Put("/proc/sys/walt/vezerav_ctrl_freq", "");
    Put("/sys/devices/system/cpu/cpu4/cpufreq/walt/vezerav_freq", "");
    FdDevice dev;
    dev.Init({0, 4});

    EXPECT_EQ(dev.Write(FdDevice::DEV_DDR_BANDWIDTH, 300), 0);
    // The integer overload writes the four bytes of the int in memory order: 300 is 0x12c, so 2c
    // 01 00 00 on a little-endian machine. The explicit length is needed because the expected
    // string contains zero bytes.
    EXPECT_EQ(Get("/dev/memory_latency"), std::string("\x2c\x01\x00\x00", 4));
    EXPECT_EQ(dev.Write(FdDevice::DEV_VEZERAV_CTRL_FREQ, std::string("1804800")), 0);
    EXPECT_EQ(Get("/proc/sys/walt/vezerav_ctrl_freq"), "1804800");  // no newline, no NUL
    // The value comes first and the domain second: -2 goes to domain 1, which is cpu4, and is
    // stored in two's complement as fe ff ff ff.
    EXPECT_EQ(dev.Write(FdDevice::CPUDEV_GOV_VEZERAV_FREQ, -2, 1), 0);
    EXPECT_EQ(Get("/sys/devices/system/cpu/cpu4/cpufreq/walt/vezerav_freq"), std::string("\xfe\xff\xff\xff", 4));
}

TEST_F(FdDeviceFiles, UnconfiguredEntryLogsTheOpenFailureThenTheLookupFailure)
{
    FdDevice dev;
    dev.Init({0});
    LogCapture log;
    char buf[16];
    // The row has no path, so the open fails with ENOENT and the message shows nothing between the
    // bracket and " flag=2".
    EXPECT_EQ(dev.Read(FdDevice::DEV_CPU_CTL_UCLAMP_MIN, buf, sizeof(buf)), -1);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "Open fail, errno = 2(No such file or directory), FdDev = DEV_CPU_CTL_UCLAMP_MIN( flag=2)",
                  "Read get device fail, devId = 1"}));
    log.Clear();
    // The open failure repeats the one before and is left out; the write's own line is new.
    EXPECT_EQ(dev.Write(FdDevice::DEV_CPU_CTL_UCLAMP_MIN, std::string("40")), -1);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Write get device fail, devId = 1"});
    EXPECT_EQ(dev.GetDevice(FdDevice::DEV_CPU_CTL_UCLAMP_MIN), nullptr);
}

TEST_F(FdDeviceFiles, OutOfRangeIdsAndDomainsFailWithTheLookupMessage)
{
    // The file for domain 0 exists, and Init knows the domains 0 and 1 only, so the failures with
    // this id come from the domain number.
    Put("/sys/devices/system/cpu/cpu0/online", "1");
    FdDevice dev;
    dev.Init({0, 4});
    using C = FdDevice::CpuDeviceId;
    using D = FdDevice::DeviceId;
    char buf[8];
    // Each overload has its own wording, down to the missing spaces in "devId=0". Comparing the
    // whole text also shows which overload the call reached.
    struct Case {
        std::function<int()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { return dev.Read(static_cast<C>(15), buf, sizeof(buf), 0); },
         "Read get cpu device fail, devId = 15, domain = 0"},
        {[&] { return dev.Read(FdDevice::CPUDEV_CPU_ONLINE, buf, sizeof(buf), 2); },
         "Read get cpu device fail, devId = 0, domain = 2"},
        {[&] { return dev.Read(static_cast<D>(33), buf, sizeof(buf)); }, "Read get device fail, devId = 33"},
        {[&] { return dev.Write(static_cast<C>(-1), std::string("1"), 0); },
         "Write get device fail, devId = -1, domain = 0"},
        {[&] { return dev.Write(static_cast<D>(40), std::string("1")); }, "Write get device fail, devId = 40"},
        {[&] { return dev.Write(FdDevice::CPUDEV_CPU_ONLINE, 1, 5); },
         "Write get device fail, devId=0, domain = 5"},
        {[&] { return dev.Write(static_cast<D>(33), 1); }, "WriteUint get device fail, devId = 33"},
        {[&] { return dev.WriteWithDevCheck(FdDevice::CPUDEV_CPU_ONLINE, "1", 9); },
         "WriteWithDevCheck get device fail, devId = 0, domain = 9"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case ensures that the single expected line comes from this
        // call.
        LogCapture log;
        EXPECT_EQ(c.call(), -1) << c.message;
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
    }
    LogCapture log;
    // Close has no result to check, so a wrong id or domain shows in the log alone.
    dev.Close(static_cast<D>(33));
    dev.Close(FdDevice::CPUDEV_CPU_ONLINE, 2);
    dev.Close(static_cast<C>(15), 0);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Close fail to get device, devId = 33",
                                                        "Close fail to get cpu device, devId = 0, domain = 2",
                                                        "Close fail to get cpu device, devId = 15, domain = 0"}));
    EXPECT_EQ(dev.GetDevice(FdDevice::CPUDEV_CPU_ONLINE, 2), nullptr);
    EXPECT_EQ(dev.GetDevice(static_cast<D>(33)), nullptr);
}

TEST_F(FdDeviceFiles, CloseLogsTheDescriptorItClosed)
{
    Put("/sys/kernel/eas/predl_enable", "0");
    FdDevice dev;
    dev.Init({0});
    // The number is taken before the close, because a lookup afterwards would open the file again
    // and return a new descriptor.
    int fd = dev.GetDevice(FdDevice::DEV_PREDL_ENABLE)->fd;
    LogCapture log;
    dev.Close(FdDevice::DEV_PREDL_ENABLE);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"Close fd " + std::to_string(fd) + ", path = /sys/kernel/eas/predl_enable"});
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // really closed
}

TEST_F(FdDeviceFiles, RangeLockWithoutUpThresholdAndLatencyWritesThreeValues)
{
    Platform::mDdrMaxFreqPath = "/sys/class/devfreq/ddrfreq/max_freq";
    Platform::mDdrMinFreqPath = "/sys/class/devfreq/ddrfreq/min_freq";
    Put("/sys/class/devfreq/ddrfreq/max_freq", "");
    Put("/sys/class/devfreq/ddrfreq/min_freq", "");
    FdDevice dev;
    dev.Init({0});
    // The arguments are scaled by 1000000, so 547 is written as 547000000. The up-threshold and
    // latency groups have no configured path; they are skipped and do not make the call fail.
    EXPECT_EQ(dev.LockDdrFreqRange(547, 933), 0);
    // A regular file, unlike a kernel attribute, keeps every write on the open
    // descriptor: two writes to the maximum, one to the minimum.
    EXPECT_EQ(Get("/sys/class/devfreq/ddrfreq/max_freq"), "933000000933000000");
    EXPECT_EQ(Get("/sys/class/devfreq/ddrfreq/min_freq"), "547000000");
}

TEST_F(FdDeviceFiles, FdInfoOwnsItsDescriptor)
{
    Put("/f", "x");
    int fd = ::open((mRoot + "/f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        FdInfo a(fd, "/f", "F", 0);
        // The move sets the source's descriptor to -1, so the destructor of the source cannot
        // close a number that now belongs to the target.
        FdInfo b(std::move(a));
        EXPECT_EQ(a.fd, -1);
        EXPECT_EQ(b.fd, fd);
        EXPECT_EQ(a.path, "/f");  // path, name and mode are copied
        EXPECT_EQ(b.name, "F");
        FdInfo c;
        c = std::move(b);
        EXPECT_EQ(b.fd, -1);
        EXPECT_EQ(c.fd, fd);
        // Two moves have happened and the file must still be open; a close by either emptied
        // object would show here.
        EXPECT_EQ(fcntl(fd, F_GETFD) != -1, true);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed once, by the last owner

    FdInfo closed;
    // A negative descriptor is handed back unchanged: an empty object gives -1, and the -7 set
    // below gives -7.
    EXPECT_EQ(closed.Close(), -1);
    closed.fd = -7;
    EXPECT_EQ(closed.Close(), -7);
}

// ---- Failure paths, through the emulated kernel -----------------------------------

class FdDeviceKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPlatform = std::make_unique<ScopedEmptyPlatform>();
        // All three DDR groups get a path here, so the locking tests see writes to each of them.
        Platform::mDdrUpthreshMinPath = "/sys/class/devfreq/ddrfreq_up_threshold/min_freq";
        Platform::mDdrUpthreshMaxPath = "/sys/class/devfreq/ddrfreq_up_threshold/max_freq";
        Platform::mDdrMinFreqPath = "/sys/class/devfreq/ddrfreq/min_freq";
        Platform::mDdrMaxFreqPath = "/sys/class/devfreq/ddrfreq/max_freq";
        Platform::mDdrLatencyMinPath = "/sys/class/devfreq/ddrfreq_latency/min_freq";
        Platform::mDdrLatencyMaxPath = "/sys/class/devfreq/ddrfreq_latency/max_freq";
        // Domains 0, 1 and 2 stand for cpu0, cpu4 and cpu7 in the tests below.
        ASSERT_EQ(mDev.Init({0, 4, 7}), 0);
    }
    void TearDown() override { mPlatform.reset(); }

    emu::EmulatedKernel& K() { return mEnv.Kernel(); }
    // Counts successful opens of one path. Each comparison adds 0 or 1, and failed attempts are
    // left out although the kernel records them too.
    size_t Opens(const std::string& path)
    {
        size_t n = 0;
        for (const auto& c : K().Calls(emu::Sys::Open)) {
            n += c.path == path && c.result >= 0;
        }
        return n;
    }

    // Members are destroyed in reverse order, so the device closes its descriptors while the
    // emulated kernel still exists. Moving this member below the device would break that.
    EmulatedKernelEnv mEnv;
    std::unique_ptr<ScopedEmptyPlatform> mPlatform;
    FdDevice mDev;
};

// This is the cpu4 file, so tests that use it pass domain 1.
const char kGov[] = "/sys/devices/system/cpu/cpu4/cpufreq/scaling_governor";
const char kDdrMin[] = "/sys/class/devfreq/ddrfreq/min_freq";

TEST_F(FdDeviceKernel, InitOpensNothingAndFilesStayOpenBetweenUses)
{
    EXPECT_TRUE(K().Calls(emu::Sys::Open).empty());
    char buf[128] = {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(mDev.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, 1), 0);
        EXPECT_EQ(mDev.Write(FdDevice::DEV_DDR_MIN_FREQ, std::string("547000")), 0);
    }
    // Three rounds of reading and writing need one open for each file; the calls counted below are
    // the reads and writes themselves.
    EXPECT_EQ(Opens(kGov), 1u);
    EXPECT_EQ(Opens(kDdrMin), 1u);
    EXPECT_EQ(K().CallCount(emu::Sys::Pread), 3);
    EXPECT_EQ(K().CallCount(emu::Sys::Write), 3);
}

TEST_F(FdDeviceKernel, ZeroByteReadIsRetriedOnAFreshDescriptor)
{
    // The fields are the call, its error, how many times it applies and the path. Error 0 makes
    // the call return zero bytes without failing, which an attribute file can also do.
    K().InjectFault({emu::Sys::Pread, 0, 1, kGov});
    ScopedLogLevel level(2);
    LogCapture log;
    char buf[128] = {};
    ASSERT_EQ(mDev.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, 1), 9);
    EXPECT_STREQ(buf, "schedutil");
    // The second open belongs to the retry: the empty read gives up the old descriptor and reads
    // once more on a new one.
    EXPECT_EQ(Opens(kGov), 2u);
    auto m = log.Messages();
    ASSERT_EQ(m.size(), 2u);
    // Searching backwards from position 0 is a starts-with test. The error number is left open,
    // since a read of zero bytes does not set one.
    EXPECT_EQ(m[0].rfind("Read fail ,errno = ", 0), 0u) << m[0];
    EXPECT_NE(m[0].find("FdDev = CPUDEV_GOV:4, path = " + std::string(kGov)), std::string::npos);
    int fd = mDev.GetDevice(FdDevice::CPUDEV_GOV, 1)->fd;
    EXPECT_EQ(m[1], "Re-read success, path = " + std::string(kGov) + ", fd = " + std::to_string(fd));
}

TEST_F(FdDeviceKernel, ReadFailingTwiceReturnsTheFirstResultAndCloses)
{
    // The first attempt uses pread and the retry on the fresh descriptor uses read, so each fault
    // hits one of the two steps. Their results differ, -1 and 0, which shows that the caller gets
    // the first.
    K().InjectFault({emu::Sys::Pread, EIO, 1, kGov});
    K().InjectFault({emu::Sys::Read, 0, 1, kGov});
    LogCapture log;
    char buf[128] = {};
    EXPECT_EQ(mDev.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, 1), -1);
    auto m = log.Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].rfind("Read fail ,errno = 5(Input/output error), FdDev = CPUDEV_GOV:4", 0), 0u) << m[0];
    EXPECT_EQ(m[1].rfind("Read fail ,errno = ", 0), 0u);
    EXPECT_EQ(K().CallCount(emu::Sys::Close), 2);  // the first descriptor, then the fresh one
    EXPECT_GT(mDev.Read(FdDevice::CPUDEV_GOV, buf, sizeof(buf) - 1, 1), 0);  // next use reopens
    // The three opens are the first use, the retry and the read after the failure.
    EXPECT_EQ(Opens(kGov), 3u);
}

TEST_F(FdDeviceKernel, RejectedWriteReturnsZeroAndReopensOnNextUse)
{
    LogCapture log;
    // A result of 0 does not mean that the kernel accepted the value. The rejection shows in the
    // log and in the closed descriptor, so callers cannot detect it from the result.
    EXPECT_EQ(mDev.Write(FdDevice::DEV_DDR_MIN_FREQ, std::string("fast")), 0);  // EINVAL from the kernel
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].rfind("Write fail, errno = 22(Invalid argument), FdDev = DEV_DDR_MIN_FREQ, path = " +
                                          std::string(kDdrMin) + ", len = 4, fd = ",
                                      0),
              0u)
        << log.Messages()[0];
    EXPECT_NE(log.Messages()[0].find(", writeLen = -1"), std::string::npos);
    EXPECT_EQ(K().CallCount(emu::Sys::Close), 1);
    EXPECT_EQ(mDev.Write(FdDevice::DEV_DDR_MIN_FREQ, std::string("768000")), 0);
    EXPECT_EQ(Opens(kDdrMin), 2u);
    EXPECT_EQ(K().FileContent(kDdrMin), "768000");
}

TEST_F(FdDeviceKernel, VanishedDeviceIsReopenedReadWriteOnce)
{
    // A first write that meets ENODEV, then succeeds on the reopened file.
    K().InjectFault({emu::Sys::Write, ENODEV, 1, kGov});
    LogCapture log;
    EXPECT_EQ(mDev.Write(FdDevice::CPUDEV_GOV, std::string("performance"), 1), 0);
    // The one line is the failed first write; the successful second write adds none.
    EXPECT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(K().FileContent(kGov), "performance");
    auto opens = K().Calls(emu::Sys::Open);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].args[0], O_RDWR);
    // The entry is open again, so this lookup returns it without another open, and the count below
    // stays at 2.
    FdInfo* info = mDev.GetDevice(FdDevice::CPUDEV_GOV, 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fd, opens[1].result);  // the new descriptor stays open
    EXPECT_EQ(Opens(kGov), 2u);

    // The reopen fails: -1.
    K().InjectFault({emu::Sys::Write, ENODEV, 1, kGov});
    // The entry is open at this point, so the next open, which this fault hits, is the reopen
    // after the failed write.
    K().InjectFault({emu::Sys::Open, ENOENT, 1, kGov});
    log.Clear();
    EXPECT_EQ(mDev.Write(FdDevice::CPUDEV_GOV, std::string("schedutil"), 1), -1);
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(log.Messages()[1], "Re-open fail, errno = 2(No such file or directory), FdDev = CPUDEV_GOV:4");

    // The second write fails too: -1 and closed. Its first failure repeats the
    // write failure just before (no success between), so only the new line shows.
    K().InjectFault({emu::Sys::Write, ENODEV, 2, kGov});
    log.Clear();
    // The failed reopen left the entry closed, so this call opens the file first. Its write and
    // the repeated write after the reopen then use up the two faults.
    EXPECT_EQ(mDev.Write(FdDevice::CPUDEV_GOV, std::string("schedutil"), 1), -1);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"Re-write fail, errno = 19(No such device), FdDev = CPUDEV_GOV:4"});
    // The text is still the one from the first part, so neither of the later writes got through.
    EXPECT_EQ(K().FileContent(kGov), "performance");
}

TEST_F(FdDeviceKernel, AFileThatFailsOnEveryFrameIsLoggedFirstThenEveryHundredTimes)
{
    const std::string open = "Open fail, errno = 2(No such file or directory), FdDev = DEV_DDR_MIN_FREQ(" +
                             std::string(kDdrMin) + " flag=2)";
    const std::string get = "Write get device fail, devId = " + std::to_string(FdDevice::DEV_DDR_MIN_FREQ);
    K().VanishFile(kDdrMin);
    LogCapture log;
    // The file is gone before its first use, so each of the 250 writes fails at the open and again
    // at the lookup.
    for (int frame = 0; frame < 250; ++frame) {
        ASSERT_EQ(mDev.Write(FdDevice::DEV_DDR_MIN_FREQ, std::string("768000")), -1);
    }
    // Both messages show on the 1st, 100th and 200th failure, which makes six lines. They
    // alternate, so the repeats are counted for each message and not by comparing it with the line
    // just before.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{open, get, open + " (100 in a row)", get + " (100 in a row)",
                                                        open + " (200 in a row)", get + " (200 in a row)"}));
    // Back, written, gone again: a new failure, written as the first.
    K().RestoreFile(kDdrMin);
    // A successful write ends the run of failures and leaves the descriptor open for the next
    // step.
    ASSERT_EQ(mDev.Write(FdDevice::DEV_DDR_MIN_FREQ, std::string("768000")), 0);
    K().VanishFile(kDdrMin);
    log.Clear();
    EXPECT_EQ(mDev.Write(FdDevice::DEV_DDR_MIN_FREQ, std::string("768000")), -1);
    ASSERT_FALSE(log.Messages().empty());
    // The descriptor is still open this time, so the failure comes from the write as ENODEV and
    // not from the open as ENOENT.
    EXPECT_EQ(log.Messages()[0].rfind("Write fail, errno = 19(No such device), FdDev = DEV_DDR_MIN_FREQ", 0), 0u)
        << log.Messages()[0];
    EXPECT_EQ(log.Messages()[0].find(" in a row)"), std::string::npos);
}

TEST_F(FdDeviceKernel, WriteWithDevCheckTellsAVanishedDeviceApart)
{
    EXPECT_EQ(mDev.WriteWithDevCheck(FdDevice::CPUDEV_GOV, "performance", 2), 0);
    EXPECT_EQ(K().FileContent("/sys/devices/system/cpu/cpu7/cpufreq/scaling_governor"), "performance");

    // A rejected value: 0, and the descriptor stays open.
    EXPECT_EQ(mDev.WriteWithDevCheck(FdDevice::CPUDEV_GOV, "turbo", 2), 0);
    // Write closes the entry after a rejected value, but this method does not, so no reopen is
    // needed afterwards.
    EXPECT_EQ(K().CallCount(emu::Sys::Close), 0);

    // The CPU went offline: -2, the entry is closed.
    K().SetCpuOnline(7, false);
    LogCapture log;
    // The result -2 needs a descriptor that was open when the CPU went away. The entry is then
    // closed, so the next call fails at the lookup with -1. A caller that watches for an offline
    // CPU sees -2 only on the first attempt.
    EXPECT_EQ(mDev.WriteWithDevCheck(FdDevice::CPUDEV_GOV, "schedutil", 2), -2);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                  "WriteWithDevCheck fail, errno = 19(No such device), FdDev = CPUDEV_GOV:7, domain = 2"});
    EXPECT_EQ(K().CallCount(emu::Sys::Close), 1);
    // Still offline: the file cannot be opened at all.
    log.Clear();
    EXPECT_EQ(mDev.WriteWithDevCheck(FdDevice::CPUDEV_GOV, "schedutil", 2), -1);
    // The 7 is the id of CPUDEV_GOV and not the CPU number; cpu7 is expressed by domain 2.
    EXPECT_EQ(log.Messages().back(), "WriteWithDevCheck get device fail, devId = 7, domain = 2");
    K().SetCpuOnline(7, true);
    EXPECT_EQ(mDev.WriteWithDevCheck(FdDevice::CPUDEV_GOV, "schedutil", 2), 0);
}

TEST_F(FdDeviceKernel, LockDdrFreqPinsEveryGroupMaxFirst)
{
    // Each group is written as maximum, minimum, maximum. The first write makes room for a minimum
    // above the old maximum; the last one covers a target below the old minimum, where the kernel
    // may not take the first write as given.
    EXPECT_EQ(mDev.LockDdrFreq(1555), 0);
    std::vector<std::pair<std::string, std::string>> writes;
    for (const auto& w : K().Writes()) {
        writes.push_back({w.path, w.data});
    }
    const std::string v = "1555000000";
    const std::string up = "/sys/class/devfreq/ddrfreq_up_threshold/";
    const std::string ddr = "/sys/class/devfreq/ddrfreq/";
    const std::string lat = "/sys/class/devfreq/ddrfreq_latency/";
    EXPECT_EQ(writes, (std::vector<std::pair<std::string, std::string>>{
                          {up + "max_freq", v}, {up + "min_freq", v}, {up + "max_freq", v},
                          {ddr + "max_freq", v}, {ddr + "min_freq", v}, {ddr + "max_freq", v},
                          {lat + "max_freq", v}, {lat + "min_freq", v}, {lat + "max_freq", v}}));

    // Drops the nine writes of the first call, so that the list below holds the range call alone.
    K().ClearRecords();
    EXPECT_EQ(mDev.LockDdrFreqRange(547, 2092), 0);
    std::vector<std::string> values;
    for (const auto& w : K().Writes()) {
        values.push_back(w.data);
    }
    // The nine values fall into three groups. The up-threshold group gets the upper bound for its
    // minimum too, while the DDR and latency groups each get upper, lower, upper.
    const std::string lo = "547000000", hi = "2092000000";
    EXPECT_EQ(values, (std::vector<std::string>{hi, hi, hi, hi, lo, hi, hi, lo, hi}));
}

TEST_F(FdDeviceKernel, LockDdrFreqStopsAtTheFirstUnavailableEntry)
{
    K().VanishFile(kDdrMin);
    LogCapture log;
    // The call gives up at the missing minimum and does not take back what it wrote, so after -1
    // the up-threshold files and the DDR maximum keep the new value. The latency group is not
    // reached.
    EXPECT_EQ(mDev.LockDdrFreq(768), -1);
    // 11 is the id of DEV_DDR_MIN_FREQ. The last message is compared because the failed open logs
    // its own line before it.
    EXPECT_EQ(log.Messages().back(), "Write get device fail, devId = 11");
    std::vector<std::string> paths;
    for (const auto& w : K().Writes()) {
        paths.push_back(w.path);
    }
    EXPECT_EQ(paths.size(), 4u);  // three up-threshold writes, then DDR max
    EXPECT_EQ(paths.back(), "/sys/class/devfreq/ddrfreq/max_freq");
}

}  // namespace
