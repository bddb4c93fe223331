// A read-only, bounded byte stream over a policy-table file or a memory
// buffer. Every read is checked against the size taken when the stream was
// opened: a read that does not fit fails and leaves the stream failed, so
// later reads fail too (as an istream does). Moving past the end is allowed;
// reading there is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class FreqInfoStream {
public:
    FreqInfoStream() = default;
    ~FreqInfoStream();

    FreqInfoStream(const FreqInfoStream&) = delete;
    FreqInfoStream& operator=(const FreqInfoStream&) = delete;

    // Opens a file of this machine (the caller has mapped the device path).
    bool OpenFile(const std::string& hostPath);
    // Reads from a buffer the caller keeps alive while the stream is open.
    void OpenMemory(const uint8_t* data, size_t size);
    void Close();

    bool IsOpen() const { return mOpen; }
    // Open and no read has failed.
    bool Good() const { return mOpen && !mFailed; }
    uint64_t Tell() const { return mPos; }
    uint64_t Size() const { return mSize; }
    // Bytes between the position and the end; 0 when past the end.
    uint64_t Remaining() const { return mPos < mSize ? mSize - mPos : 0; }

    // Forgets a failed read, so that the stream can be positioned again.
    void ClearFailure() { mFailed = false; }
    // Absolute position; may lie past the end. Fails on a closed or failed stream.
    bool Seek(uint64_t offset);
    // Moves forward; may end past the end.
    bool Skip(uint64_t count);

    // Reads exactly count bytes, or fails.
    bool ReadBytes(void* out, size_t count);
    // Reads what remains up to count bytes and returns how many; the stream
    // fails when that is fewer than count.
    size_t ReadSome(void* out, size_t count);
    // Little-endian integers.
    bool ReadInt32(int32_t& value);
    bool ReadUint8(uint8_t& value);

private:
    size_t Fetch(void* out, size_t count);

    bool mOpen = false;
    bool mFailed = false;
    std::FILE* mFile = nullptr;
    const uint8_t* mData = nullptr;
    uint64_t mSize = 0;
    uint64_t mPos = 0;
    uint64_t mFilePos = 0;  // where the file's own position is
};
