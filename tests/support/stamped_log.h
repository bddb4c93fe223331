// A log sink that keeps every line with a stamp taken as it is written (the
// machine's clock, or the emulated kernel's virtual one), to check when the
// library wrote what.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/log_sink.h"

template <typename Stamp>
// Final: it installs itself while constructing, so no subclass may still be
// setting up when another thread writes.
class StampedLog final : public platform::LogSink {
public:
    struct Line {
        Stamp at;
        std::string msg;
    };
    explicit StampedLog(std::function<Stamp()> now) : mNow(std::move(now)) { platform::SetLogSink(this); }
    ~StampedLog() override { platform::SetLogSink(nullptr); }
    StampedLog(const StampedLog&) = delete;
    StampedLog& operator=(const StampedLog&) = delete;

    void Write(int, const char*, const char* msg) override
    {
        Stamp at = mNow();
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back({std::move(at), msg});
    }
    std::vector<Line> Matching(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<Line> out;
        for (const auto& l : mLines) {
            if (l.msg.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }
    size_t Count(const std::string& prefix) const { return Matching(prefix).size(); }
    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> out;
        for (const auto& l : mLines) {
            out.push_back(l.msg);
        }
        return out;
    }

private:
    std::function<Stamp()> mNow;
    mutable std::mutex mMutex;
    std::vector<Line> mLines;
};
