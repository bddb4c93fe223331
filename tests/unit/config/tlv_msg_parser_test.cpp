/*
 * Builds 8-byte records by hand, runs them through TlvMsgParser and compares the resulting map,
 * return code and captured log lines. PutRecord appends a record to a byte vector and Msg wraps
 * that vector with a length of the test's choosing, so a message can announce less than was built.
 * The message only points at the vector's memory, so the vector has to stay alive and unchanged
 * until the parse call returns.
 */
#include "config/tlv_msg_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log_capture.h"

namespace {

// Lays out type, length and value as 2 + 2 + 4 bytes in host byte order. len is written as given,
// which lets the bad-record cases plant a false length field.
void PutRecord(std::vector<uint8_t>& buf, uint16_t type, uint16_t len, int32_t value)
{
    uint8_t rec[8];
    memcpy(rec, &type, 2);
    memcpy(rec + 2, &len, 2);
    memcpy(rec + 4, &value, 4);
    buf.insert(buf.end(), rec, rec + 8);
}

TlvMsg Msg(const std::vector<uint8_t>& buf, size_t len)
{
    return TlvMsg{static_cast<uint32_t>(len), buf.data()};
}

TEST(TlvMsgParser, ParsesRecordsAndLaterDuplicatesWin)
{
    std::vector<uint8_t> buf;
    PutRecord(buf, 4, 4, 5);
    PutRecord(buf, 32, 4, 9);
    PutRecord(buf, 4, 4, 6);
    PutRecord(buf, 258, 4, 1);
    // The negative value has to come back from its four raw bytes as -90, not as a large unsigned
    // number.
    PutRecord(buf, 256, 4, -90);
    std::map<TlvTypeDef, int> out;
    ASSERT_EQ(TlvMsgParser::BuildTlvMsgMap(Msg(buf, buf.size()), out), 0);
    // Five records give four entries, because type 4 arrives with 5 and then with 6.
    EXPECT_EQ(out, (std::map<TlvTypeDef, int>{{static_cast<TlvTypeDef>(4), 6},
                                              {static_cast<TlvTypeDef>(32), 9},
                                              {TLV_TARGET_FPS, -90},
                                              {TLV_RESET_PARAMS, 1}}));

    std::map<TlvTypeDef, int> empty;
    // A null pointer is accepted only together with length 0; with any other length it is refused,
    // as a later test checks.
    EXPECT_EQ(TlvMsgParser::BuildTlvMsgMap(TlvMsg{0, nullptr}, empty), 0);
    EXPECT_TRUE(empty.empty());
}

struct BadCase {
    const char* what;
    size_t length;            // bytes of the buffer given as the message length
    uint16_t fieldLen;        // the length field of the last record
    std::string message;
    size_t keptEntries;       // entries parsed before the bad record
};

TEST(TlvMsgParser, BadRecordsFailWithOneErrorLine)
{
    // The i in a message is the byte offset of the field that did not fit. With 14 bytes the
    // second record starts at 8, its value at 12, and only two bytes are left, hence i = 12. A
    // length field of 8 is reported as running past the end, so that check comes before the one
    // for unsupported sizes.
    const BadCase cases[] = {
        {"1 byte", 1, 4, "Invalid tlv Pdu type i = 0", 0},
        {"3 bytes", 3, 4, "Invalid tlv Pdu len i = 2", 0},
        {"6 bytes", 6, 4, "Invalid tlv Pdu value i = 4", 0},
        {"length field 2", 8, 2, "Invalid tlv Pdu not support value len: 2", 0},
        {"length field 8 past the end", 8, 8, "Invalid tlv Pdu value i = 4", 0},
        {"second record cut short", 14, 4, "Invalid tlv Pdu value i = 12", 1},
        {"second record one byte", 9, 4, "Invalid tlv Pdu type i = 8", 1},
        {"huge length field", 16, 0xFFFF, "Invalid tlv Pdu value i = 12", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buf;
        // The good record in front shows that entries parsed before the failure stay in the map
        // although the call returns -1.
        if (c.keptEntries == 1) {
            PutRecord(buf, 7, 4, 100);
        }
        PutRecord(buf, 4, c.fieldLen, 5);
        buf.resize(std::max(buf.size(), c.length));
        LogCapture log;
        std::map<TlvTypeDef, int> out;
        EXPECT_EQ(TlvMsgParser::BuildTlvMsgMap(Msg(buf, c.length), out), -1);
        // Comparing the whole list also fails the test if a second line is logged.
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(log.Lines().at(0).prio, LOG_PRIO_ERROR);
        EXPECT_EQ(out.size(), c.keptEntries);
    }
}

TEST(TlvMsgParser, ANullBufferOrALengthNoMessageHasIsRefusedUnread)
{
    // Two records; any length beyond them would read past this buffer.
    std::vector<uint8_t> buf;
    PutRecord(buf, 4, 4, 5);
    PutRecord(buf, 32, 4, 9);
    // The largest size is 524288 bytes. 0xFFFFFFF8 is a multiple of 8, so it cannot be refused
    // merely for ending in a partial record.
    const struct {
        const char* what;
        TlvMsg msg;
        std::string message;
    } cases[] = {
        {"null buffer", TlvMsg{8, nullptr}, "Invalid tlv msg: no data for length 8"},
        {"null buffer, 1 byte", TlvMsg{1, nullptr}, "Invalid tlv msg: no data for length 1"},
        {"one past the largest", TlvMsg{TlvMsgParser::MAX_MSG_SIZE + 1, buf.data()}, "Invalid tlv msg length: 524289"},
        {"largest 32-bit length", TlvMsg{0xFFFFFFF8u, buf.data()}, "Invalid tlv msg length: 4294967288"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        std::map<TlvTypeDef, int> out;
        EXPECT_EQ(TlvMsgParser::BuildTlvMsgMap(c.msg, out), -1);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
    }
    // The largest length is still a message: one record for every 16-bit type.
    std::vector<uint8_t> all;
    // The counter is 32 bits wide because a 16-bit one would wrap to 0 and never reach 65536.
    for (uint32_t t = 0; t < 65536; ++t) {
        PutRecord(all, static_cast<uint16_t>(t), 4, static_cast<int32_t>(t));
    }
    ASSERT_EQ(all.size(), TlvMsgParser::MAX_MSG_SIZE);
    std::map<TlvTypeDef, int> out;
    EXPECT_EQ(TlvMsgParser::BuildTlvMsgMap(TlvMsg{static_cast<uint32_t>(all.size()), all.data()}, out), 0);
    EXPECT_EQ(out.size(), 65536u);
}

TEST(TlvMsgParser, NeverReadsPastTheLength)
{
    // The buffer is exactly as long as the message says; ASan catches any overread.
    for (size_t len = 1; len <= 24; ++len) {
        std::vector<uint8_t> full;
        PutRecord(full, 1, 4, 1);
        PutRecord(full, 2, 4, 2);
        PutRecord(full, 3, 4, 3);
        std::vector<uint8_t> exact(full.begin(), full.begin() + static_cast<long>(len));
        // Drops spare capacity, so that a read past len leaves the allocation instead of landing
        // in unused vector space.
        exact.shrink_to_fit();
        std::map<TlvTypeDef, int> out;
        LogCapture log;
        int rc = TlvMsgParser::BuildTlvMsgMap(TlvMsg{static_cast<uint32_t>(len), exact.data()}, out);
        // Only 8, 16 and 24 end on a record boundary. A length of 20 returns -1 and still keeps
        // two entries.
        EXPECT_EQ(rc, len % 8 == 0 ? 0 : -1) << len;
        EXPECT_EQ(out.size(), len / 8) << len;
    }
}

TEST(TlvMsgParser, DumpWritesSixteenEntriesALine)
{
    ScopedLogLevel level(3);
    std::map<TlvTypeDef, int> msg;
    std::string first;
    // Seventeen entries are one more than a line holds: keys 0 to 15 fill the first line and key
    // 16 stands alone with 16 * 10 - 20 = 140. Each entry, the last included, is followed by a
    // space.
    for (int i = 0; i < 17; ++i) {
        msg[static_cast<TlvTypeDef>(i)] = i * 10 - 20;
        if (i < 16) {
            first += std::to_string(i) + ":" + std::to_string(i * 10 - 20) + " ";
        }
    }
    LogCapture log;
    EXPECT_EQ(TlvMsgParser::DumpTlvMsg(msg), 0);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Start dump tlv:", first, "16:140 "}));
    for (const auto& l : log.Lines()) {
        EXPECT_EQ(l.prio, LOG_PRIO_DEBUG);
    }

    log.Clear();
    // An empty map still logs the heading, but no empty entry line after it.
    EXPECT_EQ(TlvMsgParser::DumpTlvMsg({}), 0);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Start dump tlv:"});
}

TEST(TlvMsgParser, DumpIsSilentAtTheDefaultLevel)
{
    LogCapture log;
    EXPECT_EQ(TlvMsgParser::DumpTlvMsg({{static_cast<TlvTypeDef>(1), 1}}), 0);
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
