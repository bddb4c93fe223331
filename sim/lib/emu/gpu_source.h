// What stands behind the GPU's answers: the perf-control device's GPU
// activity and fence queries and the GPU driver's counter dumps. Without a
// source attached, the kernel answers from its model. The kernel calls these
// with its own lock held, so a source must not call back into the kernel.
#pragma once

#include <cstdint>

#include "emu/wire.h"

namespace emu {

class GpuSource {
public:
    virtual ~GpuSource() = default;

    // The GPU's frequency (MHz) and the window and busy times (ns) since the
    // previous query; the window starts anew.
    virtual void QueryActivity(int32_t& freqMhz, uint64_t& windowNs, uint64_t& busyNs) = 0;
    // The last signalled fence sequence number of a process's GPU work; false
    // for a process the source does not run.
    virtual bool SignaledSeqNo(int pid, uint64_t& seqNo) = 0;
    // Fills dump (sized by the kernel to the driver's block count) with the
    // counters accumulated since the previous dump, which start anew.
    virtual void DumpCounters(Bytes& dump) = 0;
};

}  // namespace emu
