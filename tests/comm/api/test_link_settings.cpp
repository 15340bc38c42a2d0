// A program reads a link's settings through the public headers alone: loaded
// from a file and section without opening anything, or taken from a block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/api/qxscomm.h"

namespace {

namespace fs = std::filesystem;

class LinkSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("link-settings-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ini_ = (dir_ / "link.ini").string();
        std::ofstream(ini_) << "[SECSCOMMON]\nT3=7\nXMSGSIZE=4096\nTRCDIR=traces\n"
                               "[LINK]\nSECSMODE=0x00000051\nHOST=10.1.2.3\nPORT=5123\n"
                               "DEVID=3,4\nT3=9\nMDMSSG=defs.sml\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string ini_;
};

TEST_F(LinkSettingsTest, LoadReadsTheSectionOverTheCommonOnes) {
    qx::LinkSettings s;
    ASSERT_EQ(QXSCommLoadSettings(ini_.c_str(), "LINK", &s), 0);
    EXPECT_EQ(s.secsmode, 0x51u);
    EXPECT_STREQ(s.host, "10.1.2.3");
    EXPECT_EQ(s.port, 5123);
    EXPECT_EQ(s.t3, 9);  // the link's own section wins
    EXPECT_EQ(s.xmsgsize, 4096);
    ASSERT_EQ(s.ndev, 2);
    EXPECT_EQ(s.devid[0], 3);
    EXPECT_EQ(s.devid[1], 4);
    // Paths are made absolute against the file's folder.
    EXPECT_EQ(fs::path(s.trcdir), dir_ / "traces");
    EXPECT_EQ(fs::path(s.mdmssg), dir_ / "defs.sml");
    EXPECT_STREQ(s.xsect, "LINK");
}

TEST_F(LinkSettingsTest, LoadFailures) {
    qx::LinkSettings s;
    const std::string missing = (dir_ / "none.ini").string();
    EXPECT_EQ(QXSCommLoadSettings(missing.c_str(), "LINK", &s), -2);
    EXPECT_STREQ(s.xsect, "LINK");  // the names stay for the report
    EXPECT_EQ(QXSCommLoadSettings(ini_.c_str(), "LINK", nullptr), -22);
    EXPECT_EQ(QXSCommGetSettings(nullptr, &s), -22);
    EXPECT_EQ(QXSCommGetLinkStatus(nullptr, nullptr), -22);
}

// The settings of a block loaded by the library and those loaded without a
// block are the same, down to every dump line.
TEST_F(LinkSettingsTest, BlockAndFileGiveTheSameSettings) {
    qx::BlockPtr block = qx::MakeBlock();
    ASSERT_TRUE(block);
    ASSERT_EQ(QXSCommOpen(block.get(), qx::kOpenParamsOnly, ini_.c_str(), "LINK", nullptr, 0,
                          nullptr, 0, nullptr, 0),
              0);
    qx::LinkSettings fromBlock;
    ASSERT_EQ(QXSCommGetSettings(block.get(), &fromBlock), 0);
    qx::LinkSettings fromFile;
    ASSERT_EQ(QXSCommLoadSettings(ini_.c_str(), "LINK", &fromFile), 0);
    const std::vector<std::string> lines = qx::SettingsDumpLines(fromBlock);
    EXPECT_EQ(lines, qx::SettingsDumpLines(fromFile));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.front(), ini_ + " [LINK]");
    EXPECT_EQ(lines.back(), std::string(100, '-'));

    qx::LinkStatus status;
    ASSERT_EQ(QXSCommGetLinkStatus(block.get(), &status), 0);
    EXPECT_FALSE(status.open);  // loaded, not open
    EXPECT_EQ(status.state, qx::kNotConnected);
    EXPECT_EQ(status.receive.capacity, 0u);
    EXPECT_TRUE(status.devices.empty());
}

}  // namespace
