/*
 * Serves checked reads at one moving position, over either a memory buffer or a source addressed
 * by offset. The integer reads go through ReadBytes, which refuses a short buffer up front and
 * leaves the copying to ReadSome. A failure is sticky: it blocks Seek, Skip and further reads
 * until ClearFailure, Close or a new open.
 */
#include "decision/freq_info_stream.h"

#include <cstring>

void FreqInfoStream::OpenMemory(const uint8_t* data, size_t size)
{
    Close();
    mData = data;
    mSize = data != nullptr ? size : 0;
    mOpen = true;
}

void FreqInfoStream::OpenSource(Source& source)
{
    Close();
    mSource = &source;
    mSize = UNKNOWN_SIZE;
    mOpen = true;
}

void FreqInfoStream::Close()
{
    mData = nullptr;
    mSource = nullptr;
    mOpen = false;
    mFailed = false;
    mSize = 0;
    mPos = 0;
}

bool FreqInfoStream::Seek(uint64_t offset)
{
    if (!Good()) {
        mFailed = true;
        return false;
    }
    mPos = offset;
    return true;
}

bool FreqInfoStream::Skip(uint64_t count)
{
    if (!Good()) {
        mFailed = true;
        return false;
    }
    // Saturates instead of wrapping, since a wrapped position would land back inside the data.
    mPos = count > UINT64_MAX - mPos ? UINT64_MAX : mPos + count;
    return true;
}

size_t FreqInfoStream::ReadSome(void* out, size_t count)
{
    if (!Good()) {
        mFailed = true;
        return 0;
    }
    size_t got = 0;
    if (mSource == nullptr) {
        const uint64_t avail = Remaining();
        got = count < avail ? count : static_cast<size_t>(avail);
        if (got > 0) {
            std::memcpy(out, mData + mPos, got);
        }
    } else {
        uint8_t* dst = static_cast<uint8_t*>(out);
        // Asks again after a partial result; 0 or a negative result ends the loop, and the
        // shortfall then marks the stream failed.
        while (got < count) {
            const int64_t n = mSource->ReadAt(mPos + got, dst + got, count - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n) < count - got ? static_cast<size_t>(n) : count - got;
        }
    }
    mPos += got;
    if (got < count) {
        mFailed = true;
    }
    return got;
}

bool FreqInfoStream::ReadBytes(void* out, size_t count)
{
    // For a source Remaining() is huge, so a shortage shows only in ReadSome, after the position
    // has moved over the bytes it got.
    if (!Good() || count > Remaining()) {
        mFailed = true;
        return false;
    }
    return ReadSome(out, count) == count;
}

bool FreqInfoStream::ReadInt32(int32_t& value)
{
    uint8_t b[4];
    if (!ReadBytes(b, sizeof(b))) {
        return false;
    }
    const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    value = static_cast<int32_t>(u);
    return true;
}

bool FreqInfoStream::ReadUint8(uint8_t& value)
{
    return ReadBytes(&value, 1);
}
