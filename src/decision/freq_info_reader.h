// The rules of the policy table freq_info.bin, shared by the RL agent's loader
// and the policy-table tool so that both accept and reject the same files.
//
// Layout (little-endian; int32 signed): block 0 (the default block) at offset
// 0, then repeated to the end: int32 game id, int32 fps, block. A block:
//   int32 entry count; per entry: int32 input (0-9), int32 T, T x int32 thresholds
//   uint8 agent count (1 or more); per agent: uint8 agent id, uint8 K (1-10),
//   K x uint8 key inputs, then the frequency map: the product over the key
//   inputs of (T + 1) bytes, the last key input varying fastest.
// A later tile-grid entry for an input replaces the earlier one.
//
// The step functions below read one part of a block and report the first
// fault with its offset; they never allocate more than the file still holds
// nor more than the map limit allows, and never move backwards.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decision/freq_info_stream.h"

constexpr int kFreqInfoInputs = 10;
constexpr int kFreqInfoMaxKeyDims = 10;
constexpr int32_t kFreqInfoMaxMapSize = 1107000;
// More thresholds than this give a tile count that no map can use.
constexpr int32_t kFreqInfoMaxThresholds = kFreqInfoMaxMapSize - 1;

// Per input, its ascending tile thresholds; empty: the input is not encoded.
using FreqInfoTileGrid = std::array<std::vector<int32_t>, kFreqInfoInputs>;

enum class FreqInfoFault : int {
    NONE = 0,
    TILE_COUNT_READ,     // the tile-grid entry count is missing
    TILE_INPUT_READ,     // an entry's input number is missing
    TILE_NUM_READ,       // an entry's threshold count is missing (a: input)
    TILE_NUM_RANGE,      // threshold count negative or above the limit (a: input, b: count)
    TILE_VALUES_READ,    // thresholds missing (a: input, b: entries not yet read, this one included)
    TILE_INPUT_RANGE,    // input number not 0 to 9 (a: input)
    AGENT_COUNT_READ,    // the agent count is missing
    AGENT_COUNT_ZERO,    // an agent count of 0
    AGENT_ID_READ,       // an agent id is missing
    AGENT_ID_RANGE,      // agent id not below the number of agents (a: id, b: number of agents)
    KEY_DIM_READ,        // the key dimension count is missing
    KEY_DIM_RANGE,       // key dimension count 0 or above 10 (a: count)
    KEY_INPUT_READ,      // key input numbers missing
    KEY_INPUT_RANGE,     // key input number 10 or more (a: input)
    KEY_INPUT_NO_TILES,  // key input out of range or without thresholds (a: input, b: its threshold count)
    MAP_TOO_LARGE,       // map of more than kFreqInfoMaxMapSize bytes (a: size, saturated)
    MAP_SHORT,           // the map is cut short (a: size, b: bytes present)
    TRAILING_BYTES,      // fewer bytes than a key after the last block (a: count); the loader ignores them
};

struct FreqInfoError {
    FreqInfoFault fault = FreqInfoFault::NONE;
    uint64_t offset = 0;  // where the faulty field starts
    int64_t a = 0;
    int64_t b = 0;
};

// One tile-grid entry as it stands in the file.
struct FreqInfoTileEntry {
    int32_t input = 0;
    std::vector<int32_t> thresholds;
};

// One agent's key and frequency map.
struct FreqInfoAgentMap {
    std::vector<int32_t> keyInputs;
    std::vector<int32_t> dims;  // tile count of each key input
    int32_t mapSize = 0;
    std::vector<uint8_t> freqMap;
};

// Reads the tile grid of a block into grid (an entry replaces the input's
// thresholds). entryCount is the count read (0 when that read failed); a
// count of 0 or less means no entries. entries, when given, receives every
// entry in file order.
bool FreqInfoReadTileGrid(FreqInfoStream& stream, FreqInfoTileGrid& grid, int32_t& entryCount,
                          std::vector<FreqInfoTileEntry>* entries, FreqInfoError& err);

// Reads one agent's key dimension count, key inputs and map (after its id).
// Each key input must have thresholds in grid. out holds what was read up to a fault.
bool FreqInfoReadAgentMap(FreqInfoStream& stream, const FreqInfoTileGrid& grid, FreqInfoAgentMap& out,
                          FreqInfoError& err);

// Moves over one block without keeping it, using only the counts: a key
// input without a tile-grid entry counts 0. The position may end past the
// end of the file when the last map is cut short.
bool FreqInfoSkipBlock(FreqInfoStream& stream, FreqInfoError& err);
