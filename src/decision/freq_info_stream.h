// A read-only, bounded byte stream over a policy table held in memory or read
// by position from a source such as a file. Every read is checked: a read that
// cannot be served in full fails and leaves the stream failed, so later reads
// fail too (as an istream does). Moving past the end is allowed; reading there
// is not.
#pragma once

#include <cstddef>
#include <cstdint>

class FreqInfoStream {
public:
    // Bytes by position, such as a file read with pread.
    class Source {
    public:
        virtual ~Source() = default;
        // Up to count bytes at offset into out: fewer only at the end, -1 on an error.
        virtual int64_t ReadAt(uint64_t offset, void* out, size_t count) = 0;
    };

    // A source's length is not known beforehand.
    static constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;

    FreqInfoStream() = default;
    ~FreqInfoStream() = default;

    FreqInfoStream(const FreqInfoStream&) = delete;
    FreqInfoStream& operator=(const FreqInfoStream&) = delete;

    // Reads from a buffer the caller keeps alive while the stream is open.
    void OpenMemory(const uint8_t* data, size_t size);
    // Reads from a source the caller keeps alive while the stream is open.
    void OpenSource(Source& source);
    // Stops reading; the source itself stays with its owner.
    void Close();

    bool IsOpen() const { return mOpen; }
    // Open and no read has failed.
    bool Good() const { return mOpen && !mFailed; }
    uint64_t Tell() const { return mPos; }
    // UNKNOWN_SIZE for a source.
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
    // Reads what there is up to count bytes and returns how many; the stream
    // fails when that is fewer than count.
    size_t ReadSome(void* out, size_t count);
    // Little-endian integers.
    bool ReadInt32(int32_t& value);
    bool ReadUint8(uint8_t& value);

private:
    bool mOpen = false;
    bool mFailed = false;
    const uint8_t* mData = nullptr;
    Source* mSource = nullptr;
    uint64_t mSize = 0;
    uint64_t mPos = 0;
};
