// One RL agent: the frequency map of one CPU domain, keyed by the tile
// indices of the inputs it looks at.
#pragma once

#include <cstdint>
#include <vector>

#include "decision/freq_info_reader.h"

class Agent {
public:
    explicit Agent(int32_t agentId) : mAgentId(agentId) {}

    // Reads the key dimension count, the key inputs and the map of this agent
    // from the stream (positioned after the agent id). 0 or -1.
    int SetFreqMap(const FreqInfoTileGrid& tileGrid, FreqInfoStream& stream);
    // The frequency index for the ten tile states, or -1.
    int GetAction(const std::vector<int32_t>& states) const;
    void ResetAgent();

    int32_t GetAgentId() const { return mAgentId; }
    bool IsLoaded() const { return mLoaded; }
    const std::vector<int32_t>& GetDims() const { return mDims; }
    const std::vector<int32_t>& GetKeyDims() const { return mKeyDims; }
    int32_t GetMapSize() const { return mMapSize; }

private:
    int32_t mAgentId;
    bool mLoaded = false;
    std::vector<int32_t> mDims;
    std::vector<uint8_t> mFreqMap;  // empty: no map
    int32_t mMapSize = 0;
    std::vector<int32_t> mKeyDims;
};
