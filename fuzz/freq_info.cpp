// The RL policy table freq_info.bin, through the RL agent (which reads the
// device file by position) and through the checker and decoder that the
// policy-table tool uses on the same bytes in memory.
//
// Input: one byte for the number of agents (1 to 8), one for the default CPU
// domain, seven int32 utilisations and an int32 frame-rate gap, then the file.
// The agent must index exactly the blocks the checker indexes, at the same
// offsets, and load a block exactly when the checker says it loads; its
// answers are frequency indices of the map (0 to 255) or -1, one per agent.
// A table the decoder reads and the validator accepts encodes back to a
// table that decodes to the same thing.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/platform.h"
#include "config/tunable.h"
#include "decision/freq_info_table.h"
#include "decision/rl_scheduler.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"

namespace {

const char kTablePath[] = "/odm/etc/xml/freq_info.bin";

class RecordingDevice : public RLSchedulerDevice {
public:
    void SetMemParameter() override {}
    // The agent only ever releases the memory lock this way.
    void SetPerfLock(int* list, int count, bool enable, int slot) override
    {
        FUZZ_CHECK(list == nullptr && count == 0 && !enable && slot == 2);
    }
};

bool SameTiles(const std::vector<FreqInfoTileEntry>& a, const std::vector<FreqInfoTileEntry>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].input != b[i].input || a[i].thresholds != b[i].thresholds) {
            return false;
        }
    }
    return true;
}

bool SameBlock(const FreqInfoBlock& a, const FreqInfoBlock& b)
{
    if (!SameTiles(a.tiles, b.tiles) || a.agents.size() != b.agents.size()) {
        return false;
    }
    for (size_t i = 0; i < a.agents.size(); ++i) {
        const FreqInfoAgent& x = a.agents[i];
        const FreqInfoAgent& y = b.agents[i];
        if (x.agentId != y.agentId || x.keyInputs != y.keyInputs || x.freqMap != y.freqMap) {
            return false;
        }
    }
    return true;
}

void CheckToolRoundTrip(const std::string& file, int agents)
{
    FreqInfoStream stream;
    stream.OpenMemory(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    FreqInfoTable table;
    FreqInfoError err;
    std::string where;
    const bool decoded = FreqInfoDecode(stream, agents, table, err, where);
    if (!decoded) {
        FUZZ_CHECK(err.fault != FreqInfoFault::NONE);
        FUZZ_CHECK(!FreqInfoFaultText(err).empty());
        return;
    }
    if (!FreqInfoValidate(table).empty()) {
        return;
    }
    const std::vector<uint8_t> again = FreqInfoEncode(table);
    FreqInfoStream stream2;
    stream2.OpenMemory(again.data(), again.size());
    FreqInfoTable table2;
    FUZZ_CHECK(FreqInfoDecode(stream2, agents, table2, err, where));
    FUZZ_CHECK(SameBlock(table.defaultBlock, table2.defaultBlock));
    FUZZ_CHECK(table.blocks.size() == table2.blocks.size());
    for (size_t i = 0; i < table.blocks.size(); ++i) {
        FUZZ_CHECK(table.blocks[i].gameId == table2.blocks[i].gameId);
        FUZZ_CHECK(table.blocks[i].fps == table2.blocks[i].fps);
        FUZZ_CHECK(SameBlock(table.blocks[i].block, table2.blocks[i].block));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::FuzzRoot& root = fuzz::BeginFileInput("freq_info");
    static Tunable tunable;

    fuzz::Input in(data, size);
    const int agents = 1 + in.U8() % 8;
    Platform::mDefaultCpuDomain = static_cast<int8_t>(in.U8());
    std::vector<int32_t> utils;
    for (size_t i = 0; i < RLScheduler::UTIL_NUM; ++i) {
        utils.push_back(in.I32());
    }
    const int32_t gap = in.I32();
    const std::string file = in.Rest();
    root.Write(kTablePath, file);

    FreqInfoStream memory;
    memory.OpenMemory(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    const FreqInfoCheckResult check = FreqInfoCheck(memory, agents);
    std::map<std::pair<int32_t, int32_t>, const FreqInfoIndexedBlock*> byKey;
    for (const FreqInfoIndexedBlock& b : check.blocks) {
        byKey[{b.gameId, b.fps}] = &b;  // a repeated key: the later block
    }

    RecordingDevice device;
    {
        RLScheduler rl(tunable, device, agents);
        FUZZ_CHECK(rl.GetConfigs().size() == byKey.size());
        for (const auto& kv : rl.GetConfigs()) {
            auto it = byKey.find(kv.first);
            FUZZ_CHECK(it != byKey.end());
            FUZZ_CHECK(static_cast<uint64_t>(kv.second.startPos) == it->second->offset);
        }

        // Each indexed block in turn, chosen the way the host's messages choose it.
        for (const auto& kv : byKey) {
            Tunable::SetTunableIdx(kv.first.first);
            Tunable::SetTunableFps(kv.first.second);
            // The agent's own starting game and rate are no change to it: nothing loads.
            const bool unchanged = rl.GetGameId() == kv.first.first && rl.GetTargetFps() == kv.first.second;
            const int32_t startBefore = rl.GetCurStartPos();
            std::vector<int32_t> out;
            const int ret = rl.FreqIndexGet(utils, gap, 16666, 16666, out);
            FUZZ_CHECK(ret == 0);
            FUZZ_CHECK(out.size() == static_cast<size_t>(agents));
            for (int32_t v : out) {
                FUZZ_CHECK(v >= -1 && v <= 255);
            }
            if (unchanged) {
                FUZZ_CHECK(rl.GetCurStartPos() == startBefore);
            } else {
                FUZZ_CHECK(rl.GetCurStartPos() >= 0 &&
                           static_cast<uint64_t>(rl.GetCurStartPos()) == kv.second->offset);
                FUZZ_CHECK(rl.IsFreqMapValid() == kv.second->loads);
                for (int32_t v : out) {
                    FUZZ_CHECK(kv.second->loads || v == -1);
                }
            }
            std::vector<int32_t> boost;
            rl.GetBoostFreqs(boost);
            FUZZ_CHECK(boost.size() == static_cast<size_t>(agents));
        }
    }
    Tunable::SetTunableIdx(-1);
    Tunable::SetTunableFps(60);

    CheckToolRoundTrip(file, agents);
    return 0;
}
