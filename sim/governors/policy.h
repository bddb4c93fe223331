// A way of running the phone, compared with the others on the same frames.
#pragma once

#include <string>
#include <vector>

#include "model/frame.h"

namespace sim {

// Something that happens on the phone before a frame starts.
struct PhoneEvent {
    enum class Kind { Touch, RenderThreadChange, CpuOffline, CpuOnline, FileVanish, FileRestore };
    Kind kind = Kind::Touch;
    int value = 0;        // touch: frames it lasts; render change: the new tid; CPU events: the CPU
    std::string path;     // file events: the device path
};

struct FrameContext {
    int index = 0;
    int targetFps = 60;
    double periodUs = 0;
    double startUs = 0;                     // when this frame starts
    const std::vector<bool>* online = nullptr;        // by CPU number, for this frame
    const std::vector<PhoneEvent>* events = nullptr;  // what happened before this frame
    // This frame's work: given only to a policy that KnowsTheFuture().
    const FrameWork* upcoming = nullptr;
};

class Policy {
public:
    virtual ~Policy() = default;
    virtual std::string Name() const = 0;
    virtual bool KnowsTheFuture() const { return false; }
    virtual OperatingPoint Decide(const FrameContext& ctx) = 0;
    // A policy whose phone may change while a frame runs (the library's
    // monitors act at their deadlines): the first instant, in us from the
    // frame's start, after fromUs and before untilUs at which it may; a
    // negative value for none.
    virtual double NextChangeUs(const FrameContext& ctx, double fromUs, double untilUs)
    {
        (void)ctx;
        (void)fromUs;
        (void)untilUs;
        return -1;
    }
    // Brings the phone to that instant; the operating point from then on.
    virtual OperatingPoint ChangeAt(const FrameContext& ctx, double atUs, const OperatingPoint& current)
    {
        (void)ctx;
        (void)atUs;
        return current;
    }
    // The frame ran: what it asked for, what was set and what came of it.
    virtual void Observe(const FrameContext& ctx, const FrameWork& work, const OperatingPoint& op,
                         const FrameOutcome& out)
    {
        (void)ctx;
        (void)work;
        (void)op;
        (void)out;
    }
};

}  // namespace sim
