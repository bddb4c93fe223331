// Reads a Perfetto trace back with protobuf's own parser of the schema and
// gathers its tracks and the events on each.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "perfetto_trace.pb.h"

namespace perfetto_test {

struct Event {
    uint64_t ns = 0;
    perfetto::protos::TrackEvent::Type type = perfetto::protos::TrackEvent::TYPE_UNSPECIFIED;
    std::string name;
    double value = 0;
    bool janky = false;   // in the "janky" category
};

struct Track {
    perfetto::protos::TrackDescriptor descriptor;
    std::vector<Event> events;
    uint32_t sequence = 0;
};

struct ReadTrace {
    bool parsed = false;
    std::map<uint64_t, Track> tracks;   // by uuid
    size_t orphanEvents = 0;            // events on a track no descriptor names
    std::map<uint32_t, size_t> clearedPackets;   // per sequence, packets that clear its state

    // The process track of the process of that name, or null.
    const Track* Process(const std::string& name) const
    {
        for (const auto& [uuid, t] : tracks) {
            if (t.descriptor.has_process() && t.descriptor.process().process_name() == name) {
                return &t;
            }
        }
        return nullptr;
    }
    int Pid(const Track& process) const { return process.descriptor.process().pid(); }
    // A track under that process (by parent or by the thread's pid) of that name.
    std::vector<const Track*> Children(const Track& process, const std::string& name) const
    {
        std::vector<const Track*> out;
        for (const auto& [uuid, t] : tracks) {
            const auto& d = t.descriptor;
            const bool named = d.has_thread() ? d.thread().thread_name() == name : d.name() == name;
            const bool under = d.has_thread() ? d.thread().pid() == Pid(process) : d.parent_uuid() == process.descriptor.uuid();
            if (named && under && !d.has_process()) {
                out.push_back(&t);
            }
        }
        return out;
    }
    const Track* Child(const Track& process, const std::string& name) const
    {
        std::vector<const Track*> all = Children(process, name);
        return all.size() == 1 ? all[0] : nullptr;
    }
};

inline ReadTrace Read(const std::string& path)
{
    ReadTrace r;
    perfetto::protos::Trace trace;
    std::ifstream in(path, std::ios::binary);
    r.parsed = trace.ParseFromIstream(&in);
    for (const perfetto::protos::TracePacket& p : trace.packet()) {
        if (p.sequence_flags() & perfetto::protos::TracePacket::SEQ_INCREMENTAL_STATE_CLEARED) {
            ++r.clearedPackets[p.trusted_packet_sequence_id()];
        }
        if (p.has_track_descriptor()) {
            Track& t = r.tracks[p.track_descriptor().uuid()];
            t.descriptor = p.track_descriptor();
            t.sequence = p.trusted_packet_sequence_id();
        }
    }
    for (const perfetto::protos::TracePacket& p : trace.packet()) {
        if (!p.has_track_event()) {
            continue;
        }
        const perfetto::protos::TrackEvent& e = p.track_event();
        auto it = r.tracks.find(e.track_uuid());
        if (it == r.tracks.end()) {
            ++r.orphanEvents;
            continue;
        }
        Event ev;
        ev.ns = p.timestamp();
        ev.type = e.type();
        ev.name = e.name();
        ev.value = e.has_double_counter_value() ? e.double_counter_value() : static_cast<double>(e.counter_value());
        for (const std::string& c : e.categories()) {
            ev.janky = ev.janky || c == "janky";
        }
        it->second.events.push_back(ev);
    }
    return r;
}

// The slices of a track as (begin, end, name), pairing begins and ends as a stack.
struct Slice {
    uint64_t begin = 0;
    uint64_t end = 0;
    std::string name;
    bool janky = false;
};

inline std::vector<Slice> Slices(const Track& t, bool& balanced)
{
    std::vector<Slice> done;
    std::vector<Slice> open;
    balanced = true;
    for (const Event& e : t.events) {
        if (e.type == perfetto::protos::TrackEvent::TYPE_SLICE_BEGIN) {
            open.push_back({e.ns, 0, e.name, e.janky});
        } else if (e.type == perfetto::protos::TrackEvent::TYPE_SLICE_END) {
            if (open.empty() || e.ns < open.back().begin) {
                balanced = false;
                continue;
            }
            open.back().end = e.ns;
            done.push_back(open.back());
            open.pop_back();
        }
    }
    balanced = balanced && open.empty();
    return done;
}

}  // namespace perfetto_test
