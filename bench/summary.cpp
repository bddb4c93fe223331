/*
 * Keeps the latest result of each state and the measured cost of real system calls, and turns them
 * into per-frame figures for a table. The benchmarks hand in their results through SetState and
 * SetNative, where a later run replaces an earlier one. Print belongs after them, because the
 * derived figures mix both sides: the own time takes off clock readings at their measured cost,
 * and the kernel cost multiplies call counts by the real calls' prices. Nothing here is locked, so
 * storing and printing must not overlap.
 */
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "wake_probe.h"

namespace bench {

namespace {

// The format must take exactly one double. A result longer than 63 characters is cut, not written
// past the buffer.
std::string Fmt(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), format, v);
    return buf;
}

// A state that was skipped has no frames and gives 0 instead of a division by zero.
double PerFrame(uint64_t v, const StateResult& r)
{
    return r.frames != 0 ? static_cast<double>(v) / static_cast<double>(r.frames) : 0.0;
}

}  // namespace

Summary& Summary::Instance()
{
    static Summary s;
    return s;
}

// Replaces a result in place, so the columns keep the order in which the states were first stored.
// Google Benchmark's short trial runs are overwritten by the longer run that follows.
void Summary::SetState(const StateResult& result)
{
    for (StateResult& r : mStates) {
        if (r.state == result.state) {
            r = result;
            return;
        }
    }
    mStates.push_back(result);
}

void Summary::SetNative(const char* what, double ns)
{
    // These texts must match the ones the benchmarks pass; an unknown one is ignored without a
    // message.
    if (std::strcmp(what, "pread") == 0) {
        mNative.pread = ns;
    } else if (std::strcmp(what, "write") == 0) {
        mNative.write = ns;
    } else if (std::strcmp(what, "ioctl") == 0) {
        mNative.ioctl = ns;
    } else if (std::strcmp(what, "perf read") == 0) {
        mNative.perfRead = ns;
    } else if (std::strcmp(what, "sched") == 0) {
        mNative.sched = ns;
    } else if (std::strcmp(what, "open+close") == 0) {
        mNative.openClose = ns;
    } else if (std::strcmp(what, "clock") == 0) {
        mNative.clockRead = ns;
    } else if (std::strcmp(what, "wake") == 0) {
        mNative.wake = ns;
    }
}

// The price of one call of a kind in nanoseconds, taken from the nearest real call that was
// measured.
double Summary::CostOf(CallKind kind) const
{
    switch (kind) {
        case CallKind::Pread:
        case CallKind::FileRead:
            return mNative.pread;
        case CallKind::PerfRead:
            // Without a measured perf read, the pread stands in, so the reads are not priced at
            // nothing.
            return mNative.perfRead > 0 ? mNative.perfRead : mNative.pread;
        case CallKind::Write:
            return mNative.write;
        case CallKind::Ioctl:
            return mNative.ioctl;
        case CallKind::Sched:
            return mNative.sched;
        case CallKind::Open:
        case CallKind::Close:
            // The pair was timed together, so each half gets an equal share: 1200 ns for both
            // makes 600 for an open and 600 for a close.
            return mNative.openClose / 2;
        case CallKind::Wake:
            // Wakes are real calls whose own time is added in KernelCostPerFrame; a price here
            // would count them twice.
            return 0.0;
        case CallKind::Clock:
            return mNative.clockRead;
        default:
            return mNative.ioctl;  // the floor of a system call on this machine
    }
}

// Worked example: 10 frames take 500000 ns with 300000 in handlers, 20000 in wakes, 90 calls and a
// clock reading of 20 ns. The meter's share is 20 * (90 + 10) = 2000, which leaves 178000, or
// 17800 per frame.
double Summary::OwnNsPerFrame(const StateResult& r) const
{
    if (r.frames == 0) {
        return 0.0;
    }
    // Each metered call and each frame leave about one clock reading outside
    // the handler windows, which is the meter's, not the library's.
    const double meter = mNative.clockRead * static_cast<double>(r.kernel.Total() + r.frames);
    const double own = static_cast<double>(r.totalNs) - static_cast<double>(r.kernel.handlerNs) -
                       static_cast<double>(r.kernel.wakeNs) - meter;
    // The clock's share is an estimate and may exceed what is left, so a negative remainder is
    // shown as 0.
    return (own > 0 ? own : 0.0) / static_cast<double>(r.frames);
}

// Makes the same correction as the mean, but frame by frame, so a few frames that were interrupted
// do not pull the figure up.
double Summary::MedianOwnNs(const StateResult& r) const
{
    const size_t n = std::min(r.outsideHandlersNs.size(), r.callsInFrame.size());
    if (n == 0) {
        return 0.0;
    }
    // Works on a copy, since picking the median reorders the values and the result must stay as it
    // is.
    std::vector<double> own(n);
    for (size_t i = 0; i < n; ++i) {
        // A frame with 15000 ns outside the handlers, 9 calls and a clock reading of 20 ns gives
        // 15000 - 20 * 10 = 14800. The extra one is the frame's own reading.
        own[i] = static_cast<double>(r.outsideHandlersNs[i]) - mNative.clockRead * (r.callsInFrame[i] + 1.0);
    }
    // Puts just the middle value in its place, which is cheaper than a full sort. For an even
    // count this is the upper of the two middle values: index 2 of 4.
    std::nth_element(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(n / 2), own.end());
    const double m = own[n / 2];
    return m > 0 ? m : 0.0;
}

// With 4 preads at 300 ns, one write at 500 and 2000 ns of wakes per frame, the result is 2000 +
// 1200 + 500 = 3700.
double Summary::KernelCostPerFrame(const StateResult& r) const
{
    double ns = PerFrame(r.kernel.wakeNs, r);
    for (int k = 0; k < kCallKinds; ++k) {
        ns += PerFrame(r.kernel.calls[static_cast<size_t>(k)], r) * CostOf(static_cast<CallKind>(k));
    }
    return ns;
}

void Summary::Print(std::ostream& out) const
{
    const int labelWidth = 44;
    // Labels are padded on the right to 44 characters and cells on the left to 14. Longer texts
    // are not cut; they push the rest of the line to the right.
    auto row = [&](const std::string& label, const std::vector<std::string>& cells) {
        std::string line = label;
        if (line.size() < static_cast<size_t>(labelWidth)) {
            line.append(static_cast<size_t>(labelWidth) - line.size(), ' ');
        }
        for (const std::string& c : cells) {
            std::string cell = c;
            if (cell.size() < 14) {
                cell.insert(0, 14 - cell.size(), ' ');
            }
            line += cell;
        }
        out << line << "\n";
    };
    // Makes one cell per state in stored order, so the columns of different rows belong to the
    // same state.
    auto each = [&](auto fn) {
        std::vector<std::string> cells;
        for (const StateResult& r : mStates) {
            cells.push_back(fn(r));
        }
        return cells;
    };

    out << "\n== One frame (Proceed) on the emulated kernel, steady game, after warm-up ==\n";
    row("", each([](const StateResult& r) { return r.state; }));
    row("frames measured", each([](const StateResult& r) { return std::to_string(r.frames); }));
    row("ns per frame, total", each([](const StateResult& r) { return Fmt("%.0f", PerFrame(r.totalNs, r)); }));
    row("  in the emulated kernel's handlers",
        each([](const StateResult& r) { return Fmt("%.0f", PerFrame(r.kernel.handlerNs, r)); }));
    row("  in notifying the frame monitors", each([](const StateResult& r) { return Fmt("%.0f", PerFrame(r.kernel.wakeNs, r)); }));
    row("  the library's own", each([this](const StateResult& r) { return Fmt("%.0f", OwnNsPerFrame(r)); }));
    row("library's own, median frame", each([this](const StateResult& r) { return Fmt("%.0f", MedianOwnNs(r)); }));
    row("kernel calls per frame", each([](const StateResult& r) { return Fmt("%.2f", PerFrame(r.kernel.Total(), r)); }));
    for (int k = 0; k < kCallKinds; ++k) {
        // The kinds named here get a row even at zero, so that the absence of opens, for instance,
        // can be seen. Other kinds appear when at least one state used them.
        bool any = k == static_cast<int>(CallKind::Pread) || k == static_cast<int>(CallKind::Write) ||
                   k == static_cast<int>(CallKind::Ioctl) || k == static_cast<int>(CallKind::PerfRead) ||
                   k == static_cast<int>(CallKind::Sched) || k == static_cast<int>(CallKind::Open) ||
                   k == static_cast<int>(CallKind::Wake);
        for (const StateResult& r : mStates) {
            any = any || r.kernel.calls[static_cast<size_t>(k)] != 0;
        }
        if (any) {
            row(std::string("  ") + CallKindName(static_cast<CallKind>(k)), each([k](const StateResult& r) {
                    return Fmt("%.2f", PerFrame(r.kernel.calls[static_cast<size_t>(k)], r));
                }));
        }
    }
    row("heap allocations per frame", each([](const StateResult& r) { return Fmt("%.3f", PerFrame(r.allocs.allocations, r)); }));
    row("  bytes allocated per frame", each([](const StateResult& r) { return Fmt("%.1f", PerFrame(r.allocs.bytes, r)); }));
    row("log lines per frame", each([](const StateResult& r) { return Fmt("%.3f", PerFrame(r.logLines, r)); }));
    row("failed frames", each([](const StateResult& r) { return std::to_string(r.failedFrames); }));
    row("real cost of those kernel calls, ns",
        each([this](const StateResult& r) { return Fmt("%.0f", KernelCostPerFrame(r)); }));
    // Without a kernel cost, as when the real calls were filtered out, there is no ratio and a
    // dash is printed.
    row("own time / real kernel-call cost", each([this](const StateResult& r) {
            const double cost = KernelCostPerFrame(r);
            return cost > 0 ? Fmt("%.2f", OwnNsPerFrame(r) / cost) : std::string("-");
        }));
    // Divides the median own time by the same average kernel cost as the row above, so the two
    // rows differ in the numerator alone.
    row("  the same for the median frame", each([this](const StateResult& r) {
            const double cost = KernelCostPerFrame(r);
            return cost > 0 ? Fmt("%.2f", MedianOwnNs(r) / cost) : std::string("-");
        }));

    out << "\n== Real calls on this machine, ns each ==\n";
    row("pread of an 8-byte file", {Fmt("%.0f", mNative.pread)});
    row("no-op ioctl (FIONREAD) on a file", {Fmt("%.0f", mNative.ioctl)});
    row("write of 7 bytes to a file", {Fmt("%.0f", mNative.write)});
    row("read of a perf-event counter",
        {mNative.perfRead > 0 ? Fmt("%.0f", mNative.perfRead) : std::string("n/a (pread)")});
    row("sched_getaffinity (for scheduling calls)", {Fmt("%.0f", mNative.sched)});
    row("open + close of a file", {Fmt("%.0f", mNative.openClose)});
    row("wake of a thread asleep on a condvar", {Fmt("%.0f", mNative.wake)});
    out << "  (notify_one to a thread that has waited " << WakeProbe::kIdleUs << " us, as the monitor between frames)\n";
    row("steady clock reading (meter overhead)", {Fmt("%.0f", mNative.clockRead)});

    for (const StateResult& r : mStates) {
        // Covers open and openat, which share this kind; perf_event_open has its own. The message
        // does not change the program's exit code.
        if (r.kernel.calls[static_cast<size_t>(CallKind::Open)] != 0) {
            out << "\nDEFECT: " << r.state << " frames open files after warm-up ("
                << r.kernel.calls[static_cast<size_t>(CallKind::Open)] << " opens in " << r.frames << " frames)\n";
        }
        // Empty unless detail was switched on, so the section is left out of a normal run.
        if (!r.detail.empty()) {
            out << "\n-- " << r.state << ": calls per frame by kind and path --\n";
            for (const auto& kv : r.detail) {
                row("  " + kv.first, {Fmt("%.3f", PerFrame(kv.second, r))});
            }
        }
        if (!r.logs.empty()) {
            out << "\n-- " << r.state << ": log lines per frame by text --\n";
            for (const auto& kv : r.logs) {
                // The figure goes first at a fixed width, because the texts vary in length and
                // would not fit the label column.
                out << Fmt("%10.4f", PerFrame(kv.second, r)) << "  " << kv.first << "\n";
            }
        }
    }
    out << "\nThe library's own time is the frame's time less the time spent in the emulated kernel's\n"
           "handlers, less its notifies of the frame monitors (a futex wake through the table, made\n"
           "only when a monitor waits; timed apart), and less one clock reading per call and per frame\n"
           "(the meter's). The real cost prices each table call of a frame at the matching call\n"
           "above (reads of files at the pread) and adds the notifies' own time.\n";
}

}  // namespace bench
