/*
 * Tests FreqInfoStream over three kinds of input: a plain buffer, a scripted source that gives few
 * bytes per call or fails, and the file under a temporary device root. Inside a test the checks
 * run on one stream in order, so a later check depends on the position and the failed state that
 * the earlier ones left. Once a read has failed, ClearFailure must come before the next seek.
 */
#include "decision/freq_info_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decision/freq_info_file.h"
#include "freq_info_test_tables.h"

namespace {

// Serves a buffer a few bytes per call, as a pipe or a slow file may; -1 past failAt.
class TrickleSource : public FreqInfoStream::Source {
public:
    TrickleSource(std::vector<uint8_t> data, size_t step, uint64_t failAt = UINT64_MAX)
        : mData(std::move(data)), mStep(step), mFailAt(failAt)
    {
    }
    int64_t ReadAt(uint64_t offset, void* out, size_t count) override
    {
        ++calls;
        if (offset >= mFailAt) {
            return -1;
        }
        if (offset >= mData.size()) {
            return 0;
        }
        // The end check above keeps the subtraction from wrapping. Only the start of a call is
        // compared with mFailAt: with a step of 3 and failAt 5, a call at offset 4 still gets
        // bytes 4 to 6, and the next one at 7 gets -1.
        size_t n = std::min({count, mStep, mData.size() - static_cast<size_t>(offset)});
        std::memcpy(out, mData.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    int calls = 0;

private:
    std::vector<uint8_t> mData;
    size_t mStep;
    uint64_t mFailAt;
};

TEST(FreqInfoStream, ReadsLittleEndianAndFailsForGoodPastTheEnd)
{
    const std::vector<uint8_t> bytes = {0x78, 0x56, 0x34, 0x12, 0xfe, 0xff, 0xff, 0xff, 0xc8};
    FreqInfoStream s;
    s.OpenMemory(bytes.data(), bytes.size());
    int32_t v = 0;
    uint8_t u = 0;
    ASSERT_TRUE(s.ReadInt32(v));
    EXPECT_EQ(v, 0x12345678);
    ASSERT_TRUE(s.ReadInt32(v));
    EXPECT_EQ(v, -2);
    ASSERT_TRUE(s.ReadUint8(u));
    EXPECT_EQ(u, 200);
    EXPECT_EQ(s.Remaining(), 0u);
    EXPECT_FALSE(s.ReadUint8(u));
    EXPECT_FALSE(s.Good());
    // A failed stream stays failed until told otherwise.
    EXPECT_FALSE(s.Seek(0));
    s.ClearFailure();
    ASSERT_TRUE(s.Seek(4));
    ASSERT_TRUE(s.ReadInt32(v));
    EXPECT_EQ(v, -2);

    // Moving past the end is allowed, reading there is not.
    ASSERT_TRUE(s.Seek(100));
    EXPECT_EQ(s.Remaining(), 0u);
    EXPECT_FALSE(s.ReadUint8(u));
    s.ClearFailure();
    ASSERT_TRUE(s.Seek(7));
    // A wrapping sum would land on 6, a position that can be read.
    ASSERT_TRUE(s.Skip(UINT64_MAX));  // saturates instead of wrapping
    EXPECT_EQ(s.Tell(), UINT64_MAX);

    // A short read reports what it got.
    s.ClearFailure();
    s.Seek(6);
    uint8_t buf[8] = {};
    // Nine bytes read from offset 6 give three, and the stream fails although data arrived.
    EXPECT_EQ(s.ReadSome(buf, sizeof(buf)), 3u);
    EXPECT_EQ(buf[2], 0xc8);
    EXPECT_FALSE(s.Good());

    s.Close();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.ReadUint8(u));
}

TEST(FreqInfoStream, SourceReadsAreGatheredAndErrorsFail)
{
    const std::vector<uint8_t> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 4};
    TrickleSource trickle(bytes, 3);
    FreqInfoStream s;
    s.OpenSource(trickle);
    EXPECT_EQ(s.Size(), FreqInfoStream::UNKNOWN_SIZE);
    uint8_t buf[10] = {};
    ASSERT_TRUE(s.ReadBytes(buf, sizeof(buf)));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), bytes);
    // Ten bytes at three per call: 3 + 3 + 3 + 1.
    EXPECT_EQ(trickle.calls, 4);
    EXPECT_FALSE(s.ReadUint8(buf[0]));

    TrickleSource broken(bytes, 3, 5);
    s.OpenSource(broken);
    int32_t v = 0;
    ASSERT_TRUE(s.ReadInt32(v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(s.ReadInt32(v));  // bytes 4 and beyond fail
    EXPECT_FALSE(s.Good());
}

TEST(FreqInfoStream, FileIsOpenedThroughTheDeviceRoot)
{
    freq_info_test::TempRoot root;
    FreqInfoFile file;
    // The new root holds no table yet.
    EXPECT_FALSE(file.Open("/odm/etc/xml/freq_info.bin"));
    root.Write({5, 0, 0, 0, 9});
    ASSERT_TRUE(file.Open("/odm/etc/xml/freq_info.bin"));
    FreqInfoStream s;
    s.OpenSource(file);
    int32_t v = 0;
    uint8_t u = 0;
    ASSERT_TRUE(s.ReadInt32(v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(s.ReadUint8(u));
    EXPECT_EQ(u, 9);
    EXPECT_FALSE(s.ReadUint8(u));
    file.Close();
    // A closed file answers with -1, the same value a source gives for an error.
    EXPECT_EQ(file.ReadAt(0, &u, 1), -1);
}

}  // namespace
