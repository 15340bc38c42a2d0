/*
 * Tests QXSCommSendEx against the fixture's fake engine. The engine records each queued request
 * (WaitRequests, Requests) and answers through a settable responder, or not at all when silent.
 * The cases cover how system bytes are chosen or kept, body-length and device checks, header build
 * modes, extra bytes carried in the record, and how the engine's answer becomes the return value.
 * They also cover control requests that move the link state, and the step marker xeps0 and xerr a
 * send leaves behind. WriteIni runs before Open in each test that uses it.
 */
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/api/qxscomm.h"
#include "comm/block/link_state.h"
#include "tests/comm/api/api_fixture.h"

namespace qx::test {
namespace {

using SendTest = ApiTest;

// A three-byte body used wherever the content does not matter.
const std::uint8_t kBody[] = {0x21, 0x01, 0x05};

TEST_F(SendTest, PrimaryWrapsFromXidmaxToXidmin) {
    // With xid at XIDMAX 7, the next primary wraps to XIDMIN 5; the result puts SRCID0 0x12 in the
    // upper 16 bits and 5 in the lower, giving 0x00120005.
    WriteIni("XIDMIN=5\nXIDMAX=7\nSRCID0=0x12\n");
    ASSERT_EQ(Open(), 0);
    a_->xid = 7;
    const std::int64_t rc = QXSCommSendEx(a_.get(), 0, 1, 0x8101, 0, kBody, 3, nullptr, nullptr);
    EXPECT_EQ(rc, 0x00120005);
    EXPECT_EQ(a_->xid, 5);
    auto sent = engine_.WaitRequests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.req, kReqData);
    EXPECT_EQ(sent[0].head.header.SystemBytes(), 0x00120005u);
    // sf 0x8101 splits into stream 0x81, keeping its high bit, and function 1.
    EXPECT_EQ(sent[0].head.header.stream, 0x81);
    EXPECT_EQ(sent[0].head.header.function, 1);
    EXPECT_EQ(sent[0].body, std::vector<std::uint8_t>(kBody, kBody + 3));
}

// Nonzero system bytes passed in are returned as given and leave xid at 40, for a reply and for a
// primary with 0x8000.
TEST_F(SendTest, GivenSystemBytesAreKept) {
    ASSERT_EQ(Open(), 0);
    a_->xid = 40;
    struct Case {
        const char* name;
        int mode;
        int sf;
    } cases[] = {
        {"reply", 0, 0x0102},
        {"reply with 0x8000", 0x8000, 0x0102},
        {"primary with 0x8000", 0x8000, 0x8101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXSCommSendEx(a_.get(), c.mode, 1, c.sf, 0xABCD1234u, kBody, 3, nullptr, nullptr),
                  0xABCD1234);
        EXPECT_EQ(a_->xid, 40);
    }
}

TEST_F(SendTest, BodyLengthEdges) {
    ASSERT_EQ(Open(), 0);
    // big is longer than any case, so the pointer has the bytes each length asks for.
    std::vector<std::uint8_t> big(1500, 0x5A);
    struct Case {
        const char* name;
        int len;
        std::size_t queued;
    } cases[] = {
        {"empty body", 0, 0},
        {"exactly XMSGSIZE", 1000, 1000},
    };
    // n counts accepted sends, so WaitRequests waits for exactly that many queued requests.
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero-length body and a 1000-byte body are both queued whole, and xlen reports the
        // queued length.
        EXPECT_GE(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 9, big.data(), c.len, nullptr, nullptr), 0);
        EXPECT_EQ(a_->xlen, static_cast<int>(c.queued));
        auto sent = engine_.WaitRequests(++n);
        ASSERT_EQ(sent.size(), n);
        EXPECT_EQ(sent.back().head.len, static_cast<int>(c.queued));
        EXPECT_EQ(sent.back().body.size(), c.queued);
    }
    struct Refused {
        const char* name;
        int len;
        int result;
    } refused[] = {
        {"negative length", -1, kInvalid},
        // A cut body would be a malformed message on the wire.
        {"above XMSGSIZE", 1001, kTooLarge},
    };
    // Refused sends return their code, store it in xerr and queue nothing.
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 9, big.data(), c.len, nullptr, nullptr),
                  c.result);
        EXPECT_EQ(a_->xerr, c.result);
    }
    EXPECT_EQ(engine_.Requests().size(), n);  // nothing queued for the refused ones
}

// A full send queue: a send that waits for its result also waits for room
// (formerly it failed at once with -28, and the relay dropped the message);
// one that does not wait still fails at once.
TEST_F(SendTest, FullSendQueueWaitsForRoom) {
    // QUEREC=8 limits the send queue to eight records.
    WriteIni("QUEREC=8\n");
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    // The responder blocks on the first record it is given until release is set, so the engine
    // takes nothing more and the queue fills.
    engine_.SetResponder([&](const SentRecord& r) {
        std::unique_lock lock(mu);
        if (!held) {
            held = true;  // the engine stops taking records here
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        std::vector<QdtHead> answers{r.head};
        answers.back().rtn = 0;
        answers.back().len = 0;
        return answers;
    });
    ASSERT_EQ(Open(), 0);
    constexpr int kNoWait = 0x0008;
    // This first no-wait send gives the engine the record it will block on.
    ASSERT_GE(QXSCommSendEx(a_.get(), kNoWait, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), 0);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
    }
    std::int64_t rc = 0;
    int queued = 0;
    // No-wait sends are queued until kFull; the assert bounds the loop to fewer than eight
    // successes.
    while ((rc = QXSCommSendEx(a_.get(), kNoWait, 1, 0x0102, 2, kBody, 3, nullptr, nullptr)) >= 0) {
        ASSERT_LT(++queued, 8);
    }
    EXPECT_EQ(rc, kFull);
    // A send that waits for its result runs on another thread, because it is expected to block.
    auto waiting = std::async(std::launch::async, [&] {
        return QXSCommSendEx(a_.get(), 0, 1, 0x0102, 3, kBody, 3, nullptr, nullptr);
    });
    // After 300 ms it is still waiting for room rather than failing.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    {
        std::lock_guard lock(mu);
        release = true;
    }
    // Releasing the responder lets the engine drain the queue, so the waiting send is queued and
    // gets its result.
    cv.notify_all();
    EXPECT_GE(waiting.get(), 0);
}

TEST_F(SendTest, TargetChecks) {
    // DEVID lists devices 1 and 2; a device_word of -1 marks a case where nothing is queued.
    WriteIni("DEVID=1,2\n");
    ASSERT_EQ(Open(), 0);
    struct Case {
        const char* name;
        int devid;
        std::int64_t result;
        int device_word;  // of the queued header, when queued
    } cases[] = {
        {"configured", 2, 0x77, 2},
        {"negative means the first", -1, 0x77, 1},
        {"unknown", 5, kUnknownDevice, -1},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXSCommSendEx(a_.get(), 0, c.devid, 0x0102, 0x77, kBody, 3, nullptr, nullptr),
                  c.result);
        if (c.device_word >= 0) {
            auto sent = engine_.WaitRequests(++n);
            EXPECT_EQ(sent.back().head.header.device, c.device_word);
        }
    }
    // Only the two accepted sends reached the engine.
    EXPECT_EQ(engine_.Requests().size(), n);
}

TEST_F(SendTest, DataNeedsSelectedLinkWhenReceivingByCallback) {
    // When receiving by callback, data sends check the link and return kNotReady until it is
    // selected.
    ASSERT_EQ(Open(2, [](std::uint64_t, const cdt*) {}), 0);
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kNotReady);
    SetLinkState(*a_, kSelected);
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), 1);
}

TEST_F(SendTest, HeaderModes) {
    WriteIni("SECSMODE=0x211\n");  // HSMS, equipment, SECS-I style device ids
    ASSERT_EQ(Open(), 0);

    // Built header handed back in wire order.
    std::uint8_t head[10] = {};
    // 0x2000 with a head buffer hands back the built header: device 1 is expected as 0x80 0x01
    // here, then stream 0x81, function 1, two zero bytes and system bytes 01 02 03 04.
    EXPECT_EQ(
        QXSCommSendEx(a_.get(), 0x2000 | 0x8000, 1, 0x8101, 0x01020304u, kBody, 3, head, nullptr),
        0x01020304);
    const std::uint8_t wire[10] = {0x80, 0x01, 0x81, 0x01, 0, 0, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(std::memcmp(head, wire, 10), 0);

    // Build only: the system bytes, nothing queued.
    a_->xid = 10;
    // 0x20000 builds only: xid 10 advances to 11, which is returned, and WaitRequests(1) still
    // finds just the earlier send.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0x20000, 1, 0x0101, 0, kBody, 3, nullptr, nullptr), 11);
    auto sent = engine_.WaitRequests(1);
    ASSERT_EQ(sent.size(), 1u);

    // Given header: goes out exactly as given (here in wire order).
    const std::uint8_t given[10] = {0x00, 0x07, 0x06, 0x0B, 0, 0, 0x00, 0x00, 0x00, 0x63};
    std::uint8_t arg[10];
    std::memcpy(arg, given, 10);
    // 0x30000 sends arg as given: device 0x0007, stream 6, function 0x0B (11), and system bytes
    // 0x63, which is also the result; devid 1 and sf 0x0101 do not show up in the queued header.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0x30000 | 0x2000, 1, 0x0101, 0, kBody, 3, arg, nullptr),
              0x63);
    sent = engine_.WaitRequests(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].head.header.device, 7);
    EXPECT_EQ(sent[1].head.header.stream, 6);
    EXPECT_EQ(sent[1].head.header.function, 11);
    // The caller's buffer is left unchanged.
    EXPECT_EQ(std::memcmp(arg, given, 10), 0);
}

TEST_F(SendTest, ExtraBytesTravelInTheRecord) {
    ASSERT_EQ(Open(), 0);
    const std::uint8_t extra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The eight extra bytes are split in order over xmod (2), xpr0 (2) and xpr1 (4) of the queued
    // record.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 3, kBody, 3, nullptr, extra), 3);
    auto sent = engine_.WaitRequests(1);
    ASSERT_EQ(sent.size(), 1u);
    std::uint8_t carried[8];
    std::memcpy(carried, sent[0].head.xmod, 2);
    std::memcpy(carried + 2, sent[0].head.xpr0, 2);
    std::memcpy(carried + 4, sent[0].head.xpr1, 4);
    EXPECT_EQ(std::memcmp(carried, extra, 8), 0);
}

TEST_F(SendTest, ResultFieldsBecomeTheResult) {
    ASSERT_EQ(Open(), 0);
    int answer = 0;
    // answer is captured by reference, so each case sets the engine's rtn before its send.
    engine_.SetResponder([&answer](const SentRecord& r) {
        QdtHead h = r.head;
        h.rtn = answer;
        return std::vector<QdtHead>{h};
    });
    struct Case {
        int rtn;
        std::int64_t result;
    } cases[] = {
        {0, 0x55}, {kNotReady, kNotReady}, {-ECONNRESET, -239}, {-ETIMEDOUT, kNoSendResult}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtn);
        answer = c.rtn;
        EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 0x55, kBody, 3, nullptr, nullptr),
                  c.result);
        // Each negative result is also left in xerr.
        if (c.result < 0) {
            EXPECT_EQ(a_->xerr, c.result);
        }
    }
}

TEST_F(SendTest, SameHeaderSkipsResultsOfOtherSends) {
    ASSERT_EQ(Open(), 0);
    // The engine answers first with a result carrying other system bytes (0x999) and kNotReady,
    // then with the matching one.
    engine_.SetResponder([](const SentRecord& r) {
        QdtHead stale = r.head;
        stale.header.SetSystemBytes(0x999);
        stale.rtn = kNotReady;
        QdtHead mine = r.head;
        return std::vector<QdtHead>{stale, mine};
    });
    // Mode 0x0002 matches on the header, skips the stale result and returns 0x42.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0x0002, 1, 0x0102, 0x42, kBody, 3, nullptr, nullptr), 0x42);
    // Without 0x0002 the first data result is taken.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 0x43, kBody, 3, nullptr, nullptr), kNotReady);
}

TEST_F(SendTest, NoWaitReturnsAtOnce) {
    ASSERT_EQ(Open(), 0);
    // A silent engine answers nothing; the no-wait send still returns its system bytes 0x21, and
    // the request is queued.
    engine_.SetSilent(true);
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0x0008, 1, 0x0102, 0x21, kBody, 3, nullptr, nullptr), 0x21);
    EXPECT_EQ(engine_.WaitRequests(1).size(), 1u);
    engine_.SetSilent(false);
}

TEST_F(SendTest, NoResultWithinT3) {
    // T3=1 bounds the wait for a result; with a silent engine it runs out, and kNoSendResult is
    // returned and left in xerr.
    WriteIni("T3=1\n");
    ASSERT_EQ(Open(), 0);
    engine_.SetSilent(true);
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kNoSendResult);
    EXPECT_EQ(a_->xerr, kNoSendResult);
    engine_.SetSilent(false);
}

TEST_F(SendTest, BreakFlagEndsAWaitingSend) {
    // T3 is 45, so a return well under 20 s can only come from the break flag.
    WriteIni("T3=45\n");
    ASSERT_EQ(Open(), 0);
    engine_.SetSilent(true);
    std::thread breaker([&] {
        (void)engine_.WaitRequests(1);
        a_->fbrk1.store(2);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kNoSendResult);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    breaker.join();
    engine_.SetSilent(false);
    // fbrk1 is cleared so it does not touch later sends on the block.
    a_->fbrk1.store(0);
}

TEST_F(SendTest, EngineClosingEndsTheSend) {
    ASSERT_EQ(Open(), 0);
    // The engine answers with a break event instead of a result.
    engine_.SetResponder([](const SentRecord&) {
        QdtHead h;
        h.req = kEvtBreak;
        return std::vector<QdtHead>{h};
    });
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kClosing);
    EXPECT_EQ(a_->fexit.load(), 1);
    EXPECT_EQ(a_->fbrk0.load(), 1);
    // Once the block is closing, further sends are refused with kClosing as well.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kClosing);
}

TEST_F(SendTest, ControlRequestsOnHsms) {
    ASSERT_EQ(Open(), 0);
    struct Case {
        const char* name;
        int mode;
        int sf;
        int req;
        int rtn;    // queued rtn
        int state;  // link state after the result
    } cases[] = {
        {"connect", kSendConnect, 0, kReqConnect, 0, kConnected},
        {"select", kSendSelect, 0, kReqSelect, 0, kSelecting},
        {"reject", kSendReject, 0x0004, kReqReject, 0x104, kSelecting},
        {"deselect", kSendDeselect, 0, kReqDeselect, 0, kDeselecting},
        {"separate", kSendSeparate, 0, kReqSeparate, 0, kNotConnected},
    };
    std::size_t n = 0;
    // Cases run in order on one block: reject sends sf 0x0004, queued as rtn 0x104, and leaves the
    // link selecting as select did; separate brings it back to not connected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(QXSCommSendEx(a_.get(), c.mode, 0, c.sf, 0, nullptr, 0, nullptr, nullptr), 0);
        auto sent = engine_.WaitRequests(++n);
        ASSERT_EQ(sent.size(), n);
        EXPECT_EQ(sent.back().head.req, c.req);
        EXPECT_EQ(sent.back().head.rtn, c.rtn);
        EXPECT_EQ(a_->xstat.load(), c.state);
    }
    // 0x300 is not a known control request, so it is refused with kInvalid.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0x300, 0, 0, 0, nullptr, 0, nullptr, nullptr), kInvalid);
}

TEST_F(SendTest, FailedConnectLeavesTheLinkDown) {
    ASSERT_EQ(Open(), 0);
    engine_.SetResponder([](const SentRecord& r) {
        QdtHead h = r.head;
        // A failed connect answer is returned, and xstat stays not connected.
        h.rtn = kConnectFailed;
        return std::vector<QdtHead>{h};
    });
    EXPECT_EQ(QXSCommSendEx(a_.get(), kSendConnect, 0, 0, 0, nullptr, 0, nullptr, nullptr),
              kConnectFailed);
    EXPECT_EQ(a_->xstat.load(), kNotConnected);
}

TEST_F(SendTest, SeparateAcceptsSeparatedAnswer) {
    ASSERT_EQ(Open(), 0);
    SetLinkState(*a_, kSelected);
    engine_.SetResponder([](const SentRecord& r) {
        QdtHead h = r.head;
        h.req = kEvtSeparated;
        // The separated answer's system bytes 0x7FFF0009 become the result, and the link drops to
        // not connected.
        h.header.SetSystemBytes(0x7FFF0009);
        return std::vector<QdtHead>{h};
    });
    EXPECT_EQ(QXSCommSendEx(a_.get(), kSendSeparate, 0, 0, 0, nullptr, 0, nullptr, nullptr),
              0x7FFF0009);
    EXPECT_EQ(a_->xstat.load(), kNotConnected);
}

TEST_F(SendTest, ControlRequestOnSecs1DoesNothing) {
    WriteIni("SECSMODE=0\n");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(a_->xstat.load(), kSelected);  // SECS-I is ready at once
    // On SECS-I a connect returns 0 and queues nothing, so the first queued request is the data
    // send.
    EXPECT_EQ(QXSCommSendEx(a_.get(), kSendConnect, 0, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 0x31, kBody, 3, nullptr, nullptr), 0x31);
    auto sent = engine_.WaitRequests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.req, kReqData);
}

TEST_F(SendTest, SharedSourceIdTakesTheEngineSystemBytes) {
    // Both source ids are 5; the engine's system bytes 0x00050200 are returned, and their lower 16
    // bits, 0x200, become xid.
    WriteIni("SRCID0=5\nSRCID1=5\n");
    ASSERT_EQ(Open(), 0);
    engine_.SetResponder([](const SentRecord& r) {
        QdtHead h = r.head;
        h.header.SetSystemBytes(0x00050200);
        return std::vector<QdtHead>{h};
    });
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x8101, 0, kBody, 3, nullptr, nullptr), 0x00050200);
    EXPECT_EQ(a_->xid, 0x200);
}

// The step marker a send leaves behind tells where it ended; xerr why.
TEST_F(SendTest, EachEndLeavesItsStep) {
    WriteIni("T3=1\n");
    ASSERT_EQ(Open(), 0);
    // Starting from xid 20, build only is expected to return 21, so the earlier failing cases took
    // no xid.
    a_->xid = 20;
    std::vector<std::uint8_t> big(1001, 0x5A);
    constexpr int kBuildOnly = 0x20000;
    struct Case {
        const char* name;
        int mode;
        int devid;
        int sf;
        int len;
        bool engine_silent;
        std::int64_t result;
        int step;
        int xerr;  // 0: left as it was
    } cases[] = {
        {"unknown control request", 0x0300, 1, 0, 0, false, kInvalid, 303, kInvalid},
        {"unknown device", 0, 5, 0x0102, 3, false, kUnknownDevice, 305, kUnknownDevice},
        {"negative length", 0, 1, 0x0102, -1, false, kInvalid, 306, kInvalid},
        {"above XMSGSIZE", 0, 1, 0x0102, 1001, false, kTooLarge, 306, kTooLarge},
        {"build only", kBuildOnly, 1, 0x8101, 3, false, 21, 308, 0},
        {"result taken", 0, 1, 0x0102, 3, false, 0x44, 327, 0},
        {"no result within T3", 0, 1, 0x0102, 3, true, kNoSendResult, 327, kNoSendResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // xerr is zeroed before each case, so an expected 0 means the send left it alone.
        a_->xerr = 0;
        engine_.SetSilent(c.engine_silent);
        EXPECT_EQ(QXSCommSendEx(a_.get(), c.mode, c.devid, c.sf, 0x44, big.data(), c.len, nullptr,
                                nullptr),
                  c.result);
        // xeps0 tells where the send ended: both length refusals share one step, and both sends
        // that waited for a result share another.
        EXPECT_EQ(a_->xeps0, c.step);
        EXPECT_EQ(a_->xerr, c.xerr);
    }
    engine_.SetSilent(false);
}

TEST_F(SendTest, ClosedBlock) {
    // a_ is not opened in this test, so the send reports kNotOpen; a null block gets kInvalid.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kNotOpen);
    EXPECT_EQ(QXSCommSendEx(nullptr, 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kInvalid);
}

}  // namespace
}  // namespace qx::test
