// Where the library meets the virtual phone's hardware model, through the
// emulated kernel:
// - ReadControls turns what the library has set in the kernel (files, ioctl
//   state, thread attributes) into the controls of the phone's own scheduler
//   and governors (sim/README.md, "Frequency semantics");
// - Publish writes what a frame did back where the library reads it: current
//   frequencies, DDR statistics, PMU counts, scheduler statistics, thread and
//   CPU utilisations, GPU activity;
// - the neutral check says whether the device is back in its starting state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "emu/emulated_kernel.h"
#include "governors/controls.h"
#include "model/frame.h"
#include "model/frame_model.h"

namespace sim {

struct NeutralReport {
    bool pristine = false;
    std::vector<std::string> changes;   // one line per difference
};

class PhoneKernel {
public:
    PhoneKernel(emu::EmulatedKernel& kernel, const FrameModel& model, const std::vector<GameThread>& threads, int pid);
    ~PhoneKernel();
    PhoneKernel(const PhoneKernel&) = delete;
    PhoneKernel& operator=(const PhoneKernel&) = delete;

    // The game thread at index now has another id (a recreated thread).
    void ReplaceThread(size_t index, int tid);
    int Tid(size_t index) const { return mTids[index]; }

    Controls ReadControls(const std::vector<bool>& online);
    // Files appeared, vanished or changed behind the library's back (hot-plug,
    // a vanished file): read them all again at the next ReadControls.
    void Invalidate();
    void Publish(const FrameWork& work, const OperatingPoint& op, const FrameOutcome& out, double periodUs,
                 size_t renderIndex, const std::vector<bool>& online);

    // Puts the files that the hardware model writes (current frequencies,
    // DDR statistics) back to their boot text, as an idle phone would show.
    void RestoreStatusFiles();
    NeutralReport CheckNeutral() const;

    // Text helpers, exposed for the tests.
    static bool ParseNumber(const std::string& text, double& out);
    static uint64_t ParseCpuList(const std::string& text);

private:
    // What the library's kernel files say; re-read only after the library wrote.
    struct FileView {
        int groupMin = 0;
        int groupMax = 1024;
        std::string procs;
        std::string tasks;
        uint64_t gameCpus = 0;
        std::vector<DomainControls> domains;
        int64_t gpuFloorKhz = 0;
        int64_t gpuCapKhz = 0;
        int64_t ddrFloorKhz = 0;
        int64_t ddrCapKhz = 0;
        int64_t ddrVoteMBps = 0;
    };
    void ReadFiles();

    std::string CpuFile(int cpu, const std::string& name) const;
    void WriteStatus(const std::string& path, const std::string& value);
    int64_t ReadKhz(const std::string& path, int64_t topKhz) const;
    std::string Path(const char* key, const char* fallback) const;

    emu::EmulatedKernel& mKernel;
    const FrameModel& mModel;
    std::vector<GameThread> mThreads;
    std::vector<int> mTids;
    int mPid;
    std::map<int, uint64_t> mPins;          // tid -> CPUs pinned through the affinity node
    int64_t mGpuUserKhz = 0;                // the last userspace GPU request
    std::map<std::string, std::string> mStatus;   // status file -> last text written
    std::map<std::string, std::string> mBoot;     // status file -> boot text
    std::map<std::string, int> mStatusFds;        // status file -> descriptor on the root's file
    std::map<int, emu::SchedStatEntry> mSchedStats;
    std::map<int, uint32_t> mYieldNs;       // tid -> cumulative yield time, as the kernel's counter wraps
    uint64_t mFence = 0;
    FileView mFiles;
    bool mFileViewValid = false;
};

}  // namespace sim
