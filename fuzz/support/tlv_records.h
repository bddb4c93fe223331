// A TLV configuration buffer read the plain way, to hold the parser to: whole
// 8-byte records {type:16, length:16, value:32} in the host's byte order,
// every length 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

namespace fuzz {

struct TlvRecords {
    bool ok = true;                // whole records, every length 4
    std::map<int, int32_t> values;  // by type; a later record wins; up to the first bad one
};

inline TlvRecords ReadTlvRecords(const uint8_t* data, size_t size)
{
    TlvRecords r;
    for (size_t o = 0; o < size; o += 8) {
        if (size - o < 8) {
            r.ok = false;
            break;
        }
        uint16_t type;
        uint16_t len;
        int32_t value;
        memcpy(&type, data + o, 2);
        memcpy(&len, data + o + 2, 2);
        memcpy(&value, data + o + 4, 4);
        if (len != 4) {
            r.ok = false;
            break;
        }
        r.values[type] = value;
    }
    return r;
}

}  // namespace fuzz
