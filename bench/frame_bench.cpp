// The cost of one frame in the training and the profiling state, the kernel
// calls and heap allocations it makes, and the real calls that cost them, in
// one run; a summary table at the end.
//
//   gs_frame_bench [--detail] [Google Benchmark options]
//
// --detail also lists each state's calls per frame by kind and device path, and
// its log lines by text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "bench_phone.h"
#include "tool_cli.h"
#include "native_calls.h"
#include "summary.h"
#include "wake_probe.h"

namespace {

using bench::BenchPhone;

// Training frames played before the measured ones (their collectors and
// windows fill up), and the last frame measured: the next one would end the
// training. After the switch, profiling plays as many before it is measured.
constexpr int kTrainingWarmUp = 40;
// That is 1 + 300 - 1 = 300. With 1 + 40 frames played unmeasured, one scheduler gives the frames
// 42 to 300, or 259 measured frames.
constexpr int kLastTrainingFrame = BenchPhone::kPrepareFrames + BenchPhone::kTrainingFrames - 1;
// Counted from the switch, so 1 + 300 + 400 = 701 frames are played before the first measured one.
constexpr int kProfilingWarmUp = 400;

// The benchmark functions are plain functions that get just a State, so they reach the phone and
// the native calls through these pointers. main owns both objects and sets the pointers before it
// runs the benchmarks.
BenchPhone* g_phone = nullptr;
bench::NativeCalls* g_native = nullptr;
bool g_detail = false;

// Collects the figures of one run of a state's benchmark. Google Benchmark may call the function
// several times with growing iteration counts; each call builds a new Meter, and Finish replaces
// the state's earlier result in the summary.
struct Meter {
    bench::StateResult result;

    Meter(const char* state, benchmark::State& st)
    {
        result.state = state;
        // Room for the whole run is taken here, so the vectors need not grow and copy themselves
        // between measured frames.
        result.outsideHandlersNs.reserve(static_cast<size_t>(st.max_iterations));
        result.callsInFrame.reserve(static_cast<size_t>(st.max_iterations));
        // The results are dropped on purpose: taking them empties the counters, so that what an
        // earlier run left does not end up in this one. The counters are per thread, so the Meter
        // must be built and used on the thread that plays the frames.
        bench::KernelMeter::Take();
        bench::KernelMeter::TakeDetail();
        bench::AllocCounter::Take();
        g_phone->TakeFrameLogLines();
        g_phone->TakeFrameLogDetail();
    }

    void Frame(benchmark::State& st)
    {
        int ret = 0;
        const int64_t ns = g_phone->Frame(true, ret);
        st.SetIterationTime(static_cast<double>(ns) * 1e-9);
        // Taking after each frame empties the counters, so calls holds this frame alone; the run's
        // sum is kept in result.kernel.
        const bench::FrameCalls calls = bench::KernelMeter::Take();
        result.kernel += calls;
        // A frame of 50000 ns with 30000 in handlers and 5000 in wakes leaves 15000. This vector
        // and callsInFrame get one entry per frame at the same index, which the median relies on
        // to take off the right number of clock readings.
        result.outsideHandlersNs.push_back(ns - static_cast<int64_t>(calls.handlerNs + calls.wakeNs));
        result.callsInFrame.push_back(static_cast<uint32_t>(calls.Total()));
        result.totalNs += static_cast<uint64_t>(ns);
        ++result.frames;
        // A failed frame still counts in the frames and times; it is tallied here so that the
        // table can show it.
        if (ret != 0) {
            ++result.failedFrames;
        }
    }

    // Allocations, log lines and detail are needed as totals, so they are taken once for the whole
    // run instead of per frame. This also runs after a skipped training run, where frames may be 0
    // and the divisor becomes 1.
    void Finish(benchmark::State& st)
    {
        result.allocs = bench::AllocCounter::Take();
        result.logLines = g_phone->TakeFrameLogLines();
        result.detail = bench::KernelMeter::TakeDetail();
        result.logs = g_phone->TakeFrameLogDetail();
        const double frames = result.frames != 0 ? static_cast<double>(result.frames) : 1.0;
        st.counters["calls"] = static_cast<double>(result.kernel.Total()) / frames;
        st.counters["allocs"] = static_cast<double>(result.allocs.allocations) / frames;
        st.counters["kernel_ns"] = static_cast<double>(result.kernel.handlerNs) / frames;
        bench::Summary::Instance().SetState(result);
    }
};

// Frames no one measures; false when the scheduler refused one.
bool Play(int frames)
{
    for (int i = 0; i < frames; ++i) {
        int ret = 0;
        g_phone->Frame(false, ret);
        if (ret != 0) {
            return false;
        }
    }
    return true;
}

// Leaves the scheduler 41 frames old and still in training. On false the state has been marked as
// skipped and the caller must leave its loop.
bool FreshTrainingScheduler(benchmark::State& st)
{
    if (!g_phone->NewScheduler() || !Play(BenchPhone::kPrepareFrames + kTrainingWarmUp)) {
        st.SkipWithError("the scheduler did not start its training");
        return false;
    }
    if (g_phone->SetUpForProfiling()) {
        st.SkipWithError("the game was set up for profiling during training");
        return false;
    }
    return true;
}

// A training ends after a fixed number of frames, so a long run goes through several schedulers. A
// run of 300 iterations takes 259 frames from the first one and 41 from the second.
void TrainingFrame(benchmark::State& st)
{
    Meter meter("training", st);
    // Local to the run, so the first iteration starts a new scheduler whatever state the last run
    // left the phone in.
    bool fresh = false;
    for (auto _ : st) {
        // Metering and allocation counting are off outside the measured frames,
        // and manual timing leaves the new scheduler's start out of the time.
        if (!fresh || g_phone->Frames() >= kLastTrainingFrame) {
            // Checked when a scheduler is used up: the set-up lasts once it is made, so finding
            // none after its last measured frame covers the earlier ones too.
            if (fresh && g_phone->SetUpForProfiling()) {
                st.SkipWithError("a measured frame was not a training frame");
                break;
            }
            if (!FreshTrainingScheduler(st)) {
                break;
            }
            fresh = true;
        }
        meter.Frame(st);
    }
    meter.Finish(st);
}

// Set once the phone's scheduler is warmed up in profiling, so that later runs of the benchmark go
// on with it and do not play 701 frames again. This holds while nothing else calls NewScheduler,
// which is why training is registered first.
bool g_profiling = false;

void ProfilingFrame(benchmark::State& st)
{
    if (!g_profiling) {
        if (!g_phone->NewScheduler() ||
            !Play(BenchPhone::kPrepareFrames + BenchPhone::kTrainingFrames) || !g_phone->SetUpForProfiling()) {
            st.SkipWithError("the scheduler did not reach its profiling state");
            return;
        }
        if (!Play(kProfilingWarmUp)) {
            st.SkipWithError("a profiled frame failed during warm-up");
            return;
        }
        // Set after the warm-up has passed; a failed attempt leaves it false and the next run
        // starts over with a new scheduler.
        g_profiling = true;
    }
    Meter meter("profiling", st);
    for (auto _ : st) {
        meter.Frame(st);
    }
    meter.Finish(st);
}

// Reads the clock once before and once after the whole loop, so the cost of reading it is spread
// over the iterations. The text in what must be one that Summary::SetNative compares with, or the
// figure is dropped.
template <typename Fn>
void NativeCall(benchmark::State& st, const char* what, Fn call)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : st) {
        benchmark::DoNotOptimize(call());
    }
    const auto end = std::chrono::steady_clock::now();
    // A run without iterations has no average and must not divide by zero.
    if (st.iterations() > 0) {
        const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        bench::Summary::Instance().SetNative(what, ns / static_cast<double>(st.iterations()));
    }
}

void Pread(benchmark::State& st) { NativeCall(st, "pread", [] { return g_native->Pread(); }); }
void Ioctl(benchmark::State& st) { NativeCall(st, "ioctl", [] { return g_native->Ioctl(); }); }
void Write(benchmark::State& st) { NativeCall(st, "write", [] { return g_native->Write(); }); }
void SchedQuery(benchmark::State& st) { NativeCall(st, "sched", [] { return g_native->SchedQuery(); }); }
void OpenClose(benchmark::State& st) { NativeCall(st, "open+close", [] { return g_native->OpenClose(); }); }
void PerfRead(benchmark::State& st)
{
    if (!g_native->HasPerfEvent()) {
        st.SkipWithError("no perf event can be opened on this machine; perf reads are costed as preads");
        return;
    }
    NativeCall(st, "perf read", [] { return g_native->PerfRead(); });
}
// Uses the time the probe returns, not the loop's, because the sleeper has to be back in its wait
// before it can be woken again and that pause is no part of a wake. The sum is kept beside it for
// the summary's average.
void WakeSleeper(benchmark::State& st)
{
    bench::WakeProbe probe;
    double ns = 0;
    for (auto _ : st) {
        const int64_t t = probe.WakeOnce();
        st.SetIterationTime(static_cast<double>(t) * 1e-9);
        ns += static_cast<double>(t);
    }
    if (st.iterations() > 0) {
        bench::Summary::Instance().SetNative("wake", ns / static_cast<double>(st.iterations()));
    }
}
// The meters read this same clock, and the summary takes this cost off the library's own time.
void ClockRead(benchmark::State& st)
{
    NativeCall(st, "clock", [] { return std::chrono::steady_clock::now().time_since_epoch().count(); });
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"The cost of one frame in each state, the kernel calls per frame and the cost of real system "
                 "calls beside them. Google Benchmark's own options (--benchmark_filter=..., "
                 "--benchmark_format=json, ...) pass through."};
    tools::SetUpApp(app, "gs_frame_bench", "0 done, 1 the phone could not be set up, 2 wrong usage");
    app.add_flag("--detail", g_detail, "per state, the kernel calls by kind and device path and the library's log lines");
    // Keeps options unknown to this parser instead of refusing them, so that remaining() can pass
    // them on.
    app.allow_extras();
    const int parsed = tools::Parse(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }
    // What is left is Google Benchmark's, which names any option it does not know.
    std::vector<std::string> rest = app.remaining();
    std::vector<char*> args = {argv[0]};
    // By reference, because args keeps pointers into these strings; rest must stay alive and
    // unchanged while args is in use.
    for (std::string& a : rest) {
        args.push_back(&a[0]);
    }
    int n = static_cast<int>(args.size());
    // Takes the options it knows out of args and lowers n, so what is left afterwards is unknown
    // to both parsers.
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
        return tools::kExitUsage;
    }

    bench::NativeCalls native;
    if (!native.Ready()) {
        std::cerr << native.Error() << "\n";
        return 1;
    }
    g_native = &native;
    // Comes before the phone is built: paths are noted at open time, and a descriptor opened
    // earlier would be listed by its number alone.
    bench::KernelMeter::SetDetail(g_detail);
    auto phone = std::make_unique<BenchPhone>();
    if (!phone->Ready()) {
        std::cerr << phone->Error() << "\n";
        return 1;
    }
    g_phone = phone.get();
    g_phone->SetLogDetail(g_detail);

    // Manual time makes the benchmark use what SetIterationTime was given, which leaves out the
    // kernel's moves between frames.
    benchmark::RegisterBenchmark("frame/training", TrainingFrame)->UseManualTime();
    benchmark::RegisterBenchmark("frame/profiling", ProfilingFrame)->UseManualTime();
    benchmark::RegisterBenchmark("real/pread", Pread);
    benchmark::RegisterBenchmark("real/ioctl_noop", Ioctl);
    benchmark::RegisterBenchmark("real/write", Write);
    benchmark::RegisterBenchmark("real/perf_read", PerfRead);
    benchmark::RegisterBenchmark("real/sched_getaffinity", SchedQuery);
    benchmark::RegisterBenchmark("real/open_close", OpenClose);
    benchmark::RegisterBenchmark("real/wake_sleeping_thread", WakeSleeper)->UseManualTime();
    benchmark::RegisterBenchmark("real/clock_read", ClockRead);
    benchmark::RunSpecifiedBenchmarks();

    phone.reset();  // the scheduler undoes its settings before the table goes
    g_phone = nullptr;
    // Printed after the last benchmark because the own times of both states depend on the clock
    // reading cost, which is measured at the very end.
    bench::Summary::Instance().Print(std::cout);
    benchmark::Shutdown();
    return 0;
}
