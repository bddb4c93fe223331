// Damaged policy tables: every cut and many single-byte changes of the sample
// table, plus hostile counts. The agent must index and load each one without
// faulting (the sanitizer build checks the memory accesses), and the checker
// of the policy-table tool must come to the same verdict per block.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decision/freq_info_table.h"
#include "decision/rl_scheduler.h"
#include "freq_info_test_tables.h"
#include "log_capture.h"

namespace {

using freq_info_test::Bytes;
using Key = std::pair<int32_t, int32_t>;

class FreqInfoDamageTest : public freq_info_test::RLTest {
protected:
    // Indexes and loads the file with the agent and compares with the check.
    // Counts the indexed blocks that load and that do not.
    void ExpectAgentAgreesWithCheck(const std::vector<uint8_t>& bytes, const std::string& what)
    {
        SCOPED_TRACE(what);
        mRoot.Write(bytes);
        LogCapture quiet;

        FreqInfoStream s;
        s.OpenMemory(bytes.data(), bytes.size());
        const FreqInfoCheckResult check = FreqInfoCheck(s, 3);
        std::map<Key, const FreqInfoIndexedBlock*> checked;
        for (const auto& b : check.blocks) {
            checked[{b.gameId, b.fps}] = &b;  // a repeated key: the later block counts
        }

        std::map<Key, int32_t> index;
        {
            RLScheduler rl(mTunable, mDevice, 3);
            for (const auto& kv : rl.GetConfigs()) {
                index[kv.first] = kv.second.startPos;
            }
        }
        ASSERT_EQ(index.size(), checked.size());
        for (const auto& kv : index) {
            auto it = checked.find(kv.first);
            ASSERT_NE(it, checked.end()) << kv.first.first << "," << kv.first.second;
            EXPECT_EQ(static_cast<uint64_t>(kv.second), it->second->offset);

            // A fresh agent chooses exactly this key first.
            RLScheduler rl(mTunable, mDevice, 3);
            SelectGame(kv.first.first, kv.first.second);
            std::vector<int32_t> out;
            EXPECT_EQ(rl.FreqIndexGet(Utils(300, 100, 900), 12, 16666, 17000, out), 0);
            EXPECT_EQ(out.size(), 3u);
            EXPECT_EQ(rl.IsFreqMapValid(), it->second->loads) << kv.first.first << "," << kv.first.second;
            bool anyLoaded = false;
            for (const auto& a : rl.GetAgents()) {
                anyLoaded = anyLoaded || a.IsLoaded();
            }
            EXPECT_EQ(anyLoaded, it->second->loads);
            (it->second->loads ? mLoaded : mFailed) += 1;
        }
        SelectGame(-1, 60);

        // The dump path reads the same bytes block after block.
        FreqInfoTable table;
        FreqInfoError err;
        std::string where;
        s.ClearFailure();
        const bool decoded = FreqInfoDecode(s, 256, table, err, where);
        if (!decoded) {
            EXPECT_NE(FreqInfoFaultText(err).find("offset "), std::string::npos);
        }
    }

    int mLoaded = 0;
    int mFailed = 0;
};

TEST_F(FreqInfoDamageTest, SampleTableLoadsCompletely)
{
    const std::vector<uint8_t> sample = freq_info_test::SampleTableBytes();
    FreqInfoStream s;
    s.OpenMemory(sample.data(), sample.size());
    const FreqInfoCheckResult check = FreqInfoCheck(s, 3);
    EXPECT_TRUE(check.problems.empty());
    ASSERT_EQ(check.blocks.size(), 3u);
    for (const auto& b : check.blocks) {
        EXPECT_TRUE(b.loads);
    }
    ExpectAgentAgreesWithCheck(sample, "sample");
}

TEST_F(FreqInfoDamageTest, EveryCutOfTheSampleTable)
{
    const std::vector<uint8_t> sample = freq_info_test::SampleTableBytes();
    ASSERT_GT(sample.size(), 100u);
    for (size_t len = 0; len < sample.size(); ++len) {
        ExpectAgentAgreesWithCheck(std::vector<uint8_t>(sample.begin(), sample.begin() + static_cast<long>(len)),
                                   "cut at " + std::to_string(len));
    }
    // Cuts after the first block leave it loadable; cuts inside a block fail it.
    EXPECT_GT(mLoaded, 100);
    EXPECT_GT(mFailed, 100);
}

TEST_F(FreqInfoDamageTest, EverySingleByteChangeOfTheSampleTable)
{
    const std::vector<uint8_t> sample = freq_info_test::SampleTableBytes();
    for (size_t at = 0; at < sample.size(); ++at) {
        for (int change : {0x00, 0xff, 0x80, -1}) {
            std::vector<uint8_t> damaged = sample;
            const uint8_t was = damaged[at];
            damaged[at] = change >= 0 ? static_cast<uint8_t>(change) : static_cast<uint8_t>(was + 1);
            if (damaged[at] == was) {
                continue;
            }
            ExpectAgentAgreesWithCheck(damaged, "byte " + std::to_string(at) + " = " + std::to_string(damaged[at]));
        }
    }
    // Map bytes are free values; counts and key bytes are not.
    EXPECT_GT(mLoaded, 1000);
    EXPECT_GT(mFailed, 100);
}

TEST_F(FreqInfoDamageTest, HostileCountsAllocateNothingAndEnd)
{
    const std::vector<uint8_t> good = freq_info_test::SmallBlockBytes({0, 1, 2}, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"entry count 2^31-1", Bytes().I32(INT32_MAX).Tile(0, {1}).v},
        {"threshold count 2^31-1", Bytes().I32(1).I32(0).I32(INT32_MAX).U8(1).v},
        {"negative threshold count after the default block",
         Bytes().Append(good).I32(1).I32(60).I32(1).I32(0).I32(-3).U8(1).U8(0).v},
        {"negative entry count", Bytes().I32(-5).U8(1).U8(0).U8(1).U8(0).v},
        {"255 agents, nothing after", Bytes().I32(1).Tile(0, {1}).U8(255).v},
        {"ten huge key dimensions",
         [] {
             Bytes b;
             b.I32(1).I32(0).I32(INT32_MAX - 1);  // thresholds that are not there
             b.U8(1).U8(0).U8(10).Fill(10, 0);
             return b.v;
         }()},
        {"ten key dimensions of a real grid",
         [] {
             Bytes b;
             b.I32(1).Tile(4, std::vector<int32_t>(9, 1));  // 10 tiles: 10^10 map entries
             b.U8(1).U8(0).U8(10).Fill(10, 4);
             return b.v;
         }()},
        {"key block past the end", Bytes().Append(good).I32(7).I32(60).I32(1).Tile(0, {1, 2}).U8(1).U8(0).U8(1).U8(0).v},
        {"trailing bytes", Bytes().Append(good).U8(1).U8(2).U8(3).v},
        {"all 0xff", std::vector<uint8_t>(64, 0xff)},
        {"all zero", std::vector<uint8_t>(64, 0)},
    };
    for (const auto& c : cases) {
        ExpectAgentAgreesWithCheck(c.bytes, c.name);
    }
}

}  // namespace
