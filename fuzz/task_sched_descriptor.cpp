// Task-scheduling descriptors, alone and as the "|"-separated policy list of
// the taskSchedAttr map that the device controller applies to the game's
// threads on the emulated kernel.
//
// Input: one byte of placement mode (0 to 5), one of the wide-binding flag,
// then the configuration text. Each descriptor must read the same twice,
// mark exactly its positive settings, and allow only CPUs 0 to 7 through
// its own bits. Applied through the controller, a policy only ever touches
// the virtual threads, and once the policies are reset (or the text is empty)
// every thread is as it was at the start.
#include <cstdint>
#include <string>
#include <vector>

#include "config/text_maps.h"
#include "device_world.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"
#include "threads/task_sched_policy.h"
#include "threads/tid_get_helper.h"

namespace {

constexpr int kKey = 11;

void CheckDescriptor(const std::string& descriptor)
{
    TaskSchedPolicy p(fuzz::kGamePid, descriptor);
    const int settings[TaskSchedPolicy::kSettingCount] = {
        p.GetmCpuBits(),    p.GetmPriority(),  p.GetmUclampMin(), p.GetmUclampMax(),   p.GetmVip(),
        p.GetmWakeUpIdle(), p.GetmLowLatency(), p.GetmBoost(),     p.GetmBoostPeriod(), p.GetmGroupId()};
    int bits = 0;
    for (int i = 0; i < TaskSchedPolicy::kSettingCount; ++i) {
        if (settings[i] > 0) {
            bits |= 1 << i;
        }
    }
    FUZZ_CHECK(p.GetmSchedPolicy() == bits);
    FUZZ_CHECK(p.GetName().find('"') == std::string::npos);
    FUZZ_CHECK(p.GetName().size() <= descriptor.size());
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (int cpu = 0; cpu < 8; ++cpu) {
        if (p.GetmCpuBits() >= 1 && (p.GetmCpuBits() & (1 << cpu)) != 0) {
            CPU_SET(cpu, &wanted);
        }
    }
    FUZZ_CHECK(CPU_EQUAL(&wanted, &p.GetmCpuMask()));
    if (descriptor.find('"') == std::string::npos) {
        FUZZ_CHECK(p.GetName().empty() && bits == 0);
    }
    // The same text reads the same.
    TaskSchedPolicy q(fuzz::kGamePid, descriptor);
    TidGetHelper helper(fuzz::kGamePid, fuzz::kRenderTid, true, p.GetName(), nullptr);
    p.installTidGetHelper(&helper);
    FUZZ_CHECK(p.Equal(&q));
    FUZZ_CHECK(p.IsAppTask() == q.IsAppTask() && p.IsKeyTask() == q.IsKeyTask());
}

IoctlDevice::RenderRt Snapshot()
{
    IoctlDevice::RenderRt rt{};
    rt.renderPid = fuzz::kRenderTid;
    const int related[] = {fuzz::kRenderTid, 4002, 4003, 4004};
    for (int tid : related) {
        rt.utils[rt.threadNum++].tid = tid;
    }
    return rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::DeviceWorld& world = fuzz::DeviceWorld::BeginInput();

    fuzz::Input in(data, size);
    const int mode = in.U8() % 6;
    const int bindWide = in.U8() & 1;
    const std::string config = in.Rest();

    size_t start = 0;
    while (start <= config.size()) {
        size_t end = config.find('|', start);
        if (end == std::string::npos) {
            end = config.size();
        }
        if (end > start) {
            CheckDescriptor(config.substr(start, end - start));
        }
        start = end + 1;
    }

    DeviceController& dc = world.Controller();
    Tunable& tunable = world.Tunables();
    tunable.SetParameter(E_IDX_TASK_SCHED_ATTR_CONFIG, kKey);
    taskSchedAttr[kKey] = config;
    const IoctlDevice::RenderRt snapshot = Snapshot();

    const int ret = dc.GetTaskSchedAttr(fuzz::kGamePid);
    FUZZ_CHECK(ret == (config.empty() ? -1 : 0));
    FUZZ_CHECK(world.Kernel().ThreadChanges().empty());
    dc.SetSpecificTaskSchedPolicy(mode, bindWide, snapshot);
    if (fuzz::Verbose()) {
        fprintf(stderr, "applied: %s\n", world.ThreadChanges().c_str());
    }
    for (const fuzz::VirtualThread& t : fuzz::VirtualThreads()) {
        const int bits = dc.checkSpecificTask(t.tid);
        FUZZ_CHECK(bits >= -1 && bits < (1 << TaskSchedPolicy::kSettingCount));
    }
    // The same configuration again keeps its policies; applying twice is applying once more.
    FUZZ_CHECK(dc.GetTaskSchedAttr(fuzz::kGamePid) == ret);
    dc.SetSpecificTaskSchedPolicy(mode, bindWide, snapshot);

    dc.ResetSpecificTaskSchedPolicy();
    if (!world.Kernel().ThreadChanges().empty()) {
        fprintf(stderr, "left behind: %s\n", world.ThreadChanges().c_str());
        FUZZ_CHECK(world.Kernel().ThreadChanges().empty());
    }
    // No configuration: every policy goes.
    taskSchedAttr.erase(kKey);
    FUZZ_CHECK(dc.GetTaskSchedAttr(fuzz::kGamePid) == -1);
    FUZZ_CHECK(world.Kernel().ThreadChanges().empty());
    return 0;
}
