// Flow control: a connection whose application reads slowly holds its peer
// instead of dropping what the peer sends. The queues are kept small so that a
// burst outruns them at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/comm_pair/comm_pair.h"
#include "tests/support/hsms_peer/hsms_peer.h"

namespace qx::test {
namespace {

constexpr int kS6F11 = 0x060B;  // no W-bit: nothing to answer
constexpr int kSTypeSelectReq = 1;
constexpr int kSTypeSelectRsp = 2;
constexpr int kSTypeLinktestReq = 5;
constexpr int kSTypeLinktestRsp = 6;
constexpr int kBurst = 300;

// Holds the receive callback of a connection while it is closed: a slow
// application. Opening it lets every held call go on.
class Gate {
  public:
    void Hold(const Got&) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
    }
    void Open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

std::size_t CountData(const Peer& p, int sf) {
    std::size_t n = 0;
    for (const Got& g : p.Records()) n += g.req == 0 && g.sf == sf && g.rtn >= 0;
    return n;
}

// Waits until n data messages of sf have been delivered (each record is looked
// at once by WaitFor, so the predicate counts).
bool WaitData(Peer& p, int sf, std::size_t n) {
    std::size_t seen = 0;
    return p.WaitFor(
        [&](const Got& g) {
            seen += g.req == 0 && g.sf == sf && g.rtn >= 0;
            return seen >= n;
        },
        nullptr, milliseconds(20000));
}

// A raw HSMS host writes a whole burst in one go to a passive equipment whose
// queues hold 8 records: every frame gets through, nothing is dropped.
class HsmsBurst : public ::testing::Test {
  protected:
    void Start() {
        ini_ = dir_.Write("flow.ini", "[SECSCOMMON]\nTRCDIR=" + dir_.path() +
                                          "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers +
                                          "[EQUIPMENT]\nSECSMODE=0x11\nQUEREC=8\nPORT=0"
                                          "\nDEVID=1\n");
        equipment_.SetInside([this](const Got& g) { gate_.Hold(g); });
        ASSERT_EQ(equipment_.Open(ini_, "EQUIPMENT"), 0);
        port_ = equipment_.ListenPort();
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(host_.Connect(port_));
        ASSERT_TRUE(host_.Send(ControlHead(kSTypeSelectReq, 0xFFFF, 1)));
        const auto rsp = host_.Expect();
        ASSERT_TRUE(rsp.has_value());
        ASSERT_EQ(rsp->head.SType(), kSTypeSelectRsp);
    }
    void TearDown() override { gate_.Open(); }

    TempDir dir_;
    std::string ini_;
    int port_ = 0;
    Gate gate_;
    Peer equipment_;
    HsmsPeer host_;
};

TEST_F(HsmsBurst, DataMessagesWaitForTheApplication) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < kBurst; ++i) {
        const auto frame = WireFrame(DataHead(1, 6, 11, false, 0x100 + static_cast<unsigned>(i)));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(host_.SendRaw(burst));
    // The application is slow for a while: the connection must hold the burst
    // (formerly everything beyond the queue was read and dropped meanwhile).
    std::this_thread::sleep_for(milliseconds(300));
    gate_.Open();
    EXPECT_TRUE(WaitData(equipment_, kS6F11, kBurst));
    EXPECT_EQ(CountData(equipment_, kS6F11), static_cast<std::size_t>(kBurst));
    // Delivered in order, each once.
    std::uint32_t next = 0x100;
    for (const Got& g : equipment_.Records()) {
        if (g.req == 0 && g.sf == kS6F11) {
            EXPECT_EQ(g.xid, next++);
        }
    }
}

TEST_F(HsmsBurst, EveryLinktestIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(Start());
    gate_.Open();
    constexpr int kStorm = 2000;
    std::vector<std::uint8_t> storm;
    for (int i = 0; i < kStorm; ++i) {
        const auto frame =
            WireFrame(ControlHead(kSTypeLinktestReq, 0xFFFF, 0x1000 + static_cast<unsigned>(i)));
        storm.insert(storm.end(), frame.begin(), frame.end());
    }
    std::thread writer([&] { (void)host_.SendRaw(storm); });
    int answered = 0;
    for (int i = 0; i < kStorm; ++i) {
        const auto rsp = host_.Expect(10000);
        if (!rsp) break;
        EXPECT_EQ(rsp->head.SType(), kSTypeLinktestRsp);
        EXPECT_EQ(rsp->head.SystemBytes(), 0x1000u + static_cast<unsigned>(i));
        ++answered;
    }
    writer.join();
    EXPECT_EQ(answered, kStorm);
}

// SECS-I: a receiver without room leaves the ENQ unanswered; the sender's T2
// and retry carry the message until the application has read on.
TEST(Secs1Burst, SenderIsHeldUntilThereIsRoom) {
    PtyCable cable;
    ASSERT_TRUE(cable.ok());
    TempDir dir;
    const std::string ini = dir.Write(
        "flow.ini", "[SECSCOMMON]\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() + "\n" +
                        kShortTimers +
                        "[HOST]\nSECSMODE=0x00\nQUEREC=4\nDEVID=1\nSDEVICE=" + cable.PathA() +
                        "\n[EQUIPMENT]\nSECSMODE=0x30\nDEVID=1\nSDEVICE=" + cable.PathB() + "\n");
    Gate gate;
    Peer host;
    Peer equipment;
    host.SetInside([&](const Got& g) { gate.Hold(g); });
    ASSERT_EQ(host.Open(ini, "HOST"), 0);
    ASSERT_EQ(equipment.Open(ini, "EQUIPMENT"), 0);

    constexpr int kMessages = 8;
    std::vector<std::int64_t> results;
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) results.push_back(equipment.Send(kS6F11, {}));
    });
    // A slow application, well inside the sender's T2 (3 s) and one retry.
    std::this_thread::sleep_for(milliseconds(1000));
    gate.Open();
    sender.join();
    for (const std::int64_t rc : results) EXPECT_GT(rc, 0);
    EXPECT_TRUE(WaitData(host, kS6F11, kMessages));
    EXPECT_EQ(CountData(host, kS6F11), static_cast<std::size_t>(kMessages));
}

}  // namespace
}  // namespace qx::test
