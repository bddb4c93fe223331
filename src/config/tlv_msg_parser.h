// Parses TLV configuration messages into an ordered map and dumps them.
#pragma once

#include <map>

#include "game_sched_interface.h"

class TlvMsgParser {
public:
    // Fills out from the whole buffer; 0 on success, -1 on the first bad record
    // (entries parsed before it stay in out).
    static int BuildTlvMsgMap(const TlvMsg& msg, std::map<TlvTypeDef, int>& out);
    // Logs the map at debug level, sixteen entries a line; always 0.
    static int DumpTlvMsg(const std::map<TlvTypeDef, int>& msg);

    static constexpr uint32_t RECORD_SIZE = 8;
    static constexpr uint32_t VALUE_SIZE = 4;
};
