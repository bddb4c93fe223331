// The phone's system-call table: a changing call from a thread other than the
// host's is acknowledged but leaves the phone as it was, unless frames are
// paced on the wall clock; the host's calls and every read go through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "emu/emulated_kernel.h"
#include "phone/host_thread_gate.h"

namespace {

// Both ids lie above the highest process id Linux hands out, so a call that reached the real
// kernel by mistake would find no such thread.
constexpr int kPid = 2100000000;
constexpr int kTid = 2100000001;
constexpr char kUclampMin[] = "/dev/cpuctl/top-app/cpu.uclamp.min";
constexpr char kPerfCtl[] = "/dev/qx_perf_ctrl";

// Builds a request number in Linux's layout: direction, argument size, type 0x78 and command
// number. Command(1, 8, 25) is 0x40087819. Direction 1 passes data in, 2 passes it out and 3 does
// both.
unsigned long Command(unsigned dir, unsigned size, unsigned nr)
{
    return (static_cast<unsigned long>(dir) << 30) | (static_cast<unsigned long>(size) << 16) | (0x78ul << 8) | nr;
}

// One changing call through the table; returns its result (success: >= 0).
struct ChangingCall {
    const char* name;
    // Takes the table as an argument so that the same action can run on either thread and against
    // either gate.
    std::function<long long(const GameSchedSysCallTable&)> call;
};

// Every entry reports success as 0, so one loop can check them all. An open that fails gives -100,
// which tells it apart from a failed change.
const ChangingCall kCalls[] = {
    {"write",
     [](const GameSchedSysCallTable& t) -> long long {
         int fd = t.open(kUclampMin, O_WRONLY, 0);
         if (fd < 0) {
             return -100;
         }
         long long n = t.write(fd, "77", 2);
         t.close(fd);
         // A withheld write must still claim the full 2 bytes, or the caller would see a short
         // write.
         return n == 2 ? 0 : -1;
     }},
    {"ioctl SetVipNode",
     [](const GameSchedSysCallTable& t) -> long long {
         int fd = t.open(kPerfCtl, O_RDWR, 0);
         if (fd < 0) {
             return -100;
         }
         // The thread id takes the first 4 bytes and the priority the next 4, which fills the 8
         // bytes stated in the request.
         unsigned char arg[8];
         const int32_t tid = kTid;
         const uint32_t prio = 3;
         memcpy(arg, &tid, 4);
         memcpy(arg + 4, &prio, 4);
         long long r = t.ioctl(fd, Command(1, 8, 25), arg);
         t.close(fd);
         return r;
     }},
    {"sched_setaffinity",
     [](const GameSchedSysCallTable& t) -> long long {
         cpu_set_t set;
         CPU_ZERO(&set);
         CPU_SET(7, &set);
         return t.sched_setaffinity(kTid, sizeof(set), &set);
     }},
    {"sched_setscheduler",
     [](const GameSchedSysCallTable& t) -> long long {
         struct sched_param p {};
         p.sched_priority = 2;
         return t.sched_setscheduler(kTid, SCHED_FIFO, &p);
     }},
    {"setpriority", [](const GameSchedSysCallTable& t) -> long long { return t.setpriority(PRIO_PROCESS, kTid, -5); }},
};

// Runs fn on a new thread and joins it before returning, so r is read without a race and whatever
// fn captured by reference is still alive.
long long OnOtherThread(const std::function<long long()>& fn)
{
    long long r = 0;
    std::thread other([&] { r = fn(); });
    other.join();
    return r;
}

// Lists what was changed, for the failure message; the test framework builds that text only if the
// check fails.
std::string Changes(const emu::EmulatedKernel& k)
{
    std::string out;
    for (const auto& f : k.FileChanges()) {
        out += f.path + "; ";
    }
    for (const auto& c : k.ThreadChanges()) {
        out += std::to_string(c.tid) + " " + c.field + "; ";
    }
    for (const auto& d : k.DeviceChanges()) {
        out += d + "; ";
    }
    return out;
}

TEST(HostThreadGateTest, ChangingCallsApplyOnlyFromTheHostThreadUnlessRealtime)
{
    for (const ChangingCall& c : kCalls) {
        SCOPED_TRACE(c.name);
        {
            // A new kernel and gate for each call keep earlier changes out of IsPristine and start
            // Withheld at 0. Adding the thread does not count as a change.
            emu::EmulatedKernel kernel;
            kernel.AddThread(kTid, kPid, "UnityMain");
            sim::HostThreadGate gate(kernel.Table(), false);
            // Makes the current thread the host, so the direct call below goes through while the
            // one from OnOtherThread is held back.
            gate.BindHostThread();
            const GameSchedSysCallTable& t = *gate.Table();
            EXPECT_EQ(OnOtherThread([&] { return c.call(t); }), 0);
            EXPECT_TRUE(kernel.IsPristine()) << Changes(kernel);
            // Exactly one call is withheld, even for entries that also open and close a file:
            // those two pass and are not counted.
            EXPECT_EQ(gate.Withheld(), 1);
            EXPECT_EQ(c.call(t), 0);
            EXPECT_FALSE(kernel.IsPristine());
            EXPECT_EQ(gate.Withheld(), 1);
        }
        {
            emu::EmulatedKernel kernel;
            kernel.AddThread(kTid, kPid, "UnityMain");
            // With true the gate lets changes from any thread through, so no host thread has to be
            // bound.
            sim::HostThreadGate gate(kernel.Table(), true);
            const GameSchedSysCallTable& t = *gate.Table();
            EXPECT_EQ(OnOtherThread([&] { return c.call(t); }), 0);
            EXPECT_FALSE(kernel.IsPristine());
            EXPECT_EQ(gate.Withheld(), 0);
        }
    }
}

TEST(HostThreadGateTest, ReadsAndQueriesFromOtherThreadsAreAnswered)
{
    emu::EmulatedKernel kernel;
    kernel.AddThread(kTid, kPid, "UnityMain");
    kernel.SetFile(kUclampMin, "40");
    kernel.WithModel([](emu::PerfCtlModel& m) { m.capabilities = 0x6; });
    sim::HostThreadGate gate(kernel.Table(), false);
    const GameSchedSysCallTable& t = *gate.Table();

    std::string text;
    uint64_t caps = 0;
    int affinityResult = -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    OnOtherThread([&]() -> long long {
        int fd = t.open(kUclampMin, O_RDONLY, 0);
        char buf[16] = {};
        // Reading one byte less than the buffer holds keeps the last zero in place, so buf is
        // always a terminated string.
        if (fd >= 0 && t.read(fd, buf, sizeof(buf) - 1) > 0) {
            text = buf;
        }
        t.close(fd);
        int dev = t.open(kPerfCtl, O_RDWR, 0);
        unsigned char arg[8] = {};
        if (dev >= 0 && t.ioctl(dev, Command(2, 8, 24), arg) == 0) {
            memcpy(&caps, arg, 8);
        }
        t.close(dev);
        affinityResult = t.sched_getaffinity(kTid, sizeof(set), &set);
        // The value is not used; it is there to fit the function type that OnOtherThread takes.
        return 0;
    });
    EXPECT_EQ(text.substr(0, 2), "40");
    EXPECT_EQ(caps, 0x6u);
    EXPECT_EQ(affinityResult, 0);
    EXPECT_EQ(CPU_COUNT(&set), static_cast<int>(kernel.Soc().CpuCount()));
    // Opening the device for reading and writing is not a change in itself, so nothing counts as
    // withheld.
    EXPECT_EQ(gate.Withheld(), 0);
}

TEST(HostThreadGateTest, OnlyChangingDeviceCommandsAreHeldBack)
{
    // Direction alone does not decide: commands 16 and 41 both pass data in and out, yet the first
    // is a query and the second is a change.
    struct Case {
        unsigned long request;
        bool query;
    } cases[] = {
        {Command(2, 8, 24), true},     // scheduler capabilities
        {Command(3, 16, 16), true},    // GPU fence data
        {Command(2, 72, 40), true},    // frame message
        {Command(1, 16, 38), false},   // cluster minimum frequency
        {Command(3, 72, 41), false},   // pipeline task placement
        {Command(3, 8, 12), false},    // related-thread group's domain
        {(1ul << 30) | (4ul << 16) | (0x80ul << 8) | 1, false},   // GPU flags
        {(3ul << 30) | (4ul << 16) | (0x80ul << 8) | 0, true},    // GPU driver version
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::HostThreadGate::IsQueryCommand(c.request), c.query) << std::hex << c.request;
    }
}

}  // namespace
