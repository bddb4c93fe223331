/*
 * Writes the plays of a suite as one protobuf trace, packet by packet. For every policy run,
 * WritePerfettoTrace makes a PlayTrace, has AddPlay fill it with tracks and events from the frame
 * records and the library's trace file, then calls Write, which sorts the events and streams them
 * to the shared TraceFile. One counter of track uuids runs through all plays, so no two tracks
 * collide. Write errors are gathered along the way and reported when the file is closed.
 */
#include "report/perfetto_trace_writer.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>

#include "games/game_scenario.h"
#include "perfetto_trace.pb.h"
#include "phone/library_policy.h"
#include "report/atrace_text.h"

namespace sim {

namespace {

namespace pp = perfetto::protos;

// Synthetic process and thread ids: play k is process kPidStride * (k + 1)
// and its threads follow it, so that no two plays share a thread.
constexpr int kPidStride = 1000;
constexpr uint32_t kTraceField = 1;   // Trace.packet
constexpr int64_t kNsPerUs = 1000;

// A play's virtual time in ns of the phone's CLOCK_MONOTONIC, the library's clock.
uint64_t PhoneNs(double us)
{
    // Adding the clock base puts the frames on the same time line as the library's markers, which
    // carry their own stamps.
    return static_cast<uint64_t>(std::llround((static_cast<double>(kPlayClockBaseUs) + us) * kNsPerUs));
}

// Streams packets as entries of the outer message's repeated field, so that message is never built
// whole in memory.
class TraceFile {
public:
    explicit TraceFile(const std::string& path)
        : mFile(path, std::ios::binary | std::ios::trunc),
          mStream(std::make_unique<google::protobuf::io::OstreamOutputStream>(&mFile))
    {
    }

    bool Open() const { return mFile.is_open(); }

    // Each entry is a tag, the length and the body. ByteSizeLong must come before
    // SerializeWithCachedSizes, which relies on the sizes it caches. The coded stream lives for
    // one call only; its destructor gives the unused part of the buffer back to mStream. An error,
    // once seen, stays in mFailed.
    void Put(const pp::TracePacket& packet)
    {
        google::protobuf::io::CodedOutputStream out(mStream.get());
        out.WriteTag(google::protobuf::internal::WireFormatLite::MakeTag(
            kTraceField, google::protobuf::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
        out.WriteVarint64(packet.ByteSizeLong());
        packet.SerializeWithCachedSizes(&out);
        mFailed = mFailed || out.HadError();
    }

    // The order matters: closing mFile first would lose what mStream still buffers. Call it once,
    // after the last Put, since it destroys the stream Put writes to.
    bool Close()
    {
        mStream.reset();   // hands its buffer to the file
        mFile.close();
        return !mFailed && !mFile.fail();
    }

private:
    // Declared before mStream, which keeps a pointer to it, so the file is built first and
    // destroyed last.
    std::ofstream mFile;
    std::unique_ptr<google::protobuf::io::OstreamOutputStream> mStream;
    bool mFailed = false;
};

// One play: its track descriptors first, then its events in time order, on
// a packet sequence of its own.
class PlayTrace {
public:
    PlayTrace(TraceFile& file, uint32_t sequence, uint64_t& nextUuid)
        : mFile(file), mSequence(sequence), mNextUuid(nextUuid)
    {
    }

    // Must come before Thread, Track and Counter: they tie their tracks to the process through
    // mPid and mProcess, which are set here.
    uint64_t Process(int pid, const std::string& name)
    {
        pp::TrackDescriptor& d = Descriptor();
        d.mutable_process()->set_pid(pid);
        d.mutable_process()->set_process_name(name);
        mPid = pid;
        mProcess = d.uuid();
        return d.uuid();
    }

    uint64_t Thread(int tid, const std::string& name)
    {
        pp::TrackDescriptor& d = Descriptor();
        d.mutable_thread()->set_pid(mPid);
        d.mutable_thread()->set_tid(tid);
        d.mutable_thread()->set_thread_name(name);
        return d.uuid();
    }

    uint64_t Track(const std::string& name)
    {
        pp::TrackDescriptor& d = Descriptor();
        d.set_parent_uuid(mProcess);
        d.set_name(name);
        return d.uuid();
    }

    uint64_t Counter(const std::string& name, const std::string& unit)
    {
        pp::TrackDescriptor& d = Descriptor();
        d.set_parent_uuid(mProcess);
        d.set_name(name);
        pp::CounterDescriptor* c = d.mutable_counter();
        if (!unit.empty()) {
            c->set_unit_name(unit);
        }
        return d.uuid();
    }

    // Use the returned event before adding another one, since growing mEvents may move its
    // packets.
    pp::TrackEvent& Begin(uint64_t track, uint64_t ns, const std::string& name)
    {
        pp::TrackEvent& e = Event(track, ns, pp::TrackEvent::TYPE_SLICE_BEGIN);
        e.set_name(name);
        return e;
    }

    void End(uint64_t track, uint64_t ns) { Event(track, ns, pp::TrackEvent::TYPE_SLICE_END); }

    void Value(uint64_t track, uint64_t ns, double v)
    {
        Event(track, ns, pp::TrackEvent::TYPE_COUNTER).set_double_counter_value(v);
    }

    void Write()
    {
        // Library markers are added after all the frames, so the events need sorting. The sort has
        // to be stable: a slice that ends at the very stamp where the next begins on its track was
        // added first, and its end must stay ahead of that begin.
        std::stable_sort(mEvents.begin(), mEvents.end(),
                         [](const pp::TracePacket& a, const pp::TracePacket& b) { return a.timestamp() < b.timestamp(); });
        bool first = true;
        // Descriptors go out first, so that a track is described before an event names it. The
        // first packet of the sequence also tells the reader that no earlier state carries over.
        for (std::vector<pp::TracePacket>* list : {&mDescriptors, &mEvents}) {
            for (pp::TracePacket& p : *list) {
                p.set_trusted_packet_sequence_id(mSequence);
                if (first) {
                    p.set_sequence_flags(pp::TracePacket::SEQ_INCREMENTAL_STATE_CLEARED);
                    first = false;
                }
                mFile.Put(p);
            }
            list->clear();
        }
    }

private:
    pp::TrackDescriptor& Descriptor()
    {
        mDescriptors.emplace_back();
        pp::TrackDescriptor* d = mDescriptors.back().mutable_track_descriptor();
        d->set_uuid(mNextUuid++);
        return *d;
    }

    pp::TrackEvent& Event(uint64_t track, uint64_t ns, pp::TrackEvent::Type type)
    {
        mEvents.emplace_back();
        mEvents.back().set_timestamp(ns);
        pp::TrackEvent* e = mEvents.back().mutable_track_event();
        e->set_type(type);
        e->set_track_uuid(track);
        return *e;
    }

    TraceFile& mFile;
    uint32_t mSequence;
    // Refers to the counter in WritePerfettoTrace, shared by all plays.
    uint64_t& mNextUuid;
    int mPid = 0;
    uint64_t mProcess = 0;
    std::vector<pp::TracePacket> mDescriptors;
    std::vector<pp::TracePacket> mEvents;
};

void Annotate(pp::TrackEvent& e, const char* name, double v)
{
    pp::DebugAnnotation* a = e.add_debug_annotations();
    a->set_name(name);
    a->set_double_value(v);
}

// A counter that is written only when its value moves.
struct StepCounter {
    uint64_t track = 0;
    // NaN equals nothing, so the first Set writes its value even when that is 0.
    double last = std::nan("");

    void Set(PlayTrace& t, uint64_t ns, double v)
    {
        if (!(v == last)) {
            t.Value(track, ns, v);
            last = v;
        }
    }
};

// The library's markers: a thread track per thread that wrote them, a
// counter track per counter name.
void AddLibraryMarkers(PlayTrace& t, const std::string& file, int& nextTid)
{
    const std::vector<AtraceMark> marks = ReadAtraceFile(file);
    // The count of open slices lets an End be dropped when its Begin is not in the file.
    std::map<int, std::pair<uint64_t, int>> threads;   // tid -> track, open slices
    std::map<std::string, uint64_t> counters;
    for (const AtraceMark& m : marks) {
        const uint64_t ns = static_cast<uint64_t>(std::max<int64_t>(m.timeNs, 0));
        if (m.kind == AtraceMark::Kind::Counter) {
            auto it = counters.find(m.name);
            if (it == counters.end()) {
                // Counters are keyed by name alone, so threads that write the same name share one
                // track.
                it = counters.emplace(m.name, t.Counter(m.name, "")).first;
            }
            t.Value(it->second, ns, static_cast<double>(m.value));
            continue;
        }
        auto it = threads.find(m.tid);
        if (it == threads.end()) {
            // The track gets the next synthetic id; the thread's id from the trace survives only
            // in its name.
            it = threads.emplace(m.tid, std::make_pair(t.Thread(nextTid++, "gamesched " + std::to_string(m.tid)), 0))
                     .first;
        }
        if (m.kind == AtraceMark::Kind::Begin) {
            t.Begin(it->second.first, ns, m.name);
            ++it->second.second;
        } else if (it->second.second > 0) {   // an end without its begin closes nothing
            t.End(it->second.first, ns);
            --it->second.second;
        }
    }
}

// Builds all tracks and events of one play. Without a game there are no game thread tracks, and
// the loops over threads then do nothing.
void AddPlay(PlayTrace& t, const std::string& name, const PolicyRun& p, const GameRun* game, const SocModel& soc,
             int pid, const std::string& libraryTrace)
{
    t.Process(pid, name);
    // Ids must stay below the next play's process: the first play is process 1000 with threads
    // from 1001 on, the second is 2000, which leaves 999 thread ids each.
    int nextTid = pid + 1;
    const uint64_t frames = t.Track("frames");
    std::vector<StepCounter> cpu(soc.domains.size());
    for (size_t d = 0; d < soc.domains.size(); ++d) {
        cpu[d].track = t.Counter(soc.domains[d].name + " frequency", "MHz");
    }
    StepCounter gpu{t.Counter("gpu frequency", "MHz")};
    StepCounter ddr{t.Counter("ddr frequency", "MHz")};
    const uint64_t energy = t.Counter("energy per frame", "mJ");
    // The game's threads as they start; a recreated render thread gets a track of its own.
    std::vector<uint64_t> threads;
    if (game != nullptr) {
        for (const GameThread& g : game->threads) {
            threads.push_back(t.Thread(nextTid++, g.name));
        }
    }
    for (size_t n = 0; n < p.records.size(); ++n) {
        const FrameRecord& f = p.records[n];
        if (game != nullptr && n < game->events.size()) {
            // Handled before the frame's own slices are added, so frame n already runs on the new
            // track. The old track keeps its earlier slices.
            for (const PhoneEvent& e : game->events[n]) {
                const size_t render = game->ThreadIndex(ThreadRole::Render);
                if (e.kind == PhoneEvent::Kind::RenderThreadChange && render < threads.size()) {
                    threads[render] = t.Thread(nextTid++, game->threads[render].name);
                }
            }
        }
        // A frame starts one interval before it is presented: presented at 50000 us after an
        // interval of 16000 us, it starts at 34000 us. The duration and the threads' end times
        // count from there.
        const double startUs = f.presentUs - f.intervalUs;
        const uint64_t start = PhoneNs(startUs);
        // The annotation below has to be made before End adds the next event.
        pp::TrackEvent& slice = t.Begin(frames, start, "frame " + std::to_string(n + 1) + (f.janky ? " janky" : ""));
        if (f.janky) {
            slice.add_categories("janky");
        }
        Annotate(slice, "duration_ms", f.durationUs / 1000.0);
        t.End(frames, PhoneNs(startUs + f.durationUs));
        for (size_t d = 0; d < cpu.size() && d < f.cpuKhz.size(); ++d) {
            cpu[d].Set(t, start, static_cast<double>(f.cpuKhz[d]) / 1000.0);
        }
        gpu.Set(t, start, static_cast<double>(f.gpuKhz) / 1000.0);
        ddr.Set(t, start, static_cast<double>(f.ddrKhz) / 1000.0);
        // Written for every frame, changed or not, unlike the frequencies, which go through
        // StepCounter.
        t.Value(energy, start, f.energyUj / 1000.0);
        for (size_t k = 0; k < f.threads.size() && k < threads.size(); ++k) {
            const ThreadPlace& place = f.threads[k];
            // No slice for a thread without a valid domain, or without an end after the frame's
            // start, as its slice would have no positive length.
            if (place.domain < 0 || static_cast<size_t>(place.domain) >= soc.domains.size() || place.endUs <= 0) {
                continue;
            }
            t.Begin(threads[k], start, soc.domains[static_cast<size_t>(place.domain)].name);
            t.End(threads[k], PhoneNs(startUs + place.endUs));
        }
    }
    if (!libraryTrace.empty()) {
        AddLibraryMarkers(t, libraryTrace, nextTid);
    }
}

}  // namespace

bool PerfettoAvailable()
{
    return true;
}

bool WritePerfettoTrace(const std::string& path, const std::vector<ScenarioResult>& results, const SocModel& soc,
                        bool seedInNames, bool libraryMarkers, std::string& error)
{
    // Opening empties a file already there, so a later failure does not bring the old trace back.
    TraceFile file(path);
    if (!file.Open()) {
        error = "cannot write " + path;
        return false;
    }
    uint64_t nextUuid = 1;
    uint32_t play = 0;
    for (const ScenarioResult& r : results) {
        GameRun game;
        std::string ignored;
        // The game is made again from the run's own parameters, to get its thread names and
        // events. When that fails the play is still written, only without game thread tracks, and
        // the message is dropped.
        const bool haveGame = MakeGameRun(r.scenario, r.fps, r.frames, r.seed, game, ignored);
        for (const PolicyRun& p : r.runs) {
            std::string markers;
            for (const LibraryPlay& lp : r.plays) {
                // Keeps the trace file of the last play that matches the policy, and stays empty
                // when markers are not wanted.
                markers = libraryMarkers && lp.policy == p.policy ? lp.traceFile : markers;
            }
            // play counts across all results, so sequences and process ids differ between runs
            // too. Sequences start at 1, clear of the field's default of 0.
            PlayTrace t(file, play + 1, nextUuid);
            const std::string name = p.policy + ": " + r.scenario + " @ " + std::to_string(r.fps) + " fps" +
                                     (seedInNames ? ", seed " + std::to_string(r.seed) : "");
            AddPlay(t, name, p, haveGame ? &game : nullptr, soc, kPidStride * static_cast<int>(play + 1), markers);
            t.Write();
            ++play;
        }
    }
    // Buffered data reaches the file only here, so a full disk may not show before this.
    if (!file.Close()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace sim
