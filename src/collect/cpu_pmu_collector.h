// Hardware event counts of one thread on the CPUs of one CPU domain, from the
// kernel's perf events. Each update yields, per configured event, the count
// since the previous update summed over the domain's CPUs.
#pragma once

#include <linux/perf_event.h>

#include <cstddef>
#include <vector>

#include "collect/collector.h"

class CpuPmuCollector : public Collector {
public:
    // At most this many events are counted: one group read returns a count word
    // followed by one 64-bit value per event into a 64-byte buffer.
    static constexpr int MAX_HW_EVENTS = 7;
    static constexpr size_t PERF_ATTR_BYTES = 128;

    // One opened counter. Owns its descriptor.
    struct PerfEvent {
        int fd = -1;
        long value = 0;

        PerfEvent() = default;
        ~PerfEvent();
        PerfEvent(PerfEvent&& other) noexcept;
        PerfEvent& operator=(PerfEvent&& other) noexcept;
        PerfEvent(const PerfEvent&) = delete;
        PerfEvent& operator=(const PerfEvent&) = delete;
        void Close();
    };

    // The counters of one CPU and the page mapped on the group leader.
    struct CpuPerfEvent {
        std::vector<PerfEvent> events;
        void* mapAddr = nullptr;
        size_t mapLen = 0;

        CpuPerfEvent() = default;
        ~CpuPerfEvent();
        CpuPerfEvent(CpuPerfEvent&& other) noexcept;
        CpuPerfEvent& operator=(CpuPerfEvent&& other) noexcept;
        CpuPerfEvent(const CpuPerfEvent&) = delete;
        CpuPerfEvent& operator=(const CpuPerfEvent&) = delete;
        void Release();
    };

    // A domain outside the platform's list means the last (biggest) one.
    CpuPmuCollector(int tid, int domain);
    ~CpuPmuCollector() override;

    long GetData(int index) const override;
    const std::vector<long>& GetAllData() const override;
    void Clear() override;
    int UpdateData() override;
    int Initialize() override;

    int GetPmuType(int& type) const;
    int GetCpuPmuTypePath(int domain, char* path, size_t len) const;
    void InitPerfEventAttr(perf_event_attr& attr, int type, int eventIndex) const;
    int OpenGroupEventFd(CpuPerfEvent& cpuEvent, perf_event_attr attr, int cpuIndex, int eventIndex) const;
    int OpenNormalEventFd(CpuPerfEvent& cpuEvent, perf_event_attr attr, int cpuIndex, int eventIndex) const;

    int Tid() const { return mTid; }
    int CpuDomain() const { return mCpuDomain; }

private:
    // Every event of a CPU opened on its own and read one by one.
    static bool SeparateCounters();
    int CpuOf(int cpuIndex) const;

    int mTid;
    int mCpuDomain;
    std::vector<long> mLastCounts;
    std::vector<long> mCurCounts;
    std::vector<long> mDeltaCounts;
    std::vector<CpuPerfEvent> mCpuPerfEvents;
};
