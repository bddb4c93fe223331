// Helpers shared by the fuzz targets: a check that stops the run with the
// failing condition, a reader that takes typed values off the front of an
// input, a log sink that keeps the run quiet but still formats every line,
// and a private device root in a fresh temporary directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emu/scratch_dir.h"
#include "platform/log_sink.h"
#include "platform/root_path.h"
#include "platform/sched_log.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what)
{
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    fflush(stderr);
    abort();
}

}  // namespace fuzz

// Aborts, so that libFuzzer keeps the input and a replay test fails.
#define FUZZ_CHECK(cond)                                \
    do {                                                \
        if (!(cond)) {                                  \
            ::fuzz::Fail(__FILE__, __LINE__, #cond);    \
        }                                               \
    } while (0)

namespace fuzz {

// FUZZ_VERBOSE set: targets describe what each input did, to check seeds.
inline bool Verbose()
{
    static const bool on = getenv("FUZZ_VERBOSE") != nullptr;
    return on;
}

// Takes values off the front of the input; an exhausted input gives zeros
// and empty texts, so every input means something.
class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    size_t Left() const { return mSize - mPos; }
    bool Empty() const { return mPos >= mSize; }

    uint8_t U8()
    {
        return mPos < mSize ? mData[mPos++] : 0;
    }
    uint16_t U16()
    {
        uint16_t lo = U8();
        return static_cast<uint16_t>(lo | (static_cast<uint16_t>(U8()) << 8));
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int s = 0; s < 32; s += 8) {
            v |= static_cast<uint32_t>(U8()) << s;
        }
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    bool Bool() { return (U8() & 1) != 0; }

    // Up to n bytes as text (NUL bytes included).
    std::string Bytes(size_t n)
    {
        n = n < Left() ? n : Left();
        std::string s(reinterpret_cast<const char*>(mData + mPos), n);
        mPos += n;
        return s;
    }
    std::string Rest() { return Bytes(Left()); }

    // The text up to the next occurrence of sep (which is consumed), or the
    // rest of the input when there is none.
    std::string Until(const std::string& sep)
    {
        const std::string rest(reinterpret_cast<const char*>(mData + mPos), Left());
        size_t at = rest.find(sep);
        if (at == std::string::npos) {
            mPos = mSize;
            return rest;
        }
        mPos += at + sep.size();
        return rest.substr(0, at);
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// Formats nothing further and writes nothing: the library has formatted the
// line already, which is what a target wants exercised. It checks what every
// line must be: a tag and a NUL-terminated text of bounded length.
class QuietSink : public platform::LogSink {
public:
    QuietSink() { platform::SetLogSink(this); }
    ~QuietSink() override { platform::SetLogSink(nullptr); }
    QuietSink(const QuietSink&) = delete;
    QuietSink& operator=(const QuietSink&) = delete;

    void Write(int prio, const char* tag, const char* msg) override
    {
        FUZZ_CHECK(tag != nullptr && msg != nullptr);
        FUZZ_CHECK(prio >= 0 && prio <= 3);
        FUZZ_CHECK(strnlen(msg, kMaxLine + 1) <= kMaxLine);
        ++mLines;
        if (prio == 0) {
            ++mErrors;
        }
    }

    void Clear()
    {
        mLines = 0;
        mErrors = 0;
    }
    long Lines() const { return mLines; }
    long Errors() const { return mErrors; }

    static constexpr size_t kMaxLine = 64 * 1024;

private:
    long mLines = 0;
    long mErrors = 0;
};

// A fresh directory that the root mapping points at while the object lives.
class FuzzRoot {
public:
    explicit FuzzRoot(const char* tag)
    {
        mDir = emu::MakeTempDir(std::string("gs_fuzz_") + tag + "_");
        if (mDir.empty()) {
            Fail(__FILE__, __LINE__, "mkdtemp");
        }
        platform::testing::SetRoot(mDir);
    }
    ~FuzzRoot()
    {
        platform::testing::SetRoot(std::string());
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
    FuzzRoot(const FuzzRoot&) = delete;
    FuzzRoot& operator=(const FuzzRoot&) = delete;

    const std::string& Dir() const { return mDir; }
    std::string Host(const std::string& devicePath) const { return mDir + devicePath; }

    // Writes the bytes at a device path, creating its directories.
    void Write(const std::string& devicePath, const std::string& bytes) const
    {
        const std::filesystem::path p = Host(devicePath);
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void Remove(const std::string& devicePath) const
    {
        std::error_code ec;
        std::filesystem::remove(Host(devicePath), ec);
    }

private:
    std::string mDir;
};

// The start of every input of a target that reads files: the quiet sink and
// the private root are made on the first one (the tag names the root), and
// every module logs at debug level, so that every line is formatted.
inline const FuzzRoot& BeginFileInput(const char* tag)
{
    static QuietSink sink;
    static FuzzRoot root(tag);
    SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);
    return root;
}

}  // namespace fuzz
