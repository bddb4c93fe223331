/*
 * Checks how the scheduler finds, reads and rejects blocks of the binary frequency table. Each
 * test writes table bytes through mRoot and then builds an RLScheduler, whose constructor indexes
 * the file into a map from (game, fps) to a start offset. The block itself is read later, when a
 * decision selects a key, so a test can swap or remove the file between the two steps. Results are
 * seen through the decided indices, the captured log messages and the scheduler's getters.
 * LogCapture has to exist before the scheduler wherever messages from indexing are expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "decision/rl_scheduler.h"
#include "freq_info_test_tables.h"
#include "log_capture.h"

namespace {

using freq_info_test::Bytes;
using freq_info_test::SmallBlock;
using freq_info_test::SmallBlockBytes;
using Key = std::pair<int32_t, int32_t>;

// Map values are first + 10 x agent + map position, so the decided indices reveal which block was
// loaded. With first = 100, position 3 gives 103, 113 and 123. A map entry takes one byte in the
// file, which bounds how large first may be.
FreqInfoKeyedBlock Keyed(int32_t game, int32_t fps, int first)
{
    return FreqInfoKeyedBlock{game, fps, SmallBlock({0, 1, 2}, first)};
}

// Encodes the unkeyed default block first and the keyed blocks after it in the given order. Each
// keyed block is preceded by its game and fps, two 32-bit values, which is where the 8 bytes per
// key in the offset checks come from.
std::vector<uint8_t> Table(const std::vector<FreqInfoKeyedBlock>& keyed, int defaultFirst = 0)
{
    FreqInfoTable t;
    t.defaultBlock = SmallBlock({0, 1, 2}, defaultFirst);
    t.blocks = keyed;
    return FreqInfoEncode(t);
}

// Gives the tests one fixed decision input, so a change in the answer comes from the block chosen
// and not from the load or the gap.
class RLSchedulerLoadTest : public freq_info_test::RLTest {
protected:
    // The indices for render load 150 and a frame-rate gap of 5 (tiles 1 and 1: map position 3).
    std::vector<int32_t> Decide(RLScheduler& rl, int* result = nullptr)
    {
        std::vector<int32_t> out;
        // Load 150 lies between the cuts 100 and 200, so it is tile 1 of 3. The gap is offset by
        // 20 before it is encoded, and 25 reaches the cut at 20, which is tile 1 of 2. The
        // position is 1 x 2 + 1 = 3.
        const int r = rl.FreqIndexGet(Utils(150), 5, 16666, 16666, out);
        if (result != nullptr) {
            *result = r;
        }
        return out;
    }
};

// Construction alone must fill the index without loading an agent. The start position therefore
// stays -1 and the agents report unloaded until a first decision.
TEST_F(RLSchedulerLoadTest, IndexesTheKeyedBlocksByTheirOffsets)
{
    // The length is measured from the default block and reused for the keyed ones, because first
    // changes the map values but not the size.
    const size_t blockLen = SmallBlockBytes({0, 1, 2}, 0).size();
    mRoot.Write(Table({Keyed(5, 90, 100), Keyed(0, 60, 50)}));
    LogCapture log;
    RLScheduler rl(mTunable, mDevice, 3);

    // A start position points past the key, at the block itself. The first keyed block starts at
    // blockLen + 8, and the second lies one more block and one more key further on, at 2 x
    // blockLen + 16.
    const std::map<Key, int32_t> expected = {
        {{0, 0}, 0},
        {{5, 90}, static_cast<int32_t>(blockLen + 8)},
        {{0, 60}, static_cast<int32_t>(2 * blockLen + 16)},
    };
    std::map<Key, int32_t> got;
    for (const auto& kv : rl.GetConfigs()) {
        got[kv.first] = kv.second.startPos;
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(log.Has("freq_info check, game:5, fps:90 found"));
    EXPECT_TRUE(log.Has("freq_info check, game:0, fps:60 found"));
    EXPECT_TRUE(log.Has("RL cpu agent num 3"));
    EXPECT_EQ(rl.GetCurStartPos(), -1);
    ASSERT_EQ(rl.GetAgents().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rl.GetAgents()[static_cast<size_t>(i)].GetAgentId(), i);
        EXPECT_FALSE(rl.GetAgents()[static_cast<size_t>(i)].IsLoaded());
    }
}

// A file that cannot be opened is not an error to the caller: the decision still returns 0, and -1
// in each domain says that there is no index. The (0, 0) key exists even without a file.
TEST_F(RLSchedulerLoadTest, MissingFileLeavesOnlyTheDefaultKeyAndNoAnswers)
{
    LogCapture log;
    RLScheduler rl(mTunable, mDevice, 3);
    EXPECT_TRUE(log.Has("Init: ifstream create fail"));
    ASSERT_EQ(rl.GetConfigs().size(), 1u);
    EXPECT_EQ(rl.GetConfigs().count({0, 0}), 1u);

    // Starts at -1 so that the check for 0 proves the call's result was stored.
    int r = -1;
    EXPECT_EQ(Decide(rl, &r), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(log.Has("LoadTileGridAndFreqMap: ifstream create fail"));
    EXPECT_FALSE(rl.IsFreqMapValid());
}

// The index keeps one entry per key and a later block overwrites the offset. This also holds for
// (0, 0), so a keyed block can take the place of the leading default block.
TEST_F(RLSchedulerLoadTest, ARepeatedKeyTakesTheLaterBlock)
{
    const size_t blockLen = SmallBlockBytes({0, 1, 2}, 0).size();
    mRoot.Write(Table({Keyed(0, 0, 30), Keyed(4, 60, 60), Keyed(4, 60, 90)}));
    RLScheduler rl(mTunable, mDevice, 3);
    EXPECT_EQ(rl.GetConfigs().size(), 2u);
    EXPECT_EQ(rl.GetConfigs().at({0, 0}).startPos, static_cast<int32_t>(blockLen + 8));
    // The second (4, 60) block is the third keyed one: the default block and two keyed blocks come
    // before it, plus three keys of 8 bytes.
    EXPECT_EQ(rl.GetConfigs().at({4, 60}).startPos, static_cast<int32_t>(3 * blockLen + 24));

    SelectGame(4, 60);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{93, 103, 113}));
    SelectGame(9, 60);  // falls back to (0, 0), which the keyed block replaced
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{33, 43, 53}));
}

// Blocks carry no length, so the next key can be found only by walking through the current block.
// A block that cannot be walked ends the index, but its own key has already been stored by then.
// Blocks before it remain usable.
TEST_F(RLSchedulerLoadTest, ADamagedBlockEndsTheIndexButKeepsItsOwnKey)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> damaged;  // a block that cannot be skipped
        const char* indexMessage;
        const char* loadMessage;
    };
    // The damaged bytes are one tile entry, one agent with id 0, and then a bad key description.
    // The last case has no tile entries and no agents; it has no index message to check, yet it
    // still ends the index.
    const Case cases[] = {
        {"key dimension count 11", Bytes().I32(1).Tile(0, {5}).U8(1).U8(0).U8(11).v, "GetOverOneFreqMap: keyDim:11",
         "SetFreqMap: read keyDim failed:11"},
        {"key input 12", Bytes().I32(1).Tile(0, {5}).U8(1).U8(0).U8(1).U8(12).v, "GetOverOneFreqMap Error: dimIdx:12",
         "ParseFreqMap: dim index is invalid: dimIdx: 12, mTileGrid size: 0"},
        {"no agents", Bytes().I32(0).U8(0).v, nullptr, "LoadTileGridAndFreqMap: agent num: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        file.Append(SmallBlockBytes({0, 1, 2}, 0));
        file.I32(1).I32(60).Append(SmallBlockBytes({0, 1, 2}, 10));
        file.I32(2).I32(60).Append(c.damaged);
        file.I32(3).I32(60).Append(SmallBlockBytes({0, 1, 2}, 20));
        mRoot.Write(file.v);

        LogCapture log;
        RLScheduler rl(mTunable, mDevice, 3);
        // The message is checked before the first decision, so it can only have come from indexing
        // in the constructor.
        if (c.indexMessage != nullptr) {
            EXPECT_TRUE(log.Has(c.indexMessage));
        }
        EXPECT_EQ(rl.GetConfigs().count({1, 60}), 1u);
        EXPECT_EQ(rl.GetConfigs().count({2, 60}), 1u);
        EXPECT_EQ(rl.GetConfigs().count({3, 60}), 0u);

        SelectGame(1, 60);
        EXPECT_EQ(Decide(rl), (std::vector<int32_t>{13, 23, 33}));
        // The key was indexed, so the damaged block is chosen and fails to load. The decision does
        // not fall back to the default block in that case.
        SelectGame(2, 60);
        int r = -1;
        EXPECT_EQ(Decide(rl, &r), (std::vector<int32_t>{-1, -1, -1}));
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(log.Has(c.loadMessage));
        SelectGame(3, 60);  // not indexed: the default block
        EXPECT_EQ(Decide(rl), (std::vector<int32_t>{3, 13, 23}));
    }
}

// An exact key wins, then the same game at 30 fps more, then game 0 at the requested rate, and
// last (0, 0). Game 5 at 60 fps takes (5, 90) although (0, 60) is present, so a game's own block
// goes before the shared one.
TEST_F(RLSchedulerLoadTest, KeysFallBackToTheRateThirtyAboveThenTheRateThenTheDefault)
{
    struct Case {
        int idx;
        int fps;
        const char* chosen;
        std::vector<int32_t> out;
    };
    mRoot.Write(Table({Keyed(5, 90, 100), Keyed(0, 60, 50)}));
    const Case cases[] = {
        {5, 60, "RL use freq map of game:5, fps:90", {103, 113, 123}},
        {5, 90, "RL use freq map of game:5, fps:90", {103, 113, 123}},
        {7, 60, "RL use freq map of game:0, fps:60", {53, 63, 73}},
        {7, 75, "RL use freq map of game:0, fps:0", {3, 13, 23}},
        {-1, 60, "RL use freq map of game:0, fps:60", {53, 63, 73}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        LogCapture log;
        // A new scheduler per case makes each decision a first load, so the message naming the
        // chosen block is logged again.
        RLScheduler rl(mTunable, mDevice, 3);
        SelectGame(c.idx, c.fps);
        EXPECT_EQ(Decide(rl), c.out);
        EXPECT_TRUE(log.Has(c.chosen));
        const std::string pos = "RL game:" + std::to_string(c.idx) + ", fps:" + std::to_string(c.fps) +
                                ", freq_info start pos:" + std::to_string(rl.GetCurStartPos());
        EXPECT_TRUE(log.Has(pos)) << pos;
    }

    // Neither (5, 60) nor (0, 60): game 5 at 60 fps takes (5, 90), game 6 the default block.
    mRoot.Write(Table({Keyed(5, 90, 100)}));
    LogCapture log;
    RLScheduler rl(mTunable, mDevice, 3);
    SelectGame(6, 60);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{3, 13, 23}));
    EXPECT_TRUE(log.Has("RL use freq map of game:0, fps:0"));
}

// Two checks guard the file access: an unchanged game and rate skip the lookup altogether, and a
// changed pair that resolves to the same block keeps the loaded maps. Removing the file makes an
// unwanted read visible as lost answers.
TEST_F(RLSchedulerLoadTest, TheFileIsReadAgainOnlyWhenTheChosenBlockChanges)
{
    mRoot.Write(Table({Keyed(0, 60, 50)}));
    LogCapture log;
    RLScheduler rl(mTunable, mDevice, 3);
    SelectGame(-1, 61);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{3, 13, 23}));
    EXPECT_TRUE(log.Has("RL target fps or game id changed from fps:0 id:-1 to fps:61 id:-1"));

    // Another rate that also falls back to the default block: nothing is read.
    mRoot.Remove();
    // Drops the messages of the first load, so the checks below see only what the second decision
    // logs.
    log.Clear();
    SelectGame(-1, 62);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{3, 13, 23}));
    EXPECT_TRUE(log.Has("RL freq map not change"));
    EXPECT_FALSE(log.Has("LoadTileGridAndFreqMap: ifstream create fail"));

    // The same key again is no change at all.
    log.Clear();
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{3, 13, 23}));
    EXPECT_TRUE(log.Messages().empty());

    // A block of its own must be read; the file is gone, so every domain loses its answer.
    SelectGame(-1, 60);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_TRUE(log.Has("LoadTileGridAndFreqMap: ifstream create fail"));
}

// Loading is all or nothing. Even when the first agent was read correctly and the second one
// fails, no agent stays loaded and the tile grid is emptied, so a decision cannot mix parts of a
// broken block.
TEST_F(RLSchedulerLoadTest, LoadFaultsAreLoggedAndNothingOfTheBlockIsUsed)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        const char* message;
    };
    // A complete agent body without its id: two key inputs, 0 and 3, followed by the 3 x 2 = 6 map
    // bytes, all 9. A 9 in the answer would show that a partly read block was used.
    const std::vector<uint8_t> goodAgent = Bytes().U8(2).U8(0).U8(3).Fill(6, 9).v;
    // In the threshold messages, tileNum is the number of tile entries at the head of the block,
    // not the threshold count: one million thresholds in a single entry report 1. In the last
    // case, 6 and 158142 cuts make 7 x 158143 = 1107001 map entries. No map bytes follow, so the
    // message shows that the size is checked before the map is read.
    const Case cases[] = {
        {"empty", {}, "ParseTileGrid read tileNum failed"},
        {"input cut", Bytes().I32(1).U8(0).v, "ParseTileGrid read index failed"},
        {"count cut", Bytes().I32(1).I32(0).v, "ParseTileGrid read num failed, index 0"},
        {"negative count", Bytes().I32(1).I32(0).I32(-1).v, "ParseTileGrid read num failed, index 0"},
        {"count above the limit", Bytes().I32(1).I32(0).I32(1107000).v, "ParseTileGrid read num failed, index 0"},
        {"thresholds cut", Bytes().I32(2).I32(0).I32(2).I32(100).v, "ParseTileGrid read tile failed, index 0, tileNum 2"},
        {"thresholds beyond the file", Bytes().I32(1).I32(3).I32(1000000).I32(1).v,
         "ParseTileGrid read tile failed, index 3, tileNum 1"},
        {"input 12", Bytes().I32(1).Tile(12, {1}).U8(1).v, "ParseTileGrid index 12 is out of range"},
        {"negative input", Bytes().I32(1).Tile(-1, {1}).U8(1).v, "ParseTileGrid index -1 is out of range"},
        {"no agent count", Bytes().I32(2).Tile(0, {100, 200}).Tile(3, {20}).v,
         "LoadTileGridAndFreqMap: read coreNum failed"},
        {"agent id 3", Bytes().I32(2).Tile(0, {100, 200}).Tile(3, {20}).U8(1).U8(3).Append(goodAgent).v,
         "LoadTileGridAndFreqMap: Wrong agentId: 3"},
        {"agent id cut", Bytes().I32(2).Tile(0, {100, 200}).Tile(3, {20}).U8(2).U8(0).Append(goodAgent).v,
         "LoadTileGridAndFreqMap: Wrong agentId: -1"},
        {"second map cut",
         Bytes().I32(2).Tile(0, {100, 200}).Tile(3, {20}).U8(2).U8(0).Append(goodAgent).U8(1).U8(2).U8(0).U8(3).Fill(5, 1).v,
         "SetFreqMap read failed, request:6, actual:5"},
        {"map too large",
         Bytes().I32(2).Tile(0, std::vector<int32_t>(6, 1)).Tile(3, std::vector<int32_t>(158142, 1)).U8(1).U8(0).U8(2).U8(0).U8(3).v,
         "SetFreqMap dims are abnormal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mRoot.Write(c.block);
        LogCapture log;
        RLScheduler rl(mTunable, mDevice, 3);
        int r = -1;
        EXPECT_EQ(Decide(rl, &r), (std::vector<int32_t>{-1, -1, -1}));
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(log.Has(c.message));
        EXPECT_FALSE(rl.IsFreqMapValid());
        for (const auto& a : rl.GetAgents()) {
            EXPECT_FALSE(a.IsLoaded());
        }
        for (const auto& g : rl.GetTileGrid()) {
            EXPECT_TRUE(g.empty());
        }
    }
}

// The agents are stored as 2 and then 0, so the answers must be placed by agent id and not by file
// order. Domain 1 has no agent and keeps -1.
TEST_F(RLSchedulerLoadTest, LoadLogsTheCountsItReads)
{
    mRoot.Write(SmallBlockBytes({2, 0}, 0));
    LogCapture log;
    RLScheduler rl(mTunable, mDevice, 3);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{3, -1, 23}));  // agent 1 has no map
    EXPECT_TRUE(log.Has("ParseTileGrid: tile num 2"));
    EXPECT_TRUE(log.Has("LoadTileGridAndFreqMap: agent num: 2"));
    EXPECT_TRUE(log.Has("RL use freq map of game:0, fps:0"));
    EXPECT_TRUE(rl.IsFreqMapValid());
}

// The map size follows from the final cuts, since the agents are read after the tile entries. One
// cut on each input gives 2 x 2 tiles, and position 1 x 2 + 1 = 3 holds the value 4.
TEST_F(RLSchedulerLoadTest, ALaterTileEntryReplacesTheEarlierOne)
{
    // Input 0 first cut at 100 and 200, then at 50 alone: the map is 2 x 2.
    mRoot.Write(Bytes().I32(3).Tile(0, {100, 200}).Tile(3, {20}).Tile(0, {50}).U8(1).U8(0).U8(2).U8(0).U8(3)
                    .U8(1).U8(2).U8(3).U8(4).v);
    RLScheduler rl(mTunable, mDevice, 1);
    std::vector<int32_t> out;
    ASSERT_EQ(rl.FreqIndexGet(Utils(60), 5, 16666, 16666, out), 0);
    EXPECT_EQ(out, (std::vector<int32_t>{4}));  // 60 >= 50: tile 1; gap tile 1
    EXPECT_EQ(rl.GetAgents()[0].GetDims(), (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(rl.GetTileGrid()[0], (std::vector<int32_t>{50}));
}

// A failed load must not block later ones. At 72 fps the lookup falls back to (0, 0), a different
// block, so the file is read again and the map becomes valid.
TEST_F(RLSchedulerLoadTest, AFailedBlockStaysEmptyUntilAnotherBlockIsChosen)
{
    Bytes file;
    file.Append(SmallBlockBytes({0, 1, 2}, 0));
    file.I32(0).I32(60).I32(0).U8(0);  // a block without agents
    mRoot.Write(file.v);
    RLScheduler rl(mTunable, mDevice, 3);
    SelectGame(-1, 60);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{-1, -1, -1}));
    SelectGame(-1, 72);
    EXPECT_EQ(Decide(rl), (std::vector<int32_t>{3, 13, 23}));
    EXPECT_TRUE(rl.IsFreqMapValid());
}

}  // namespace
