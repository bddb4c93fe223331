// Public interface of zuvodizuvido.so, the frame-driven game scheduler.
// The only header a host needs; it includes no internal header.
#ifndef GAME_SCHED_INTERFACE_H
#define GAME_SCHED_INTERFACE_H

#include <cstdint>

// A configuration message: `length` bytes of 8-byte type-length-value records.
// The caller keeps `data` alive for the call.
struct TlvMsg {
    uint32_t length;
    const uint8_t* data;
};

// Record types of a TlvMsg. 0 to 107 set the tunable parameter with that index.
enum TlvTypeDef : int {
    TLV_TUNABLE_FIRST = 0,
    TLV_TUNABLE_LAST = 107,
    TLV_TARGET_FPS = 256,
    TLV_TUNABLE_IDX = 257,
    TLV_RESET_PARAMS = 258,
};

#endif  // GAME_SCHED_INTERFACE_H
