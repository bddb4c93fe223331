// A GPU that runs one game's GPU work in virtual time, so that the kernel's
// GPU answers follow a workload: the activity query reports the busy share of
// the window since the previous query, the fence query the number of frames
// the GPU has finished, and a counter dump the GPU-active cycles since the
// previous dump.
//
// Frequency: while the GPU driver's counters are set up (the driver then
// leaves its DVFS to user space) the GPU runs at the lowest table frequency
// at or above the one last written to the userspace set_freq file; otherwise
// at its own default. Either is held within the devfreq min_freq and
// max_freq files. The frequency is taken at the start of every AdvanceTo and
// written to cur_freq when it changes. All files are in Hz, the table in MHz.
//
// Use: construct it on a kernel (it attaches itself and detaches when it
// goes), Submit each frame's GPU cycles, AdvanceTo the virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "emu/gpu_source.h"

namespace emu {

class EmulatedKernel;

class VirtualGpu : public GpuSource {
public:
    struct Config {
        int pid = 0;                 // the process whose fences the GPU signals
        size_t activeWord = 6;       // word of the GPU-active cycle counter in a dump
        int dumpBlocks = 8;          // the driver's dump size in 256-byte blocks
        int defaultMhz = 0;          // without user control; 0: the cur_freq file at construction
        std::string devfreqDir = "/sys/class/devfreq/13000000.mali";
    };

    VirtualGpu(EmulatedKernel& kernel, const Config& config);
    ~VirtualGpu() override;
    VirtualGpu(const VirtualGpu&) = delete;
    VirtualGpu& operator=(const VirtualGpu&) = delete;

    // Queues one frame of GPU work; frames run in order.
    void Submit(uint64_t cycles);
    // Runs the GPU from the last time given up to nowUs (earlier times do nothing).
    void AdvanceTo(int64_t nowUs);
    // Frequency used while user space does not control the GPU (0: the first table entry).
    void SetDefaultMhz(int mhz);

    int64_t NowUs() const;
    int FrequencyMhz() const;      // as of the last AdvanceTo
    uint64_t Signaled() const;     // frames finished
    size_t PendingFrames() const;  // frames submitted and not finished
    uint64_t ActiveCycles() const; // every cycle the GPU has run
    bool UserControlled() const;   // as of the last AdvanceTo

    // GpuSource, called by the kernel under its lock.
    void QueryActivity(int32_t& freqMhz, uint64_t& windowNs, uint64_t& busyNs) override;
    bool SignaledSeqNo(int pid, uint64_t& seqNo) override;
    void DumpCounters(Bytes& dump) override;

private:
    // The frequency the files give (MHz); user: the counters are set up.
    int ChooseMhz(bool user) const;
    int CeilOpp(int64_t mhz) const;

    EmulatedKernel& mKernel;
    const Config mConfig;
    const std::vector<int> mFreqsMhz;
    mutable std::mutex mMutex;
    int mDefaultMhz;
    int mFreqMhz;
    bool mUserControlled = false;
    int64_t mNowUs = 0;
    std::deque<uint64_t> mQueue;   // cycles left of each pending frame
    uint64_t mSignaled = 0;
    uint64_t mActiveCycles = 0;
    uint64_t mCyclesSinceDump = 0;
    uint64_t mWindowNs = 0;
    uint64_t mBusyNs = 0;
};

}  // namespace emu
