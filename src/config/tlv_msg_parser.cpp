/*
 * Turns a byte buffer of type-length-value records into a map from type to 32-bit value, and
 * writes such a map to the debug log. An accepted record is 8 bytes: a 16-bit type, a 16-bit value
 * length that must be 4, then the value. Both methods are stateless and share only the map type.
 */
#include "config/tlv_msg_parser.h"

#include <cstdio>
#include <cstring>

#include "platform/sched_log.h"

namespace {

// Copies the bytes out because p may not be aligned for the type; the byte order is the host's.
uint16_t ReadU16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

int32_t ReadI32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

}  // namespace

int TlvMsgParser::BuildTlvMsgMap(const TlvMsg& msg, std::map<TlvTypeDef, int>& out)
{
    // 64-bit offsets: a length near 4 GiB must not wrap the bounds checks.
    const uint64_t len = msg.length;
    // An empty message passes even with a null pointer: the loop does not run and the call returns
    // 0.
    if (len > 0 && msg.data == nullptr) {
        GS_LOGE(LOG_MOD_DEVICE, "Invalid tlv msg: no data for length %u", static_cast<unsigned>(msg.length));
        return -1;
    }
    if (len > MAX_MSG_SIZE) {
        GS_LOGE(LOG_MOD_DEVICE, "Invalid tlv msg length: %u", static_cast<unsigned>(msg.length));
        return -1;
    }
    uint64_t o = 0;
    while (o < len) {
        if (o + 2 > len) {
            GS_LOGE(LOG_MOD_DEVICE, "Invalid tlv Pdu type i = %d", static_cast<int>(o));
            return -1;
        }
        if (o + 4 > len) {
            GS_LOGE(LOG_MOD_DEVICE, "Invalid tlv Pdu len i = %d", static_cast<int>(o + 2));
            return -1;
        }
        const uint16_t valueLen = ReadU16(msg.data + o + 2);
        // With a length of 12, the second record starts at 8 and would end at 16, so it is
        // refused.
        if (o + 4 + valueLen > len) {
            GS_LOGE(LOG_MOD_DEVICE, "Invalid tlv Pdu value i = %d", static_cast<int>(o + 4));
            return -1;
        }
        if (valueLen != VALUE_SIZE) {
            GS_LOGE(LOG_MOD_DEVICE, "Invalid tlv Pdu not support value len: %d", static_cast<int>(valueLen));
            return -1;
        }
        const auto type = static_cast<TlvTypeDef>(ReadU16(msg.data + o));
        // A type that occurs twice keeps its last value.
        out[type] = ReadI32(msg.data + o + 4);
        o += RECORD_SIZE;
    }
    return 0;
}

int TlvMsgParser::DumpTlvMsg(const std::map<TlvTypeDef, int>& msg)
{
    if (!SchedLog::IsOn(LOG_MOD_DEVICE, LOG_PRIO_DEBUG)) {
        return 0;
    }
    GS_LOGD(LOG_MOD_DEVICE, "Start dump tlv:");
    constexpr int kPerLine = 16;
    // 16 entries of at most "-2147483648:-2147483648 " each.
    char line[kPerLine * 24 + 1];
    size_t used = 0;
    int inLine = 0;
    line[0] = '\0';
    for (const auto& kv : msg) {
        int n = snprintf(line + used, sizeof(line) - used, "%d:%d ", static_cast<int>(kv.first), kv.second);
        if (n > 0) {
            // snprintf returns the untruncated length, so the clamp keeps used inside the buffer.
            used += static_cast<size_t>(n) < sizeof(line) - used ? static_cast<size_t>(n) : sizeof(line) - used - 1;
        }
        if (++inLine == kPerLine) {
            GS_LOGD(LOG_MOD_DEVICE, "%s", line);
            used = 0;
            inLine = 0;
            line[0] = '\0';
        }
    }
    if (used > 0) {
        GS_LOGD(LOG_MOD_DEVICE, "%s", line);
    }
    return 0;
}
