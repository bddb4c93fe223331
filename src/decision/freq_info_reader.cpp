/*
 * Parses the policy tables in two ways. FreqInfoReadTileGrid loads the thresholds per input, and
 * FreqInfoReadAgentMap, called with that grid and the stream just past an agent id, derives the
 * map dimensions from it and loads the map bytes. FreqInfoSkipBlock walks the same layout from the
 * start of a block but keeps only tile counts, enough to step over the data. All three clear the
 * error first and report the first failure through Fail with its offset; outputs may then be
 * partly filled.
 */
#include "decision/freq_info_reader.h"

#include <cstdint>

namespace {

constexpr int32_t kSlice = 1024;  // thresholds read at a time

bool Fail(FreqInfoError& err, FreqInfoFault fault, uint64_t offset, int64_t a = 0, int64_t b = 0)
{
    err.fault = fault;
    err.offset = offset;
    err.a = a;
    err.b = b;
    return false;
}

// Saturating product, so that ten large dimensions cannot wrap.
uint64_t MulSat(uint64_t x, uint64_t y, uint64_t cap)
{
    if (x == 0 || y == 0) {
        return 0;
    }
    // Dividing first tests the product without computing it: with a cap of 100, 30 times 4 is
    // caught because 30 > 25.
    if (x > cap / y) {
        return cap;
    }
    return x * y;
}

}  // namespace

bool FreqInfoReadTileGrid(FreqInfoStream& stream, FreqInfoTileGrid& grid, int32_t& entryCount,
                          std::vector<FreqInfoTileEntry>* entries, FreqInfoError& err)
{
    err = FreqInfoError{};
    entryCount = 0;
    int32_t count = 0;
    if (!stream.ReadInt32(count)) {
        return Fail(err, FreqInfoFault::TILE_COUNT_READ, stream.Tell());
    }
    entryCount = count;
    // A zero or negative count reads no entry and still succeeds.
    for (int32_t left = count; left > 0; --left) {
        const uint64_t inputAt = stream.Tell();
        int32_t input = 0;
        if (!stream.ReadInt32(input)) {
            return Fail(err, FreqInfoFault::TILE_INPUT_READ, inputAt);
        }
        const uint64_t numAt = stream.Tell();
        int32_t num = 0;
        if (!stream.ReadInt32(num)) {
            return Fail(err, FreqInfoFault::TILE_NUM_READ, numAt, input);
        }
        if (num < 0 || num > kFreqInfoMaxThresholds) {
            return Fail(err, FreqInfoFault::TILE_NUM_RANGE, numAt, input, num);
        }
        const uint64_t valuesAt = stream.Tell();
        // Read in slices, so that memory grows only with thresholds the file really holds.
        std::vector<int32_t> thresholds;
        thresholds.reserve(static_cast<size_t>(num < kSlice ? num : kSlice));
        uint8_t slice[kSlice * 4];
        for (int32_t todo = num; todo > 0;) {
            const int32_t n = todo < kSlice ? todo : kSlice;
            if (!stream.ReadBytes(slice, static_cast<size_t>(n) * 4)) {
                return Fail(err, FreqInfoFault::TILE_VALUES_READ, valuesAt, input, left);
            }
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t* b = slice + 4 * i;
                // Little-endian, built in unsigned arithmetic so that the top byte can be shifted
                // into the highest bit: bytes 44, 1, 0, 0 give 300.
                thresholds.push_back(static_cast<int32_t>(static_cast<uint32_t>(b[0]) |
                                                          (static_cast<uint32_t>(b[1]) << 8) |
                                                          (static_cast<uint32_t>(b[2]) << 16) |
                                                          (static_cast<uint32_t>(b[3]) << 24)));
            }
            todo -= n;
        }
        // Checked after the values are read but before the index is used, so a truncated entry is
        // reported as TILE_VALUES_READ even if its input is out of range too.
        if (input < 0 || input >= kFreqInfoInputs) {
            return Fail(err, FreqInfoFault::TILE_INPUT_RANGE, inputAt, input);
        }
        // The copy must precede the move below, which takes the contents of thresholds. A repeated
        // input overwrites its grid slot, while entries keeps both.
        if (entries != nullptr) {
            entries->push_back(FreqInfoTileEntry{input, thresholds});
        }
        grid[static_cast<size_t>(input)] = std::move(thresholds);
    }
    return true;
}

bool FreqInfoReadAgentMap(FreqInfoStream& stream, const FreqInfoTileGrid& grid, FreqInfoAgentMap& out,
                          FreqInfoError& err)
{
    err = FreqInfoError{};
    out = FreqInfoAgentMap{};
    const uint64_t dimAt = stream.Tell();
    uint8_t keyDim = 0;
    if (!stream.ReadUint8(keyDim)) {
        return Fail(err, FreqInfoFault::KEY_DIM_READ, dimAt, 0);
    }
    // Bounds the read into keys, which has kFreqInfoMaxKeyDims slots.
    if (keyDim == 0 || keyDim > kFreqInfoMaxKeyDims) {
        return Fail(err, FreqInfoFault::KEY_DIM_RANGE, dimAt, keyDim);
    }
    const uint64_t keysAt = stream.Tell();
    uint8_t keys[kFreqInfoMaxKeyDims] = {};
    if (!stream.ReadBytes(keys, keyDim)) {
        return Fail(err, FreqInfoFault::KEY_INPUT_READ, keysAt);
    }
    // One above the limit is enough to tell too large from just fitting, since MulSat stops there.
    const uint64_t cap = static_cast<uint64_t>(kFreqInfoMaxMapSize) + 1;
    uint64_t size = 1;
    for (int i = 0; i < keyDim; ++i) {
        const int x = keys[i];
        if (x >= kFreqInfoInputs || grid[static_cast<size_t>(x)].empty()) {
            const int64_t n = x < kFreqInfoInputs ? static_cast<int64_t>(grid[static_cast<size_t>(x)].size()) : 0;
            return Fail(err, FreqInfoFault::KEY_INPUT_NO_TILES, keysAt + static_cast<uint64_t>(i), x, n);
        }
        // Each threshold adds a boundary, so n thresholds make n + 1 tiles: keys with 3 and 4
        // thresholds give 4 * 5 = 20 map bytes.
        const int32_t dim = static_cast<int32_t>(grid[static_cast<size_t>(x)].size()) + 1;
        out.keyInputs.push_back(x);
        out.dims.push_back(dim);
        size = MulSat(size, static_cast<uint64_t>(dim), cap);
    }
    const uint64_t mapAt = stream.Tell();
    if (size > static_cast<uint64_t>(kFreqInfoMaxMapSize)) {
        // The exact size of a rejected map helps whoever built it.
        uint64_t exact = 1;
        // Recomputed because size stopped at cap; the INT64_MAX bound keeps the value
        // representable in the signed error field.
        for (int32_t d : out.dims) {
            exact = MulSat(exact, static_cast<uint64_t>(d), static_cast<uint64_t>(INT64_MAX));
        }
        return Fail(err, FreqInfoFault::MAP_TOO_LARGE, mapAt, static_cast<int64_t>(exact));
    }
    out.mapSize = static_cast<int32_t>(size);
    out.freqMap.resize(static_cast<size_t>(size));
    const size_t got = stream.ReadSome(out.freqMap.data(), out.freqMap.size());
    if (got < out.freqMap.size()) {
        // No partly filled map is left behind; the error carries both the wanted and the received
        // size.
        out.freqMap.clear();
        return Fail(err, FreqInfoFault::MAP_SHORT, mapAt, static_cast<int64_t>(size), static_cast<int64_t>(got));
    }
    return true;
}

// Follows the layout without storing thresholds or maps. The upper limits on threshold count and
// map size are not applied here, only in the two loading functions.
bool FreqInfoSkipBlock(FreqInfoStream& stream, FreqInfoError& err)
{
    err = FreqInfoError{};
    uint64_t counts[kFreqInfoInputs] = {};
    int32_t count = 0;
    if (!stream.ReadInt32(count)) {
        return Fail(err, FreqInfoFault::TILE_COUNT_READ, stream.Tell());
    }
    for (int32_t left = count; left > 0; --left) {
        const uint64_t inputAt = stream.Tell();
        int32_t input = 0;
        if (!stream.ReadInt32(input)) {
            return Fail(err, FreqInfoFault::TILE_INPUT_READ, inputAt);
        }
        const uint64_t numAt = stream.Tell();
        int32_t num = 0;
        if (!stream.ReadInt32(num)) {
            return Fail(err, FreqInfoFault::TILE_NUM_READ, numAt, input);
        }
        if (input < 0 || input >= kFreqInfoInputs) {
            return Fail(err, FreqInfoFault::TILE_INPUT_RANGE, inputAt, input);
        }
        // A negative count would move backwards, and indexing might never end.
        if (num < 0) {
            return Fail(err, FreqInfoFault::TILE_NUM_RANGE, numAt, input, num);
        }
        // Stored as tiles, not thresholds, for the product below. An input that was not listed
        // stays 0, which makes the size of a map keyed by it 0, so no map bytes are skipped.
        counts[input] = static_cast<uint64_t>(num) + 1;
        stream.Skip(static_cast<uint64_t>(num) * 4);
    }
    const uint64_t agentsAt = stream.Tell();
    uint8_t agents = 0;
    if (!stream.ReadUint8(agents)) {
        return Fail(err, FreqInfoFault::AGENT_COUNT_READ, agentsAt);
    }
    if (agents == 0) {
        return Fail(err, FreqInfoFault::AGENT_COUNT_ZERO, agentsAt);
    }
    for (int i = 0; i < agents; ++i) {
        const uint64_t idAt = stream.Tell();
        uint8_t id = 0;
        if (!stream.ReadUint8(id)) {
            return Fail(err, FreqInfoFault::AGENT_ID_READ, idAt);
        }
        const uint64_t dimAt = stream.Tell();
        uint8_t keyDim = 0;
        if (!stream.ReadUint8(keyDim)) {
            return Fail(err, FreqInfoFault::KEY_DIM_READ, dimAt, 0);
        }
        if (keyDim == 0 || keyDim > kFreqInfoMaxKeyDims) {
            return Fail(err, FreqInfoFault::KEY_DIM_RANGE, dimAt, keyDim);
        }
        const uint64_t keysAt = stream.Tell();
        uint8_t keys[kFreqInfoMaxKeyDims] = {};
        if (!stream.ReadBytes(keys, keyDim)) {
            return Fail(err, FreqInfoFault::KEY_INPUT_READ, keysAt);
        }
        uint64_t size = 1;
        for (int k = 0; k < keyDim; ++k) {
            if (keys[k] >= kFreqInfoInputs) {
                return Fail(err, FreqInfoFault::KEY_INPUT_RANGE, keysAt + static_cast<uint64_t>(k), keys[k]);
            }
            // The map holds one byte per tile combination: counts of 4 and 5 skip 20 bytes. With
            // UINT64_MAX as the cap, an oversized product saturates instead of wrapping to a small
            // skip.
            size = MulSat(size, counts[keys[k]], UINT64_MAX);
        }
        stream.Skip(size);
    }
    return true;
}
