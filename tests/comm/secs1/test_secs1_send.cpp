// 232CWrite against a scripted peer, over a pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "comm/block/modes.h"
#include "tests/comm/secs1/secs1_rig.h"
#include "tests/support/secs1_peer/fd_io.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

// The header every send test writes: device word 0x8001 and system bytes 7; BlockNumbering checks
// that each block the peer takes carries both unchanged.
const SecsHeader kS6F11 = Head(0x8001, 6, 11, true, 0x00000007);

// Parameterised by Wire, so every test runs twice, once over the pseudo-terminal line and once
// over TCP; the instantiation below names the runs.
class Secs1Send : public ::testing::TestWithParam<Wire> {};

// Each case states the block words and data sizes the peer must see. For 245 bytes the first block
// holds 244 bytes under word 0x0001 (number 1, no end bit) and the second holds the last byte
// under 0x8002 (end bit, number 2). An empty body still goes as one block with no data. A single
// block is numbered 0 (0x8000) unless kSingleBlockNumber1 makes it 1 (0x8001).
TEST_P(Secs1Send, BlockNumbering) {
    const struct {
        const char* name;
        std::size_t length;
        std::uint32_t devmode;
        std::vector<std::uint16_t> words;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"empty body: one block, length byte 10", 0, 0, {0x8000}, {0}},
        {"single block", 10, 0, {0x8000}, {10}},
        {"single block numbered 1", 10, devmode::kSingleBlockNumber1, {0x8001}, {10}},
        {"245 bytes", 245, 0, {0x0001, 0x8002}, {244, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The devmode differs between cases, so each case builds its own rig with that setting.
        RigSettings s;
        s.devmode = c.devmode;
        Rig rig(GetParam(), s);
        ASSERT_TRUE(rig.ok()) << rig.open_rc();
        // The write runs concurrently with the peer script on this thread; Get waits for its
        // result.
        auto write = WriteAsync(rig, kS6F11, Body(c.length));
        std::vector<std::byte> body;
        // One AcceptBlock per expected block word. The data of all blocks is joined and compared
        // with the whole body at the end, so a lost or repeated piece fails the test.
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            const auto block = rig.peer().AcceptBlock(2s);
            ASSERT_TRUE(block) << rig.peer().last_error();
            EXPECT_EQ(block->header.block_word, c.words[i]);
            EXPECT_EQ(block->data.size(), c.sizes[i]);
            EXPECT_EQ(block->header.system_bytes, kS6F11.SystemBytes());
            EXPECT_EQ(block->header.device_word, 0x8001);
            body.insert(body.end(), block->data.begin(), block->data.end());
        }
        // A successful write returns the body length, and the header it hands back carries the
        // block word of the last block sent.
        const Sent sent = write.Get();
        EXPECT_EQ(sent.rc, static_cast<int>(c.length));
        EXPECT_EQ(sent.head.BlockWord(), c.words.back());
        EXPECT_EQ(body, AsBytes(Body(c.length)));
    }
}

// In both cases the writer gives up with kRetryOver after four attempts. Either the peer ignores
// every ENQ, or it answers each one with EOT and reads the block but never sends ACK.
TEST_P(Secs1Send, RetryOver) {
    const struct {
        const char* name;
        bool answerEnq;  // answer every ENQ with EOT, take the block, never ACK
        int enqs;
    } cases[] = {
        {"no answer to ENQ: four ENQs", false, 4},
        {"no ACK: four block attempts", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(GetParam());
        ASSERT_TRUE(rig.ok()) << rig.open_rc();
        auto write = WriteAsync(rig, kS6F11, Body(5));
        int enqs = 0;
        int blocks = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        // Polls in 50 ms steps so the loop sees the write finish; the 10 s bound keeps a write
        // that never ends from hanging the test.
        while (!write.Ready() && std::chrono::steady_clock::now() < end) {
            const auto b = rig.peer().ReadByte(50ms);
            if (!b) continue;
            // Block bytes are consumed by ReadBlock, so the only byte this loop ever sees from the
            // writer is ENQ.
            ASSERT_EQ(*b, kEnq);
            ++enqs;
            if (c.answerEnq) {
                ASSERT_TRUE(rig.peer().SendEot());
                ASSERT_TRUE(rig.peer().ReadBlock(2s)) << rig.peer().last_error();
                ++blocks;
            }
        }
        EXPECT_EQ(write.Get().rc, kRetryOver);
        // After RETRY_OVER the writer stays quiet: no fifth ENQ.
        EXPECT_TRUE(rig.peer().ExpectSilence(50ms));
        EXPECT_EQ(enqs, c.enqs);
        // Each answered ENQ led to exactly one block, so blocks and ENQs count the same.
        if (c.answerEnq) {
            EXPECT_EQ(blocks, c.enqs);
        }
        EXPECT_TRUE(rig.trace().HasLineEndingWith(":RETRY_OVER"));
    }
}

// After a NAK the same block comes again. Its data must be the whole body, and the write still
// reports 30.
TEST_P(Secs1Send, NakedBlockIsSentAgain) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto write = WriteAsync(rig, kS6F11, Body(30));
    ASSERT_TRUE(rig.peer().ExpectEnq(2s));
    ASSERT_TRUE(rig.peer().SendEot());
    ASSERT_TRUE(rig.peer().ReadBlock(2s));
    ASSERT_TRUE(rig.peer().SendNak());
    const auto again = rig.peer().AcceptBlock(2s);
    ASSERT_TRUE(again) << rig.peer().last_error();
    EXPECT_EQ(again->data, AsBytes(Body(30)));
    EXPECT_EQ(write.Get().rc, 30);
    // Send-side line-control lines (kind 14).
    for (const char* tail : {"14: 6:Send    :05:ENQ", "14: 6:Receive :04:EOT",
                             "14: 6:Receive :15:NAK", "14: 6:Receive :06:ACK"}) {
        EXPECT_TRUE(rig.trace().HasLineEndingWith(tail)) << tail;
    }
}

// In master mode, an ENQ from the peer while ours is waiting does not make the writer give way. It
// answers nothing and keeps waiting for EOT, then sends the block once the peer yields.
TEST_P(Secs1Send, MasterWaitsOnceMoreForEot) {
    RigSettings s;
    s.secsmode = secsmode::kMaster;
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto write = WriteAsync(rig, kS6F11, Body(8));
    ASSERT_TRUE(rig.peer().ExpectEnq(2s));
    ASSERT_TRUE(rig.peer().SendEnq());  // contention
    // Within 50 ms the master sends neither EOT, which would hand over the line, nor a new ENQ.
    EXPECT_TRUE(rig.peer().ExpectSilence(50ms));
    ASSERT_TRUE(rig.peer().SendEot());  // the peer, as slave, gives way
    const auto block = rig.peer().ReadBlock(2s);
    ASSERT_TRUE(block) << rig.peer().last_error();
    ASSERT_TRUE(rig.peer().SendAck());
    EXPECT_EQ(write.Get().rc, 8);
}

// A second ENQ from the peer ends the attempt at once. The next ENQ must come within 100 ms rather
// than after a T2 wait, and the write still completes.
TEST_P(Secs1Send, MasterGivesUpAttemptOnSecondEnq) {
    RigSettings s;
    s.secsmode = secsmode::kMaster;
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto write = WriteAsync(rig, kS6F11, Body(8));
    ASSERT_TRUE(rig.peer().ExpectEnq(2s));
    ASSERT_TRUE(rig.peer().SendEnq());
    ASSERT_TRUE(rig.peer().SendEnq());
    // The attempt failed at once: the next ENQ follows without a T2 wait.
    ASSERT_TRUE(rig.peer().ExpectEnq(100ms)) << rig.peer().last_error();
    ASSERT_TRUE(rig.peer().SendEot());
    ASSERT_TRUE(rig.peer().ReadBlock(2s));
    ASSERT_TRUE(rig.peer().SendAck());
    EXPECT_EQ(write.Get().rc, 8);
}

// In slave mode, on the peer's ENQ the writer yields, the concurrent read takes the peer's
// message, and the write then starts over with a fresh ENQ. With xretry 0 it succeeds only if the
// interrupted attempt is not counted against it.
TEST_P(Secs1Send, SlaveGivesWayThenSendsFromFirstEnq) {
    RigSettings s;
    s.xretry = 0;  // a restart that kept counting would fail at once
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    // The read is started first so a receiver is already waiting for the peer's message; 1000
    // bytes hold the 300-byte body.
    auto read = ReadAsync(rig, 1000);
    auto write = WriteAsync(rig, kS6F11, Body(8));
    ASSERT_TRUE(rig.peer().ExpectEnq(2s));
    // The peer wants to send its own message at the same time.
    const SecsHeader reply = Head(0x0001, 1, 2, false, 0x00020003);
    // 300 bytes go as two peer blocks, 244 and 56.
    ASSERT_TRUE(rig.peer().SendMessage(PeerHead(reply, 0), AsBytes(Body(300)), 2s))
        << rig.peer().last_error();  // Our message comes afterwards, from a fresh ENQ.
    const auto block = rig.peer().AcceptBlock(2s);
    ASSERT_TRUE(block) << rig.peer().last_error();
    EXPECT_EQ(block->data, AsBytes(Body(8)));
    EXPECT_EQ(write.Get().rc, 8);
    const Received r = read.Get();
    EXPECT_EQ(r.rc, 300);
    EXPECT_EQ(r.head.function, 2);
    EXPECT_EQ(r.body, Body(300));
}

// The receiver waits for the line between messages with INTER2 as its upper
// bound; when the slave's send side has read the peer's ENQ, the receiver must
// be woken to answer it, not find out when its interval runs out.
TEST_P(Secs1Send, SlaveGivesWayWithoutWaitingOutTheReceiversInterval) {
    // If the receiver only noticed the ENQ when its INTER2 interval ran out, the 2 s waits below
    // would fail long before that.
    RigSettings s;
    s.inter2 = 60000;  // far beyond every limit of this test
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto read = ReadAsync(rig, 1000);
    auto write = WriteAsync(rig, kS6F11, Body(8));
    ASSERT_TRUE(rig.peer().ExpectEnq(2s));
    const SecsHeader reply = Head(0x0001, 1, 2, false, 0x00020003);
    ASSERT_TRUE(rig.peer().SendMessage(PeerHead(reply, 0), AsBytes(Body(20)), 2s))
        << rig.peer().last_error();
    const auto block = rig.peer().AcceptBlock(2s);
    ASSERT_TRUE(block) << rig.peer().last_error();
    EXPECT_EQ(write.Get().rc, 8);
    const Received r = read.Get();
    EXPECT_EQ(r.rc, 20);
    EXPECT_EQ(r.body, Body(20));
}

// Per-block line locking still delivers 600 bytes as three blocks (244, 244, 112). An idle read
// runs alongside, and only Terminate ends it, with kTerminate.
TEST_P(Secs1Send, LineLockPerBlockStillSendsWholeMessage) {
    RigSettings s;
    s.secsmode = secsmode::kLineLockPerBlock;
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    // A receiver that idles on the line between our blocks must not get in the way.
    auto read = ReadAsync(rig, 16);
    auto write = WriteAsync(rig, kS6F11, Body(600));
    const auto message = rig.peer().ReceiveMessage(2s);
    ASSERT_TRUE(message) << rig.peer().last_error();
    EXPECT_EQ(message->blocks, 3);
    EXPECT_EQ(message->body, AsBytes(Body(600)));
    EXPECT_EQ(write.Get().rc, 600);
    rig.Terminate();
    EXPECT_EQ(read.Get().rc, kTerminate);
}

// WireName turns the parameter into the instance name, so a failure says which transport it came
// from.
INSTANTIATE_TEST_SUITE_P(Wires, Secs1Send, ::testing::Values(Wire::kSerial, Wire::kTcp),
                         [](const auto& param_info) { return WireName(param_info.param); });

// The fifth argument of QXS232CWrite is polled as a watch. Setting stop while the writer waits for
// EOT or for ACK must end the write with kTerminate within 1.5 s, although a T2 wait is 10 s.
TEST_P(Secs1Send, WatchEndsTheWaitForEotOrAck) {
    const struct {
        const char* name;
        bool answerEnq;  // EOT at once, then the ACK never comes
    } cases[] = {
        {"waiting for EOT", false},
        {"waiting for ACK", true},
    };
    RigSettings s;
    // t2 of 20 is 1 s elsewhere in these tests, so 200 gives 200 × 50 ms = 10 s.
    s.t2 = 200;  // 10 s per wait: far beyond the test's limit
    s.inter0 = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(GetParam(), s);
        ASSERT_TRUE(rig.ok()) << rig.open_rc();
        std::atomic<bool> stop{false};
        // Calls QXS232CWrite on std::async directly instead of WriteAsync, so the test can pass
        // its own stop lambda.
        auto write = std::async(std::launch::async, [&] {
            SecsHeader h = kS6F11;
            const auto body = Body(5);
            return QXS232CWrite(rig.a(), &h, body.data(), 5, [&] { return stop.load(); });
        });
        ASSERT_TRUE(rig.peer().ExpectEnq(5s)) << rig.peer().last_error();
        if (c.answerEnq) {
            ASSERT_TRUE(rig.peer().SendEot());
            ASSERT_TRUE(rig.peer().ReadBlock(5s)) << rig.peer().last_error();
        }
        // The clock starts just before stop is set, so the 1500 ms bound measures only the
        // reaction to the watch.
        const auto start = std::chrono::steady_clock::now();
        stop = true;
        ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        EXPECT_EQ(write.get(), kTerminate);
        // kTerminate ends the write rather than starting another attempt, so no ENQ follows.
        EXPECT_TRUE(rig.peer().ExpectSilence(50ms));  // no further ENQ
    }
}

}  // namespace
}  // namespace qx::test
