// Faults of the library that the soak ran into, each reduced to two library
// connections. Each lost a primary's outcome without telling its sender.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/soak/fault_proxy.h"
#include "tests/support/comm_pair/comm_pair.h"

namespace qx::test {
namespace {

constexpr int kS1F1W = 0x8101;
constexpr int kS6F11 = 0x060B;  // no W-bit: nothing to answer
constexpr int kEventT3 = 83;

// An HSMS host (active, through a proxy that can cut the connection) and an
// equipment that never answers. T3 is 2 s.
class SilentEquipment : public ::testing::Test {
  protected:
    void Open(const std::string& host_extra) {
        const std::string common = "[SECSCOMMON]\nTRCDIR=" + dir_.path() +
                                   "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers + "T3=2\n";
        ini_ = dir_.Write("lib.ini", common + "[EQUIPMENT]\nSECSMODE=0x11\nDEVID=1\nPORT=0\n");
        ASSERT_EQ(equipment_.Open(ini_, "EQUIPMENT"), 0);
        const int port = equipment_.ListenPort();
        ASSERT_GT(port, 0);
        proxy_ = std::make_unique<soak::FaultProxy>(port);
        ASSERT_TRUE(proxy_->ok());
        const std::string hostIni =
            dir_.Write("host.ini", common +
                                       "[HOST]\nSECSMODE=0x41\nDEVID=1\nSRCID0=0x11\n"
                                       "HOST=127.0.0.1\nPORT=" +
                                       std::to_string(proxy_->port()) + "\n" + host_extra);
        ASSERT_EQ(host_.Open(hostIni, "HOST"), 0);
        ASSERT_TRUE(ConnectAndSelect(host_));
    }

    bool T3Reported(std::uint32_t xid, milliseconds limit) {
        return host_.WaitFor([&](const Got& g) { return g.req == kEventT3 && g.xid == xid; },
                             nullptr, limit);
    }

    TempDir dir_;
    std::string ini_;
    std::unique_ptr<soak::FaultProxy> proxy_;
    Peer equipment_;
    Peer host_;
};

// A primary open when the HSMS connection ends can never be answered: it is
// reported as a T3 timeout (event 83), whether or not the link comes back.
TEST_F(SilentEquipment, PrimaryOpenAcrossReconnectIsReported) {
    Open("");
    const std::int64_t xid = host_.Send(kS1F1W, {});
    ASSERT_GT(xid, 0);
    proxy_->CutAll();
    ASSERT_TRUE(host_.WaitState(0));
    ASSERT_TRUE(ConnectAndSelect(host_));
    EXPECT_TRUE(T3Reported(static_cast<std::uint32_t>(xid), milliseconds(6000)));
}

// A full application receive queue: messages from the wire stop short of the
// last free slots (the connection holds the peer instead), so the T3 report of
// a primary finds room while the application is stuck.
TEST_F(SilentEquipment, T3ReportSurvivesAFullReceiveQueue) {
    Open("QUEREC=4\n");
    std::mutex mu;
    std::condition_variable cv;
    bool hold = true;
    host_.SetInside([&](const Got&) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !hold; });
    });
    const std::int64_t xid = host_.Send(kS1F1W, {});
    ASSERT_GT(xid, 0);
    // The host's callback now holds its first record; these fill the queue.
    for (int i = 0; i < 6; ++i) (void)equipment_.Send(kS6F11, {});
    std::this_thread::sleep_for(milliseconds(3500));  // T3 passes while the queue is full
    {
        std::lock_guard lock(mu);
        hold = false;
    }
    cv.notify_all();
    EXPECT_TRUE(T3Reported(static_cast<std::uint32_t>(xid), milliseconds(4000)));
    // The flood itself was held, not dropped.
    int flood = 0;
    EXPECT_TRUE(host_.WaitFor([&](const Got& g) { return (flood += g.sf == kS6F11) == 6; }));
}

// SECS-I over TCP through the proxy: the equipment (active) sends, the host receives.
// When the ACK of a message's last block is lost, the sender sends that block again
// after T2; the receiver recognises it by the header of the last block it accepted
// (kept past the end of the message), answers ACK and delivers the message once.
TEST(Secs1LostAck, LastBlockResentAfterLostAckIsDeliveredOnce) {
    TempDir dir;
    const std::string common = "[SECSCOMMON]\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() +
                               "\n" + kShortTimers + "T2=1\n";
    const std::string ini =
        dir.Write("lib.ini", common + "[HOST]\nSECSMODE=0x02\nDEVID=1\nPORT=0\n");
    Peer host;
    Peer equipment;
    ASSERT_EQ(host.Open(ini, "HOST"), 0);
    const int port = host.ListenPort();
    ASSERT_GT(port, 0);
    soak::FaultProxy proxy(port);
    ASSERT_TRUE(proxy.ok());
    const std::string equipmentIni = dir.Write(
        "equipment.ini", common +
                             "[EQUIPMENT]\nSECSMODE=0x72\nDEVID=1\nSRCID0=0x22\nHOST=127.0.0.1\n"
                             "PORT=" +
                             std::to_string(proxy.port()) + "\n");
    ASSERT_EQ(equipment.Open(equipmentIni, "EQUIPMENT"), 0);
    // The line is ready once the equipment is connected through the proxy; a
    // first message proves it works.
    ASSERT_TRUE(equipment.WaitState(3));
    ASSERT_TRUE(host.WaitState(3));
    const std::uint8_t item[] = {0x21, 0x01, 0x00};
    const std::int64_t first = equipment.Send(kS6F11, item);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(host.WaitFor([&](const Got& g) { return g.xid == std::uint32_t(first); }));

    proxy.DropNextChar(soak::Direction::kToClient, 0x06);  // the host's ACK
    const std::int64_t xid = equipment.Send(kS6F11, item);
    EXPECT_GT(xid, 0);  // the resent block was confirmed
    (void)host.WaitFor([](const Got&) { return false; }, nullptr, milliseconds(3000));
    int copies = 0;
    for (const Got& g : host.Records()) copies += g.req == 0 && g.xid == std::uint32_t(xid);
    EXPECT_EQ(copies, 1) << "send result " << xid;
}

}  // namespace
}  // namespace qx::test
