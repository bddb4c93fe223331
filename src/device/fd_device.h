// The device layer's kernel files: a fixed catalogue of per-CPU and
// system-wide sysfs, procfs, cgroup and device nodes, each opened on first use
// and kept open. Reads re-read from offset 0; writes write the whole value in
// one call; a failed read or write closes the file and tries once more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/log_repeats.h"

// One kernel file. Owns its descriptor.
struct FdInfo {
    int32_t fd = -1;     // open descriptor; the table treats only fd > 0 as open
    std::string path;    // device path (not root-mapped)
    std::string name;    // name used in log lines
    int32_t flag = 0;    // access mode: 0 read-only, 1 write-only, 2 read-write

    // The failure lines of this file, each limited while the file keeps
    // failing (a file that is gone fails on every frame).
    enum FailureLine : size_t {
        kOpen, kRead, kReread, kWrite, kReopen, kRewrite, kGetRead, kGetWrite, kDevCheck, kFailureLines
    };
    platform::RepeatedFailures<kFailureLines> failures;

    FdInfo() = default;
    FdInfo(int32_t fdIn, std::string pathIn, std::string nameIn, int32_t flagIn);
    ~FdInfo();
    FdInfo(FdInfo&& other) noexcept;
    FdInfo& operator=(FdInfo&& other) noexcept;
    FdInfo(const FdInfo&) = delete;
    FdInfo& operator=(const FdInfo&) = delete;

    // Closes a descriptor of 0 or more and returns close(2)'s result; a
    // descriptor below 0 is returned unchanged.
    int Close();
};

class FdDevice {
public:
    enum CpuDeviceId : int {
        CPUDEV_CPU_ONLINE = 0,
        CPUDEV_SCALING_MAX_FREQ = 1,
        CPUDEV_MAX_FREQ = 2,
        CPUDEV_CUR_FREQ = 3,
        CPUDEV_ISOLATION_MIN = 4,
        CPUDEV_ISOLATION_MAX = 5,
        DEV_CPU_CAPACITY = 6,
        CPUDEV_GOV = 7,
        CPUDEV_GOV_TARGET_LOADS = 8,
        CPUDEV_GOV_VEZERAV_FREQ = 9,
        CPUDEV_GOV_VEZERAV_NAME2TID = 10,
        CPUDEV_GOV_ABOVE_HISPEED_DELAY = 11,
        CPUDEV_GOV_MIN_SAMPLE = 12,
        CPUDEV_GOV_HISPEED_LOAD = 13,
        CPUDEV_GOV_FREQ_REPORT_POLICY = 14,
    };

    enum DeviceId : int {
        DEV_CPU_AFFINITY = 0,
        DEV_CPU_CTL_UCLAMP_MIN = 1,
        DEV_CPU_CTL_UCLAMP_MAX = 2,
        DEV_CPU_CTL_TASKS = 3,
        DEV_CPU_SET_CGROUP_PROCS = 4,
        DEV_CPU_CTL_CGROUP_PROCS = 5,
        DEV_CPU_RESET_CGROUP_PROCS = 6,
        DEV_CPU_SET_TASKS = 7,
        DEV_CPU_SET_ROOT_TASKS = 8,
        DEV_CPU_SET_CPUS = 9,
        DEV_DDR_UPTHRESH_FREQ_MIN = 10,
        DEV_DDR_MIN_FREQ = 11,
        DEV_DDR_LATENCY_FREQ_MIN = 12,
        DEV_DDR_UPTHRESH_FREQ_MAX = 13,
        DEV_DDR_MAX_FREQ = 14,
        DEV_DDR_LATENCY_FREQ_MAX = 15,
        DEV_DDR_BANDWIDTH = 16,
        DEV_DDR_GET_BANDWIDTH = 17,
        DEV_DDR_GET_CPU_FLUX = 18,
        DEV_DDR_GET_GPU_FLUX = 19,
        DEV_GPU_CUR_FREQ = 20,
        DEV_GPU_USER_FREQ = 21,
        DEV_DDR_CUR_FREQ = 22,
        DEV_BOOST_LIMIT = 23,
        DEV_PREDL_ENABLE = 24,
        DEV_PREDL_WIND_SIZE = 25,
        DEV_L3_EXCLUSIVE = 26,
        DEV_VEZERAV_CTRL_FREQ = 27,
        DEV_VEZERAV_SYNC_FREQ = 28,
        DEV_SAGT_ON = 29,
        DEV_SAGT_FPS = 30,
        DEV_SAGT_SCALE_MIN = 31,
        DEV_SAGT_TRAGET_PID = 32,
    };

    static constexpr int kCpuDeviceCount = 15;
    static constexpr int kDeviceCount = 33;

    // One row of a description table. Per-CPU paths hold "*" for the CPU number.
    struct Descript {
        const char* path;
        const char* name;
        int32_t flag;
    };
    static const Descript kCpuDeviceTable[kCpuDeviceCount];
    static const Descript kDeviceTable[kDeviceCount];

    FdDevice() = default;
    FdDevice(const FdDevice&) = delete;
    FdDevice& operator=(const FdDevice&) = delete;

    // Builds the per-CPU rows (one per entry of cpus, the first CPU of each
    // domain) and the system-wide entries, taking the configured paths from the
    // platform description. Opens nothing. 0, or -1 for a bad path template.
    int Init(const std::vector<unsigned>& cpus);

    bool IsConfigured(DeviceId id) const;
    bool IsSupportBoostLimit() const;

    void BasicOpen(FdInfo& info) const;
    int OpenImpl(FdInfo& info) const;
    int BasicRead(FdInfo& info, void* buf, size_t size) const;
    int BasicWrite(FdInfo& info, const void* data, size_t len) const;

    int Read(CpuDeviceId id, void* buf, size_t size, unsigned domain);
    int Read(DeviceId id, void* buf, size_t size);
    int Write(CpuDeviceId id, const std::string& value, unsigned domain);
    int Write(DeviceId id, const std::string& value);
    // Raw 4-byte integer in the processor's byte order, for nodes that take one.
    int Write(CpuDeviceId id, int value, unsigned domain);
    int Write(DeviceId id, int value);
    // 0, -1 when the entry is unavailable, -2 when the device has vanished.
    int WriteWithDevCheck(CpuDeviceId id, const std::string& value, unsigned domain);

    void Close(CpuDeviceId id, unsigned domain);
    void Close(DeviceId id);

    // A write that keeps the value found before the first change (read on a
    // descriptor of its own, whatever the entry's access mode) for
    // RestoreFirst, which writes it back; a failed restore is kept for the
    // next one. ForgetFirst drops the kept value (the kernel has put the
    // value back itself).
    int WriteKeepingFirst(DeviceId id, const std::string& value);
    int RestoreFirst(DeviceId id);
    void ForgetFirst(DeviceId id);

    FdInfo* GetDevice(CpuDeviceId id, unsigned domain);
    FdInfo* GetDevice(DeviceId id);

    int LockDdrFreq(int freq);
    int LockDdrFreqRange(int minFreq, int maxFreq);

private:
    FdInfo* Lookup(CpuDeviceId id, unsigned domain);
    FdInfo* Lookup(DeviceId id);
    // Opens on demand; null when the entry stays closed.
    FdInfo* Available(FdInfo* info) const;
    // The count for an unavailable entry's "get device fail" line (see FdInfo::failures).
    static uint32_t GetFailureCount(FdInfo* entry, FdInfo::FailureLine line);
    int WriteLockGroup(DeviceId maxId, DeviceId minId, const std::string& maxValue, const std::string& minValue);

    std::vector<FdInfo> mDevices;
    std::map<int, std::string> mFirstValues;
    std::vector<std::vector<FdInfo>> mCpuDevices;
};
