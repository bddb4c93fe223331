// phone_sim --perfetto end to end: the trace of a short play of the library
// and the baselines, read back with protobuf's parser of the schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "trace_reader.h"

#include "run_sim.h"

namespace {

using perfetto_test::Read;
using perfetto_test::ReadTrace;
using perfetto_test::Slices;
using perfetto_test::Track;

// At 60 fps this is two seconds of play.
constexpr int kFrames = 120;
constexpr uint64_t kClockBaseNs = 1000000000;   // the phone's uptime when a play starts

TEST(SimPerfetto, ATraceOfEveryPlayOnThePhonesClock)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sim_perfetto_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "steady.pftrace").string();
    int status = 0;
    // Only the library is named, yet the trace must hold the five baseline rows as well, as the
    // loop below checks.
    const std::string out = RunSim("--scenario steady --fps 60 --frames " + std::to_string(kFrames) +
                                       " --library library --jobs 2 --summary --perfetto " + path,
                                   status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Perfetto trace: " + path), std::string::npos) << out;
    const ReadTrace t = Read(path);
    ASSERT_TRUE(t.parsed);
    EXPECT_EQ(t.orphanEvents, 0u);
    // Two seconds of play at most, even for the slowest row.
    const uint64_t lastNs = kClockBaseNs + 4ull * kFrames * 1000000000ull / 60;
    for (const std::string policy : {"library", "performance", "schedutil", "adpf", "oracle", "oracle-causal"}) {
        SCOPED_TRACE(policy);
        const Track* process = t.Process(policy + ": steady @ 60 fps");
        ASSERT_NE(process, nullptr);
        const Track* frames = t.Child(*process, "frames");
        ASSERT_NE(frames, nullptr);
        bool balanced = false;
        const auto slices = Slices(*frames, balanced);
        EXPECT_TRUE(balanced);
        ASSERT_EQ(slices.size(), static_cast<size_t>(kFrames));
        // The first frame has to start exactly at the clock base, so any offset in the conversion
        // to trace time fails here.
        EXPECT_EQ(slices.front().begin, kClockBaseNs);
        for (size_t n = 1; n < slices.size(); ++n) {
            // Equal times are allowed, because a frame may begin at the instant the one before it
            // ends; only an overlap fails.
            EXPECT_GE(slices[n].begin, slices[n - 1].end);
        }
        // The bound is the 1 s base plus 4 * 120 / 60 = 8 s, so 9000000000 ns. That is four times
        // the nominal length, which leaves room for rows that run late.
        EXPECT_LT(slices.back().end, lastNs);
        for (const char* counter : {"little frequency", "middle frequency", "big frequency", "gpu frequency",
                                    "ddr frequency", "energy per frame"}) {
            const Track* c = t.Child(*process, counter);
            ASSERT_NE(c, nullptr) << counter;
            EXPECT_FALSE(c->events.empty()) << counter;
        }
        // Energy is written on every frame, so its count is exact. The clocks are written only
        // where they move, so above they just need one event.
        EXPECT_EQ(t.Child(*process, "energy per frame")->events.size(), static_cast<size_t>(kFrames));
        // A steady play keeps one render thread, so Child finds a single track, with one slice for
        // each frame.
        const Track* render = t.Child(*process, "UnityGfxDeviceW");
        ASSERT_NE(render, nullptr);
        EXPECT_EQ(Slices(*render, balanced).size(), static_cast<size_t>(kFrames));
    }
    // The library's own markers, on the same virtual clock: within its play,
    // not on this machine's clock.
    const Track* library = t.Process("library: steady @ 60 fps");
    ASSERT_NE(library, nullptr);
    size_t markerSlices = 0;
    size_t markerCounters = 0;
    // The marker names are not fixed here, so the library's tracks are picked out of the whole
    // trace by owner and name.
    for (const auto& [uuid, track] : t.tracks) {
        const auto& d = track.descriptor;
        // Searching backwards from position 0 makes rfind a prefix test, so "gamesched " must open
        // the thread name.
        const bool libraryThread = d.has_thread() && d.thread().pid() == library->descriptor.process().pid() &&
                                   d.thread().thread_name().rfind("gamesched ", 0) == 0;
        // The frequency and energy counters hang under the same process but come from the frame
        // records, so they are excluded by name.
        const bool libraryCounter = d.has_counter() && d.parent_uuid() == library->descriptor.uuid() &&
                                    d.name().find("frequency") == std::string::npos && d.name() != "energy per frame";
        if (!libraryThread && !libraryCounter) {
            continue;
        }
        for (const auto& e : track.events) {
            EXPECT_GE(e.ns, kClockBaseNs) << d.name() << d.thread().thread_name();
            EXPECT_LT(e.ns, lastNs) << d.name() << d.thread().thread_name();
        }
        (libraryThread ? markerSlices : markerCounters) += track.events.size();
    }
    // Begins and ends are counted separately, so more than 120 events means more than 60 slices.
    EXPECT_GT(markerSlices, static_cast<size_t>(kFrames));
    EXPECT_GT(markerCounters, 0u);
    std::filesystem::remove_all(dir);
}

TEST(SimPerfetto, AnUnwritableTraceStopsBeforeTheRun)
{
    int status = 0;
    const std::string out = RunSim("--scenario steady --perfetto /nonexistent-dir/x.pftrace", status);
    // The status is in the form wait() gives, so the exit code has meaning only once WIFEXITED
    // holds.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    EXPECT_NE(out.find("/nonexistent-dir/x.pftrace"), std::string::npos) << out;
    // No result row in the output shows that the run stopped at the path check.
    EXPECT_EQ(out.find("steady @"), std::string::npos) << out;
}

}  // namespace
