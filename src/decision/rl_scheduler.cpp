/*
 * Turns each utilisation vector into one frequency index per agent, using tables read from a file
 * that is indexed once at construction. FreqIndexGet drives the frame path: a changed game or
 * frame rate first selects a block and reloads the tile grid and the agents' maps, then the frame
 * rate gap is corrected, ten inputs are built and encoded as tile numbers, and the agents answer
 * from those. The answers stay in mLastActions, which GetBoostFreqs raises later. The gap windows
 * and the memory boost counter carry over between frames and restart when the configuration
 * changes.
 */
#include "decision/rl_scheduler.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "config/platform.h"
#include "config/tunable.h"
#include "device/device_controller.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

// Both windows count calls of FpsLossAdjust. Because 90 is a multiple of 3 and both counts restart
// together, each long window ends on a call that also ends a short one.
constexpr int32_t kShortGapWindow = 3;
constexpr int32_t kLongGapWindow = 90;
// Must name the slot that SetMemParameter locks, or MemBoost would release some other lock.
constexpr int kMemBoostSlot = 2;

// Clips instead of wrapping: callers add or multiply in 64 bits first, so a sum of 2147483650
// becomes 2147483647 rather than a negative number.
int32_t Sat32(int64_t v)
{
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

}  // namespace

// The forwarding wrapper is created first because mDeviceController binds to it; this relies on
// mOwnDevice being declared before mDeviceController. The wrapper holds only a reference, so the
// controller must outlive the scheduler.
RLScheduler::RLScheduler(const Tunable& tunable, DeviceController& deviceController, int agentNum)
    : mTunable(tunable),
      mOwnDevice(std::make_unique<RLSchedulerDeviceOf<DeviceController>>(deviceController)),
      mDeviceController(*mOwnDevice)
{
    Start(agentNum);
}

// Here mOwnDevice stays null and the caller keeps ownership of the device, which must outlive the
// scheduler.
RLScheduler::RLScheduler(const Tunable& tunable, RLSchedulerDevice& device, int agentNum)
    : mTunable(tunable), mDeviceController(device)
{
    Start(agentNum);
}

// Init can run before the agents exist because it only skips over blocks. An agent's id equals its
// position in mAgents, which LoadTileGridAndFreqMap relies on when it looks agents up by the id in
// the file.
void RLScheduler::Start(int agentNum)
{
    Init();
    GS_LOGI(LOG_MOD_TUNABLE, "RL cpu agent num %d", agentNum);
    for (int i = 0; i < agentNum; ++i) {
        mAgents.emplace_back(i);
    }
    mStates.reserve(INPUT_NUM);
}

RLScheduler::~RLScheduler()
{
    reset();
}

std::string RLScheduler::GetFreqMapPath()
{
    return "/odm/etc/xml/freq_info.bin";
}

bool RLScheduler::OpenFreqInfo(FreqInfoFile& file, FreqInfoStream& stream)
{
    if (!file.Open(GetFreqMapPath())) {
        return false;
    }
    stream.OpenSource(file);
    return true;
}

void RLScheduler::Init()
{
    // Registered before the file is opened, so the last fallback of UpdateCurConfigAndFreqMap
    // finds an entry even when the file is missing.
    mConfigs[{0, 0}] = RLConfig{0};
    // No block starts at -1, so the first lookup counts as a change even when it picks the default
    // block at offset 0.
    mCurStartPos = -1;

    FreqInfoFile file;
    FreqInfoStream stream;
    if (!OpenFreqInfo(file, stream)) {
        GS_LOGE(LOG_MOD_TUNABLE, "Init: ifstream create fail");
        return;
    }
    // The default block comes first and has no game id or frame rate in front of it; each later
    // block is preceded by both.
    if (GetOverOneFreqMap(stream) != 0) {
        return;
    }
    // Every pass reads forward, so the loop ends within the file.
    for (;;) {
        int32_t gameId = 0;
        int32_t fps = 0;
        if (!stream.ReadInt32(gameId) || !stream.ReadInt32(fps)) {
            break;
        }
        // Taken after the two header values, so the stored offset points straight at the tile grid
        // where ParseTileGrid starts.
        const uint64_t pos = stream.Tell();
        // Offsets are kept as int32_t; a larger one would turn negative in the cast and be taken
        // for no position.
        if (pos > static_cast<uint64_t>(INT32_MAX)) {
            break;
        }
        // A key that occurs twice in the file keeps the offset of its last block.
        mConfigs[{gameId, fps}] = RLConfig{static_cast<int32_t>(pos)};
        GS_LOGI(LOG_MOD_TUNABLE, "freq_info check, game:%d, fps:%d found", gameId, fps);
        if (GetOverOneFreqMap(stream) != 0) {
            break;
        }
    }
    stream.Close();
}

// Moves the stream past one block without storing anything. The fault only decides what is logged
// and whether the stream is closed here; the caller stops indexing on any -1.
int RLScheduler::GetOverOneFreqMap(FreqInfoStream& stream)
{
    FreqInfoError err;
    if (FreqInfoSkipBlock(stream, err)) {
        return 0;
    }
    switch (err.fault) {
        case FreqInfoFault::AGENT_ID_READ:
            stream.Close();
            break;
        case FreqInfoFault::KEY_DIM_READ:
        case FreqInfoFault::KEY_DIM_RANGE:
            GS_LOGE(LOG_MOD_TUNABLE, "GetOverOneFreqMap: keyDim:%d", static_cast<int>(err.a));
            stream.Close();
            break;
        case FreqInfoFault::KEY_INPUT_RANGE:
            GS_LOGE(LOG_MOD_TUNABLE, "GetOverOneFreqMap Error: dimIdx:%d", static_cast<int>(err.a));
            break;
        default:
            break;
    }
    return -1;
}

// Expects the stream at the start of a block. The tile count is logged even when a later read
// fails, because by then the count itself was read; only a failed count read returns before that.
int RLScheduler::ParseTileGrid(FreqInfoStream& stream)
{
    int32_t count = 0;
    FreqInfoError err;
    const bool ok = FreqInfoReadTileGrid(stream, mTileGrid, count, nullptr, err);
    if (!ok && err.fault == FreqInfoFault::TILE_COUNT_READ) {
        GS_LOGE(LOG_MOD_TUNABLE, "ParseTileGrid read tileNum failed");
        return -1;
    }
    GS_LOGI(LOG_MOD_TUNABLE, "ParseTileGrid: tile num %d", count);
    if (ok) {
        return 0;
    }
    const int a = static_cast<int>(err.a);
    switch (err.fault) {
        case FreqInfoFault::TILE_INPUT_READ:
            GS_LOGE(LOG_MOD_TUNABLE, "ParseTileGrid read index failed");
            break;
        case FreqInfoFault::TILE_NUM_READ:
        case FreqInfoFault::TILE_NUM_RANGE:
            GS_LOGE(LOG_MOD_TUNABLE, "ParseTileGrid read num failed, index %d", a);
            break;
        case FreqInfoFault::TILE_VALUES_READ:
            GS_LOGE(LOG_MOD_TUNABLE, "ParseTileGrid read tile failed, index %d, tileNum %d", a,
                    static_cast<int>(err.b));
            break;
        case FreqInfoFault::TILE_INPUT_RANGE:
            GS_LOGE(LOG_MOD_TUNABLE, "ParseTileGrid index %d is out of range", a);
            break;
        default:
            break;
    }
    return -1;
}

// Reads a block in file order: tile grid, agent count, then for each agent an id byte and its
// frequency map. A -1 can leave the grid and some agents filled, so the caller must reset
// afterwards.
int RLScheduler::LoadTileGridAndFreqMap()
{
    reset();
    FreqInfoFile file;  // closed on every return
    FreqInfoStream stream;
    if (!OpenFreqInfo(file, stream)) {
        GS_LOGE(LOG_MOD_TUNABLE, "LoadTileGridAndFreqMap: ifstream create fail");
        return -1;
    }
    if (mCurStartPos >= 0) {
        stream.Seek(static_cast<uint64_t>(mCurStartPos));
    } else {
        stream.Seek(UINT64_MAX);  // nothing to read there
    }
    if (ParseTileGrid(stream) != 0) {
        return -1;
    }
    uint8_t agentNum = 0;
    if (!stream.ReadUint8(agentNum)) {
        GS_LOGE(LOG_MOD_TUNABLE, "LoadTileGridAndFreqMap: read coreNum failed");
        return -1;
    }
    GS_LOGI(LOG_MOD_TUNABLE, "LoadTileGridAndFreqMap: agent num: %d", agentNum);
    if (agentNum == 0) {
        return -1;
    }
    for (int i = 0; i < agentNum; ++i) {
        uint8_t agentId = 0;
        const bool read = stream.ReadUint8(agentId);
        // The id is used as an index, so it is checked first: with three agents, ids 0 to 2 pass
        // and 3 ends the load. Ids may come in any order, and agents the block does not name stay
        // reset.
        if (!read || agentId >= mAgents.size()) {
            GS_LOGE(LOG_MOD_TUNABLE, "LoadTileGridAndFreqMap: Wrong agentId: %d", read ? agentId : -1);
            return -1;
        }
        // The map is read against the tile grid, so the grid has to be parsed before any agent.
        if (mAgents[agentId].SetFreqMap(mTileGrid, stream) != 0) {
            return -1;
        }
    }
    return 0;
}

// Looks for the closest block in a fixed order. Game 7 at 60 fps tries {7, 60}, {7, 90}, {0, 60}
// and last {0, 0}.
int RLScheduler::UpdateCurConfigAndFreqMap()
{
    const int32_t prev = mCurStartPos;
    std::pair<int32_t, int32_t> keys[4];
    int n = 0;
    keys[n++] = {mGameId, mTargetFps};
    // Leaves out the second key where adding 30 would overflow.
    if (mTargetFps <= INT32_MAX - 30) {
        keys[n++] = {mGameId, mTargetFps + 30};
    }
    keys[n++] = {0, mTargetFps};
    keys[n++] = {0, 0};

    auto chosen = mConfigs.end();
    for (int i = 0; i < n && chosen == mConfigs.end(); ++i) {
        chosen = mConfigs.find(keys[i]);
    }
    if (chosen == mConfigs.end()) {
        // Init always indexes the default block; without it nothing can be loaded.
        mConfigs[{0, 0}] = RLConfig{0};
        chosen = mConfigs.find({0, 0});
    }
    // Has to be set before the load, which seeks to this offset.
    mCurStartPos = chosen->second.startPos;
    GS_LOGI(LOG_MOD_TUNABLE, "RL use freq map of game:%d, fps:%d", chosen->first.first, chosen->first.second);
    GS_LOGI(LOG_MOD_TUNABLE, "RL game:%d, fps:%d, freq_info start pos:%d", mGameId, mTargetFps, mCurStartPos);
    // Compares offsets rather than keys, so two settings that fall back to the same block cost no
    // second file read.
    if (mCurStartPos == prev) {
        GS_LOGI(LOG_MOD_TUNABLE, "RL freq map not change");
        return 0;
    }
    if (LoadTileGridAndFreqMap() != 0) {
        reset();
        return -1;
    }
    return 0;
}

// Returns true when the frame rate or game id differs from the last call. The initial id of -1
// makes the first real game id count as a change.
bool RLScheduler::ConfigChangeCheck()
{
    const int fps = Tunable::GetTunableFps();
    const int id = Tunable::GetTunableIdx();
    if (mTargetFps == fps && mGameId == id) {
        return false;
    }
    GS_LOGI(LOG_MOD_TUNABLE, "RL target fps or game id changed from fps:%d id:%d to fps:%d id:%d", mTargetFps,
            mGameId, fps, id);
    mTargetFps = fps;
    mGameId = id;
    // The old indices belong to the previous map; with the list empty, GetBoostFreqs answers -1
    // until FreqIndexGet has produced new ones.
    mLastActions.clear();
    UpdataEvalPara();
    // A memory lock still held stays held; only the count is forgotten.
    mMemBoosted = false;
    mMemBoostFrames = 0;
    return true;
}

// Restarts the gap windows, so corrections learnt for the old target do not carry over, and
// derives the frame limits from the lowest of target, maximum and limit. At 60 fps the period is
// 16666 us, the abnormal length 33332, the good length 18499 and mFramesNum 3600.
void RLScheduler::UpdataEvalPara()
{
    int32_t f = std::min(mTargetFps, static_cast<int32_t>(mTunable.GetIntParameter(E_IDX_MAX_FRAME_PER_SECOND)));
    const int32_t limit = mTunable.GetIntParameter(E_IDX_MAX_FRAME_PER_SECOND_LIMIT);
    if (f > limit) {
        f = limit;
    }
    mGapShortCount = 0;
    mGapShortSum = 0;
    mGapLongCount = 0;
    mGapLongSum = 0;
    mPreferFpsGap = 0;
    mFpsGap = 0;
    mAvgFrameLen = 0;
    mEvalFrames = 0;
    mFramesNum = Sat32(static_cast<int64_t>(60) * f);
    // A frame rate of 0 gives a period of 0 instead of a division by zero, and the three lengths
    // below become 0 too.
    mEvalPeriodUs = f != 0 ? 1000000 / f : 0;
    mAbnormalFrameLen = Sat32(static_cast<int64_t>(mAbnormalFactor) * mEvalPeriodUs);
    mGoodFrameLen = static_cast<int32_t>(mGoodFactor * static_cast<float>(mEvalPeriodUs));
    mAgpFrameLen = static_cast<int32_t>(mAgpFactor * static_cast<float>(mEvalPeriodUs));
    GS_LOGI(LOG_MOD_TUNABLE, "UpdataEvalPara: framesNum:%d, abnormalFrameLen:%d, goodFrameLen:%d, agpFrameLen:%d",
            mFramesNum, mAbnormalFrameLen, mGoodFrameLen, mAgpFrameLen);
}

bool RLScheduler::RLPerfEvalGood(int32_t periodUs, int32_t frameLenUs) const
{
    (void)periodUs;
    (void)frameLenUs;
    // mEvalEnabled is never set: no frame-length evaluation judges the agent.
    return true;
}

// Counts the leading thresholds that are not above the value, so n ascending thresholds give tiles
// 0 to n. With {10, 20, 30}, 5 gives 0, 20 gives 2 and 30 gives 3.
void RLScheduler::TileEncode(int32_t value, int32_t& index, const std::vector<int32_t>& thresholds)
{
    const size_t n = thresholds.size();
    size_t i = 0;
    while (i < n && thresholds[i] <= value) {
        ++i;
    }
    index = static_cast<int32_t>(i);
}

// The positions must match the order of the tile grid, because StatesUpdate pairs them by index.
// utils needs at least UTIL_NUM entries, which FreqIndexGet checks.
void RLScheduler::RLInputsArange(std::array<int32_t, INPUT_NUM>& inputs, const std::vector<int32_t>& utils,
                                 int32_t fpsGap) const
{
    const int64_t rt = utils[0];
    const int64_t mt = utils[1];
    const int64_t ht = utils[2];
    inputs[0] = utils[0];
    inputs[1] = utils[1];
    inputs[2] = utils[2];
    // The offset of 20 shifts the gap upwards, so a gap of -15 is encoded as 5.
    inputs[3] = Sat32(static_cast<int64_t>(fpsGap) + mFpsGapOffset);
    inputs[4] = Sat32(ht - mt);
    inputs[5] = Sat32(ht - mt - rt);
    inputs[6] = utils[3];
    inputs[7] = utils[4];
    inputs[8] = utils[5];
    inputs[9] = utils[6];
}

void RLScheduler::StatesUpdate(const std::array<int32_t, INPUT_NUM>& inputs, std::vector<int32_t>& states) const
{
    states.resize(INPUT_NUM);
    for (int i = 0; i < INPUT_NUM; ++i) {
        const auto& grid = mTileGrid[static_cast<size_t>(i)];
        if (grid.empty()) {
            // An input without thresholds gets -1, which TileEncode cannot return, so it stays
            // distinct from tile 0.
            states[static_cast<size_t>(i)] = -1;
        } else {
            TileEncode(inputs[static_cast<size_t>(i)], states[static_cast<size_t>(i)], grid);
        }
    }
}

int RLScheduler::FpsLossAdjust(int32_t fpsGap, int32_t load, int32_t scale)
{
    int64_t gap = fpsGap;
    const int32_t drop = mTunable.GetIntParameter(E_IDX_RL_TARGET_FPS_DROP);
    const int64_t pct = mTunable.GetIntParameter(E_IDX_RL_FPS_DROP_LOAD_PCT);
    // A negative drop widens an existing gap: gap 10 with drop -5 becomes 15. A positive drop
    // lowers a gap below it, but only under light load: at 50 percent of scale 3072 the load must
    // be under 1536, and then gap 5 with drop 20 becomes -15.
    if (gap >= 1 && drop < 0) {
        gap -= drop;
    } else if (drop >= 1 && gap < drop && pct * scale / 100 > load) {
        gap -= drop;
    }
    const int32_t g = Sat32(gap);
    // With dynamic loss off, the windows and mFpsGap are neither updated nor applied.
    if (mTunable.GetIntParameter(E_IDX_RL_DYNAMIC_LOSS) == 0) {
        return g;
    }
    const int32_t minLoss = mTunable.GetIntParameter(E_IDX_FPS_MIN_LOSS);
    const int32_t maxLoss = mTunable.GetIntParameter(E_IDX_FPS_MAX_LOSS);

    mGapShortSum = Sat32(static_cast<int64_t>(mGapShortSum) + g);
    mGapShortCount += 1;
    // Every third call nudges the correction by 2 when the average lies outside the band. Gaps 12,
    // 15 and 9 average 12, so with a maximum of 10 mFpsGap grows by 2; inside the band it stays as
    // it is.
    if (mGapShortCount >= kShortGapWindow) {
        const int32_t avg = mGapShortSum / kShortGapWindow;
        if (avg > maxLoss) {
            mFpsGap += 2;
        } else if (avg < minLoss) {
            mFpsGap -= 2;
        }
        GS_TRACE_INT("RL mFpsGap", mFpsGap);
        mGapShortCount = 0;
        mGapShortSum = 0;
    }

    mGapLongSum = Sat32(static_cast<int64_t>(mGapLongSum) + g);
    mGapLongCount += 1;
    // The 90th call replaces the correction, including the short step just made, with the distance
    // outside the band: an average of 14 over a maximum of 10 gives 4, and one inside the band
    // gives 0.
    if (mGapLongCount >= kLongGapWindow) {
        const int32_t avg = mGapLongSum / kLongGapWindow;
        int32_t r = 0;
        if (avg > maxLoss) {
            r = avg - maxLoss;
        } else if (avg < minLoss) {
            r = avg - minLoss;
        }
        mPreferFpsGap = r;
        mFpsGap = r;
        GS_TRACE_INT("RL mPreferFpsGap", r);
        mGapLongCount = 0;
        mGapLongSum = 0;
    }
    return Sat32(static_cast<int64_t>(g) + mFpsGap);
}

// Gives up one frequency step when the gap is below 10 and the load is light. With 30 percent of
// scale 3072 the bound is 921, so load 900 turns index 4 into 3. Index 0 and the no-answer value
// -1 pass through unchanged.
int RLScheduler::FreqDrop(int32_t index, int32_t fpsGap, int32_t load, int32_t scale) const
{
    const int64_t pct = mTunable.GetIntParameter(E_IDX_RL_PREFER_POWER_PCT);
    if (fpsGap < 10 && pct * scale / 100 > load && index > 0) {
        return index - 1;
    }
    return index;
}

// Takes the memory lock once when the load passes the threshold and holds it through short dips.
// Each loaded call sets the count back to 1, and release needs the count to exceed the frame
// setting: with 3, the fourth quiet call in a row releases it.
void RLScheduler::MemBoost(int32_t load, int32_t scale)
{
    const int32_t frames = mTunable.GetIntParameter(E_IDX_RL_MEMBOOST_FRAME);
    if (frames == 0) {
        return;
    }
    const int64_t thr = static_cast<int64_t>(mTunable.GetIntParameter(E_IDX_RL_MEMBOOST_LOAD_PCT)) * scale / 100;
    if (load > thr) {
        if (!mMemBoosted) {
            mDeviceController.SetMemParameter();
            GS_TRACE_INT("RL MemBoost", 1);
            mMemBoosted = true;
        }
        mMemBoostFrames = 1;
        return;
    }
    if (!mMemBoosted) {
        return;
    }
    if (mMemBoostFrames > frames) {
        mDeviceController.SetPerfLock(nullptr, 0, false, kMemBoostSlot);
        GS_TRACE_INT("RL MemBoost", 0);
        mMemBoostFrames = 0;
        mMemBoosted = false;
    } else {
        mMemBoostFrames += 1;
    }
}

int RLScheduler::FreqIndexGet(const std::vector<int32_t>& utils, int32_t fpsGapX10, int32_t periodUs,
                              int32_t frameLenUs, std::vector<int32_t>& out)
{
    GS_TRACE_SCOPE("FreqIndexGet");
    if (ConfigChangeCheck()) {
        // The configuration is settled before any agent is asked, so one call never mixes two
        // maps. A failed load is only recorded here; the call still goes on.
        mFreqMapValid = UpdateCurConfigAndFreqMap() == 0;
    }
    if (!RLPerfEvalGood(periodUs, frameLenUs)) {
        return -1;
    }
    // Filled before the size check, so the caller gets one -1 per agent even when utils is too
    // short.
    out.assign(mAgents.size(), -1);
    if (utils.size() < UTIL_NUM) {
        GS_LOGE(LOG_MOD_TUNABLE, "RL utils size is wrong: %zu", utils.size());
        return -1;
    }
    GS_TRACE_INT("rl fpsloss ", fpsGapX10);

    // Serves as the full scale of utils[2] in the percentage checks of FpsLossAdjust, FreqDrop and
    // MemBoost.
    const int32_t scale = mInputScales[2];
    const int32_t gap = FpsLossAdjust(fpsGapX10, utils[2], scale);
    std::array<int32_t, INPUT_NUM> inputs{};
    RLInputsArange(inputs, utils, gap);
    StatesUpdate(inputs, mStates);

    for (size_t i = 0; i < mAgents.size(); ++i) {
        out[i] = mAgents[i].GetAction(mStates);
    }
    const int32_t d = Platform::mDefaultCpuDomain;
    if (d >= 0 && static_cast<size_t>(d) < out.size()) {
        // Only the default domain is lowered, and before mLastActions is stored, so a later boost
        // starts from the lowered index.
        out[static_cast<size_t>(d)] = FreqDrop(out[static_cast<size_t>(d)], gap, utils[2], scale);
    }
    mLastActions = out;
    MemBoost(utils[2], scale);
    return 0;
}

void RLScheduler::GetBoostFreqs(std::vector<int32_t>& out)
{
    out.assign(mAgents.size(), -1);
    const int32_t step = mTunable.GetIntParameter(E_IDX_RL_BOOST_X1_STEP);
    // Checks both sizes because mLastActions is empty after a configuration change.
    for (size_t i = 0; i < mAgents.size() && i < mLastActions.size(); ++i) {
        if (mLastActions[i] >= 0) {
            // The raised index is stored back, so repeated calls add up until the next
            // FreqIndexGet: index 4 with step 2 gives 6, then 8.
            mLastActions[i] = Sat32(static_cast<int64_t>(mLastActions[i]) + step);
            out[i] = mLastActions[i];
        }
    }
}

// Drops only the loaded tables. mConfigs and mCurStartPos stay, so LoadTileGridAndFreqMap can call
// this first and still know where to read.
void RLScheduler::reset()
{
    for (auto& grid : mTileGrid) {
        grid.clear();
        grid.shrink_to_fit();
    }
    for (auto& agent : mAgents) {
        agent.ResetAgent();
    }
}
