// The policy-table tool's reading and writing: the text form, the file bytes,
// dumping and checking damaged files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decision/freq_info_table.h"
#include "decision/freq_info_text.h"
#include "../decision/freq_info_test_tables.h"

namespace {

using freq_info_test::Bytes;

// The hand-made table: its layout is fixed, unlike the trained one that config/ ships.
std::string SampleText()
{
    // Read from the source tree at run time. If the file cannot be opened the text is empty, and
    // the parser rejects that for its lack of a default block, so the tests fail instead of
    // passing on nothing.
    std::ifstream in(std::string(GS_SOURCE_DIR) + "/tools/policy_table/hand_made_freq_info.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// With domains left at 0, agent ids are not checked against a number of agents.
FreqInfoCheckResult CheckBytes(const std::vector<uint8_t>& bytes, int domains = 0)
{
    FreqInfoStream s;
    s.OpenMemory(bytes.data(), bytes.size());
    return FreqInfoCheck(s, domains);
}

// Picks the errors or the remaining, tolerated findings. The order of the check's report is kept,
// and the expected lists below rely on it.
std::vector<std::string> Messages(const FreqInfoCheckResult& r, bool errors)
{
    std::vector<std::string> out;
    for (const auto& p : r.problems) {
        if (p.error == errors) {
            out.push_back(p.message);
        }
    }
    return out;
}

// Written in exactly the form that FreqInfoToText produces, including indents and the blank line
// between blocks, because the round trip compares it character by character. An input with n
// thresholds has n + 1 ranges: input 0 gives agent 1 three map rows, and input 3 gives two values
// in each. With a single key there is just one row, written without a number.
const char kSmallText[] =
    "block default\n"
    "  tile 0: 100 200\n"
    "  tile 3: 20\n"
    "  agent 1 keys 0 3\n"
    "    map 0: 4 5\n"
    "    map 1: 6 7\n"
    "    map 2: 8 200\n"
    "\n"
    "block game 5 fps 90\n"
    "  tile 2: -3\n"
    "  agent 0 keys 2\n"
    "    map: 1 2\n";

TEST(PolicyTable, EncodesTheFileLayout)
{
    FreqInfoTable table;
    std::string error;
    ASSERT_TRUE(FreqInfoFromText(kSmallText, table, error)) << error;
    // The default block comes first, without a header; a game block is preceded by its game id and
    // frame rate, 32 bits each. A block holds a 32-bit tile count and its tiles, then an 8-bit
    // agent count and, for each agent, the id, the number of keys, the keys and the map bytes row
    // by row. No map size is stored: it follows from the thresholds, here 3 x 2 = 6 bytes.
    const std::vector<uint8_t> expected = Bytes()
                                              .I32(2)
                                              .Tile(0, {100, 200})
                                              .Tile(3, {20})
                                              .U8(1)
                                              .U8(1)
                                              .U8(2)
                                              .U8(0)
                                              .U8(3)
                                              .U8(4).U8(5).U8(6).U8(7).U8(8).U8(200)
                                              .I32(5)
                                              .I32(90)
                                              .I32(1)
                                              .Tile(2, {-3})
                                              .U8(1)
                                              .U8(0)
                                              .U8(1)
                                              .U8(2)
                                              .U8(1).U8(2)
                                              .v;
    EXPECT_EQ(FreqInfoEncode(table), expected);
}

TEST(PolicyTable, TextRoundTripsThroughTheFile)
{
    // Both texts have to be in canonical form already, since the first comparison expects the same
    // text back before any encoding takes place.
    for (const std::string& text : {std::string(kSmallText), SampleText()}) {
        FreqInfoTable table;
        std::string error;
        ASSERT_TRUE(FreqInfoFromText(text, table, error)) << error;
        EXPECT_EQ(FreqInfoToText(table), text);

        const std::vector<uint8_t> bytes = FreqInfoEncode(table);
        FreqInfoStream s;
        s.OpenMemory(bytes.data(), bytes.size());
        FreqInfoTable back;
        FreqInfoError err;
        std::string where;
        ASSERT_TRUE(FreqInfoDecode(s, 256, back, err, where)) << FreqInfoFaultText(err);
        EXPECT_EQ(FreqInfoToText(back), text);
        // Encoding the decoded table again catches a value that the decoder changed but the text
        // form does not show.
        EXPECT_EQ(FreqInfoEncode(back), bytes);
    }
}

TEST(PolicyTable, HandWrittenTextReadsIntoTheCanonicalForm)
{
    const char text[] =
        "# comment line\n"
        "block   default   # the default block\n"
        "tile 3 :20\n"
        "tile 0:100    200\n"
        "agent 1 keys 0 3\n"
        "map 0:4 5\n"
        "map 1 : 6 7\n"
        "  map 2: 8 9\n"
        "  agent 0 keys 3\n"
        "  map: 1 1\n";
    FreqInfoTable table;
    std::string error;
    ASSERT_TRUE(FreqInfoFromText(text, table, error)) << error;
    // Spacing, indents and comments are normalized, but the order is not: tile 3 stays ahead of
    // tile 0 and agent 1 ahead of agent 0, as they were written.
    EXPECT_EQ(FreqInfoToText(table),
              "block default\n"
              "  tile 3: 20\n"
              "  tile 0: 100 200\n"
              "  agent 1 keys 0 3\n"
              "    map 0: 4 5\n"
              "    map 1: 6 7\n"
              "    map 2: 8 9\n"
              "  agent 0 keys 3\n"
              "    map: 1 1\n");
}

TEST(PolicyTable, TextFaultsNameTheirLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "line 0: no default block"},
        {"tile 0: 1\n", "line 1: \"tile\" before the first block"},
        {"block game 1 fps 60\n", "line 1: the first block must be \"block default\""},
        {"block default\n  tile 0: 1\n  agent 0 keys 0\n    map: 1 1\nblock default\n",
         "line 5: only the first block is the default block"},
        {"block default\n  tile 10: 1\n", "line 2: expected \"tile <input 0-9>: <thresholds>\""},
        {"block default\n  tile 0: 1 x\n", "line 2: threshold \"x\" is not a 32-bit integer"},
        {"block default\n  tile 0: 4294967296\n", "line 2: threshold \"4294967296\" is not a 32-bit integer"},
        {"block default\n  tile 0: 1\n  agent 0 keys 1\n", "line 3: key input 1 has no thresholds in this block"},
        {"block default\n  tile 0: 1\n  agent 256 keys 0\n", "line 3: expected \"agent <id 0-255> keys <inputs>\""},
        {"block default\n  tile 0: 1\n  agent 0 keys 0\n    map: 1\n",
         "line 4: a map row of agent 0 has 2 values, not 1"},
        {"block default\n  tile 0: 1\n  agent 0 keys 0\n    map: 1 256\n",
         "line 4: frequency index \"256\" is not 0 to 255"},
        {"block default\n  tile 0: 1\n  tile 3: 1\n  agent 0 keys 0 3\n    map 1: 1 1\n",
         "line 5: expected row \"map 0:\""},
        {"block default\n  tile 0: 1\n  tile 3: 1\n  agent 0 keys 0 3\n    map 0: 1 1\n",
         "line 4: agent 0 has 1 of 2 map rows"},
        {"block default\n  tile 0: 1\n  agent 0 keys 0\n    map: 1 1\n    map: 1 1\n",
         "line 5: agent 0 has only 1 map rows"},
        {"block default\n  tile 0: 1\n  agent 0 keys 0\n    map: 1 1\n  tile 3: 1\n",
         "line 5: tile lines come before the agents of a block"},
        {"block default\n  tile 0: 5 3\n  agent 0 keys 0\n    map: 1 1 1\n",
         "line 1: default block: thresholds of input 0 are not ascending: 3 after 5"},
        {"block default\n  tile 0: 1\n  agent 0 keys 0\n    map: 1 1\n  agent 0 keys 0\n    map: 2 2\n",
         "line 1: default block: agent 0 has two maps"},
        {"block default\n  tile 0: 1\n\nblock game 1 fps 2\n  tile 0: 1\n  agent 0 keys 0\n    map: 1 1\n",
         "line 1: default block: 0 agents; a block has 1 to 255"},
        {"block default\n  tile 0: 1\n  agent 0 keys 0\n    map: 1 1\nblock game x fps 2\n",
         "line 5: expected \"block default\" or \"block game <id> fps <fps>\""},
        {"block default\n  frob\n", "line 2: unknown line \"frob\""},
    };
    for (const auto& c : cases) {
        FreqInfoTable table;
        std::string error;
        EXPECT_FALSE(FreqInfoFromText(c.text, table, error)) << c.text;
        // The whole message is compared, so any change to its wording has to be repeated in the
        // table above.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(PolicyTable, DumpOfADamagedFileNamesTheOffsetAndTheBlock)
{
    FreqInfoTable sample;
    std::string error;
    ASSERT_TRUE(FreqInfoFromText(SampleText(), sample, error)) << error;
    const std::vector<uint8_t> bytes = FreqInfoEncode(sample);
    // Encodes a table that has only the default block, which gives that block's length and so the
    // offset where the first game block's header begins.
    const size_t defaultLen = [&] {
        FreqInfoTable t;
        t.defaultBlock = sample.defaultBlock;
        return FreqInfoEncode(t).size();
    }();
    struct Case {
        std::vector<uint8_t> bytes;
        std::string fault;
        std::string where;
        // Counts game blocks only, as the default block is stored apart from them. Blocks decoded
        // before the fault stay in the table.
        size_t blocksRead;
    };
    // The sample's tile grid takes 4 + 36 + 28 + 32 + 20 bytes, then the agent
    // count and the first agent's id: its key dimension count is byte 122 of a block.
    const size_t keyDimAt = defaultLen + 8 + 122;
    // The 8 skips the game id and the frame rate, 4 bytes each. The 122 is the 120 bytes of the
    // tile grid plus one byte each for the agent count and the first agent's id.
    std::vector<uint8_t> badKey = bytes;
    // 11 is the first value above the allowed range of 1 to 10.
    badKey[keyDimAt] = 11;
    std::vector<uint8_t> trailing = bytes;
    // The next block's header would need 8 bytes, so a single one cannot start a block. Both game
    // blocks have been read by then, hence the count of 2.
    trailing.push_back(1);
    // In the first case, entry 1 begins at byte 40 with 8 bytes for its input and threshold count.
    // Its 28 bytes leave 20 for five thresholds, from 48 to 67, and the cut at 60 falls among
    // them. The reported offset is where the thresholds start, not where the data ends.
    const Case cases[] = {
        // Entry 0 (input 0) takes bytes 4 to 39; entry 1 (input 2) has its thresholds from 48.
        {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60), "offset 48: the thresholds of input 2 are cut short",
         "default block", 0},
        {badKey, "offset " + std::to_string(keyDimAt) + ": key dimension count 11 is not 1 to 10",
         "block of game 0 fps 90", 0},
        {trailing, "offset " + std::to_string(bytes.size()) + ": 1 trailing bytes do not hold a game id and a frame rate",
         "end of file", 2},
    };
    for (const auto& c : cases) {
        FreqInfoStream s;
        s.OpenMemory(c.bytes.data(), c.bytes.size());
        FreqInfoTable table;
        FreqInfoError err;
        std::string where;
        EXPECT_FALSE(FreqInfoDecode(s, 256, table, err, where));
        EXPECT_EQ(FreqInfoFaultText(err), c.fault);
        EXPECT_EQ(where, c.where);
        EXPECT_EQ(table.blocks.size(), c.blocksRead);
    }
}

TEST(PolicyTable, CheckSeparatesWhatTheLoaderRejectsFromWhatItTolerates)
{
    // Agents 0, 1 and 2 are the full set for the 3 domains passed to the check, so a block made
    // from these bytes gives no finding about a missing map.
    const std::vector<uint8_t> three = freq_info_test::SmallBlockBytes({0, 1, 2}, 0);
    const std::vector<uint8_t> one = freq_info_test::SmallBlockBytes({0}, 0);

    // Loadable, but worth a word: a repeated and unordered tile entry, domains
    // without a map, a repeated key.
    Bytes tolerated;
    tolerated.Append(three);
    tolerated.I32(3).I32(60);
    // Taken after the game id and frame rate, because the check's messages give the offset of the
    // block itself and not of its header.
    const size_t second = tolerated.v.size();
    // Three tile entries, two of them for input 0. The later one, 300 then 100, is both the repeat
    // and the unordered one. Either has two thresholds, so the map needs 3 x 2 = 6 bytes, which
    // Fill supplies.
    tolerated.I32(3).Tile(0, {100, 200}).Tile(0, {300, 100}).Tile(3, {20}).U8(1).U8(0).U8(2).U8(0).U8(3).Fill(6, 1);
    tolerated.I32(3).I32(60);
    const size_t third = tolerated.v.size();
    tolerated.Append(one);
    const FreqInfoCheckResult r = CheckBytes(tolerated.v, 3);
    EXPECT_FALSE(r.HasErrors());
    const std::string at2 = "offset " + std::to_string(second) + ": block of game 3 fps 60";
    const std::string at3 = "offset " + std::to_string(third) + ": block of game 3 fps 60";
    EXPECT_EQ(Messages(r, false), (std::vector<std::string>{
                                      at2 + ": input 0 has two tile-grid entries; the later one counts",
                                      at2 + ": thresholds of input 0 are not ascending",
                                      at2 + ": no map for agent 1",
                                      at2 + ": no map for agent 2",
                                      at3 + " repeats the key of the block at offset " + std::to_string(second) +
                                          "; the loader uses the later one",
                                      at3 + ": no map for agent 1",
                                      at3 + ": no map for agent 2",
                                  }));
    ASSERT_EQ(r.blocks.size(), 3u);
    // Even the earlier block with the repeated key is marked as loading; it is merely replaced by
    // the later one.
    for (const auto& b : r.blocks) {
        EXPECT_TRUE(b.loads);
    }

    // What the loader rejects or never sees: two maps for one agent, an agent
    // id beyond the domains, bytes after the last block.
    Bytes rejected;
    // Two maps for agent 0 in the default block. The check carries on after this error, so the
    // faults further back are reported in the same run.
    rejected.Append(freq_info_test::SmallBlockBytes({0, 0}, 0));
    rejected.I32(1).I32(60);
    const size_t keyed = rejected.v.size();
    rejected.Append(freq_info_test::SmallBlockBytes({3}, 0));
    const size_t end = rejected.v.size();
    // Two bytes where a header would need 8.
    rejected.U8(9).U8(9);
    const FreqInfoCheckResult bad = CheckBytes(rejected.v, 3);
    EXPECT_TRUE(bad.HasErrors());
    // The trailing bytes are reported first although they lie at the end of the data; the faults
    // inside the blocks follow in file order.
    EXPECT_EQ(Messages(bad, true),
              (std::vector<std::string>{
                  "offset " + std::to_string(end) + ": 2 trailing bytes do not hold a game id and a frame rate",
                  "offset 0: default block: agent 0 has two maps, which is not supported",
                  // The tile grid takes 32 bytes and the agent count one.
                  "offset " + std::to_string(keyed + 33) +
                      ": agent id 3 is not below the number of agents 3 (block of game 1 fps 60 does not load)",
              }));
    // Without a number of domains any id is fine.
    EXPECT_EQ(Messages(CheckBytes(rejected.v), true).size(), 2u);
}

}  // namespace
