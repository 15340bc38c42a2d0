// Sends that wait for their result run their record through the engine's send
// processing on their own thread when nothing is queued ahead of them. These
// tests show that such a send never overtakes a record queued earlier by
// another thread, and that a close meeting sends in progress ends cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/comm_pair/comm_pair.h"
#include "tests/support/hsms_peer/hsms_peer.h"

namespace qx::test {
namespace {

constexpr int kS1F3 = 0x0103;  // no-wait sender's messages
constexpr int kS1F5 = 0x0105;  // waiting sender's messages
constexpr int kS1F1W = 0x8101;
constexpr int kSameHeader = 0x0002;
constexpr int kNoWait = 0x0008;

std::vector<std::uint8_t> Counter(int n) {
    return {0xA5,
            0x04,
            static_cast<std::uint8_t>(n >> 24),
            static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

int CounterOf(const Got& g) {
    if (g.body.size() != 6) return -1;
    return g.body[2] << 24 | g.body[3] << 16 | g.body[4] << 8 | g.body[5];
}

class HsmsDirectSend : public ::testing::Test {
  protected:
    void Start() {
        const std::string common =
            "[SECSCOMMON]\nTRCDIR=" + dir_.path() + "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers;
        const std::string ini =
            dir_.Write("direct.ini", common + "[EQUIPMENT]\nSECSMODE=0x11\nPORT=0\nDEVID=1\n");
        ASSERT_EQ(equipment_.Open(ini, "EQUIPMENT"), 0);
        const int port = equipment_.ListenPort();
        ASSERT_GT(port, 0);
        const std::string hostIni =
            dir_.Write("host.ini", common + "[HOST]\nSECSMODE=0x41\nHOST=127.0.0.1\nPORT=" +
                                       std::to_string(port) + "\nDEVID=1\n");
        ASSERT_EQ(host_.Open(hostIni, "HOST"), 0);
        ASSERT_TRUE(ConnectAndSelect(host_));
        ASSERT_TRUE(equipment_.WaitState(3));
    }

    TempDir dir_;
    Peer equipment_;
    Peer host_;
};

// In each round thread A queues a no-wait message and hands over to thread B,
// which at once sends a waiting message; the send thread is usually still
// waking up for A's record then. B's message must reach the peer after A's.
TEST_F(HsmsDirectSend, WaitingSendNeverOvertakesQueuedRecord) {
    ASSERT_NO_FATAL_FAILURE(Start());
    constexpr int kRounds = 200;
    std::atomic<int> queued{0};
    std::atomic<int> answered{0};
    std::atomic<bool> failed{false};
    std::thread a([&] {
        for (int i = 1; i <= kRounds; ++i) {
            if (host_.Send(kS1F3, Counter(i), -1, kNoWait) < 0) failed = true;
            queued.store(i, std::memory_order_release);
            while (answered.load(std::memory_order_acquire) < i) std::this_thread::yield();
        }
    });
    std::thread b([&] {
        for (int i = 1; i <= kRounds; ++i) {
            while (queued.load(std::memory_order_acquire) < i) std::this_thread::yield();
            if (host_.Send(kS1F5, Counter(i), -1, kSameHeader) < 0) failed = true;
            answered.store(i, std::memory_order_release);
        }
    });
    a.join();
    b.join();
    EXPECT_FALSE(failed.load());
    ASSERT_TRUE(
        equipment_.WaitFor([&](const Got& g) { return g.sf == kS1F5 && CounterOf(g) == kRounds; }));

    int queued_seen = 0;
    int waiting_seen = 0;
    for (const Got& g : equipment_.Records()) {
        if (g.req != 0) continue;
        if (g.sf == kS1F3) {
            ASSERT_EQ(CounterOf(g), queued_seen + 1) << "queued messages out of order";
            queued_seen = CounterOf(g);
        } else if (g.sf == kS1F5) {
            ASSERT_EQ(CounterOf(g), waiting_seen + 1) << "waiting messages out of order";
            ASSERT_EQ(CounterOf(g), queued_seen) << "a waiting send overtook a queued one";
            waiting_seen = CounterOf(g);
        }
    }
    EXPECT_EQ(queued_seen, kRounds);
    EXPECT_EQ(waiting_seen, kRounds);
}

// A sender keeps sending primaries and waiting for their replies while the
// link is closed under it: every send ends with a result, close returns 0
// promptly and the sender finishes.
TEST_F(HsmsDirectSend, CloseDuringDirectSendsEndsCleanly) {
    ASSERT_NO_FATAL_FAILURE(Start());
    equipment_.AnswerPrimaries(true);
    std::atomic<int> ok{0};
    std::atomic<std::int64_t> last{0};
    std::thread sender([&] {
        for (;;) {
            const std::int64_t rc = host_.Send(kS1F1W, Counter(ok.load()));
            last = rc;
            if (rc < 0) return;
            ++ok;
        }
    });
    while (ok.load() < 20) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host_.Close(), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    sender.join();
    EXPECT_LT(took, std::chrono::seconds(5));
    const std::int64_t rc = last.load();
    EXPECT_TRUE(rc == -13 || rc == -9) << rc;
    EXPECT_EQ(host_.block().state.load(), 0u);
}

// A peer that selects and then stops reading: a large message fills the
// socket and its write sticks on the sender's thread. Close cuts that write
// at once instead of waiting out T8 or T3 (30 s here).
TEST(HsmsStuckWrite, CloseCutsASendToAPeerThatStopsReading) {
    constexpr int kBig = 24 * 1024 * 1024;
    TempDir dir;
    HsmsPeer equipment;
    const int port = equipment.Listen();
    ASSERT_NE(port, 0);
    const std::string ini = dir.Write(
        "stuck.ini", "[SECSCOMMON]\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() +
                         "\nINTER0=10\nINTER1=50\nT3=30\nT5=2\nT6=3\nT7=10\nT8=30\n"
                         "XMSGSIZE=" +
                         std::to_string(kBig + 16) +
                         "\n[HOST]\nSECSMODE=0x41\nHOST=127.0.0.1\nPORT=" + std::to_string(port) +
                         "\nDEVID=1\n");
    Peer host;
    ASSERT_EQ(host.Open(ini, "HOST"), 0);
    std::thread select([&] {
        if (!equipment.Accept()) return;
        const auto req = equipment.Expect();
        if (!req || req->head.SType() != 1) return;
        (void)equipment.Send(ControlHead(2, req->head.device, req->head.SystemBytes()));
    });
    const bool selected = ConnectAndSelect(host);
    select.join();
    ASSERT_TRUE(selected);

    const std::vector<std::uint8_t> big(kBig, 0x5A);
    auto sending = std::async(std::launch::async, [&] { return host.Send(0x060B, big); });
    ASSERT_EQ(sending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the write should be stuck";
    const auto start = std::chrono::steady_clock::now();
    auto closing = std::async(std::launch::async, [&] { return host.Close(); });
    // Generous margins for a loaded machine: the write alone would hold it 30 s.
    const bool prompt = closing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - start;
    if (!prompt) equipment.Close();  // lets a stuck close end so the test can report
    EXPECT_TRUE(prompt) << "close waited for the stuck write";
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(closing.get(), 0);
    EXPECT_LT(sending.get(), 0);
}

}  // namespace
}  // namespace qx::test
