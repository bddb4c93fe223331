/*
 * Boils per-frame snapshots of the emulated kernel down to a few lines of text. Sample folds one
 * snapshot into counters indexed by a thread's position in the run's thread list, so the tids
 * passed in must keep that order. Frames have to arrive in ascending order, because the first
 * frame seen with a state is the one remembered. Frame numbers are stored from zero with -1 for
 * "not yet" and printed plus one. Notes and KeyThreadNote only read the counters, so they belong
 * after the last Sample.
 */
#include "phone/thread_watch.h"

#include <algorithm>

namespace sim {

namespace {

constexpr unsigned kFullUtil = 1024;
constexpr unsigned kSuperVip = 5;
constexpr unsigned kKeyVip = 2;
constexpr int kSamples = 5;

}  // namespace

// Keeps a reference to the run, which must outlive this object. The per-thread vectors are sized
// here once and never grow, so the run's thread list must be complete by now.
ThreadWatch::ThreadWatch(const GameRun& run)
    : mRun(run),
      mYield(run.yieldThread),
      mChatty(run.chattyThread),
      mMaxVip(run.threads.size(), 0),
      mSuper(run.threads.size()),
      mKey(run.threads.size()),
      mTracked(run.threads.size()),
      mGrouped(run.threads.size(), false)
{
}

// tids may be shorter than the thread list, but must have an entry at the yield and chatty indices
// when those are set (not negative).
void ThreadWatch::Sample(const emu::EmulatedKernel& kernel, const std::vector<int>& tids, int frame)
{
    if (!Active()) {
        return;
    }
    // Serves as the denominator in the "x of y frames" texts, which assumes sampling began at
    // frame 0 and skipped none.
    mFrames = frame + 1;
    const emu::PerfCtlState state = kernel.DeviceState();
    // The library opens the PMU counters of the thread it tracks anew when it
    // changes that thread: the latest one opened names it.
    const long long opens = kernel.CallCount(emu::Sys::PerfEventOpen);
    // The event list is fetched only when the call count has moved. If it then comes back empty,
    // the previously tracked thread stays in force.
    if (opens != mPerfOpens) {
        mPerfOpens = opens;
        const std::vector<emu::PerfEventRecord> events = kernel.PerfEvents();
        if (!events.empty()) {
            mTrackedTid = events.back().tid;
        }
    }
    for (size_t t = 0; t < tids.size() && t < mMaxVip.size(); ++t) {
        emu::ThreadState ts;
        if (kernel.GetThread(tids[t], ts)) {
            mMaxVip[t] = std::max<unsigned>(mMaxVip[t], ts.vip);
            // Only the exact priorities 5 and 2 are tracked; other values count towards the
            // maximum alone.
            VipTrack* k = ts.vip == kSuperVip ? &mSuper[t] : ts.vip == kKeyVip ? &mKey[t] : nullptr;
            if (k != nullptr) {
                k->first = k->first < 0 ? frame : k->first;
                ++k->frames;
            }
        }
        // Zero means that no counter has been opened yet, so it must not match a thread.
        if (tids[t] == mTrackedTid && mTrackedTid != 0) {
            VipTrack& k = mTracked[t];
            k.first = k.first < 0 ? frame : k.first;
            ++k.frames;
        }
        auto g = state.rtgGroup.find(tids[t]);
        if (g != state.rtgGroup.end() && g->second != 0) {
            mGrouped[t] = true;
        }
    }
    // Spreads the samples over the run: 100 frames give a step of 20 and samples at 20, 40, 60, 80
    // and 100. Under five frames the division gives 0, which the lower bound of 1 keeps out of the
    // modulo below. The count is approximate: 9 frames give a step of 1 and nine samples.
    const int every = std::max(1, mRun.frames / kSamples);
    if (mYield >= 0) {
        Track& k = mYieldTrack;
        auto it = state.yieldUtil.find(tids[static_cast<size_t>(mYield)]);
        // A thread without an entry counts as uncapped, the same as one at the full 1024.
        const unsigned cap = it != state.yieldUtil.end() ? it->second : kFullUtil;
        if (cap < kFullUtil) {
            if (k.firstFlag < 0) {
                k.firstFlag = frame;
            }
            ++k.flagged;
            k.minCap = std::min(k.minCap, cap);
            k.maxCap = std::max(k.maxCap, cap);
        } else if (k.firstFlag >= 0 && k.release < 0) {
            // Only the first release is kept. A cap that returns later still adds to the flagged
            // count and the range, but does not clear this.
            k.release = frame;
        }
        k.lastCap = cap;
        if ((frame + 1) % every == 0) {
            k.samples.push_back(std::to_string(frame + 1) + ": " + (cap < kFullUtil ? std::to_string(cap) : "none"));
        }
    }
    if (mChatty >= 0) {
        Track& k = mChattyTrack;
        auto it = state.favorLittle.find(tids[static_cast<size_t>(mChatty)]);
        const bool little = it != state.favorLittle.end() && it->second != 0;
        if (little) {
            if (k.firstFlag < 0) {
                k.firstFlag = frame;
            }
            ++k.flagged;
        } else if (k.firstFlag >= 0 && k.release < 0) {
            // As with the yield thread, this marks the first frame without the flag after it was
            // once set.
            k.release = frame;
        }
    }
}

std::string ThreadWatch::KeyThreadNote() const
{
    // A thread keeps the first VIP priority it was given, so the render
    // thread's most related thread shows VIP 5 only in the frame it became
    // the super thread; that it is tracked from then on shows how long.
    std::string supers, keys, tracked;
    for (size_t t = 0; t < mRun.threads.size(); ++t) {
        const std::string& name = mRun.threads[t].name;
        if (mSuper[t].frames > 0) {
            supers += (supers.empty() ? "" : "; ") + name + " from frame " + std::to_string(mSuper[t].first + 1);
        }
        if (mKey[t].frames > 0) {
            keys += (keys.empty() ? "" : ", ") + name + " " + std::to_string(mKey[t].first + 1);
        }
        // The render thread is left out of this list, so an empty list selects the wording below
        // that names it.
        if (mTracked[t].frames > 0 && mRun.threads[t].role != ThreadRole::Render) {
            tracked += (tracked.empty() ? "" : ", ") + name + " in " + std::to_string(mTracked[t].frames) + " of " +
                       std::to_string(mFrames) + " frames";
        }
    }
    std::string line = "threads the library found: ";
    line += supers.empty() ? "no super thread" : "super thread " + supers;
    if (mTrackedTid == 0) {
        line += "; no thread's PMU counters read";
    } else {
        line += tracked.empty() ? "; tracked the render thread throughout" : "; tracked " + tracked;
    }
    line += keys.empty() ? "; no key thread" : "; key threads (from frame) " + keys;
    return line;
}

std::vector<std::string> ThreadWatch::Notes() const
{
    std::vector<std::string> out;
    auto who = [&](int i) {
        const GameThread& t = mRun.threads[static_cast<size_t>(i)];
        return t.name + " (tid " + std::to_string(t.tid) + ")";
    };
    if (mYield >= 0) {
        const Track& k = mYieldTrack;
        std::string line = "yield thread " + who(mYield) + ": ";
        if (k.firstFlag < 0) {
            line += "never capped";
        } else {
            // The range is meaningful once one capped frame was seen: the minimum starts at 1024
            // and the maximum at 0, so the first cap, say 600, replaces both and prints as
            // 600-600.
            line += "capped from frame " + std::to_string(k.firstFlag + 1) + ", cap " + std::to_string(k.minCap) +
                    "-" + std::to_string(k.maxCap) + " over " + std::to_string(k.flagged) + " frames, ";
            line += k.release >= 0 ? "released at frame " + std::to_string(k.release + 1)
                                   : "still capped at the end (" + std::to_string(k.lastCap) + ")";
        }
        out.push_back(line);
        std::string samples = "yield cap at frame";
        for (size_t i = 0; i < k.samples.size(); ++i) {
            samples += (i == 0 ? " " : ", ") + k.samples[i];
        }
        out.push_back(samples);
    }
    if (mChatty >= 0) {
        const Track& k = mChattyTrack;
        std::string line = "chatty thread " + who(mChatty) + ": ";
        if (k.firstFlag < 0) {
            line += "never flagged for the little cores";
        } else {
            line += "favours the little cores from frame " + std::to_string(k.firstFlag + 1) + " (" +
                    std::to_string(k.flagged) + " of " + std::to_string(mFrames) + " frames)";
            if (k.release >= 0) {
                line += ", released at frame " + std::to_string(k.release + 1);
            }
        }
        line += "; VIP up to " + std::to_string(mMaxVip[static_cast<size_t>(mChatty)]) +
                (mGrouped[static_cast<size_t>(mChatty)] ? ", in a related-thread group" : ", in no related-thread group");
        out.push_back(line);
        std::string others = "related threads' VIP for comparison:";
        bool first = true;
        for (size_t t = 0; t < mRun.threads.size(); ++t) {
            const GameThread& g = mRun.threads[t];
            // Background threads are left out along with the chatty one itself, since the line
            // compares it with the game's related threads.
            if (static_cast<int>(t) == mChatty || g.role == ThreadRole::Background) {
                continue;
            }
            others += std::string(first ? " " : ", ") + g.name + " " + std::to_string(mMaxVip[t]);
            first = false;
        }
        out.push_back(others);
    }
    out.push_back(KeyThreadNote());
    return out;
}

}  // namespace sim
