// A whole policy table in memory, for the tool that builds, dumps and checks
// freq_info.bin files. Reading uses the same step functions as the RL agent's
// loader, so a file is accepted here exactly when the agent can load it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decision/freq_info_reader.h"
#include "decision/freq_info_stream.h"

struct FreqInfoAgent {
    int32_t agentId = 0;              // CPU domain index, 0 to 255
    std::vector<int32_t> keyInputs;   // input numbers, 0 to 9
    std::vector<uint8_t> freqMap;     // frequency indices, last key input fastest
};

struct FreqInfoBlock {
    std::vector<FreqInfoTileEntry> tiles;  // in file order; a later entry for an input replaces an earlier one
    std::vector<FreqInfoAgent> agents;
};

struct FreqInfoKeyedBlock {
    int32_t gameId = 0;
    int32_t fps = 0;
    FreqInfoBlock block;
};

struct FreqInfoTable {
    FreqInfoBlock defaultBlock;               // at offset 0, key (0, 0)
    std::vector<FreqInfoKeyedBlock> blocks;   // in file order
};

// The tile grid the loader builds from a block's entries.
FreqInfoTileGrid FreqInfoGridOf(const FreqInfoBlock& block);
// The tile count of each key input of an agent and the map size they give
// (0 when a key input has no thresholds; saturated above the map limit).
int64_t FreqInfoMapSizeOf(const FreqInfoTileGrid& grid, const std::vector<int32_t>& keyInputs);

// Checks that the loader would accept the table and that it is well formed
// (ascending thresholds, one map per agent id). Empty when fine, else the
// first problem, naming the block.
std::string FreqInfoValidate(const FreqInfoTable& table);
// The same for one block, without its name.
std::string FreqInfoValidateBlock(const FreqInfoBlock& block);
// The file bytes of a table that FreqInfoValidate accepts.
std::vector<uint8_t> FreqInfoEncode(const FreqInfoTable& table);

// "offset N: <what is wrong>".
std::string FreqInfoFaultText(const FreqInfoError& err);

// Reads a whole file block after block; agent ids must be below agentLimit.
// On failure table holds the blocks read before the faulty one, err the
// fault and where the faulty block's name ("default block", "block of game
// G fps F").
bool FreqInfoDecode(FreqInfoStream& stream, int agentLimit, FreqInfoTable& table, FreqInfoError& err,
                    std::string& where);

struct FreqInfoProblem {
    bool error = true;  // false: a warning, the loader accepts it
    uint64_t offset = 0;
    std::string message;  // "offset N: ..."
};

struct FreqInfoIndexedBlock {
    int32_t gameId = 0;
    int32_t fps = 0;
    uint64_t offset = 0;  // of the block, after its key
    bool loads = false;   // the loader reads it without a fault
};

struct FreqInfoCheckResult {
    std::vector<FreqInfoIndexedBlock> blocks;  // as the loader indexes them, in file order
    std::vector<FreqInfoProblem> problems;
    bool HasErrors() const;
};

// Indexes the file as the RL agent does and loads every indexed block, with
// agent ids below domains (any id when domains is 0 or less).
FreqInfoCheckResult FreqInfoCheck(FreqInfoStream& stream, int domains);
