// The Perfetto trace of a suite, written from hand-made frames and a library
// trace file, read back with protobuf's parser of the schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "model/soc_model.h"
#include "phone/library_policy.h"
#include "report/perfetto_trace_writer.h"
#include "trace_reader.h"

namespace {

using perfetto_test::Read;
using perfetto_test::ReadTrace;
using perfetto_test::Slice;
using perfetto_test::Slices;
using perfetto_test::Track;

// One frame at 60 fps, about 16666.67 us. The fraction is kept so that summed present times stay
// exact until PhoneNs rounds them once.
constexpr double kPeriodUs = 1e6 / 60;

// Each test gets the loaded SoC model and its own scratch directory. Frames and Result build the
// input by hand, so the expected values in the tests follow from the same numbers.
class PerfettoWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no test runs with an unloaded
        // model.
        ASSERT_TRUE(sim::SocModel::Load(std::string(GS_SOURCE_DIR) + "/config/soc/qx8475_energy_model.txt", mSoc, error))
            << error;
        // The process id in the name keeps test processes running at the same time out of each
        // other's directory, which TearDown deletes whole.
        mDir = std::filesystem::temp_directory_path() / ("perfetto_writer_" + std::to_string(getpid()));
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    // Four frames of the migration game: the third janky, the clocks moving
    // on the second; the render thread ran on the big domain, the others on
    // the little one.
    sim::PolicyRun Frames(const std::string& policy) const
    {
        sim::PolicyRun p;
        p.policy = policy;
        double now = 0;
        for (int n = 0; n < 4; ++n) {
            sim::FrameRecord f;
            f.janky = n == 2;
            // The durations are 10000, 10001, 20000 and 10003 us, all different, so a slice
            // matched to the wrong frame shows up in its end time.
            f.durationUs = f.janky ? 20000 : 10000 + n;
            // The janky frame takes its whole duration as its interval, because 20000 us does not
            // fit in one period. The present times become 16666.67, 33333.33, 53333.33 and 70000
            // us, and each frame starts where the one before was presented.
            f.intervalUs = f.janky ? f.durationUs : kPeriodUs;
            now += f.intervalUs;
            f.presentUs = now;
            // Only the little clock moves here, at n = 1. The middle and big clocks stay constant
            // so that their counters must show a single value.
            f.cpuKhz = {n == 0 ? 1000000 : 1500000, 2000000, 3000000};
            f.gpuKhz = 500000;
            // The DDR clock moves one frame later than the little clock, at n = 2, so its change
            // must be stamped at the start of the third frame.
            f.ddrKhz = n < 2 ? 1000000 : 2000000;
            f.energyUj = 1000.0 * (n + 1);
            for (int t = 0; t < 6; ++t) {
                // Each entry is a domain and a run time in us. Entry 1 is on domain 2, the big
                // one, and entry 5 has run time 0, which is the case of a thread that must leave
                // an empty track.
                f.threads.push_back({t == 1 ? 2 : 0, t == 5 ? 0.0 : 1000.0 * (t + 1)});
            }
            p.records.push_back(f);
        }
        p.frames = 4;
        return p;
    }

    sim::ScenarioResult Result(const std::string& markers) const
    {
        // Both policies get the same four frames, but only "library" gets a LibraryPlay with a
        // marker file. That lets a test check that markers do not leak into the oracle's process.
        sim::ScenarioResult r;
        r.scenario = "migration";
        r.fps = 60;
        r.frames = 4;
        r.seed = 3;
        r.runs = {Frames("library"), Frames("oracle")};
        sim::LibraryPlay play;
        play.policy = "library";
        play.traceFile = markers;
        r.plays.push_back(play);
        return r;
    }

    std::string WriteMarkers(const std::vector<std::string>& lines) const
    {
        // The name is fixed within the scratch directory, so a second call in one test replaces
        // the first file.
        const std::string path = (mDir / "trace.txt").string();
        std::ofstream out(path);
        out << "# tracer: nop\n#\n";
        for (const std::string& l : lines) {
            out << l << "\n";
        }
        return path;
    }

    sim::SocModel mSoc;
    std::filesystem::path mDir;
};

uint64_t PhoneNs(double us)
{
    // Adding 0.5 before the cast rounds to the nearest nanosecond instead of cutting off: an
    // offset of 16666.67 us gives 16666667 ns, not 16666666.
    return static_cast<uint64_t>((static_cast<double>(sim::kPlayClockBaseUs) + us) * 1000 + 0.5);
}

TEST_F(PerfettoWriter, EveryPlayIsAProcessWithItsFramesClocksEnergyAndThreads)
{
    const std::string path = (mDir / "suite.pftrace").string();
    std::string error;
    // The first flag puts the seed into the process names and is off here, so the names end at
    // "fps". The second says the markers are on the virtual clock.
    ASSERT_TRUE(sim::WritePerfettoTrace(path, {Result("")}, mSoc, false, true, error)) << error;
    const ReadTrace t = Read(path);
    ASSERT_TRUE(t.parsed);
    EXPECT_EQ(t.orphanEvents, 0u);
    std::set<int> tids;
    std::set<uint32_t> sequences;
    for (const std::string policy : {"library", "oracle"}) {
        SCOPED_TRACE(policy);
        const Track* process = t.Process(policy + ": migration @ 60 fps");
        ASSERT_NE(process, nullptr);
        sequences.insert(process->sequence);
        // One packet clears each sequence's state, before anything else of it.
        EXPECT_EQ(t.clearedPackets.at(process->sequence), 1u);

        const Track* frames = t.Child(*process, "frames");
        ASSERT_NE(frames, nullptr);
        bool balanced = false;
        const std::vector<Slice> slices = Slices(*frames, balanced);
        EXPECT_TRUE(balanced);
        ASSERT_EQ(slices.size(), 4u);
        const sim::PolicyRun want = Frames(policy);
        for (size_t n = 0; n < 4; ++n) {
            const sim::FrameRecord& f = want.records[n];
            // The start is the present time less the interval, not less the duration. For the
            // second frame that is 16666.67 us, and its slice ends at 26667.67 us, well before it
            // is presented.
            const double start = f.presentUs - f.intervalUs;
            EXPECT_EQ(slices[n].begin, PhoneNs(start)) << n;
            EXPECT_EQ(slices[n].end, PhoneNs(start + f.durationUs)) << n;
            EXPECT_EQ(slices[n].name, "frame " + std::to_string(n + 1) + (n == 2 ? " janky" : ""));
            EXPECT_EQ(slices[n].janky, n == 2);
        }

        // Counters: a value where it moves, the energy on every frame.
        struct CounterCase {
            std::string track;
            std::vector<double> values;
        };
        // The trace holds MHz and mJ where the records hold kHz and uJ: 1500000 kHz reads back as
        // 1500 and 4000 uJ as 4. A clock that does not move leaves one value for all four frames.
        const std::vector<CounterCase> counters = {
            {"little frequency", {1000, 1500}}, {"middle frequency", {2000}}, {"big frequency", {3000}},
            {"gpu frequency", {500}},           {"ddr frequency", {1000, 2000}}, {"energy per frame", {1, 2, 3, 4}},
        };
        for (const CounterCase& c : counters) {
            const Track* track = t.Child(*process, c.track);
            ASSERT_NE(track, nullptr) << c.track;
            EXPECT_TRUE(track->descriptor.has_counter()) << c.track;
            std::vector<double> got;
            for (const auto& e : track->events) {
                EXPECT_EQ(e.type, perfetto::protos::TrackEvent::TYPE_COUNTER);
                got.push_back(e.value);
            }
            EXPECT_EQ(got, c.values) << c.track;
        }
        // The second DDR value belongs to the third frame and is stamped at that frame's start,
        // two periods in, not at its present time.
        EXPECT_EQ(t.Child(*process, "ddr frequency")->events[1].ns, PhoneNs(2 * kPeriodUs));

        // The game's threads by name, each on the domain it ran on; the
        // render thread recreated half way has a second track.
        const Track* logic = t.Child(*process, "UnityMain");
        // Child gives null for two matches as well as for none, so this also proves that the
        // thread has exactly one track.
        ASSERT_NE(logic, nullptr);
        const std::vector<Slice> placed = Slices(*logic, balanced);
        ASSERT_EQ(placed.size(), 4u);
        EXPECT_EQ(placed[0].name, "little");
        EXPECT_EQ(placed[3].end - placed[3].begin, 1000000u);
        // Children is needed here, since Child would return null for two tracks of the same name.
        std::vector<const Track*> render = t.Children(*process, "UnityGfxDeviceW");
        ASSERT_EQ(render.size(), 2u);
        size_t renderSlices = 0;
        for (const Track* r : render) {
            for (const Slice& s : Slices(*r, balanced)) {
                EXPECT_EQ(s.name, "big");
                ++renderSlices;
            }
            tids.insert(r->descriptor.thread().tid());
        }
        // The four frames are shared out over the two tracks, so the sum is checked and not the
        // split.
        EXPECT_EQ(renderSlices, 4u);
        // A thread that did not run shows nothing.
        ASSERT_NE(t.Child(*process, "AudioTrack"), nullptr);
        EXPECT_TRUE(t.Child(*process, "AudioTrack")->events.empty());
        tids.insert(logic->descriptor.thread().tid());
    }
    // No two plays share a sequence or a thread.
    EXPECT_EQ(sequences.size(), 2u);
    // Each play adds one UnityMain and two UnityGfxDeviceW thread ids, so two plays make 6 only if
    // no id repeats.
    EXPECT_EQ(tids.size(), 6u);
}

TEST_F(PerfettoWriter, LibraryMarkersKeepTheirStampsOnTheirThreads)
{
    // The track is named after the writing thread, 4242, while 777 is the process. The begins
    // nest, there is one end too many, and the last line must be skipped without failing the
    // write.
    const std::string markers = WriteMarkers({
        "  gamesched-4242 (  777) [000] .... 1.016666: tracing_mark_write: B|777|Predict",
        "  gamesched-4242 (  777) [000] .... 1.016670: tracing_mark_write: B|777|Rebuild table",
        "  gamesched-4242 (  777) [000] .... 1.016680: tracing_mark_write: E|777",
        "  gamesched-4242 (  777) [000] .... 1.016690: tracing_mark_write: E|777",
        "  gamesched-4242 (  777) [000] .... 1.016700: tracing_mark_write: E|777",
        "  gamesched-4243 (  777) [000] .... 1.020000: tracing_mark_write: C|777|RL mFpsGap|-12",
        "  gamesched-4243 (  777) [000] .... 1.033333: tracing_mark_write: C|777|RL mFpsGap|7",
        "not a marker line",
    });
    const std::string path = (mDir / "suite.pftrace").string();
    std::string error;
    // With the seed flag on, the process names gain ", seed 3", which the lookups below rely on.
    ASSERT_TRUE(sim::WritePerfettoTrace(path, {Result(markers)}, mSoc, true, true, error)) << error;
    const ReadTrace t = Read(path);
    ASSERT_TRUE(t.parsed);
    const Track* library = t.Process("library: migration @ 60 fps, seed 3");
    const Track* oracle = t.Process("oracle: migration @ 60 fps, seed 3");
    ASSERT_NE(library, nullptr);
    ASSERT_NE(oracle, nullptr);
    const Track* thread = t.Child(*library, "gamesched 4242");
    ASSERT_NE(thread, nullptr);
    bool balanced = false;
    const std::vector<Slice> slices = Slices(*thread, balanced);
    // The third end closes nothing and is dropped.
    EXPECT_TRUE(balanced);
    ASSERT_EQ(slices.size(), 2u);
    // Slices lists a slice when it closes, so the inner one comes before the outer one although it
    // began later.
    EXPECT_EQ(slices[0].name, "Rebuild table");
    EXPECT_EQ(slices[0].begin, 1016670000u);
    EXPECT_EQ(slices[0].end, 1016680000u);
    EXPECT_EQ(slices[1].name, "Predict");
    EXPECT_EQ(slices[1].begin, 1016666000u);
    EXPECT_EQ(slices[1].end, 1016690000u);
    const Track* counter = t.Child(*library, "RL mFpsGap");
    // The counter was written by thread 4243 but is found directly under the process, not under a
    // thread.
    ASSERT_NE(counter, nullptr);
    ASSERT_EQ(counter->events.size(), 2u);
    EXPECT_EQ(counter->events[0].value, -12);
    EXPECT_EQ(counter->events[1].ns, 1033333000u);
    // Only the library's row carries them.
    EXPECT_EQ(t.Child(*oracle, "RL mFpsGap"), nullptr);

    // Markers on the machine's clock (a real-time play) are left out.
    ASSERT_TRUE(sim::WritePerfettoTrace(path, {Result(markers)}, mSoc, false, false, error)) << error;
    const ReadTrace without = Read(path);
    ASSERT_NE(without.Process("library: migration @ 60 fps"), nullptr);
    EXPECT_EQ(without.Child(*without.Process("library: migration @ 60 fps"), "RL mFpsGap"), nullptr);
}

TEST_F(PerfettoWriter, AnUnwritablePathIsAnErrorBeforeAndAfterTheRun)
{
    const std::string path = (mDir / "no-such-dir" / "suite.pftrace").string();
    std::string error;
    EXPECT_FALSE(sim::PerfettoPathWritable(path, error));
    EXPECT_NE(error.find(path), std::string::npos);
    // The message is cleared so that the second search for the path cannot pass on text left by
    // the first call.
    error.clear();
    EXPECT_FALSE(sim::WritePerfettoTrace(path, {Result("")}, mSoc, false, true, error));
    EXPECT_NE(error.find(path), std::string::npos);
    EXPECT_TRUE(sim::PerfettoPathWritable((mDir / "ok.pftrace").string(), error));
}

}  // namespace
