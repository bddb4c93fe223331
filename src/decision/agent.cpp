/*
 * Holds one agent's map from tile indices to an action. SetFreqMap loads it from a stream, and
 * GetAction picks the states named in mKeyDims, checks them against mDims and reads one entry of
 * the flat map. mLoaded ties the two together: it is true only after a complete load, and
 * GetAction answers -1 until then.
 */
#include "decision/agent.h"

#include <cstddef>

#include "platform/sched_log.h"

int Agent::SetFreqMap(const FreqInfoTileGrid& tileGrid, FreqInfoStream& stream)
{
    // A map read for this agent before is replaced, never extended.
    ResetAgent();
    FreqInfoAgentMap m;
    FreqInfoError err;
    if (!FreqInfoReadAgentMap(stream, tileGrid, m, err)) {
        switch (err.fault) {
            case FreqInfoFault::KEY_DIM_READ:
            case FreqInfoFault::KEY_DIM_RANGE:
                GS_LOGE(LOG_MOD_TUNABLE, "SetFreqMap: read keyDim failed:%d", static_cast<int>(err.a));
                stream.Close();
                break;
            case FreqInfoFault::KEY_INPUT_READ:
                GS_LOGE(LOG_MOD_TUNABLE, "SetFreqMap read dim failed");
                break;
            case FreqInfoFault::KEY_INPUT_NO_TILES:
                GS_LOGE(LOG_MOD_TUNABLE, "ParseFreqMap: dim index is invalid: dimIdx: %d, mTileGrid size: %d",
                        static_cast<int>(err.a), static_cast<int>(err.b));
                break;
            case FreqInfoFault::MAP_TOO_LARGE:
                GS_LOGE(LOG_MOD_TUNABLE, "SetFreqMap dims are abnormal");
                break;
            case FreqInfoFault::MAP_SHORT:
                GS_LOGE(LOG_MOD_TUNABLE, "SetFreqMap read failed, request:%d, actual:%td", static_cast<int>(err.a),
                        static_cast<ptrdiff_t>(err.b));
                break;
            default:
                break;
        }
        // The reset above already ran, so after a failed load the agent is empty and does not fall
        // back on its earlier map.
        return -1;
    }
    mKeyDims = std::move(m.keyInputs);
    mDims = std::move(m.dims);
    mMapSize = m.mapSize;
    mFreqMap = std::move(m.freqMap);
    mLoaded = true;
    return 0;
}

// Returns the map entry for the given states, or -1 if the agent is not loaded or a check fails.
int Agent::GetAction(const std::vector<int32_t>& states) const
{
    if (!mLoaded) {
        return -1;
    }
    if (states.size() < static_cast<size_t>(kFreqInfoInputs)) {
        GS_LOGE(LOG_MOD_TUNABLE, "states size is wrong");
        return -1;
    }
    int32_t key[kFreqInfoMaxKeyDims];
    size_t keyLen = 0;
    for (int32_t input : mKeyDims) {
        if (input < 0 || static_cast<size_t>(input) >= states.size() || keyLen >= kFreqInfoMaxKeyDims) {
            GS_LOGE(LOG_MOD_TUNABLE, "agent %d key config is out of range", mAgentId);
            return -1;
        }
        // A negative state means no tile was found for that input, so there is no index to look
        // up.
        const int32_t state = states[static_cast<size_t>(input)];
        if (state < 0) {
            GS_LOGE(LOG_MOD_TUNABLE, "no tilegrid info for input %d", input);
            return -1;
        }
        key[keyLen++] = state;
    }
    if (keyLen != mDims.size()) {
        GS_LOGE(LOG_MOD_TUNABLE, "GetAction: key size not match, key size: %d, freqMap size: %d",
                static_cast<int>(keyLen), static_cast<int>(mDims.size()));
        return -1;
    }
    if (mFreqMap.empty()) {
        GS_LOGE(LOG_MOD_TUNABLE, "GetAction: no freq map info");
        return -1;
    }
    for (size_t d = 0; d < keyLen; ++d) {
        // Checked per dimension, because an index too large in one could still give a position
        // inside the map, but in the wrong row.
        if (key[d] >= mDims[d]) {
            GS_LOGE(LOG_MOD_TUNABLE, "GetAction: key: %d, dim: %d, out of range", key[d], static_cast<int>(d));
            return -1;
        }
    }
    int64_t pos = 0;
    int64_t stride = 1;
    // The last dimension varies fastest. With dims 4 and 5, key 2, 3 gives 3 * 1 + 2 * 5 = 13.
    for (size_t d = keyLen; d-- > 0;) {
        pos += static_cast<int64_t>(key[d]) * stride;
        stride *= mDims[d];
    }
    if (pos >= mMapSize || pos >= static_cast<int64_t>(mFreqMap.size())) {
        GS_LOGE(LOG_MOD_TUNABLE, "GetAction: out of freq range");
        return -1;
    }
    return mFreqMap[static_cast<size_t>(pos)];
}

// Also asks the vectors to give back their memory, as clear alone keeps the capacity of a large
// map.
void Agent::ResetAgent()
{
    mLoaded = false;
    mDims.clear();
    mDims.shrink_to_fit();
    mKeyDims.clear();
    mKeyDims.shrink_to_fit();
    mFreqMap.clear();
    mFreqMap.shrink_to_fit();
    mMapSize = 0;
}
