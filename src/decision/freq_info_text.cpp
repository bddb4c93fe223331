/*
 * Converts a policy table to line-based text and back. Writing cuts each agent's flat map into
 * rows along its last key input and labels them with the tile indices of the other key inputs.
 * Reading goes line by line, and the line handlers share the current block, agent, grid and next
 * row: tile lines must precede a block's agents, and map rows must follow their agent in the order
 * the writer uses. The next agent line, block line or the end of the text closes what is open and
 * checks that it is complete.
 */
#include "decision/freq_info_text.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Leading key-input tile indices of map row `row`, the last one fastest.
std::vector<int64_t> RowLabel(const std::vector<int64_t>& dims, int64_t row)
{
    // Splits the row number like the digits of a clock, starting from the last leading dimension.
    // The final dimension is left out because it runs along the row. For dims 4, 3, 5, row 7 gives
    // 7 % 3 = 1, then 2 % 4 = 2, so its label is 2 1.
    std::vector<int64_t> label(dims.size() > 0 ? dims.size() - 1 : 0);
    for (size_t d = label.size(); d-- > 0;) {
        label[d] = row % dims[d];
        row /= dims[d];
    }
    return label;
}

// Indexes the grid unchecked, so the keys must already be known to be 0 to 9.
std::vector<int64_t> DimsOf(const FreqInfoTileGrid& grid, const std::vector<int32_t>& keys)
{
    std::vector<int64_t> dims;
    for (int32_t k : keys) {
        dims.push_back(static_cast<int64_t>(grid[static_cast<size_t>(k)].size()) + 1);
    }
    return dims;
}

void WriteBlock(std::ostringstream& out, const FreqInfoBlock& b)
{
    for (const auto& t : b.tiles) {
        out << "  tile " << t.input << ':';
        for (int32_t v : t.thresholds) {
            out << ' ' << v;
        }
        out << '\n';
    }
    const FreqInfoTileGrid grid = FreqInfoGridOf(b);
    for (const auto& a : b.agents) {
        out << "  agent " << a.agentId << " keys";
        for (int32_t k : a.keyInputs) {
            out << ' ' << k;
        }
        out << '\n';
        // An empty key list must stop here: FreqInfoMapSizeOf gives 1 for it, and dims.back()
        // below needs an element.
        if (a.keyInputs.empty() || FreqInfoMapSizeOf(grid, a.keyInputs) == 0) {
            continue;  // no rows can be laid out; a valid table never has this
        }
        const std::vector<int64_t> dims = DimsOf(grid, a.keyInputs);
        const size_t rowLen = static_cast<size_t>(dims.back());
        // With dims 4 and 3, twelve values become four rows of three. If the map's length is not a
        // multiple of rowLen, the last row comes out shorter.
        for (size_t start = 0, row = 0; start < a.freqMap.size(); start += rowLen, ++row) {
            out << "    map";
            for (int64_t l : RowLabel(dims, static_cast<int64_t>(row))) {
                out << ' ' << l;
            }
            out << ':';
            for (size_t i = start; i < start + rowLen && i < a.freqMap.size(); ++i) {
                // Without the cast a uint8_t would be printed as a character.
                out << ' ' << static_cast<int>(a.freqMap[i]);
            }
            out << '\n';
        }
    }
}

// The whole token must be a number within the inclusive limits: 12 passes, 12x does not. errno is
// cleared first because strtoll sets it on overflow but never resets it. value stays untouched on
// failure.
bool ParseInt(const std::string& token, int64_t lo, int64_t hi, int64_t& value)
{
    if (token.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(token.c_str(), &end, 10);
    if (errno != 0 || end == token.c_str() || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    value = v;
    return true;
}

// Good for one Read: it empties the table, but the line number and the block and agent pointers
// keep their values from the run before.
class TextReader {
public:
    TextReader(FreqInfoTable& table, std::string& error) : mTable(table), mError(error) {}

    bool Read(const std::string& text)
    {
        mTable = FreqInfoTable{};
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            ++mLine;
            if (!ReadLine(line)) {
                return false;
            }
        }
        // Text with nothing but blanks and comments ends up here. The test must come before
        // EndBlock, which dereferences mBlock and is called because no further block line closes
        // the last block.
        if (mBlock == nullptr) {
            return Error("no default block");
        }
        return EndBlock();
    }

private:
    bool Error(const std::string& what)
    {
        mError = "line " + std::to_string(mLine) + ": " + what;
        return false;
    }

    bool ReadLine(std::string line)
    {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        // Colons are set apart by spaces so that they become words of their own: tile 3:10 splits
        // into tile, 3, colon and 10.
        std::string spaced;
        for (char c : line) {
            if (c == ':') {
                spaced += " : ";
            } else {
                spaced += c;
            }
        }
        std::istringstream words(spaced);
        std::vector<std::string> t;
        for (std::string w; words >> w;) {
            t.push_back(w);
        }
        if (t.empty()) {
            return true;
        }
        if (t[0] == "block") {
            return ReadBlock(t);
        }
        if (mBlock == nullptr) {
            return Error("\"" + t[0] + "\" before the first block");
        }
        if (t[0] == "tile") {
            return ReadTile(t);
        }
        if (t[0] == "agent") {
            return ReadAgent(t);
        }
        if (t[0] == "map") {
            return ReadMapRow(t);
        }
        return Error("unknown line \"" + t[0] + "\"");
    }

    bool ReadBlock(const std::vector<std::string>& t)
    {
        // The previous block is closed before the push_back below, which may move the keyed blocks
        // and leave mBlock dangling.
        if (mBlock != nullptr && !EndBlock()) {
            return false;
        }
        if (t.size() == 2 && t[1] == "default") {
            if (mBlock != nullptr) {
                return Error("only the first block is the default block");
            }
            mBlock = &mTable.defaultBlock;
            mLabel = "default block";
        } else {
            int64_t game = 0;
            int64_t fps = 0;
            if (t.size() != 5 || t[1] != "game" || t[3] != "fps" || !ParseInt(t[2], INT32_MIN, INT32_MAX, game) ||
                !ParseInt(t[4], INT32_MIN, INT32_MAX, fps)) {
                return Error("expected \"block default\" or \"block game <id> fps <fps>\"");
            }
            if (mBlock == nullptr) {
                return Error("the first block must be \"block default\"");
            }
            mTable.blocks.push_back(FreqInfoKeyedBlock{static_cast<int32_t>(game), static_cast<int32_t>(fps), {}});
            mBlock = &mTable.blocks.back().block;
            mLabel = "block of game " + t[2] + " fps " + t[4];
        }
        mBlockLine = mLine;
        mAgent = nullptr;
        return true;
    }

    bool ReadTile(const std::vector<std::string>& t)
    {
        int64_t input = 0;
        if (t.size() < 3 || t[2] != ":" || !ParseInt(t[1], 0, kFreqInfoInputs - 1, input)) {
            return Error("expected \"tile <input 0-9>: <thresholds>\"");
        }
        // An agent's map is sized from the grid as it stands at the agent line, so a later tile
        // line could change the size of a map already read.
        if (!mBlock->agents.empty()) {
            return Error("tile lines come before the agents of a block");
        }
        FreqInfoTileEntry e;
        e.input = static_cast<int32_t>(input);
        // With nothing after the colon the entry has no thresholds, which clears any earlier
        // thresholds of that input in the grid.
        for (size_t i = 3; i < t.size(); ++i) {
            int64_t v = 0;
            if (!ParseInt(t[i], INT32_MIN, INT32_MAX, v)) {
                return Error("threshold \"" + t[i] + "\" is not a 32-bit integer");
            }
            e.thresholds.push_back(static_cast<int32_t>(v));
        }
        mBlock->tiles.push_back(std::move(e));
        return true;
    }

    bool ReadAgent(const std::vector<std::string>& t)
    {
        // Must come first, while mAgent is still valid: the push_back below may move the agents.
        if (!EndAgent()) {
            return false;
        }
        int64_t id = 0;
        if (t.size() < 4 || t[2] != "keys" || !ParseInt(t[1], 0, 255, id)) {
            return Error("expected \"agent <id 0-255> keys <inputs>\"");
        }
        FreqInfoAgent a;
        a.agentId = static_cast<int32_t>(id);
        if (t.size() - 3 > static_cast<size_t>(kFreqInfoMaxKeyDims)) {
            return Error("an agent has 1 to 10 key inputs");
        }
        mGrid = FreqInfoGridOf(*mBlock);
        for (size_t i = 3; i < t.size(); ++i) {
            int64_t k = 0;
            if (!ParseInt(t[i], 0, kFreqInfoInputs - 1, k)) {
                return Error("key input \"" + t[i] + "\" is not 0 to 9");
            }
            if (mGrid[static_cast<size_t>(k)].empty()) {
                return Error("key input " + t[i] + " has no thresholds in this block");
            }
            a.keyInputs.push_back(static_cast<int32_t>(k));
        }
        if (FreqInfoMapSizeOf(mGrid, a.keyInputs) > kFreqInfoMaxMapSize) {
            return Error("the map of these key inputs would have more than " + std::to_string(kFreqInfoMaxMapSize) +
                         " entries");
        }
        mDims = DimsOf(mGrid, a.keyInputs);
        mBlock->agents.push_back(std::move(a));
        mAgent = &mBlock->agents.back();
        mAgentLine = mLine;
        mRow = 0;
        return true;
    }

    // Leaves out the last dimension, which is the row length: dims 4, 3, 5 give 12 rows of 5
    // values. A single key input gives one row with an empty label.
    int64_t Rows() const
    {
        int64_t rows = 1;
        for (size_t d = 0; d + 1 < mDims.size(); ++d) {
            rows *= mDims[d];
        }
        return rows;
    }

    bool ReadMapRow(const std::vector<std::string>& t)
    {
        if (mAgent == nullptr) {
            return Error("a map row outside an agent");
        }
        size_t colon = 1;
        while (colon < t.size() && t[colon] != ":") {
            ++colon;
        }
        if (colon == t.size()) {
            return Error("expected \"map <row>: <values>\"");
        }
        // RowLabel would wrap around past the last row: with dims 4, 3, 5, row 12 would be
        // labelled 0 0 again.
        if (mRow >= Rows()) {
            return Error("agent " + std::to_string(mAgent->agentId) + " has only " + std::to_string(Rows()) +
                         " map rows");
        }
        const std::vector<int64_t> expected = RowLabel(mDims, mRow);
        // The words between map and the colon form the label, so in a row starting map 2 1: the
        // colon has index 3 and the label two words.
        bool labelOk = colon - 1 == expected.size();
        for (size_t i = 0; labelOk && i < expected.size(); ++i) {
            int64_t v = 0;
            labelOk = ParseInt(t[1 + i], 0, INT32_MAX, v) && v == expected[i];
        }
        if (!labelOk) {
            std::string want = "map";
            for (int64_t l : expected) {
                want += " " + std::to_string(l);
            }
            return Error("expected row \"" + want + ":\"");
        }
        const size_t values = t.size() - colon - 1;
        if (values != static_cast<size_t>(mDims.back())) {
            return Error("a map row of agent " + std::to_string(mAgent->agentId) + " has " +
                         std::to_string(mDims.back()) + " values, not " + std::to_string(values));
        }
        // Rows are accepted only in order, so plain appending yields a map whose last key input
        // varies fastest.
        for (size_t i = colon + 1; i < t.size(); ++i) {
            int64_t v = 0;
            if (!ParseInt(t[i], 0, 255, v)) {
                return Error("frequency index \"" + t[i] + "\" is not 0 to 255");
            }
            mAgent->freqMap.push_back(static_cast<uint8_t>(v));
        }
        ++mRow;
        return true;
    }

    // Does nothing when no agent is open. Missing rows are noticed only at a later line, so mLine
    // is set back for the error to point at the agent line. Surplus rows were already refused in
    // ReadMapRow.
    bool EndAgent()
    {
        if (mAgent != nullptr && mRow < Rows()) {
            mLine = mAgentLine;
            return Error("agent " + std::to_string(mAgent->agentId) + " has " + std::to_string(mRow) + " of " +
                         std::to_string(Rows()) + " map rows");
        }
        mAgent = nullptr;
        return true;
    }

    bool EndBlock()
    {
        if (!EndAgent()) {
            return false;
        }
        // Catches what the line handlers let through, such as descending thresholds, a repeated
        // agent id or a block without agents.
        const std::string problem = FreqInfoValidateBlock(*mBlock);
        if (!problem.empty()) {
            mLine = mBlockLine;
            return Error(mLabel + ": " + problem);
        }
        return true;
    }

    FreqInfoTable& mTable;
    std::string& mError;
    int mLine = 0;
    // Points into mTable; null until the default block has been opened.
    FreqInfoBlock* mBlock = nullptr;
    std::string mLabel;
    int mBlockLine = 0;
    FreqInfoAgent* mAgent = nullptr;
    int mAgentLine = 0;
    // mGrid and mDims belong to the current agent and are rebuilt at each agent line.
    FreqInfoTileGrid mGrid;
    std::vector<int64_t> mDims;
    // Rows read so far for the current agent, which is also the number of the next row expected.
    int64_t mRow = 0;
};

}  // namespace

std::string FreqInfoToText(const FreqInfoTable& table)
{
    std::ostringstream out;
    out << "block default\n";
    WriteBlock(out, table.defaultBlock);
    for (const auto& kb : table.blocks) {
        out << "\nblock game " << kb.gameId << " fps " << kb.fps << '\n';
        WriteBlock(out, kb.block);
    }
    return out.str();
}

// After a failure table keeps what was read up to that point. error is written only on failure, so
// the caller should go by the return value.
bool FreqInfoFromText(const std::string& text, FreqInfoTable& table, std::string& error)
{
    TextReader reader(table, error);
    return reader.Read(text);
}
