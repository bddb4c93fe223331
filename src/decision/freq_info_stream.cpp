#include "decision/freq_info_stream.h"

#include <sys/types.h>

#include <cstring>

FreqInfoStream::~FreqInfoStream()
{
    Close();
}

bool FreqInfoStream::OpenFile(const std::string& hostPath)
{
    Close();
    std::FILE* f = std::fopen(hostPath.c_str(), "rbe");
    if (f == nullptr) {
        return false;
    }
    if (fseeko(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return false;
    }
    const off_t size = ftello(f);
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    mFile = f;
    mSize = static_cast<uint64_t>(size);
    mOpen = true;
    return true;
}

void FreqInfoStream::OpenMemory(const uint8_t* data, size_t size)
{
    Close();
    mData = data;
    mSize = data != nullptr ? size : 0;
    mOpen = true;
}

void FreqInfoStream::Close()
{
    if (mFile != nullptr) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    mData = nullptr;
    mOpen = false;
    mFailed = false;
    mSize = 0;
    mPos = 0;
    mFilePos = 0;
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
    mPos = count > UINT64_MAX - mPos ? UINT64_MAX : mPos + count;
    return true;
}

size_t FreqInfoStream::Fetch(void* out, size_t count)
{
    if (mData != nullptr) {
        std::memcpy(out, mData + mPos, count);
        return count;
    }
    if (mFilePos != mPos) {
        if (fseeko(mFile, static_cast<off_t>(mPos), SEEK_SET) != 0) {
            return 0;
        }
    }
    const size_t got = std::fread(out, 1, count, mFile);
    mFilePos = mPos + got;
    return got;
}

size_t FreqInfoStream::ReadSome(void* out, size_t count)
{
    if (!Good()) {
        mFailed = true;
        return 0;
    }
    const uint64_t avail = Remaining();
    const size_t want = count < avail ? count : static_cast<size_t>(avail);
    const size_t got = want > 0 ? Fetch(out, want) : 0;
    mPos += got;
    if (got < count) {
        mFailed = true;
    }
    return got;
}

bool FreqInfoStream::ReadBytes(void* out, size_t count)
{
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
