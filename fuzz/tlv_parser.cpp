// TLV configuration buffers through the parser and its dump. The input is the
// buffer itself. The parse must agree with a plain reading of the record
// layout: a buffer is taken exactly when it is whole 8-byte records whose
// length fields are all 4; a refused buffer leaves the records before the
// first bad one (and whatever the map already held), with one error line.
#include <cstdint>
#include <map>

#include "config/tlv_msg_parser.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"
#include "tlv_records.h"

namespace {

// Types outside the 16 bits of a record, so that no record can touch them.
constexpr TlvTypeDef kSentinelLow = static_cast<TlvTypeDef>(-1);
constexpr TlvTypeDef kSentinelHigh = static_cast<TlvTypeDef>(0x10000);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::QuietSink sink;
    SchedLog::SetAllModuleLevel(LOG_PRIO_DEBUG);
    if (size > UINT32_MAX) {
        return 0;
    }
    const TlvMsg msg{static_cast<uint32_t>(size), data};
    const fuzz::TlvRecords expected = fuzz::ReadTlvRecords(data, size);

    std::map<TlvTypeDef, int> out = {{kSentinelLow, 11}, {kSentinelHigh, 22}};
    sink.Clear();
    const int ret = TlvMsgParser::BuildTlvMsgMap(msg, out);
    FUZZ_CHECK(ret == (expected.ok ? 0 : -1));
    FUZZ_CHECK(sink.Errors() == (expected.ok ? 0 : 1));
    FUZZ_CHECK(out.size() == expected.values.size() + 2);
    FUZZ_CHECK(out[kSentinelLow] == 11 && out[kSentinelHigh] == 22);
    for (const auto& kv : expected.values) {
        auto it = out.find(static_cast<TlvTypeDef>(kv.first));
        FUZZ_CHECK(it != out.end() && it->second == kv.second);
    }

    // The dump: one header line, then one line per sixteen entries begun.
    sink.Clear();
    FUZZ_CHECK(TlvMsgParser::DumpTlvMsg(out) == 0);
    const long entries = static_cast<long>(out.size());
    FUZZ_CHECK(sink.Lines() == 1 + (entries + 15) / 16);

    // With the debug level off nothing is written.
    SchedLog::SetAllModuleLevel(LOG_PRIO_INFO);
    sink.Clear();
    FUZZ_CHECK(TlvMsgParser::DumpTlvMsg(out) == 0);
    FUZZ_CHECK(sink.Lines() == 0);
    return 0;
}
