/*
 * Turns policy-table bytes into blocks in memory and back, and reports what is wrong with a file
 * or a table. Decoding and checking share LoadBlock, which reads a block's tile grid first because
 * the agents' maps are sized from it. Encoding writes the same field order and relies on an
 * earlier validation, as it narrows counts without a check. FreqInfoDecode stops at the first
 * fault, while FreqInfoCheck indexes the blocks by skipping and then loads them one by one to
 * gather several problems. Both find the end of the file by the stream's size, so they need a
 * stream of known size.
 */
#include "decision/freq_info_table.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text beyond 255 characters is cut off, so only short messages belong here; longer ones are
// joined outside.
std::string Format(const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

std::string BlockLabel(bool isDefault, int32_t gameId, int32_t fps)
{
    if (isDefault) {
        return "default block";
    }
    return Format("block of game %d fps %d", gameId, fps);
}

// Sets all four fields, so nothing of an earlier fault survives in a reused err, and returns false
// so that a caller can report and leave in one statement.
bool Fail(FreqInfoError& err, FreqInfoFault fault, uint64_t offset, int64_t a = 0, int64_t b = 0)
{
    err.fault = fault;
    err.offset = offset;
    err.a = a;
    err.b = b;
    return false;
}

// One block as the loader reads it.
bool LoadBlock(FreqInfoStream& stream, int agentLimit, FreqInfoBlock& out, FreqInfoError& err)
{
    // The grid starts empty for each block, so thresholds of the default block do not carry over
    // to others. out is filled step by step and after a fault keeps the agents read before it.
    out = FreqInfoBlock{};
    FreqInfoTileGrid grid;
    int32_t entryCount = 0;
    if (!FreqInfoReadTileGrid(stream, grid, entryCount, &out.tiles, err)) {
        return false;
    }
    // Offsets are taken before the read, because a successful read moves the position and a range
    // fault must still point at the field itself.
    const uint64_t countAt = stream.Tell();
    uint8_t agents = 0;
    if (!stream.ReadUint8(agents)) {
        return Fail(err, FreqInfoFault::AGENT_COUNT_READ, countAt);
    }
    if (agents == 0) {
        return Fail(err, FreqInfoFault::AGENT_COUNT_ZERO, countAt);
    }
    for (int i = 0; i < agents; ++i) {
        const uint64_t idAt = stream.Tell();
        uint8_t id = 0;
        if (!stream.ReadUint8(id)) {
            return Fail(err, FreqInfoFault::AGENT_ID_READ, idAt);
        }
        // With a limit of 4, ids 0 to 3 pass and id 4 is reported with a = 4 and b = 4.
        if (id >= agentLimit) {
            return Fail(err, FreqInfoFault::AGENT_ID_RANGE, idAt, id, agentLimit);
        }
        FreqInfoAgentMap m;
        if (!FreqInfoReadAgentMap(stream, grid, m, err)) {
            return false;
        }
        // Two maps with the same id are both kept here; looking for repeats is left to
        // FreqInfoCheck and the validation.
        out.agents.push_back(FreqInfoAgent{id, std::move(m.keyInputs), std::move(m.freqMap)});
    }
    return true;
}

// Shifts the unsigned value out low byte first, so the result does not depend on the host's byte
// order: 258 becomes 2, 1, 0, 0.
void PutInt32(std::vector<uint8_t>& out, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u >> 16));
    out.push_back(static_cast<uint8_t>(u >> 24));
}

// Writes the fields in the order LoadBlock reads them. The block must have passed validation: 256
// agents, for example, would be narrowed to a count of 0, which the reader refuses.
void EncodeBlock(const FreqInfoBlock& b, std::vector<uint8_t>& out)
{
    PutInt32(out, static_cast<int32_t>(b.tiles.size()));
    for (const auto& t : b.tiles) {
        PutInt32(out, t.input);
        PutInt32(out, static_cast<int32_t>(t.thresholds.size()));
        for (int32_t v : t.thresholds) {
            PutInt32(out, v);
        }
    }
    out.push_back(static_cast<uint8_t>(b.agents.size()));
    for (const auto& a : b.agents) {
        out.push_back(static_cast<uint8_t>(a.agentId));
        out.push_back(static_cast<uint8_t>(a.keyInputs.size()));
        for (int32_t k : a.keyInputs) {
            out.push_back(static_cast<uint8_t>(k));
        }
        // The map carries no length of its own. A reader derives it from the tile counts, so a map
        // of any other size would shift everything written after it.
        out.insert(out.end(), a.freqMap.begin(), a.freqMap.end());
    }
}

// Returns the first problem found, or an empty string. Later checks lean on earlier ones: a key
// input is known to be in range before it indexes the grid, and to have thresholds before the map
// size is worked out.
std::string ValidateBlockImpl(const FreqInfoBlock& b)
{
    for (const auto& t : b.tiles) {
        if (t.input < 0 || t.input >= kFreqInfoInputs) {
            return Format("tile-grid input %d is not 0 to 9", t.input);
        }
        if (t.thresholds.size() > static_cast<size_t>(kFreqInfoMaxThresholds)) {
            return Format("input %d has %zu thresholds, more than %d", t.input, t.thresholds.size(),
                          kFreqInfoMaxThresholds);
        }
        // Equal neighbours pass: 10 20 20 is accepted, while 10 20 15 is reported as 15 after 20.
        // Entries that a later one replaces are checked as well.
        for (size_t i = 1; i < t.thresholds.size(); ++i) {
            if (t.thresholds[i] < t.thresholds[i - 1]) {
                return Format("thresholds of input %d are not ascending: %d after %d", t.input, t.thresholds[i],
                              t.thresholds[i - 1]);
            }
        }
    }
    if (b.agents.empty() || b.agents.size() > 255) {
        return Format("%zu agents; a block has 1 to 255", b.agents.size());
    }
    // The grid holds the last entry of each input, so a key input whose last entry is empty is
    // refused even if an earlier entry had thresholds.
    const FreqInfoTileGrid grid = FreqInfoGridOf(b);
    std::set<int32_t> ids;
    for (const auto& a : b.agents) {
        if (a.agentId < 0 || a.agentId > 255) {
            return Format("agent id %d is not 0 to 255", a.agentId);
        }
        if (!ids.insert(a.agentId).second) {
            return Format("agent %d has two maps", a.agentId);
        }
        if (a.keyInputs.empty() || a.keyInputs.size() > static_cast<size_t>(kFreqInfoMaxKeyDims)) {
            return Format("agent %d has %zu key inputs; 1 to 10 are allowed", a.agentId, a.keyInputs.size());
        }
        for (int32_t k : a.keyInputs) {
            if (k < 0 || k >= kFreqInfoInputs) {
                return Format("agent %d: key input %d is not 0 to 9", a.agentId, k);
            }
            if (grid[static_cast<size_t>(k)].empty()) {
                return Format("agent %d: key input %d has no thresholds in this block", a.agentId, k);
            }
        }
        // An oversized map comes back as the limit plus one, so this test must precede the exact
        // comparison, whose message would otherwise print the saturated number as the real size.
        const int64_t size = FreqInfoMapSizeOf(grid, a.keyInputs);
        if (size > kFreqInfoMaxMapSize) {
            return Format("agent %d: the map would have more than %d entries", a.agentId, kFreqInfoMaxMapSize);
        }
        if (static_cast<int64_t>(a.freqMap.size()) != size) {
            return Format("agent %d: the map has %zu entries, its key inputs give %" PRId64, a.agentId,
                          a.freqMap.size(), size);
        }
    }
    return "";
}

}  // namespace

// Assigning in file order replaces an earlier entry as a whole, without merging: 5 10 followed by
// 7 for the same input leaves just 7. Inputs outside 0 to 9 are passed over, so an unvalidated
// block cannot index past the array.
FreqInfoTileGrid FreqInfoGridOf(const FreqInfoBlock& block)
{
    FreqInfoTileGrid grid;
    for (const auto& t : block.tiles) {
        if (t.input >= 0 && t.input < kFreqInfoInputs) {
            grid[static_cast<size_t>(t.input)] = t.thresholds;
        }
    }
    return grid;
}

// T thresholds split an input into T + 1 tiles, so key inputs with 3 and 2 thresholds give 4 x 3 =
// 12. An empty key list gives 1, and a key input listed twice counts twice.
int64_t FreqInfoMapSizeOf(const FreqInfoTileGrid& grid, const std::vector<int32_t>& keyInputs)
{
    int64_t size = 1;
    for (int32_t k : keyInputs) {
        if (k < 0 || k >= kFreqInfoInputs || grid[static_cast<size_t>(k)].empty()) {
            return 0;
        }
        size *= static_cast<int64_t>(grid[static_cast<size_t>(k)].size()) + 1;
        // Tested after each factor, which keeps the product far below the 64-bit limit. Key inputs
        // after this point are not looked at, so the result is 1107001 even if a later one has no
        // thresholds.
        if (size > kFreqInfoMaxMapSize) {
            return static_cast<int64_t>(kFreqInfoMaxMapSize) + 1;
        }
    }
    return size;
}

std::string FreqInfoValidateBlock(const FreqInfoBlock& block)
{
    return ValidateBlockImpl(block);
}

// Blocks are judged one at a time, so two blocks with the same key pass here; FreqInfoCheck warns
// about those.
std::string FreqInfoValidate(const FreqInfoTable& table)
{
    std::string problem = ValidateBlockImpl(table.defaultBlock);
    if (!problem.empty()) {
        return BlockLabel(true, 0, 0) + ": " + problem;
    }
    for (const auto& kb : table.blocks) {
        problem = ValidateBlockImpl(kb.block);
        if (!problem.empty()) {
            return BlockLabel(false, kb.gameId, kb.fps) + ": " + problem;
        }
    }
    return "";
}

// The default block gets no key. Each other block is preceded by eight bytes, game id then fps,
// which the reading loops expect between blocks.
std::vector<uint8_t> FreqInfoEncode(const FreqInfoTable& table)
{
    std::vector<uint8_t> out;
    EncodeBlock(table.defaultBlock, out);
    for (const auto& kb : table.blocks) {
        PutInt32(out, kb.gameId);
        PutInt32(out, kb.fps);
        EncodeBlock(kb.block, out);
    }
    return out;
}

// The meaning of a and b depends on the fault, and so does their order in the text: the
// threshold-count and short-map messages print b first.
std::string FreqInfoFaultText(const FreqInfoError& err)
{
    const long long a = static_cast<long long>(err.a);
    const long long b = static_cast<long long>(err.b);
    std::string what;
    switch (err.fault) {
        case FreqInfoFault::NONE:
            what = "no fault";
            break;
        case FreqInfoFault::TILE_COUNT_READ:
            what = "the tile-grid entry count is missing";
            break;
        case FreqInfoFault::TILE_INPUT_READ:
            what = "a tile-grid entry's input number is missing";
            break;
        case FreqInfoFault::TILE_NUM_READ:
            what = Format("the threshold count of input %lld is missing", a);
            break;
        case FreqInfoFault::TILE_NUM_RANGE:
            what = Format("threshold count %lld of input %lld is negative or above %d", b, a, kFreqInfoMaxThresholds);
            break;
        case FreqInfoFault::TILE_VALUES_READ:
            what = Format("the thresholds of input %lld are cut short", a);
            break;
        case FreqInfoFault::TILE_INPUT_RANGE:
            what = Format("tile-grid input %lld is not 0 to 9", a);
            break;
        case FreqInfoFault::AGENT_COUNT_READ:
            what = "the agent count is missing";
            break;
        case FreqInfoFault::AGENT_COUNT_ZERO:
            what = "the agent count is 0";
            break;
        case FreqInfoFault::AGENT_ID_READ:
            what = "an agent id is missing";
            break;
        case FreqInfoFault::AGENT_ID_RANGE:
            what = Format("agent id %lld is not below the number of agents %lld", a, b);
            break;
        case FreqInfoFault::KEY_DIM_READ:
            what = "the key dimension count is missing";
            break;
        case FreqInfoFault::KEY_DIM_RANGE:
            what = Format("key dimension count %lld is not 1 to 10", a);
            break;
        case FreqInfoFault::KEY_INPUT_READ:
            what = "the key input numbers are missing";
            break;
        case FreqInfoFault::KEY_INPUT_RANGE:
            what = Format("key input %lld is not 0 to 9", a);
            break;
        case FreqInfoFault::KEY_INPUT_NO_TILES:
            // This fault stands for two cases, told apart by the number: 12 is out of range, while
            // 3 is a proper input that lacks thresholds.
            what = a >= kFreqInfoInputs ? Format("key input %lld is not 0 to 9", a)
                                        : Format("key input %lld has no tile thresholds", a);
            break;
        case FreqInfoFault::MAP_TOO_LARGE:
            what = Format("a frequency map of %lld bytes is above the limit of %d", a, kFreqInfoMaxMapSize);
            break;
        case FreqInfoFault::MAP_SHORT:
            what = Format("the frequency map is cut short: %lld of %lld bytes", b, a);
            break;
        case FreqInfoFault::TRAILING_BYTES:
            what = Format("%lld trailing bytes do not hold a game id and a frame rate", a);
            break;
    }
    return Format("offset %" PRIu64 ": ", err.offset) + what;
}

// where is set before each load, so after a fault it names the block being read. The default block
// is filled in place and may be left partly read. A failure already on the stream is not cleared
// here, so the stream must be open and good on entry.
bool FreqInfoDecode(FreqInfoStream& stream, int agentLimit, FreqInfoTable& table, FreqInfoError& err,
                    std::string& where)
{
    table = FreqInfoTable{};
    err = FreqInfoError{};
    where = BlockLabel(true, 0, 0);
    stream.Seek(0);
    if (!LoadBlock(stream, agentLimit, table.defaultBlock, err)) {
        return false;
    }
    while (stream.Remaining() > 0) {
        const uint64_t keyAt = stream.Tell();
        if (stream.Remaining() < 8) {
            where = "end of file";
            return Fail(err, FreqInfoFault::TRAILING_BYTES, keyAt, static_cast<int64_t>(stream.Remaining()));
        }
        FreqInfoKeyedBlock kb;
        // The size test above covers both reads in a memory stream, so their results are not
        // looked at.
        stream.ReadInt32(kb.gameId);
        stream.ReadInt32(kb.fps);
        where = BlockLabel(false, kb.gameId, kb.fps);
        if (!LoadBlock(stream, agentLimit, kb.block, err)) {
            return false;
        }
        // Appended only after a full load, so table.blocks holds no half-read block.
        table.blocks.push_back(std::move(kb));
    }
    return true;
}

// Warnings alone leave this false.
bool FreqInfoCheckResult::HasErrors() const
{
    for (const auto& p : problems) {
        if (p.error) {
            return true;
        }
    }
    return false;
}

// Works in two passes: the first skips from block to block to find their offsets, the second
// returns to each offset and loads the block in full. A fault while skipping ends the first pass,
// since the start of the next block is then unknown, but the blocks indexed before it are still
// loaded.
FreqInfoCheckResult FreqInfoCheck(FreqInfoStream& stream, int domains)
{
    FreqInfoCheckResult r;
    auto problem = [&r](bool error, uint64_t offset, const std::string& message) {
        r.problems.push_back(FreqInfoProblem{error, offset, message});
    };
    // An id is one byte in the file, so a limit of 256 lets every id through.
    const int agentLimit = domains > 0 ? domains : 256;

    // Index the blocks the way the agent does at start: skip by counts, stop at the first fault.
    FreqInfoError err;
    // Index in r.blocks of the block that could not be skipped. SIZE_MAX means none and keeps the
    // loop below going.
    size_t damaged = SIZE_MAX;
    stream.ClearFailure();
    stream.Seek(0);
    r.blocks.push_back(FreqInfoIndexedBlock{0, 0, 0, false});
    if (!FreqInfoSkipBlock(stream, err)) {
        damaged = 0;
        problem(true, err.offset, FreqInfoFaultText(err) + " (default block; no other block is indexed)");
    }
    // A skip may end past the end of the file when the last map is cut short. The loop then simply
    // stops, and the shortage is left for the second pass to report.
    while (damaged == SIZE_MAX && stream.Tell() < stream.Size()) {
        const uint64_t keyAt = stream.Tell();
        if (stream.Remaining() < 8) {
            problem(true, keyAt,
                    Format("offset %" PRIu64 ": %" PRIu64 " trailing bytes do not hold a game id and a frame rate",
                           keyAt, stream.Remaining()));
            break;
        }
        FreqInfoIndexedBlock ib;
        stream.ReadInt32(ib.gameId);
        stream.ReadInt32(ib.fps);
        // Taken after the key, so that the second pass can seek straight to the block's contents.
        ib.offset = stream.Tell();
        r.blocks.push_back(ib);
        if (!FreqInfoSkipBlock(stream, err)) {
            damaged = r.blocks.size() - 1;
            problem(true, err.offset,
                    FreqInfoFaultText(err) + " (" + BlockLabel(false, ib.gameId, ib.fps) +
                        "; later blocks are not indexed)");
        }
    }

    // Holds the latest offset seen for each key, so a third block with the same key is compared
    // with the second. The default block enters as (0, 0), so a keyed block of game 0 fps 0 counts
    // as a repeat of it.
    std::map<std::pair<int32_t, int32_t>, uint64_t> seen;
    for (size_t i = 0; i < r.blocks.size(); ++i) {
        FreqInfoIndexedBlock& ib = r.blocks[i];
        const bool isDefault = i == 0;
        const std::string label = BlockLabel(isDefault, ib.gameId, ib.fps);
        auto prev = seen.find({ib.gameId, ib.fps});
        if (prev != seen.end()) {
            problem(false, ib.offset,
                    Format("offset %" PRIu64 ": %s repeats the key of the block at offset %" PRIu64
                           "; the loader uses the later one",
                           ib.offset, label.c_str(), prev->second));
        }
        seen[{ib.gameId, ib.fps}] = ib.offset;
        if (i == damaged) {
            continue;  // a block that cannot be skipped cannot be loaded either
        }

        // Seek refuses a failed stream, so a failure left by an earlier block must be cleared
        // first, or the blocks after it would fail too.
        stream.ClearFailure();
        stream.Seek(ib.offset);
        FreqInfoBlock block;
        if (!LoadBlock(stream, agentLimit, block, err)) {
            problem(true, err.offset, FreqInfoFaultText(err) + " (" + label + " does not load)");
            continue;
        }
        ib.loads = true;
        std::set<int32_t> inputs;
        for (const auto& t : block.tiles) {
            if (!inputs.insert(t.input).second) {
                problem(false, ib.offset,
                        Format("offset %" PRIu64 ": %s: input %d has two tile-grid entries; the later one counts",
                               ib.offset, label.c_str(), t.input));
            }
            for (size_t k = 1; k < t.thresholds.size(); ++k) {
                if (t.thresholds[k] < t.thresholds[k - 1]) {
                    problem(false, ib.offset,
                            Format("offset %" PRIu64 ": %s: thresholds of input %d are not ascending", ib.offset,
                                   label.c_str(), t.input));
                    // One warning per entry is enough, however many thresholds are out of order.
                    break;
                }
            }
        }
        std::set<int32_t> ids;
        for (const auto& a : block.agents) {
            // LoadBlock accepts a repeated id, so loads stays true for this block even though
            // HasErrors will return true.
            if (!ids.insert(a.agentId).second) {
                problem(true, ib.offset,
                        Format("offset %" PRIu64 ": %s: agent %d has two maps, which is not supported", ib.offset,
                               label.c_str(), a.agentId));
            }
        }
        // Does not run when domains is 0 or less. With 3 domains and maps for agents 0 and 2, it
        // gives one warning, for agent 1.
        for (int d = 0; d < domains; ++d) {
            if (ids.count(d) == 0) {
                problem(false, ib.offset,
                        Format("offset %" PRIu64 ": %s: no map for agent %d", ib.offset, label.c_str(), d));
            }
        }
    }
    return r;
}
