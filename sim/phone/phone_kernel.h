// Where the library meets the virtual phone's hardware model, through the
// emulated kernel:
// - ReadControls turns what the library has set in the kernel (files, ioctl
//   state, thread attributes) into the controls of the phone's own scheduler
//   and governors (sim/README.md, "Frequency semantics");
// - Publish writes what a frame did back where the library reads it: current
//   frequencies, DDR statistics, PMU counts, scheduler statistics, thread and
//   CPU utilisations;
// - the phone's GPU (an emu::VirtualGpu) runs each frame's GPU work in
//   virtual time, at the frequency the library set in user space while the
//   GPU driver's counters are set up and at its governor's otherwise, and
//   answers the library's GPU activity, fence and counter queries;
// - the neutral check says whether the device is back in its starting state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emu/emulated_kernel.h"
#include "emu/virtual_gpu.h"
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
    // The GPU state the frame that starts at startUs runs at: the governor's
    // choice unless user space controls the GPU.
    int GpuOpp(int governorOpp, double startUs);
    // Files appeared, vanished or changed behind the library's back (hot-plug,
    // a vanished file): read them all again at the next ReadControls.
    void Invalidate();
    // The frame ran: its GPU work runs on the phone's GPU until the frame's
    // end, and what the library reads is published.
    void Publish(const FrameWork& work, const OperatingPoint& op, const FrameOutcome& out, double periodUs,
                 size_t renderIndex, const std::vector<bool>& online);
    // Frames whose GPU ran at another frequency than the frame's model used (0
    // unless a caller published an operating point that GpuOpp did not give).
    int GpuMismatches() const { return mGpuMismatches; }
    const emu::VirtualGpu& Gpu() const { return *mGpu; }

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
    std::map<std::string, std::string> mStatus;   // status file -> last text written
    std::map<std::string, std::string> mBoot;     // status file -> boot text
    std::map<std::string, int> mStatusFds;        // status file -> descriptor on the root's file
    std::map<int, emu::SchedStatEntry> mSchedStats;
    std::map<int, uint32_t> mYieldNs;       // tid -> cumulative yield time, as the kernel's counter wraps
    std::unique_ptr<emu::VirtualGpu> mGpu;
    double mGpuClockUs = 0;                 // the exact time the GPU has run to
    int mGpuMismatches = 0;
    FileView mFiles;
    bool mFileViewValid = false;
};

}  // namespace sim
