#include "phone/host_thread_gate.h"

#include <iterator>
#include <mutex>

namespace sim {

namespace {

constexpr unsigned kPerfCtlType = 0x78;
constexpr unsigned kGpuType = 0x80;

// Device commands that only read: scheduler, power, bandwidth and GPU
// statistics, thread lists, yield times, the frame message, the GPU driver's
// version and counter dump. Every other command sets something.
constexpr unsigned kPerfCtlQueries[] = {1, 3, 4, 5, 7, 16, 18, 20, 24, 29, 36, 37, 39, 40, 43};
constexpr unsigned kGpuQueries[] = {0, 10};

std::atomic<HostThreadGate*> gActive{nullptr};
const GameSchedSysCallTable* gBase = nullptr;   // set once, before the table is handed out
GameSchedSysCallTable gTable{};
std::once_flag gTableOnce;

bool Admit(bool ownSetUp = false)
{
    HostThreadGate* gate = gActive.load();
    return gate == nullptr || gate->Admit(ownSetUp);
}

ssize_t GWrite(int fd, const void* buf, size_t count)
{
    if (!Admit()) {
        return static_cast<ssize_t>(count);
    }
    return gBase->write(fd, buf, count);
}

int GIoctl(int fd, unsigned long request, void* arg)
{
    if (!HostThreadGate::IsQueryCommand(request) && !Admit()) {
        return 0;
    }
    return gBase->ioctl(fd, request, arg);
}

int GSchedSetAffinity(pid_t tid, size_t setSize, const cpu_set_t* set)
{
    return Admit() ? gBase->sched_setaffinity(tid, setSize, set) : 0;
}

int GSchedSetScheduler(pid_t tid, int policy, const struct sched_param* param)
{
    // A thread that sets its own policy (tid 0) does so as it starts, not
    // because a frame was late.
    return Admit(tid == 0) ? gBase->sched_setscheduler(tid, policy, param) : 0;
}

int GSchedSetAttr(pid_t tid, void* attr, unsigned int flags)
{
    return Admit() ? gBase->sched_setattr(tid, attr, flags) : 0;
}

int GSetPriority(int which, id_t who, int prio)
{
    return Admit() ? gBase->setpriority(which, who, prio) : 0;
}

}  // namespace

HostThreadGate::HostThreadGate(const GameSchedSysCallTable* base, bool applyOtherThreads)
    : mApplyOtherThreads(applyOtherThreads), mHost(std::this_thread::get_id())
{
    // The emulated kernel's table is one static table, so the first base is
    // every base; the library may hold our table for the rest of the process.
    std::call_once(gTableOnce, [base] {
        gBase = base;
        gTable = *base;
        gTable.write = GWrite;
        gTable.ioctl = GIoctl;
        gTable.sched_setaffinity = GSchedSetAffinity;
        gTable.sched_setscheduler = GSchedSetScheduler;
        gTable.sched_setattr = GSchedSetAttr;
        gTable.setpriority = GSetPriority;
    });
    gActive.store(this);
}

HostThreadGate::~HostThreadGate()
{
    HostThreadGate* self = this;
    gActive.compare_exchange_strong(self, nullptr);
}

const GameSchedSysCallTable* HostThreadGate::Table() const
{
    return &gTable;
}

void HostThreadGate::BindHostThread()
{
    mHost.store(std::this_thread::get_id());
}

bool HostThreadGate::Admit(bool ownSetUp)
{
    if (mApplyOtherThreads || std::this_thread::get_id() == mHost.load()) {
        return true;
    }
    ++mWithheld;
    if (!ownSetUp) {
        ++mWithheldActions;
    }
    return false;
}

bool HostThreadGate::IsQueryCommand(unsigned long request)
{
    const unsigned type = static_cast<unsigned>((request >> 8) & 0xff);
    const unsigned nr = static_cast<unsigned>(request & 0xff);
    auto listed = [nr](const unsigned* begin, const unsigned* end) {
        for (const unsigned* q = begin; q != end; ++q) {
            if (*q == nr) {
                return true;
            }
        }
        return false;
    };
    if (type == kPerfCtlType) {
        return listed(std::begin(kPerfCtlQueries), std::end(kPerfCtlQueries));
    }
    if (type == kGpuType) {
        return listed(std::begin(kGpuQueries), std::end(kGpuQueries));
    }
    return false;
}

}  // namespace sim
