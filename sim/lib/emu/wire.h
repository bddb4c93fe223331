// Little-endian field access by byte offset. The emulated kernel reads and
// writes every record through these, never through the library's structs, so
// a layout mistake on either side shows up as a wrong value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace emu {

using Bytes = std::vector<uint8_t>;

inline uint64_t GetLe(const uint8_t* p, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

inline void PutLe(uint8_t* p, size_t width, uint64_t v)
{
    for (size_t i = 0; i < width; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Out-of-range offsets read as 0 and are not written: a short record is the
// caller's bug and must not corrupt memory here.
inline uint64_t GetField(const Bytes& b, size_t off, size_t width)
{
    return off + width <= b.size() ? GetLe(b.data() + off, width) : 0;
}

inline void PutField(Bytes& b, size_t off, size_t width, uint64_t v)
{
    if (off + width <= b.size()) {
        PutLe(b.data() + off, width, v);
    }
}

inline uint8_t U8(const Bytes& b, size_t off) { return static_cast<uint8_t>(GetField(b, off, 1)); }
inline uint16_t U16(const Bytes& b, size_t off) { return static_cast<uint16_t>(GetField(b, off, 2)); }
inline uint32_t U32(const Bytes& b, size_t off) { return static_cast<uint32_t>(GetField(b, off, 4)); }
inline int32_t I32(const Bytes& b, size_t off) { return static_cast<int32_t>(U32(b, off)); }
inline uint64_t U64(const Bytes& b, size_t off) { return GetField(b, off, 8); }
inline int64_t I64(const Bytes& b, size_t off) { return static_cast<int64_t>(U64(b, off)); }

inline void PutU8(Bytes& b, size_t off, uint8_t v) { PutField(b, off, 1, v); }
inline void PutU16(Bytes& b, size_t off, uint16_t v) { PutField(b, off, 2, v); }
inline void PutU32(Bytes& b, size_t off, uint32_t v) { PutField(b, off, 4, v); }
inline void PutI32(Bytes& b, size_t off, int32_t v) { PutField(b, off, 4, static_cast<uint32_t>(v)); }
inline void PutU64(Bytes& b, size_t off, uint64_t v) { PutField(b, off, 8, v); }
inline void PutI64(Bytes& b, size_t off, int64_t v) { PutField(b, off, 8, static_cast<uint64_t>(v)); }

// A fixed-width text field, cut at its first NUL.
inline std::string Text(const Bytes& b, size_t off, size_t width)
{
    std::string s;
    for (size_t i = off; i < off + width && i < b.size() && b[i] != 0; ++i) {
        s.push_back(static_cast<char>(b[i]));
    }
    return s;
}

inline Bytes ToBytes(const void* p, size_t n)
{
    const uint8_t* c = static_cast<const uint8_t*>(p);
    return Bytes(c, c + n);
}

inline Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

}  // namespace emu
