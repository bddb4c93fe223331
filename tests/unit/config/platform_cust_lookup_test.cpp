/*
 * Checks how a relative configuration name is resolved to a device path across several partitions,
 * inside a temporary root that takes the place of the real file system. Each test creates files
 * through the fixture, runs the lookup into the fixture's buffer, and compares the returned
 * pointer with the buffer. A hit returns the buffer itself, holding the device path and not the
 * host path. A miss must give null and leave an empty string.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cust_lookup.h"
#include "platform/root_path.h"
#include "temp_device_root.h"

namespace fs = std::filesystem;

namespace {

class CustLookupTest : public ::testing::Test {
protected:
    // With the buffer full of 'x', an expected string can only come from the lookup.
    void SetUp() override { memset(mBuf, 'x', sizeof(mBuf)); }

    void Touch(const std::string& devicePath) { mRoot.Write(devicePath, "x"); }

    TempDeviceRoot mRoot{"cust"};
    char mBuf[platform::CUST_PATH_BUF_SIZE];
};

TEST_F(CustLookupTest, FirstExistingPartitionWinsAndTheDevicePathIsReturned)
{
    Touch("/system/etc/xml/a.xml");
    EXPECT_STREQ(platform::get_one_cfg_file("xml/a.xml", platform::CUST_TYPE_CONFIG, mBuf),
                 "/system/etc/xml/a.xml");
    // Files appear from lowest to highest priority, so each new one must displace the previous
    // result.
    Touch("/vendor/etc/xml/a.xml");
    EXPECT_STREQ(platform::get_one_cfg_file("xml/a.xml", platform::CUST_TYPE_CONFIG, mBuf),
                 "/vendor/etc/xml/a.xml");
    Touch("/odm/etc/xml/a.xml");
    char* found = platform::get_one_cfg_file("xml/a.xml", platform::CUST_TYPE_CONFIG, mBuf);
    EXPECT_EQ(found, mBuf);
    EXPECT_STREQ(mBuf, "/odm/etc/xml/a.xml");
}

TEST_F(CustLookupTest, NothingUsableGivesNullAndAnEmptyBuffer)
{
    // A directory of the right name is not a configuration file.
    fs::create_directories(mRoot.Host("/odm/etc/xml/dir.xml"));
    Touch("/vendor/etc/xml/other.xml");
    // The name has 4 + 130 + 4 = 138 characters. The file exists, so the miss comes from its
    // length.
    const std::string longName = "xml/" + std::string(130, 'n') + ".xml";
    Touch("/odm/etc/" + longName);

    struct Case {
        const char* relative;
        int type;
    } cases[] = {
        {"xml/missing.xml", platform::CUST_TYPE_CONFIG},
        {"xml/dir.xml", platform::CUST_TYPE_CONFIG},
        {"xml/other.xml", platform::CUST_TYPE_CONFIG + 1},
        {"", platform::CUST_TYPE_CONFIG},
        {nullptr, platform::CUST_TYPE_CONFIG},
        {longName.c_str(), platform::CUST_TYPE_CONFIG},  // would not fit the 128-byte buffer
    };
    for (const Case& c : cases) {
        memset(mBuf, 'x', sizeof(mBuf));
        EXPECT_EQ(platform::get_one_cfg_file(c.relative, c.type, mBuf), nullptr) << (c.relative ? c.relative : "null");
        EXPECT_EQ(mBuf[0], '\0');
    }
    EXPECT_EQ(platform::get_one_cfg_file("xml/other.xml", platform::CUST_TYPE_CONFIG, nullptr), nullptr);
}

}  // namespace
