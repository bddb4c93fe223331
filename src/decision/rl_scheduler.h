// Chooses one frequency index per CPU domain from a precomputed policy table
// (freq_info.bin): per game and frame rate a tile grid over ten workload
// inputs and one frequency map per agent (one agent per domain).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decision/agent.h"
#include "decision/freq_info_file.h"
#include "decision/freq_info_reader.h"
#include "decision/freq_info_stream.h"
#include "decision/rl_scheduler_device.h"

class DeviceController;
class Tunable;

class RLScheduler {
public:
    struct RLConfig {
        int32_t startPos = 0;  // offset of the key's block in the file
    };

    static constexpr int INPUT_NUM = kFreqInfoInputs;
    // Utilisation vector entries read by FreqIndexGet.
    static constexpr size_t UTIL_NUM = 7;

    // The memory boost goes to the device controller's perf locks.
    RLScheduler(const Tunable& tunable, DeviceController& deviceController, int agentNum);
    // The memory boost goes to any other provider of the two calls, such as a test's.
    RLScheduler(const Tunable& tunable, RLSchedulerDevice& device, int agentNum);
    ~RLScheduler();

    RLScheduler(const RLScheduler&) = delete;
    RLScheduler& operator=(const RLScheduler&) = delete;

    static std::string GetFreqMapPath();

    // Indexes the blocks of the file by (game id, fps).
    void Init();
    // One frequency index per agent into out (-1: no answer); 0, or -1 when
    // the agent cannot answer at all.
    int FreqIndexGet(const std::vector<int32_t>& utils, int32_t fpsGapX10, int32_t periodUs, int32_t frameLenUs,
                     std::vector<int32_t>& out);
    // Raises the last indices by E_IDX_RL_BOOST_X1_STEP; -1 where there is none.
    void GetBoostFreqs(std::vector<int32_t>& out);

    bool ConfigChangeCheck();
    int UpdateCurConfigAndFreqMap();
    int LoadTileGridAndFreqMap();
    int GetOverOneFreqMap(FreqInfoStream& stream);
    int ParseTileGrid(FreqInfoStream& stream);
    void RLInputsArange(std::array<int32_t, INPUT_NUM>& inputs, const std::vector<int32_t>& utils,
                        int32_t fpsGap) const;
    void StatesUpdate(const std::array<int32_t, INPUT_NUM>& inputs, std::vector<int32_t>& states) const;
    static void TileEncode(int32_t value, int32_t& index, const std::vector<int32_t>& thresholds);
    int FpsLossAdjust(int32_t fpsGap, int32_t load, int32_t scale);
    int FreqDrop(int32_t index, int32_t fpsGap, int32_t load, int32_t scale) const;
    void MemBoost(int32_t load, int32_t scale);
    bool RLPerfEvalGood(int32_t periodUs, int32_t frameLenUs) const;
    void UpdataEvalPara();
    void reset();

    // State, for the profiler's reports and the tests.
    const std::map<std::pair<int32_t, int32_t>, RLConfig>& GetConfigs() const { return mConfigs; }
    int32_t GetCurStartPos() const { return mCurStartPos; }
    const std::vector<Agent>& GetAgents() const { return mAgents; }
    const FreqInfoTileGrid& GetTileGrid() const { return mTileGrid; }
    const std::vector<int32_t>& GetLastActions() const { return mLastActions; }
    int32_t GetTargetFps() const { return mTargetFps; }
    int32_t GetGameId() const { return mGameId; }
    bool IsMemBoosted() const { return mMemBoosted; }
    int32_t GetMemBoostFrames() const { return mMemBoostFrames; }
    int32_t GetFpsGap() const { return mFpsGap; }
    int32_t GetPreferFpsGap() const { return mPreferFpsGap; }
    bool IsFreqMapValid() const { return mFreqMapValid; }
    int32_t GetFramesNum() const { return mFramesNum; }
    int32_t GetEvalPeriodUs() const { return mEvalPeriodUs; }
    int32_t GetAbnormalFrameLen() const { return mAbnormalFrameLen; }
    int32_t GetGoodFrameLen() const { return mGoodFrameLen; }
    int32_t GetAgpFrameLen() const { return mAgpFrameLen; }

private:
    // The one place the table file is opened.
    static bool OpenFreqInfo(FreqInfoFile& file, FreqInfoStream& stream);
    void Start(int agentNum);

    const Tunable& mTunable;
    std::unique_ptr<RLSchedulerDevice> mOwnDevice;  // forwards to a DeviceController
    RLSchedulerDevice& mDeviceController;
    int32_t mTargetFps = 0;
    int32_t mGameId = -1;
    std::vector<Agent> mAgents;
    int32_t mFpsGapOffset = 20;
    std::vector<int32_t> mLastActions;
    FreqInfoTileGrid mTileGrid;
    std::array<int32_t, INPUT_NUM> mInputScales = {1024, 1024, 3072, 120, 2048, 1024, 0, 0, 0, 0};
    std::map<std::pair<int32_t, int32_t>, RLConfig> mConfigs;
    int32_t mCurStartPos = -1;
    bool mMemBoosted = false;
    int32_t mMemBoostFrames = 0;
    int32_t mGapShortCount = 0;
    int32_t mGapShortSum = 0;
    int32_t mGapLongCount = 0;
    int32_t mGapLongSum = 0;
    int32_t mPreferFpsGap = 0;
    int32_t mFpsGap = 0;
    int32_t mAbnormalFactor = 2;
    float mGoodFactor = 1.11f;
    float mAgpFactor = 1.176f;
    [[maybe_unused]] bool mEvalEnabled = false;  // no operation sets it
    bool mFreqMapValid = true;
    int32_t mAvgFrameLen = 0;
    int32_t mEvalFrames = 0;
    int32_t mFramesNum = 0;
    int32_t mAbnormalFrameLen = 0;
    int32_t mEvalPeriodUs = 0;
    int32_t mGoodFrameLen = 0;
    int32_t mAgpFrameLen = 0;

    // Per-frame scratch, kept to spare the frame path an allocation.
    std::vector<int32_t> mStates;
};
