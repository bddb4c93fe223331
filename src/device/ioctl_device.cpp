#include "device/ioctl_device.h"

#include <cerrno>
#include <cstring>

#include "config/platform.h"
#include "platform/sched_log.h"
#include "platform/sys_calls.h"

using namespace perfctl;

namespace {

// Becomes the flag argument of Open for both devices.
constexpr int kDeviceMode = 2;
constexpr uint16_t kGpuMajor = 11;
constexpr uint16_t kGpuMinor = 16;
constexpr uint32_t kGpuFlags = 2;

// The kernel reads the bit pattern of freq x 1000 as an unsigned 32-bit value;
// big-core frequencies in Hz do not fit a signed one.
uint32_t KhzToKernel(int freq)
{
    // The cast comes before the multiplication so that the product is computed unsigned. For
    // 2,600,000 the result is 2,600,000,000, above the signed limit of 2,147,483,647 but within 32
    // unsigned bits. Inputs above 4,294,967 would wrap.
    return static_cast<uint32_t>(freq) * 1000u;
}

}  // namespace

IoctlDevice::IoctlDevice()
{
    // Called for its effect alone: it has to run before the static paths are copied below, or they
    // would be taken before the platform description is read.
    Platform::Instance();
    // The descriptor starts at -1, which makes BasicOpen open the device. The third value is just
    // the name used in log lines.
    mPerfCtlDev = FdInfo(-1, Platform::mPerfCtlPath, "qx_perf_ctrl", kDeviceMode);
    mGpuDev = FdInfo(-1, Platform::mGpuDevPath, "GpuDev", kDeviceMode);
}

int IoctlDevice::BasicOpen(FdInfo& info) const
{
    // An open descriptor is kept, so a second Init does not open the same device again and lose
    // the first descriptor.
    if (info.fd > 0) {
        return 0;
    }
    info.fd = platform::sys::Open(info.path, info.flag);
    if (info.fd < 0) {
        // Saved at once, because later library calls, logging included, may overwrite errno.
        int err = errno;
        GS_LOGE(LOG_MOD_CORE, "Open fail, errno = %d(%s), dev = %s", err, strerror(err), info.name.c_str());
        return -1;
    }
    GS_LOGI(LOG_MOD_CORE, "Ioctl open success, dev = %s, path = %s, flag = %d, fd = %d", info.name.c_str(),
            info.path.c_str(), info.flag, info.fd);
    return 0;
}

int IoctlDevice::Init()
{
    GS_LOGI(LOG_MOD_CORE, "Ioctl device init");
    // Without the perf-control device every later command simply fails.
    (void)BasicOpen(mPerfCtlDev);
    // The GPU device is touched only when the platform enables it; leaving here counts as success.
    if (!Platform::mGpuAIEnable) {
        return 0;
    }
    // A GPU device that does not open is tolerated as well: the perf-control commands do not
    // depend on it, and GPU commands then fail one by one.
    if (BasicOpen(mGpuDev) != 0) {
        return 0;
    }
    // The version exchange comes first and the flags are sent only once it is accepted. A refusal
    // of either is the one outcome that makes Init fail; the descriptor stays open.
    if (CheckGpuVersion() != 0) {
        return -1;
    }
    if (SetGpuFlags() != 0) {
        return -1;
    }
    return 0;
}

int IoctlDevice::Issue(const FdInfo& dev, unsigned long cmd, void* arg, int& err) const
{
    int ret = platform::sys::Ioctl(dev.fd, cmd, arg);
    // errno has meaning only after a failure, so success reports 0 instead of a value left by some
    // earlier call. It is read here, directly after the ioctl, before anything else can change it.
    err = ret == 0 ? 0 : errno;
    return ret;
}

int IoctlDevice::IoctlPostProc(const FdInfo& dev, int ret, int err, const std::string& func) const
{
    if (ret == 0) {
        return 0;
    }
    GS_LOGD(LOG_MOD_CORE, "Ioctl fail errno = %d(%s), dev = %s, func = %s", err, strerror(err), dev.name.c_str(),
            func.c_str());
    errno = err;  // callers tell an exited thread from a failing device
    return -1;
}

int IoctlDevice::Plain(const FdInfo& dev, unsigned long cmd, void* arg, const char* func) const
{
    int err = 0;
    int ret = Issue(dev, cmd, arg, err);
    if (ret == 0) {
        return 0;
    }
    // Any nonzero result becomes -1 here, and the errno value reaches the log but not the caller.
    return IoctlPostProc(dev, ret, err, func);
}

int IoctlDevice::GetSchedStat(int tid, SchedStat& stat) const
{
    stat.tid = tid;
    return Plain(mPerfCtlDev, CMD_GET_SCHED_STAT, &stat, "GetSchedStat");
}

int IoctlDevice::GetIpaStat(IpaStat& stat) const
{
    return Plain(mPerfCtlDev, CMD_GET_IPA_STAT, &stat, "GetIpaStat");
}

int IoctlDevice::GetDdrBandwidth(DdrBandwidth& bw) const
{
    return Plain(mPerfCtlDev, CMD_GET_DDR_BANDWIDTH, &bw, "GetDdrBandwidth");
}

int IoctlDevice::GetRelatedTid(int tid, RelatedTidInfo& info) const
{
    // Only the thread id is set; the data bytes go in as the caller left them.
    info.tid = tid;
    return Plain(mPerfCtlDev, CMD_GET_RELATED_TID, &info, "GetRelatedTid");
}

int IoctlDevice::GetDevPower(unsigned dev, ThermalCdvPower& power) const
{
    power.device = dev;
    return Plain(mPerfCtlDev, CMD_GET_DEV_POWER, &power, "GetDevPower");
}

int IoctlDevice::SetRtgTaskGroup(int tid, int groupId) const
{
    RtgGroupArg arg{tid, groupId, 0};
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_SET_RTG_TASK_GROUP, &arg, err);
    if (ret == 0) {
        GS_LOGD(LOG_MOD_CORE, "SetRtgTaskGroup tid = %d, grpupId = %d", tid, groupId);
    } else if (err == ESRCH) {
        GS_LOGD(LOG_MOD_CORE, "SetRtgTaskGroup tid is not exit\n");
    } else {
        GS_LOGE(LOG_MOD_CORE, "SetRtgTaskGroup fail tid = %d, errno = %d (%s) \n", tid, err, strerror(err));
    }
    return ret;
}

int IoctlDevice::ResetRtgTaskGroup(int tid) const
{
    // Uses the same command as SetRtgTaskGroup with group 0, but reports failure through Plain, so
    // ESRCH gets no special treatment.
    RtgGroupArg arg{tid, 0, 0};
    return Plain(mPerfCtlDev, CMD_SET_RTG_TASK_GROUP, &arg, "ResetRtgTaskGroup");
}

int IoctlDevice::SetRtgCpuDomain(int domain, unsigned group) const
{
    // The record holds the group first, the reverse of the parameter order.
    RtgCpuDomainArg arg{group, domain};
    return Plain(mPerfCtlDev, CMD_SET_RTG_CPU_DOMAIN, &arg, "SetRtgCpuDomain");
}

int IoctlDevice::GetGpuFenceData(GpuFence& fence) const
{
    return Plain(mPerfCtlDev, CMD_GET_GPU_FENCE, &fence, "GetGpuFenceData");
}

int IoctlDevice::InitRenderPid(RenderInitParas& paras) const
{
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_INIT_RENDER_PID, &paras, err);
    if (ret == 0) {
        return 0;
    }
    if (err == EBUSY) {
        // The kernel already tracks a render thread: take it over.
        paras.force = 1;
        // One retry only: a second EBUSY ends as -1 like other failures. err is overwritten by
        // this call, so the log shows the reason for the retry's failure.
        ret = Issue(mPerfCtlDev, CMD_INIT_RENDER_PID, &paras, err);
        return IoctlPostProc(mPerfCtlDev, ret, err, "InitRenderPid");
    }
    GS_LOGE(LOG_MOD_CORE, "InitRenderPid fail, errno = %d(%s)", err, strerror(err));
    return -1;
}

int IoctlDevice::GetRelatedThread(RenderRt& rt) const
{
    return Plain(mPerfCtlDev, CMD_GET_RELATED_THREAD, &rt, "GetRelatedThread");
}

int IoctlDevice::GetHighestRelatedThread(RenderHt& ht) const
{
    return Plain(mPerfCtlDev, CMD_GET_HIGHEST_RELATED_THREAD, &ht, "GetHighestRelatedThread");
}

int IoctlDevice::DestroyRelatedThread(int tid) const
{
    // The command takes a pointer to a 32-bit value, not the id itself, hence a local whose
    // address can be passed.
    int32_t arg = tid;
    return Plain(mPerfCtlDev, CMD_DESTROY_RELATED_THREAD, &arg, "DestroyRelatedThread");
}

int IoctlDevice::SetRtgEdParams(unsigned groupId, bool enable, unsigned timeNs) const
{
    GS_LOGI(LOG_MOD_CORE, "SetRtgEdParams, groupId = %d, enable = %d, timeNs = %d", static_cast<int>(groupId),
            enable ? 1 : 0, static_cast<int>(timeNs));
    // One duration fills all three slots: 500 is sent as {500, 500, 500}.
    RtgEdArg arg{groupId, enable ? 1u : 0u, {timeNs, timeNs, timeNs}};
    return Plain(mPerfCtlDev, CMD_SET_RTG_ED_PARAMS, &arg, "SetRtgEdParams");
}

int IoctlDevice::GetSchedCapCmd(unsigned long& caps) const
{
    // A 64-bit local matches the eight bytes the command transfers, whatever the width of unsigned
    // long.
    uint64_t word = 0;
    int ret = Plain(mPerfCtlDev, CMD_GET_SCHED_CAP, &word, "GetSchedCapCmd");
    if (ret == 0) {
        caps = static_cast<unsigned long>(word);
    }
    return ret;
}

int IoctlDevice::SetVipNode(int tid, unsigned prio) const
{
    TidValueArg arg{tid, prio};
    return Plain(mPerfCtlDev, CMD_SET_VIP_NODE, &arg, "SetVipNode");
}

int IoctlDevice::SetFavorLittleCore(int tid, bool enable) const
{
    TidValueArg arg{tid, enable ? 1u : 0u};
    return Plain(mPerfCtlDev, CMD_SET_FAVOR_LITTLE, &arg, "SetFavorLittleCore");
}

int IoctlDevice::SetCpuFreqWithRTG(int tid, int freq) const
{
    // The conversion happens here, so callers pass the unscaled frequency; the raw ioctl result is
    // returned.
    TidValueArg arg{tid, KhzToKernel(freq)};
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_SET_CPU_FREQ_WITH_RTG, &arg, err);
    if (ret != 0) {
        GS_LOGI(LOG_MOD_CORE, "SetCpuFreqWithRTG(tid: %d) errno = %d (%s) \n", tid, err, strerror(err));
    }
    return ret;
}

int IoctlDevice::ResetCpuFreqWithRTG(int tid) const
{
    // Value 0 in the frequency command is the reset, so no separate command number is needed.
    TidValueArg arg{tid, 0};
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_SET_CPU_FREQ_WITH_RTG, &arg, err);
    if (ret != 0) {
        GS_LOGI(LOG_MOD_CORE, "ResetCpuFreqWithRTG(tid: %d) errno = %d (%s) \n", tid, err, strerror(err));
    }
    return ret;
}

int IoctlDevice::ResetTaskFreqWithTid(int tid) const
{
    // Unlike ResetCpuFreqWithRTG this has its own command; the value field is sent as 0.
    TidValueArg arg{tid, 0};
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_RESET_TASK_FREQ, &arg, err);
    if (ret != 0) {
        GS_LOGI(LOG_MOD_CORE, "ResetTaskFreqWithTid(tid: %d) errno = %d (%s) \n", tid, err, strerror(err));
    }
    return ret;
}

int IoctlDevice::GetGpuBufferSize(int& blocks) const
{
    int32_t value = 0;
    int ret = Plain(mPerfCtlDev, CMD_GET_GPU_BUFFER_SIZE, &value, "GetGpuBufferSize");
    // Copied only on success, so a failed query leaves the caller's earlier value in place.
    if (ret == 0) {
        blocks = value;
    }
    return ret;
}

int IoctlDevice::SetYieldThreadUtil(int tid, unsigned util) const
{
    TidValueArg arg{tid, util};
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_SET_YIELD_THREAD_UTIL, &arg, err);
    if (ret != 0) {
        GS_LOGD(LOG_MOD_CORE, "SetYieldThreadUtil(tid: %d, util: %d) errno = %d (%s) \n", tid,
                static_cast<int>(util), err, strerror(err));
    }
    return ret;
}

int IoctlDevice::GetThreadYieldTime(int tid) const
{
    TidValueArg arg{tid, 0};
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_GET_THREAD_YIELD_TIME, &arg, err);
    if (ret != 0) {
        GS_LOGI(LOG_MOD_CORE, "GetThreadYieldTime(tid: %d) errno = %d (%s) \n", tid, err, strerror(err));
        return -1;
    }
    // Integer division drops the remainder: 1,999 gives 1 and 999 gives 0. Even the largest 32-bit
    // value gives 4,294,967, so the result fits an int and cannot be mistaken for -1.
    return static_cast<int>(arg.value / 1000u);
}

int IoctlDevice::GetDdrOtherVote(int& vote) const
{
    int32_t value = 0;
    int ret = Plain(mPerfCtlDev, CMD_GET_DDR_OTHER_VOTE, &value, "GetDdrOtherVote");
    if (ret == 0) {
        vote = value;
    }
    return ret;
}

int IoctlDevice::SetClusterMinFreq(int cluster, int freq, int tid) const
{
    // Both limits get the same value: 1,800,000 is sent as 1,800,000,000 in minFreq and in
    // maxFreq.
    ClusterFreqArg arg{tid, cluster, KhzToKernel(freq), KhzToKernel(freq)};
    int err = 0;
    int ret = Issue(mPerfCtlDev, CMD_SET_CLUSTER_MIN_FREQ, &arg, err);
    if (ret != 0) {
        GS_LOGI(LOG_MOD_CORE, "SetClusterMinFreq(tid: %d cluster: %d freq: %d) errno = %d (%s) \n", tid, cluster,
                freq, err, strerror(err));
    }
    return ret;
}

int IoctlDevice::GetTidByName(TaskInfo* info) const
{
    return Plain(mPerfCtlDev, CMD_GET_TID_BY_NAME, info, "GetTidByName");
}

int IoctlDevice::GetFrameMsg(FrameMsg& msg) const
{
    return Plain(mPerfCtlDev, CMD_GET_FRAME_MSG, &msg, "GetFrameMsg");
}

int IoctlDevice::SelectTaskPipelineCpu(PipelineTasks& tasks) const
{
    return Plain(mPerfCtlDev, CMD_SELECT_TASK_PIPELINE_CPU, &tasks, "SelectTaskPipelineCpu");
}

int IoctlDevice::PipelineTaskBoost(PipelineTasks& tasks) const
{
    return Plain(mPerfCtlDev, CMD_PIPELINE_TASK_BOOST, &tasks, "PipelineTaskBoost");
}

int IoctlDevice::GetGpuData(GpuData& data) const
{
    return Plain(mPerfCtlDev, CMD_GET_GPU_DATA, &data, "GetGpuData");
}

int IoctlDevice::CheckGpuVersion() const
{
    // The driver may write to this record, but it is dropped afterwards: acceptance is judged by
    // the ioctl result alone.
    GpuVersionArg arg{kGpuMajor, kGpuMinor};
    return Plain(mGpuDev, CMD_GPU_CHECK_VERSION, &arg, "CheckGpuVersion");
}

int IoctlDevice::SetGpuFlags() const
{
    uint32_t flags = kGpuFlags;
    return Plain(mGpuDev, CMD_GPU_SET_FLAGS, &flags, "SetGpuFlags");
}

int IoctlDevice::GpuCounterInit(GpuCounterSetup& setup) const
{
    // The driver gets a local copy, so the caller's set-up stays as it was.
    GpuCounterSetup copy = setup;
    return Plain(mGpuDev, CMD_GPU_COUNTER_SETUP, &copy, "GpuCounterInit");
}

int IoctlDevice::GetGpuCounterData() const
{
    // No record is passed: the counters go to the dumpBuffer address given earlier through
    // GpuCounterInit.
    return Plain(mGpuDev, CMD_GPU_COUNTER_DUMP, nullptr, "GetGpuCounterData");
}
