/*
 * Loads byte-coded action maps into an Agent and looks actions up by tile states. An entry holds
 * the number of key inputs, their indexes, and one action byte for each combination of tiles; the
 * grid supplies the tile counts, one more than an input's thresholds. Load feeds such bytes
 * through an in-memory stream, States builds the ten-input vector for GetAction, and
 * RLScheduler::TileEncode turns raw values into tile numbers. A failed load or lookup gives -1,
 * and a failed load also leaves the agent empty.
 */
#include "decision/agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decision/rl_scheduler.h"
#include "freq_info_test_tables.h"
#include "log_capture.h"

namespace {

using freq_info_test::Bytes;

// Grid of the small block: input 0 cut at 100 and 200, input 3 at 20.
FreqInfoTileGrid SmallGrid()
{
    // Two thresholds make three tiles and one makes two, so a map keyed by both inputs needs 3 x 2
    // = 6 action bytes.
    FreqInfoTileGrid g;
    g[0] = {100, 200};
    g[3] = {20};
    return g;
}

// Reads one agent entry (from the key dimension count on) out of bytes.
int Load(Agent& a, const FreqInfoTileGrid& grid, const std::vector<uint8_t>& bytes, FreqInfoStream* keep = nullptr)
{
    // A caller that wants to know whether the stream is still open afterwards passes its own; the
    // local one is gone on return.
    FreqInfoStream local;
    FreqInfoStream& s = keep != nullptr ? *keep : local;
    s.OpenMemory(bytes.data(), bytes.size());
    return a.SetFreqMap(grid, s);
}

std::vector<int32_t> States(int32_t s0, int32_t s3)
{
    // Inputs outside the map's key may stay at -1, since the lookup does not use them. A key input
    // at -1 makes it fail.
    std::vector<int32_t> states(10, -1);
    states[0] = s0;
    states[3] = s3;
    return states;
}

TEST(Agent, KeyedMapOfTwoInputsLastFastest)
{
    Agent a(1);
    EXPECT_EQ(a.GetAction(States(0, 0)), -1);  // nothing loaded: no answer, no message
    // Two key inputs, 0 and 3, then the six actions in the order (0,0), (0,1), (1,0), (1,1),
    // (2,0), (2,1).
    ASSERT_EQ(Load(a, SmallGrid(), Bytes().U8(2).U8(0).U8(3).U8(10).U8(11).U8(12).U8(13).U8(14).U8(200).v), 0);
    EXPECT_TRUE(a.IsLoaded());
    EXPECT_EQ(a.GetDims(), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(a.GetKeyDims(), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(a.GetMapSize(), 6);

    // Input 0 = 150 and input 3 = 25 fall into tiles 1 and 1: position 1 x 2 + 1.
    int32_t s0 = -1;
    int32_t s3 = -1;
    RLScheduler::TileEncode(150, s0, {100, 200});
    RLScheduler::TileEncode(25, s3, {20});
    EXPECT_EQ(s0, 1);
    EXPECT_EQ(s3, 1);
    EXPECT_EQ(a.GetAction(States(s0, s3)), 13);
    EXPECT_EQ(a.GetAction(States(0, 0)), 10);
    // Byte 5 is 200: an unsigned index, not -56.
    EXPECT_EQ(a.GetAction(States(2, 1)), 200);

    a.ResetAgent();
    EXPECT_FALSE(a.IsLoaded());
    EXPECT_EQ(a.GetMapSize(), 0);
    EXPECT_TRUE(a.GetDims().empty());
    EXPECT_EQ(a.GetAction(States(0, 0)), -1);
}

// The tile number equals the count of thresholds at or below the value: 199 passes only 100 and
// gives 1, while 200 passes both and gives 2.
TEST(Agent, TileEncodingPutsAThresholdIntoTheTileAboveIt)
{
    struct Case {
        int32_t value;
        int32_t state;
    };
    const std::vector<int32_t> thresholds = {100, 200};
    for (const Case& c : {Case{99, 0}, Case{100, 1}, Case{150, 1}, Case{199, 1}, Case{200, 2}, Case{5000, 2},
                          Case{-7, 0}}) {
        // Starting from -1, which is no valid tile, exposes a call that leaves the state
        // unwritten.
        int32_t s = -1;
        RLScheduler::TileEncode(c.value, s, thresholds);
        EXPECT_EQ(s, c.state) << c.value;
    }
    int32_t s = -1;
    // Without thresholds there is a single tile, so the value does not matter.
    RLScheduler::TileEncode(3, s, {});
    EXPECT_EQ(s, 0);
}

TEST(Agent, ActionFailsOnStatesItCannotUse)
{
    LogCapture log;
    Agent a(2);
    // Every action is 1, so a -1 below can only mean that the lookup failed.
    ASSERT_EQ(Load(a, SmallGrid(), Bytes().U8(2).U8(0).U8(3).Fill(6, 1).v), 0);
    struct Case {
        std::vector<int32_t> states;
        const char* message;
    };
    // The logged key is the state, and dim is the position in the key list rather than the input
    // number: input 3 is reported as dim 1. Valid states are 0 to 2 for input 0 and 0 to 1 for
    // input 3.
    const Case cases[] = {
        {std::vector<int32_t>(9, 0), "states size is wrong"},
        {States(-1, 0), "no tilegrid info for input 0"},
        {States(3, 0), "GetAction: key: 3, dim: 0, out of range"},
        {States(0, 2), "GetAction: key: 2, dim: 1, out of range"},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(a.GetAction(c.states), -1) << c.message;
        EXPECT_TRUE(log.Has(c.message)) << c.message;
    }
}

TEST(Agent, MapEntryFaultsAreLoggedAndLeaveTheAgentEmpty)
{
    FreqInfoTileGrid grid = SmallGrid();
    // Such an input cannot be a key: the load rejects it with the same message as an index outside
    // the ten inputs.
    grid[5] = {};  // an input whose entry had no thresholds
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
        bool closes;  // a bad key dimension count closes the stream
    };
    // The cases follow the order of reading: the count, the input indexes, their tiles, then the
    // map. The last one supplies 4 of the 6 bytes needed, and the partial map must not be kept.
    const Case cases[] = {
        {"no count", {}, "SetFreqMap: read keyDim failed:0", true},
        {"count 0", Bytes().U8(0).v, "SetFreqMap: read keyDim failed:0", true},
        {"count 11", Bytes().U8(11).Fill(11, 0).v, "SetFreqMap: read keyDim failed:11", true},
        {"inputs cut", Bytes().U8(2).U8(0).v, "SetFreqMap read dim failed", false},
        {"input 10", Bytes().U8(2).U8(0).U8(10).v, "ParseFreqMap: dim index is invalid: dimIdx: 10, mTileGrid size: 0",
         false},
        {"input without tiles", Bytes().U8(1).U8(5).Fill(1, 0).v,
         "ParseFreqMap: dim index is invalid: dimIdx: 5, mTileGrid size: 0", false},
        {"map cut", Bytes().U8(2).U8(0).U8(3).Fill(4, 1).v, "SetFreqMap read failed, request:6, actual:4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Agent a(0);
        FreqInfoStream s;
        EXPECT_EQ(Load(a, grid, c.bytes, &s), -1);
        EXPECT_TRUE(log.Has(c.message));
        EXPECT_FALSE(a.IsLoaded());
        EXPECT_EQ(a.GetMapSize(), 0);
        EXPECT_EQ(s.IsOpen(), !c.closes);
    }
}

TEST(Agent, MapSizeLimitIsInclusive)
{
    // 1107000 = 1000 x 1107 entries is the largest map; 1107001 = 7 x 158143 is one too many.
    struct Case {
        int32_t tiles0;
        int32_t tiles3;
        int result;
    };
    for (const Case& c : {Case{1000, 1107, 0}, Case{7, 158143, -1}}) {
        FreqInfoTileGrid grid;
        // A tile count of n needs n - 1 thresholds.
        grid[0].resize(static_cast<size_t>(c.tiles0 - 1));
        grid[3].resize(static_cast<size_t>(c.tiles3 - 1));
        for (size_t i = 0; i < grid[0].size(); ++i) {
            grid[0][i] = static_cast<int32_t>(i);
        }
        for (size_t i = 0; i < grid[3].size(); ++i) {
            grid[3][i] = static_cast<int32_t>(i);
        }
        const size_t size = static_cast<size_t>(c.tiles0) * static_cast<size_t>(c.tiles3);
        LogCapture log;
        Agent a(0);
        Bytes b;
        // The map is supplied in full for both sizes, so the larger one is refused for its size
        // and not for missing bytes.
        b.U8(2).U8(0).U8(3).Fill(size, 7);
        EXPECT_EQ(Load(a, grid, b.v), c.result) << size;
        EXPECT_EQ(log.Has("SetFreqMap dims are abnormal"), c.result != 0);
        if (c.result == 0) {
            EXPECT_EQ(a.GetMapSize(), 1107000);
            // The last entry: both inputs in their top tile.
            EXPECT_EQ(a.GetAction(States(c.tiles0 - 1, c.tiles3 - 1)), 7);
        }
    }
}

// The second map is keyed by input 3 alone, so state 2 of input 0 is ignored and state 1 picks the
// second byte, 9. Dimensions left over from the first map would show up in GetDims.
TEST(Agent, ASecondMapReplacesTheFirst)
{
    Agent a(0);
    ASSERT_EQ(Load(a, SmallGrid(), Bytes().U8(2).U8(0).U8(3).Fill(6, 1).v), 0);
    ASSERT_EQ(Load(a, SmallGrid(), Bytes().U8(1).U8(3).U8(8).U8(9).v), 0);
    EXPECT_EQ(a.GetDims(), (std::vector<int32_t>{2}));
    EXPECT_EQ(a.GetAction(States(2, 1)), 9);
}

}  // namespace
