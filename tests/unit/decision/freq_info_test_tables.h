// Policy tables for the RL agent and policy-table tests: raw bytes for
// damaged files, small well-formed blocks, and a temporary device root that
// holds /odm/etc/xml/freq_info.bin.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "decision/freq_info_table.h"
#include "decision/freq_info_text.h"
#include "decision/rl_scheduler_device.h"
#include "platform/root_path.h"

namespace freq_info_test {

// Little-endian bytes in the layout of the file.
struct Bytes {
    std::vector<uint8_t> v;

    Bytes& I32(int32_t x)
    {
        const uint32_t u = static_cast<uint32_t>(x);
        for (int s = 0; s < 32; s += 8) {
            v.push_back(static_cast<uint8_t>(u >> s));
        }
        return *this;
    }
    Bytes& U8(int x)
    {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Bytes& Fill(size_t n, uint8_t x)
    {
        v.insert(v.end(), n, x);
        return *this;
    }
    Bytes& Append(const std::vector<uint8_t>& more)
    {
        v.insert(v.end(), more.begin(), more.end());
        return *this;
    }
    // One tile-grid entry.
    Bytes& Tile(int32_t input, const std::vector<int32_t>& thresholds)
    {
        I32(input).I32(static_cast<int32_t>(thresholds.size()));
        for (int32_t t : thresholds) {
            I32(t);
        }
        return *this;
    }
};

// Inputs 0 (thresholds 100, 200) and 3 (threshold 20); every agent reads
// both through a 6-byte map whose bytes are first + 10 x id + position.
inline FreqInfoBlock SmallBlock(const std::vector<int>& ids, int first)
{
    FreqInfoBlock b;
    b.tiles.push_back(FreqInfoTileEntry{0, {100, 200}});
    b.tiles.push_back(FreqInfoTileEntry{3, {20}});
    for (int id : ids) {
        FreqInfoAgent a;
        a.agentId = id;
        a.keyInputs = {0, 3};
        for (int p = 0; p < 6; ++p) {
            a.freqMap.push_back(static_cast<uint8_t>(first + 10 * id + p));
        }
        b.agents.push_back(a);
    }
    return b;
}

inline std::vector<uint8_t> SmallBlockBytes(const std::vector<int>& ids, int first)
{
    FreqInfoTable t;
    t.defaultBlock = SmallBlock(ids, first);
    return FreqInfoEncode(t);
}

// The hand-made table of the repository (small, with every kind of field),
// built from its text source.
inline std::vector<uint8_t> SampleTableBytes()
{
    std::ifstream in(std::string(GS_SOURCE_DIR) + "/tools/policy_table/hand_made_freq_info.txt");
    std::stringstream s;
    s << in.rdbuf();
    FreqInfoTable table;
    std::string error;
    EXPECT_TRUE(FreqInfoFromText(s.str(), table, error)) << error;
    return FreqInfoEncode(table);
}

// A device root for the test's lifetime; the table goes to its
// /odm/etc/xml/freq_info.bin.
class TempRoot {
public:
    TempRoot() : mPrevious(platform::RootPath())
    {
        char dir[] = "/tmp/freqinfoXXXXXX";
        if (mkdtemp(dir) != nullptr) {
            mDir = dir;
        }
        for (const char* sub : {"/odm", "/odm/etc", "/odm/etc/xml"}) {
            mkdir((mDir + sub).c_str(), 0700);
        }
        platform::testing::SetRoot(mDir);
    }
    ~TempRoot()
    {
        platform::testing::SetRoot(mPrevious);
        std::remove(TablePath().c_str());
        for (const char* sub : {"/odm/etc/xml", "/odm/etc", "/odm", ""}) {
            rmdir((mDir + sub).c_str());
        }
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    std::string TablePath() const { return mDir + "/odm/etc/xml/freq_info.bin"; }

    void Write(const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(TablePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Remove() const { std::remove(TablePath().c_str()); }

private:
    std::string mPrevious;
    std::string mDir;
};

// Records the memory-boost calls of the RL agent.
class FakeRLDevice : public RLSchedulerDevice {
public:
    void SetMemParameter() override { ++memParameterCalls; }
    void SetPerfLock(int* list, int count, bool enable, int slot) override
    {
        perfLockCalls.push_back({list == nullptr, count, enable, slot});
    }

    struct PerfLockCall {
        bool noList;
        int count;
        bool enable;
        int slot;
    };
    int memParameterCalls = 0;
    std::vector<PerfLockCall> perfLockCalls;
};

// Default parameters, the store's initial game id and rate, the middle
// domain as the default domain and a fresh device root; all put back after.
class RLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mTunable.Reset();
        mSavedFps = Tunable::GetTunableFps();
        mSavedIdx = Tunable::GetTunableIdx();
        mSavedDomain = Platform::mDefaultCpuDomain;
        Tunable::SetTunableFps(60);
        Tunable::SetTunableIdx(-1);
        Platform::mDefaultCpuDomain = 1;
    }
    void TearDown() override
    {
        mTunable.Reset();
        Tunable::SetTunableFps(mSavedFps);
        Tunable::SetTunableIdx(mSavedIdx);
        Platform::mDefaultCpuDomain = mSavedDomain;
    }

    // Game id and rate as the host's messages would set them.
    static void SelectGame(int idx, int fps)
    {
        Tunable::SetTunableIdx(idx);
        Tunable::SetTunableFps(fps);
    }

    // Render, main and heavy loads, then the domain sums and maxima.
    static std::vector<int32_t> Utils(int32_t rt, int32_t mt = 0, int32_t ht = 0)
    {
        return {rt, mt, ht, 0, 0, 0, 0};
    }

    Tunable mTunable;
    FakeRLDevice mDevice;
    TempRoot mRoot;

private:
    int mSavedFps = 60;
    int mSavedIdx = -1;
    int32_t mSavedDomain = 0;
};

}  // namespace freq_info_test
