/*
 * Tests an emulated kernel that keeps its own files, devices, threads, perf events and libraries,
 * so code under test can change them without touching the machine. Most tests share a fixture that
 * holds one kernel; they call it directly, with its root in front of device paths, or through
 * platform::sys, which leads to the same kernel. Afterwards they inspect its state, its record of
 * calls and its differences from a baseline. Those differences are net, so a value that was put
 * back no longer appears.
 */
#include "emu/emulated_kernel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "device/fd_device.h"
#include "emu/wire.h"
#include "emulated_kernel_env.h"
#include "platform/sys_calls.h"

namespace {

using emu::Bytes;
using emu::Sys;

// Reads integers separated by white space and stops at the first text that is not one. Null gives
// an empty list, so a config element without text fails the comparison instead of crashing.
std::vector<int> Ints(const char* text)
{
    std::vector<int> v;
    std::stringstream ss(text != nullptr ? text : "");
    int x;
    while (ss >> x) {
        v.push_back(x);
    }
    return v;
}

class EmulatedKernelTest : public ::testing::Test {
protected:
    emu::EmulatedKernel& K() { return mEnv.Kernel(); }

    // Takes a path as the device names it and opens it below the kernel's root.
    int OpenDev(const std::string& path, int flags)
    {
        return K().Open((K().Root() + path).c_str(), flags, 0);
    }

    EmulatedKernelEnv mEnv;
};

TEST_F(EmulatedKernelTest, RootHoldsEveryFileOfTheDeviceTableAndTheConfigurationSet)
{
    const emu::SocDescription& soc = K().Soc();
    for (const auto& d : soc.domains) {
        for (int cpu : d.cpus) {
            for (const auto& row : FdDevice::kCpuDeviceTable) {
                std::string p = row.path;
                // Each row of this table needs a star where the CPU number goes: "cpu*" becomes
                // "cpu7" for CPU 7. A row without one would make replace throw.
                p.replace(p.find('*'), 1, std::to_string(cpu));
                EXPECT_TRUE(K().FileExists(p)) << p;
            }
        }
    }
    for (const auto& row : FdDevice::kDeviceTable) {
        // A row with an empty path names no file and is passed over.
        if (row.path[0] != '\0') {
            EXPECT_TRUE(K().FileExists(row.path)) << row.path;
        }
    }

    const std::string xml = std::string(GS_SOURCE_DIR) + "/config/odm/etc/xml/";
    tinyxml2::XMLDocument comm;
    ASSERT_EQ(comm.LoadFile((xml + "gamesched_comm_config.xml").c_str()), tinyxml2::XML_SUCCESS);
    int paths = 0;
    for (const char* section : {"stringCfg", "chipCfg"}) {
        const auto* s = comm.RootElement()->FirstChildElement(section);
        ASSERT_NE(s, nullptr);
        for (const auto* e = s->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            const char* t = e->GetText();
            // A text that begins with a slash is taken as a path. It must exist in the emulated
            // tree and be listed in the SoC description under the element's name with the same
            // text.
            if (t != nullptr && t[0] == '/') {
                EXPECT_TRUE(K().FileExists(t)) << e->Name() << " " << t;
                auto it = soc.configPaths.find(e->Name());
                ASSERT_NE(it, soc.configPaths.end()) << e->Name();
                EXPECT_EQ(it->second, t);
                ++paths;
            }
        }
    }
    // Without this count, sections that had lost their paths would pass with nothing checked. It
    // has to change along with the config.
    EXPECT_EQ(paths, 25);
    EXPECT_EQ(Ints(comm.RootElement()->FirstChildElement("listCfg")->FirstChildElement("mGpuFreqs")->GetText()),
              soc.gpuFreqsMhz);

    tinyxml2::XMLDocument plat;
    ASSERT_EQ(plat.LoadFile((xml + "gamesched_platform_config.xml").c_str()), tinyxml2::XML_SUCCESS);
    const auto* list = plat.RootElement()->FirstChildElement("cpu_domain_list");
    size_t i = 0;
    // Domains are matched by position. The ASSERT stops an extra XML entry from indexing past the
    // description, and the comparison after the loop catches one too few.
    for (const auto* d = list->FirstChildElement("mCpuDomains"); d != nullptr; d = d->NextSiblingElement(), ++i) {
        ASSERT_LT(i, soc.domains.size());
        EXPECT_EQ(Ints(d->FirstChildElement("cpuIds")->GetText()), soc.domains[i].cpus);
        EXPECT_EQ(Ints(d->FirstChildElement("freqs")->GetText()), soc.domains[i].freqsKhz);
        const std::string type = d->FirstChildElement("cpuType")->GetText();
        EXPECT_EQ(type, soc.domains[i].cpuType);
        EXPECT_TRUE(K().FileExists("/sys/bus/event_source/devices/" + type + "/type"));
        // The first CPU stands for its whole domain when the frequency files are compared.
        const std::string first = std::to_string(soc.domains[i].cpus[0]);
        EXPECT_EQ(Ints(K().FileContent("/sys/devices/system/cpu/cpu" + first +
                                       "/cpufreq/scaling_available_frequencies")
                           .c_str()),
                  soc.domains[i].freqsKhz);
        EXPECT_EQ(K().FileContent("/sys/devices/system/cpu/cpu" + first + "/cpufreq/scaling_governor"),
                  d->FirstChildElement("scalingGovernor")->GetText());
    }
    EXPECT_EQ(i, soc.domains.size());
    const auto* ddr = plat.RootElement()->FirstChildElement("ddr_info_list")->FirstChildElement("mDdrInfo");
    EXPECT_EQ(Ints(ddr->FirstChildElement("ddrFreq")->GetText()), soc.ddrFreqsKhz);

    EXPECT_TRUE(K().IsPristine());
    // Installed files become part of the baseline, so the tree still counts as unchanged
    // afterwards.
    EXPECT_TRUE(K().InstallTree(std::string(GS_SOURCE_DIR) + "/config/odm", "/odm"));
    EXPECT_TRUE(K().FileExists("/odm/etc/xml/gamesched_platform_config.xml"));
    EXPECT_TRUE(K().IsPristine());
}

TEST_F(EmulatedKernelTest, PathsNeverLeaveTheRoot)
{
    // One path without the root, two that climb out of it with "..", and one relative path. All
    // must end in ENOENT, even where the machine has such a file.
    const std::vector<std::string> outside = {"/etc/hostname", K().Root() + "/../etc/hostname", "etc/hostname",
                                              K().Root() + "/sys/../../etc/hostname"};
    for (const std::string& p : outside) {
        errno = 0;
        EXPECT_EQ(K().Open(p.c_str(), O_RDONLY, 0), -1) << p;
        EXPECT_EQ(errno, ENOENT) << p;
    }
    // An unmapped device path is served from the root as well.
    int fd = K().Open("/sys/kernel/eas/predl_enable", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char c = 0;
    EXPECT_EQ(K().Read(fd, &c, 1), 1);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(K().Close(fd), 0);
    EXPECT_EQ(K().Close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(EmulatedKernelTest, FilesBehaveLikeKernelAttributes)
{
    const std::string maxf = "/sys/class/devfreq/ddrfreq/max_freq";
    int fd = OpenDev(maxf, O_RDWR);
    ASSERT_GE(fd, 0);
    // Each write is a whole new value, as with a sysfs attribute. An ordinary file would hold
    // "2092000768000" after these two.
    EXPECT_EQ(K().Write(fd, "2092000", 7), 7);
    EXPECT_EQ(K().Write(fd, "768000", 6), 6);  // replaces, whatever the offset
    EXPECT_EQ(K().FileContent(maxf), "768000");
    // A refused value leaves the old one in force, yet the record of writes at the end of the test
    // still lists "fast".
    EXPECT_EQ(K().Write(fd, "fast", 4), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(K().FileContent(maxf), "768000");
    char buf[16] = {};
    EXPECT_EQ(K().Pread(fd, buf, sizeof(buf), 0), 6);
    K().Close(fd);

    const std::string gov = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
    fd = OpenDev(gov, O_WRONLY);
    EXPECT_EQ(K().Write(fd, "turbo", 5), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(K().Write(fd, "performance", 11), 11);
    K().Close(fd);

    const std::string tasks = "/dev/cpuset/game/tasks";
    fd = OpenDev(tasks, O_WRONLY);
    // A tasks file collects members instead of replacing its content. The repeated 1234 is kept
    // once, and the list is in numeric order: as text, 1234 would come before 99.
    EXPECT_EQ(K().Write(fd, "1234", 4), 4);
    EXPECT_EQ(K().Write(fd, "99", 2), 2);
    EXPECT_EQ(K().Write(fd, "1234", 4), 4);
    EXPECT_EQ(K().FileContent(tasks), "99\n1234\n");
    K().Close(fd);
    // A thread is in one group of a hierarchy: joining another takes it out.
    fd = OpenDev("/dev/cpuset/top-app/tasks", O_WRONLY);
    EXPECT_EQ(K().Write(fd, "99", 2), 2);
    K().Close(fd);
    EXPECT_EQ(K().FileContent(tasks), "1234\n");
    EXPECT_EQ(K().FileContent("/dev/cpuset/top-app/tasks"), "99\n");

    fd = OpenDev("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq", O_RDONLY);
    // EBADF comes from the descriptor, which was opened for reading only; the value itself is
    // never judged.
    EXPECT_EQ(K().Write(fd, "1", 1), -1);
    EXPECT_EQ(errno, EBADF);
    K().Close(fd);

    EXPECT_EQ(K().WritesTo(maxf), (std::vector<std::string>{"2092000", "768000", "fast"}));
}

TEST_F(EmulatedKernelTest, VanishedFilesAndOfflineCpus)
{
    const std::string f = "/sys/kernel/perfhub/boost_limit";
    int fd = OpenDev(f, O_RDWR);
    K().VanishFile(f);
    // A descriptor opened before the file went away fails with ENODEV, while a new open fails with
    // ENOENT.
    EXPECT_EQ(K().Write(fd, "1", 1), -1);
    EXPECT_EQ(errno, ENODEV);
    char c;
    EXPECT_EQ(K().Pread(fd, &c, 1, 0), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(OpenDev(f, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    K().RestoreFile(f);
    // The old descriptor works again once the file is restored, so callers need not reopen it.
    EXPECT_EQ(K().Write(fd, "1", 1), 1);
    K().Close(fd);

    const std::string freq = "/sys/devices/system/cpu/cpu7/cpufreq/scaling_max_freq";
    fd = OpenDev(freq, O_RDONLY);
    // Taking a CPU offline also updates the list of online CPUs and removes the CPU's frequency
    // files; bringing it back restores them with their values.
    K().SetCpuOnline(7, false);
    EXPECT_EQ(K().FileContent("/sys/devices/system/cpu/cpu7/online"), "0");
    EXPECT_EQ(K().FileContent("/sys/devices/system/cpu/online"), "0-6");
    EXPECT_FALSE(K().FileExists(freq));
    EXPECT_EQ(K().Pread(fd, &c, 1, 0), -1);
    EXPECT_EQ(errno, ENODEV);
    K().SetCpuOnline(7, true);
    EXPECT_EQ(K().FileContent(freq), "3187200");
    EXPECT_EQ(K().FileContent("/sys/devices/system/cpu/online"), "0-7");
    K().Close(fd);
}

TEST_F(EmulatedKernelTest, IoctlsAreCheckedLikeAKernelDoes)
{
    int perf = OpenDev("/dev/qx_perf_ctrl", O_RDWR);
    int gpu = OpenDev("/dev/mali0", O_RDWR);
    int file = OpenDev("/sys/kernel/eas/predl_enable", O_RDWR);
    // The buffer is far larger than any command here needs, so the size errors below come from the
    // size encoded in the command number. The thread id written at offset 0 names the thread added
    // next to it.
    Bytes arg(4096, 0);
    Bytes version(4, 0);
    K().AddThread(7, 7, "t");
    emu::PutI32(arg, 0, 7);
    emu::PutU16(version, 0, 11);
    struct Case {
        int fd;
        unsigned long cmd;
        void* arg;
        int err;
    };
    // A Linux command number holds the direction, argument size, driver type and command index.
    // 0x80307801 is a read of 0x30 = 48 bytes, type 0x78, index 1; each refused variant below
    // differs from a good call in one respect.
    const std::vector<Case> cases = {
        {perf, 0x80307801, arg.data(), 0},
        {perf, 0x80307802, arg.data(), ENOTTY},   // no such number
        {perf, 0x80307901, arg.data(), ENOTTY},   // another driver's type
        {perf, 0x80287801, arg.data(), EINVAL},   // 40 bytes instead of 48
        {perf, 0x40307801, arg.data(), EINVAL},   // written instead of read
        {perf, 0x80307801, nullptr, EFAULT},
        {gpu, 0xc0048000, version.data(), 0},
        {gpu, 0x80307801, arg.data(), ENOTTY},    // a perf-control command on the GPU
        {file, 0x80307801, arg.data(), ENOTTY},
        {12345, 0x80307801, arg.data(), EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        errno = 0;
        EXPECT_EQ(K().Ioctl(c.fd, c.cmd, c.arg), c.err == 0 ? 0 : -1);
        // errno was cleared before the call, so a success must leave it at 0.
        EXPECT_EQ(errno, c.err);
    }
    // Every command that reached a device is in the record, refused ones too.
    EXPECT_EQ(K().Ioctls().size(), 8u);
    // Ten cases less the plain file and the unknown descriptor make eight entries. Entry 3 is the
    // 40-byte call: it is still named from its type and index although its size was refused.
    EXPECT_EQ(K().Ioctls()[3].name, "GetSchedStat");
    EXPECT_EQ(K().Ioctls()[3].err, EINVAL);
}

TEST_F(EmulatedKernelTest, SchedulingCallsChangeOnlyVirtualThreads)
{
    K().AddThread(500, 400, "worker");
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(4, &set);
    CPU_SET(5, &set);
    EXPECT_EQ(K().SchedSetAffinity(500, sizeof(set), &set), 0);
    cpu_set_t got;
    EXPECT_EQ(K().SchedGetAffinity(500, sizeof(got), &got), 0);
    EXPECT_TRUE(CPU_ISSET(4, &got) && CPU_ISSET(5, &got) && !CPU_ISSET(0, &got));
    CPU_ZERO(&set);
    CPU_SET(9, &set);  // no such CPU on this phone
    EXPECT_EQ(K().SchedSetAffinity(500, sizeof(set), &set), -1);
    EXPECT_EQ(errno, EINVAL);
    // The same bad mask now gives ESRCH, so the thread is looked up before the mask is judged.
    EXPECT_EQ(K().SchedSetAffinity(501, sizeof(set), &set), -1);
    EXPECT_EQ(errno, ESRCH);

    sched_param sp{};
    sp.sched_priority = 2;
    EXPECT_EQ(K().SchedSetScheduler(500, SCHED_FIFO, &sp), 0);
    // SCHED_FIFO needs a priority of at least 1. The refused call changes nothing: the attributes
    // read back further down still show 2.
    sp.sched_priority = 0;
    EXPECT_EQ(K().SchedSetScheduler(500, SCHED_FIFO, &sp), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(K().SetPriority(0, 500, -10), 0);
    EXPECT_EQ(K().GetPriority(0, 500), -10);
    // Only 0, a single thread, is accepted as the first argument. Since -1 is also a valid nice
    // value, errno is what tells the failure apart.
    EXPECT_EQ(K().GetPriority(1, 500), -1);
    EXPECT_EQ(errno, EINVAL);

    // sched_setattr by the kernel's offsets: keep policy and params, set both clamps.
    Bytes attr(56, 0);
    emu::PutU32(attr, 0, 56);
    // 0x78 is 0x08 + 0x10 to keep policy and parameters, plus 0x20 + 0x40 to set the lower and
    // upper clamp. The zero policy in the buffer is therefore ignored and SCHED_FIFO stays.
    emu::PutU64(attr, 8, 0x78);
    emu::PutU32(attr, 48, 100);
    emu::PutU32(attr, 52, 512);
    EXPECT_EQ(K().SchedSetAttr(500, attr.data(), 0), 0);
    // Filled with 0xff so that a field the call failed to write would not pass for a zero.
    Bytes out(56, 0xff);
    EXPECT_EQ(K().SchedGetAttr(500, out.data(), 56, 0), 0);
    EXPECT_EQ(emu::U32(out, 0), 56u);
    EXPECT_EQ(emu::U32(out, 4), static_cast<uint32_t>(SCHED_FIFO));
    EXPECT_EQ(emu::U32(out, 20), 2u);
    EXPECT_EQ(emu::U32(out, 48), 100u);
    EXPECT_EQ(emu::U32(out, 52), 512u);
    emu::PutU32(attr, 48, 600);  // minimum above the maximum
    EXPECT_EQ(K().SchedSetAttr(500, attr.data(), 0), -1);
    EXPECT_EQ(errno, EINVAL);
    emu::PutU32(attr, 0, 40);
    EXPECT_EQ(K().SchedSetAttr(500, attr.data(), 0), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(emu::U32(attr, 0), 56u);  // the kernel tells the size it wants

    std::vector<std::pair<std::string, long long>> changed;
    for (const auto& c : K().ThreadChanges()) {
        EXPECT_EQ(c.tid, 500);
        changed.push_back({c.field, c.after});
    }
    // One entry for each changed field, in a fixed order and with the final value only. Affinity
    // 0x30 is bits 4 and 5, the two CPUs set above.
    EXPECT_EQ(changed, (std::vector<std::pair<std::string, long long>>{
                           {"affinity", 0x30}, {"policy", SCHED_FIFO}, {"rtPriority", 2}, {"nice", -10},
                           {"uclampMin", 100}, {"uclampMax", 512}}));
    EXPECT_FALSE(K().IsPristine());

    // Putting everything back leaves nothing to report.
    CPU_ZERO(&set);
    for (int c = 0; c < 8; ++c) {
        CPU_SET(c, &set);
    }
    K().SchedSetAffinity(500, sizeof(set), &set);
    // sp still holds priority 0 from the refused call, which is the only priority SCHED_OTHER
    // takes.
    K().SchedSetScheduler(500, SCHED_OTHER, &sp);
    K().SetPriority(0, 500, 0);
    emu::PutU32(attr, 0, 56);
    // 0 and 1024 are the ends of the clamp range and the values a new thread starts with, so the
    // differences vanish.
    emu::PutU32(attr, 48, 0);
    emu::PutU32(attr, 52, 1024);
    EXPECT_EQ(K().SchedSetAttr(500, attr.data(), 0), 0);
    EXPECT_TRUE(K().ThreadChanges().empty());
}

TEST_F(EmulatedKernelTest, CallerItselfGetsAVirtualTwin)
{
    int realPolicy = sched_getscheduler(0);
    sched_param sp{};
    sp.sched_priority = 2;
    // Thread id 0 means the caller. The kernel gives it a virtual thread of its own instead of
    // passing the call on.
    EXPECT_EQ(platform::sys::SchedSetScheduler(0, SCHED_FIFO, &sp), 0);
    EXPECT_EQ(sched_getscheduler(0), realPolicy);  // this thread is untouched
    auto calls = K().Calls(Sys::SchedSetScheduler);
    ASSERT_EQ(calls.size(), 1u);
    emu::ThreadState twin;
    // The record holds the id of the virtual thread and not the 0 that was passed, so it can be
    // used to look the thread up.
    ASSERT_TRUE(K().GetThread(static_cast<int>(calls[0].target), twin));
    EXPECT_EQ(twin.policy, SCHED_FIFO);
    EXPECT_EQ(twin.rtPriority, 2);
    EXPECT_EQ(twin.name, "self");

    // A game thread that happens to carry this real thread's id keeps its own
    // state: a monitor raising itself once raised such a game thread instead.
    const int real = static_cast<int>(::syscall(SYS_gettid));
    K().AddThread(real, 700, "game");
    EXPECT_EQ(platform::sys::SchedSetScheduler(0, SCHED_FIFO, &sp), 0);
    emu::ThreadState game;
    ASSERT_TRUE(K().GetThread(real, game));
    EXPECT_EQ(game.policy, SCHED_OTHER);
    EXPECT_EQ(game.rtPriority, 0);
}

// Fills in a perf_event_attr by byte offset: type at 0, size at 4, config at 8 and read format at
// 32. The other fields stay zero.
Bytes PerfAttr(uint64_t config, uint64_t readFormat)
{
    Bytes a(128, 0);
    emu::PutU32(a, 0, 0);
    emu::PutU32(a, 4, 128);
    emu::PutU64(a, 8, config);
    emu::PutU64(a, 32, readFormat);
    return a;
}

TEST_F(EmulatedKernelTest, PerfEventsCountFromTheirOpening)
{
    K().AddThread(200, 100, "render");
    // An event reports only what is added after it was opened: the read below gives 250, not 1250.
    K().SetPerfCount(200, 4, 1, 1000);  // counted before the event exists
    // Read format 8 is the group format. Reading the leader returns the number of events and then
    // each value, here 2, 250 and 7 in three 8-byte words, which makes 24 bytes.
    Bytes lead = PerfAttr(1, 8);
    Bytes member = PerfAttr(3, 0);
    int g = K().PerfEventOpen(lead.data(), 200, 4, -1, 0);
    ASSERT_GE(g, 0);
    int m = K().PerfEventOpen(member.data(), 200, 4, g, 2);
    ASSERT_GE(m, 0);
    K().AddPerfCount(200, 4, 1, 250);
    K().AddPerfCount(200, 4, 3, 7);
    K().AddPerfCount(200, 5, 1, 9999);  // another CPU

    uint8_t buf[64] = {};
    ASSERT_EQ(K().Read(g, buf, sizeof(buf)), 24);
    Bytes b(buf, buf + 24);
    EXPECT_EQ(emu::U64(b, 0), 2u);
    EXPECT_EQ(emu::U64(b, 8), 250u);
    EXPECT_EQ(emu::U64(b, 16), 7u);
    ASSERT_EQ(K().Read(m, buf, 8), 8);
    EXPECT_EQ(emu::U64(Bytes(buf, buf + 8), 0), 7u);
    // The group needs 24 bytes. A shorter buffer is refused outright instead of being filled in
    // part.
    EXPECT_EQ(K().Read(g, buf, 16), -1);
    EXPECT_EQ(errno, ENOSPC);

    void* ring = K().Mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, g, 0);
    ASSERT_NE(ring, MAP_FAILED);
    EXPECT_EQ(K().Munmap(ring, 8192), 0);

    // Three separate refusals: a thread that was never added, CPU 8 on a phone with CPUs 0 to 7,
    // and a group descriptor that is no perf event.
    EXPECT_EQ(K().PerfEventOpen(lead.data(), 201, 4, -1, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(K().PerfEventOpen(lead.data(), 200, 8, -1, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(K().PerfEventOpen(lead.data(), 200, 4, 0, 0), -1);
    EXPECT_EQ(errno, EBADF);

    auto events = K().PerfEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].config, 3u);
    // The leader is recorded by event id and not by descriptor, so the link can be read without
    // knowing which descriptor the event had.
    EXPECT_EQ(events[1].leader, events[0].id);
    EXPECT_EQ(events[1].flags, 2u);
    EXPECT_EQ(events[0].readFormat, 8u);
    K().Close(m);
    K().Close(g);
}

TEST_F(EmulatedKernelTest, UeventsReachAnEpollWaiter)
{
    int s = platform::sys::UeventOpenSocket(64 * 1024, true);
    ASSERT_GE(s, 0);
    int ep = platform::sys::EpollCreate(64);
    ASSERT_GE(ep, 0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ASSERT_EQ(platform::sys::EpollCtl(ep, EPOLL_CTL_ADD, s, &ev), 0);
    epoll_event ready[4];
    // With a timeout of 0 this only polls. It shows that nothing was queued before the CPU changes
    // state.
    EXPECT_EQ(platform::sys::EpollWait(ep, ready, 4, 0), 0);

    K().SetCpuOnline(4, false);
    ASSERT_EQ(platform::sys::EpollWait(ep, ready, 4, 1000), 1);
    char buf[256] = {};
    ssize_t n = platform::sys::UeventKernelMulticastRecv(s, buf, sizeof(buf));
    // The message holds several strings, each ended by a null. Building the string from sizeof - 1
    // keeps those nulls and drops only the one the compiler appends; a plain conversion would stop
    // after the first string.
    static const char kMsg[] = "ACTION=offline\0DEVPATH=/devices/system/cpu/cpu4\0SUBSYSTEM=cpu\0";
    const std::string expected(kMsg, sizeof(kMsg) - 1);
    ASSERT_EQ(n, static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), expected);
    EXPECT_EQ(platform::sys::Close(ep), 0);
    EXPECT_EQ(platform::sys::Close(s), 0);
    K().SetCpuOnline(4, true);
}

TEST_F(EmulatedKernelTest, FaultsHitOnlyTheChosenCalls)
{
    const std::string a = "/sys/kernel/eas/predl_enable";
    const std::string b = "/sys/kernel/eas/predl_window_size";
    // Fails the next two writes to this one path with EBUSY and then lets writes through again.
    // The write to the other file does not use up the count.
    K().InjectFault({Sys::Write, EBUSY, 2, a});
    K().AddThread(300, 300, "x");
    K().AddThread(301, 300, "y");
    // A count of -1 never runs out, so this fault lasts until ClearFaults. The last field limits
    // it to thread 301, and thread 300 is not affected.
    K().InjectFault({Sys::SetPriority, ESRCH, -1, "", 301});
    int fa = OpenDev(a, O_RDWR);
    int fb = OpenDev(b, O_RDWR);
    EXPECT_EQ(K().Write(fb, "1", 1), 1);
    EXPECT_EQ(K().Write(fa, "1", 1), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(K().Write(fa, "1", 1), -1);
    EXPECT_EQ(K().Write(fa, "1", 1), 1);
    EXPECT_EQ(K().SetPriority(0, 300, 5), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(K().SetPriority(0, 301, 5), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    K().ClearFaults();
    EXPECT_EQ(K().SetPriority(0, 301, 5), 0);
    K().Close(fa);
    K().Close(fb);
}

// The fixed 7 lets the caller see that the resolved pointer leads to this function.
int FakePerfLockAcq(int, int, int*, int)
{
    return 7;
}

TEST_F(EmulatedKernelTest, LibrariesResolveOnlyWhatTheTestRegistered)
{
    const char* lib = "/vendor/lib64/libqti-perfd-client.so";
    K().RegisterLibrary(lib, {{"perf_lock_acq", reinterpret_cast<void*>(&FakePerfLockAcq)}});
    // A library that was not registered fails with the loader's usual wording, since callers may
    // log that text.
    EXPECT_EQ(platform::sys::DlOpen("/vendor/lib64/other.so", 2), nullptr);
    EXPECT_STREQ(platform::sys::DlError(), "/vendor/lib64/other.so: cannot open shared object file: No such file or directory");
    EXPECT_EQ(platform::sys::DlError(), nullptr);  // read once, as the loader's text
    void* h = platform::sys::DlOpen(lib, 2);
    ASSERT_NE(h, nullptr);
    auto acq = reinterpret_cast<int (*)(int, int, int*, int)>(platform::sys::DlSym(h, "perf_lock_acq"));
    ASSERT_NE(acq, nullptr);
    EXPECT_EQ(acq(0, 0, nullptr, 0), 7);
    EXPECT_EQ(platform::sys::DlSym(h, "perf_lock_rel"), nullptr);
    EXPECT_NE(std::string(platform::sys::DlError()).find("undefined symbol: perf_lock_rel"), std::string::npos);
    EXPECT_EQ(platform::sys::DlClose(h), 0);
    // Closing ends the handle: the symbol is still registered, but it can no longer be found
    // through it.
    EXPECT_EQ(platform::sys::DlSym(h, "perf_lock_acq"), nullptr);
}

TEST_F(EmulatedKernelTest, ChangesCoverFilesThreadsAndDeviceState)
{
    int fd = OpenDev("/sys/kernel/eas/predl_enable", O_RDWR);
    K().Write(fd, "1", 1);
    K().Close(fd);
    // This file is not in the baseline, so it is reported with existedBefore false although
    // nothing was written to it.
    fd = K().Open((K().Root() + "/data/vendor/perflog/fps_info.csv").c_str(), O_CREAT | O_WRONLY, 0600);
    K().Close(fd);
    K().VanishFile("/sys/kernel/perfhub/boost_limit");
    int perf = OpenDev("/dev/qx_perf_ctrl", O_RDWR);
    K().AddThread(100, 100, "render");
    Bytes init(8, 0);
    emu::PutI32(init, 0, 100);
    // The command number encodes an 8-byte argument, which is why init has that size; its first
    // four bytes hold the id of the thread added above.
    EXPECT_EQ(K().Ioctl(perf, 0x40087811, init.data()), 0);

    auto files = K().FileChanges();
    // The list does not follow the order of the calls: the created file comes last, although it
    // was made before the other one vanished.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, "/sys/kernel/eas/predl_enable");
    EXPECT_EQ(files[0].before, "0");
    EXPECT_EQ(files[0].after, "1");
    EXPECT_EQ(files[1].path, "/sys/kernel/perfhub/boost_limit");
    EXPECT_FALSE(files[1].existsNow);
    EXPECT_EQ(files[2].path, "/data/vendor/perflog/fps_info.csv");
    EXPECT_FALSE(files[2].existedBefore);
    EXPECT_EQ(K().DeviceChanges(), std::vector<std::string>{"render thread 100 registered"});

    Bytes destroy(4, 0);
    emu::PutI32(destroy, 0, 100);
    // Undoing the registration removes its entry altogether instead of adding a second one.
    EXPECT_EQ(K().Ioctl(perf, 0x40047815, destroy.data()), 0);
    EXPECT_TRUE(K().DeviceChanges().empty());
    K().Close(perf);
    // Makes the present state the new baseline. The written, vanished and created files were never
    // put back, yet none of them counts as a change from here on.
    K().Rebase();
    EXPECT_TRUE(K().IsPristine());
}

TEST_F(EmulatedKernelTest, RecordingCanBeSwitchedOffWhileCallsAreStillCounted)
{
    // Switching recording off drops the list of calls but not the totals. ClearRecords at the end
    // resets the totals too.
    K().SetRecording(false);
    int fd = OpenDev("/sys/kernel/eas/predl_enable", O_RDONLY);
    char c;
    K().Pread(fd, &c, 1, 0);
    K().Close(fd);
    EXPECT_TRUE(K().Calls().empty());
    EXPECT_EQ(K().CallCount(Sys::Open), 1);
    EXPECT_EQ(K().CallCount(Sys::Pread), 1);
    K().ClearRecords();
    EXPECT_EQ(K().CallCount(Sys::Open), 0);
}

TEST(EmulatedKernelTable, WithoutAnActiveKernelEveryEntryFails)
{
    // The pointer is used after its kernel is gone, so the table must outlive the object. Its
    // entries have to find the active kernel on each call and fail with ENOSYS when there is none.
    const GameSchedSysCallTable* table = nullptr;
    {
        emu::EmulatedKernel k;
        table = k.Table();
        EXPECT_EQ(emu::EmulatedKernel::Active(), &k);
    }
    EXPECT_EQ(emu::EmulatedKernel::Active(), nullptr);
    errno = 0;
    EXPECT_EQ(table->open("/dev/qx_perf_ctrl", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(table->sched_setaffinity(0, sizeof(set), &set), -1);
    EXPECT_EQ(errno, ENOSYS);
    // The machine's own loader would find this library, so null shows that the call was not passed
    // on to it.
    EXPECT_EQ(table->dlopen("libc.so.6", 2), nullptr);
}

}  // namespace
