// Parses TLV configuration messages into an ordered map and dumps them.
#pragma once

#include <map>

#include "game_sched_interface.h"

class TlvMsgParser {
public:
    // Fills out from the whole buffer; 0 on success, -1 on the first bad record
    // (entries parsed before it stay in out). A null buffer with a length, or
    // a length above MAX_MSG_SIZE, is refused before any byte is read.
    static int BuildTlvMsgMap(const TlvMsg& msg, std::map<TlvTypeDef, int>& out);
    // Logs the map at debug level, sixteen entries a line; always 0.
    static int DumpTlvMsg(const std::map<TlvTypeDef, int>& msg);

    static constexpr uint32_t RECORD_SIZE = 8;
    static constexpr uint32_t VALUE_SIZE = 4;
    // One record for every 16-bit type: a longer length cannot be a message
    // the host built, only a length that runs past its buffer.
    static constexpr uint32_t MAX_MSG_SIZE = RECORD_SIZE * 65536;
};
