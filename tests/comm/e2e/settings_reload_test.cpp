// Settings re-read while a connection runs: the INI file is rewritten with
// new re-readable values while messages flow both ways, and a changed T3 is
// used by the next message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "comm/qdt/qdt.h"
#include "tests/support/comm_pair/comm_pair.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;

// The settings file of a host and an equipment on one loopback port. INTER3=0
// lets every control-loop pass (and every send, once a second) look for a
// change; `gen` varies the re-readable values from one rewrite to the next.
std::string Ini(const TempDir& dir, int port, int gen, int t3) {
    const bool odd = gen % 2 != 0;
    const std::string common =
        "TRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() + "\nDEVID=1\n" + kShortTimers +
        "INTER3=0\nT3=" + std::to_string(t3) + "\nLINKINT=" + (odd ? "1" : "0") +
        "\nTRCTLEVEL=" + std::to_string(3 + gen % 5) + "\nTRCTTYPE=" + (odd ? "0x3" : "0x1") +
        "\nTRCTHOST=trace-host-" + std::to_string(gen) + "\nMDMSSG=definitions-" +
        std::to_string(gen) + ".sml\nDEVMODE=" + (odd ? "0x5804" : "0x1800") + "\n";
    // Re-readable SECSMODE bits that leave an HSMS link as it is.
    const std::string modeBits = odd ? "4001" : "0000";
    return "[HOST]\n" + common + "SECSMODE=0x" + modeBits +
           "0041\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\nSRCID0=0x11\n[EQUIPMENT]\n" +
           common + "SECSMODE=0x" + modeBits + "0011\nPORT=" + std::to_string(port) +
           "\nSRCID0=0x22\n";
}

// Replaces the file whole (a reader never sees half of it) and gives it a
// modification time of its own, so that every rewrite counts as a change
// even within one second.
void Rewrite(const std::string& path, const std::string& text, int gen) {
    const std::string next = path + ".next";
    {
        std::ofstream out(next, std::ios::trunc);
        out << text;
    }
    fs::last_write_time(
        next, fs::file_time_type::clock::now() + std::chrono::hours(1) + std::chrono::seconds(gen));
    fs::rename(next, path);
}

class SettingsReload : public ::testing::Test {
  protected:
    void Open(int t3) {
        // The equipment listens on a port of the system's choice; the file then
        // names that port for the host (PORT is read at open only).
        ini_ = dir_.Write("reload.ini", Ini(dir_, 0, 0, t3));
        ASSERT_EQ(equipment_.Open(ini_, "EQUIPMENT"), 0);
        port_ = equipment_.ListenPort();
        ASSERT_GT(port_, 0);
        Rewrite(ini_, Ini(dir_, port_, 0, t3), 0);
        ASSERT_EQ(host_.Open(ini_, "HOST"), 0);
        ASSERT_TRUE(ConnectAndSelect(host_));
        ASSERT_TRUE(equipment_.WaitState(3));
    }

    TempDir dir_;
    int port_ = 0;
    std::string ini_;
    Peer equipment_;
    Peer host_;
};

// Each side sends primaries and answers the other's while the file keeps
// changing underneath both engines and both application sides: every
// message still goes through and is answered.
TEST_F(SettingsReload, RewrittenWhileMessagesFlowBothWays) {
    ASSERT_NO_FATAL_FAILURE(Open(30));
    host_.AnswerPrimaries(true);
    equipment_.AnswerPrimaries(true);

    // The host's sender also rewrites the file before each of its primaries.
    // The engines look at the file at most once a second: the traffic runs
    // for some seconds so that each side takes several new sets meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    const auto traffic = [this, until](Peer& from, bool rewrite) {
        for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
            if (rewrite) Rewrite(ini_, Ini(dir_, port_, i + 1, 30 + i % 3), i + 1);
            const std::vector<std::uint8_t> body{0x41, 0x01, static_cast<std::uint8_t>(i)};
            const std::int64_t sys = from.Send(kS1F1W, body);
            if (sys < 0) return ::testing::AssertionFailure() << "send " << i << ": " << sys;
            const bool answered = from.WaitFor([&](const Got& g) {
                return g.req == 0 && g.sf == kS1F2 && g.xid == static_cast<std::uint32_t>(sys);
            });
            if (!answered) return ::testing::AssertionFailure() << "no reply to " << i;
        }
        return ::testing::AssertionSuccess();
    };
    auto fromEquipment = std::async(std::launch::async, traffic, std::ref(equipment_), false);
    EXPECT_TRUE(traffic(host_, true));
    EXPECT_TRUE(fromEquipment.get());
}

// A primary sent after T3 was lowered in the file times out after the new T3,
// not the old one.
TEST_F(SettingsReload, LoweredT3AppliesToTheNextPrimary) {
    ASSERT_NO_FATAL_FAILURE(Open(60));
    Rewrite(ini_, Ini(dir_, port_, 1, 1), 1);
    // Nobody answers: the host's engine reports the expiry of the new T3.
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t sys = host_.Send(kS1F1W, {});
    ASSERT_GE(sys, 0);
    EXPECT_TRUE(host_.WaitFor(
        [&](const Got& g) {
            return g.req == kEvtT3Timeout && g.xid == static_cast<std::uint32_t>(sys);
        },
        nullptr, std::chrono::milliseconds(20000)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace qx::test
