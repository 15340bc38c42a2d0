/*
 * Tests QXSCommRecv and the receive-callback paths of an opened block. The ApiTest fixture's
 * Deliver hands records to the block as if the engine had queued them. Each test then reads them
 * back, either by polling QXSCommRecv or through a callback given to Open. Data records are
 * checked for how device, stream/function and system bytes are split out, and event records for
 * the result code and link state (xstat) they leave. End records are checked for the fexit and
 * fbrk0 flags they set. Tests that register a callback close the block before their collector goes
 * out of scope.
 */
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/api/qxscomm.h"
#include "comm/block/link_state.h"
#include "tests/comm/api/api_fixture.h"

namespace qx::test {
namespace {

using RecvTest = ApiTest;

const std::uint8_t kBody[] = {0x41, 0x02, 'O', 'K'};

// Builds a data record as the engine would queue it; rtn lets a test mark the message as faulty.
QdtHead Data(int device, int stream, int function, std::uint32_t sys, int rtn = 0) {
    QdtHead h;
    h.req = kEvtData;
    h.rtn = rtn;
    h.header = Head(device, stream, function, sys);
    return h;
}

// Builds a bare event record with a fixed header, for notifications where only req and rtn matter.
QdtHead Event(int req, int rtn = 0) {
    QdtHead h;
    h.req = req;
    h.rtn = rtn;
    h.header = Head(1, 0, 0, 0);
    return h;
}

TEST_F(RecvTest, DataMessageIsCopiedOut) {
    ASSERT_EQ(Open(), 0);
    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::uint8_t buf[16];
    std::uint8_t head[10];
    // Nothing has been delivered yet, so the read finds no record and returns kNoRecord.
    EXPECT_EQ(QXSCommRecv(a_.get(), 0, &did, &sf, &xid, buf, sizeof buf, head), kNoRecord);

    Deliver(Data(0x8001, 0x81, 3, 0x00010002), kBody);
    // With 0x2000 the test expects device 0x8001 to come back as did 1 while the raw header keeps
    // 0x80 0x01; stream 0x81 and function 3 are packed into sf as 0x8103, stream in the high byte.
    EXPECT_EQ(QXSCommRecv(a_.get(), 0x2000, &did, &sf, &xid, buf, sizeof buf, head), 4);
    EXPECT_EQ(did, 1);
    EXPECT_EQ(sf, 0x8103);
    EXPECT_EQ(xid, 0x00010002u);
    EXPECT_EQ(std::memcmp(buf, kBody, 4), 0);
    // Wire order is two device bytes, stream, function, two zero bytes, then the four system bytes
    // big-endian, so 0x00010002 becomes 00 01 00 02.
    const std::uint8_t wire[10] = {0x80, 0x01, 0x81, 0x03, 0, 0, 0x00, 0x01, 0x00, 0x02};
    EXPECT_EQ(std::memcmp(head, wire, 10), 0);
    // xlen holds the body length copied out, here all four bytes.
    EXPECT_EQ(a_->xlen, 4);

    // A buffer smaller than the body gets what fits; a faulty message keeps its code.
    Deliver(Data(0xFFFF, 1, 1, 7, kTooLarge), kBody);
    EXPECT_EQ(QXSCommRecv(a_.get(), 0, &did, &sf, &xid, buf, 2, nullptr), kTooLarge);
    EXPECT_EQ(did, 0xFFFF);
    // Only two bytes fit, so xlen is 2; the record's own rtn is both returned and left in xerr.
    EXPECT_EQ(a_->xlen, 2);
    EXPECT_EQ(a_->xerr, kTooLarge);
}

// Each event is read back with its own result code and moves xstat; the T3 timeout reports -983
// but leaves the link selected.
TEST_F(RecvTest, NotificationsMoveTheLinkState) {
    ASSERT_EQ(Open(), 0);
    struct Case {
        int req;
        int result;
        int state;
    } cases[] = {
        {kEvtConnected, -991, kConnected},       {kEvtSelected, -992, kSelected},
        {kEvtT3Timeout, -983, kSelected},        {kEvtDeselected, -998, kConnected},
        {kEvtDisconnected, -999, kNotConnected},
    };
    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::uint8_t buf[8];
    // The cases run in order on one block, so each expected state follows from the previous one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req);
        Deliver(Event(c.req));
        EXPECT_EQ(QXSCommRecv(a_.get(), 0, &did, &sf, &xid, buf, sizeof buf, nullptr), c.result);
        EXPECT_EQ(a_->xstat.load(), c.state);
    }
}

// Opened with 0x1002, the connected event is still reported as -991, but xstat is not updated from
// it.
TEST_F(RecvTest, EngineOwnedStatesAreNotMirrored) {
    ASSERT_EQ(Open(0x1002), 0);
    Deliver(Event(kEvtConnected));
    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::uint8_t buf[8];
    EXPECT_EQ(QXSCommRecv(a_.get(), 0, &did, &sf, &xid, buf, sizeof buf, nullptr), -991);
    EXPECT_EQ(a_->xstat.load(), kNotConnected);
}

// A break ends with kClosing and sets fbrk0, while closed ends with kNoRecord and leaves fbrk0 at
// 0; both set fexit.
TEST_F(RecvTest, EngineEndRecords) {
    struct Case {
        int req;
        int result;
        int fbrk0;
    } cases[] = {{kEvtBreak, kClosing, 1}, {kEvtClosed, kNoRecord, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req);
        // Each case opens its own block and closes it at the end, since an end record leaves the
        // block exiting.
        ASSERT_EQ(Open(), 0);
        Deliver(Event(c.req));
        int did = 0;
        int sf = 0;
        std::uint32_t xid = 0;
        std::uint8_t buf[8];
        EXPECT_EQ(QXSCommRecv(a_.get(), 0, &did, &sf, &xid, buf, sizeof buf, nullptr), c.result);
        EXPECT_EQ(a_->fexit.load(), 1);
        EXPECT_EQ(a_->fbrk0.load(), c.fbrk0);
        EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
    }
}

// Collects what the receive callback is handed.
struct Collector {
    // mu guards records and bodies, which the callback thread fills while the test thread reads
    // them.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<cdt> records;
    std::vector<std::vector<std::uint8_t>> bodies;

    // Copies the record, and copies rtn body bytes when rtn is positive and a body is present,
    // because the record only carries a pointer to them; the notify comes after the lock is
    // released.
    static void Callback(std::uint64_t user, const cdt* c) {
        auto* self = reinterpret_cast<Collector*>(user);
        {
            std::lock_guard lock(self->mu);
            self->records.push_back(*c);
            const int n = c->rtn > 0 && c->body != nullptr ? c->rtn : 0;
            self->bodies.emplace_back(c->body, c->body + n);
        }
        self->cv.notify_all();
    }
    // Waits up to five seconds for at least n records; false means fewer arrived in time.
    bool Wait(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return records.size() >= n; });
    }
};

TEST_F(RecvTest, CallbackThreadDeliversRecords) {
    Collector got;
    // Mode 2 with a receive callback hands records to the callback thread, so polling with
    // QXSCommRecv is refused with kAlreadyOpen.
    ASSERT_EQ(Open(2, &Collector::Callback, reinterpret_cast<std::uint64_t>(&got)), 0);

    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::uint8_t buf[8];
    EXPECT_EQ(QXSCommRecv(a_.get(), 0, &did, &sf, &xid, buf, sizeof buf, nullptr), kAlreadyOpen);

    // A peer's data message is expected with req 0 and its body length as rtn, while the engine's
    // own S9 reports carry a report code in req.
    struct Case {
        const char* name;
        QdtHead record;
        int req;
        int rtn;
    } cases[] = {
        {"peer's S9 is a data message", Data(1, 9, 7, 0x11), 0, 4},
        {"engine's S9F7 report",
         [] {
             auto h = Data(1, 9, 7, 0x12);
             h.req = kEvtS9F1Report;
             return h;
         }(),
         kEvtS9F7Report, 4},
        {"engine's S9F9 report",
         [] {
             auto h = Data(1, 9, 9, 0x13);
             h.req = kEvtS9F9Report;
             return h;
         }(),
         kEvtS9F9Report, 4},
        {"selected", Event(kEvtSelected), kEvtSelected, -992},
    };
    // All four records are delivered before waiting; the indexed checks below rely on the callback
    // getting them in delivery order.
    for (const Case& c : cases) Deliver(c.record, kBody);
    ASSERT_TRUE(got.Wait(std::size(cases)));
    {
        std::lock_guard lock(got.mu);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(got.records[i].type, kCdtReceived);
            EXPECT_EQ(got.records[i].req, cases[i].req);
            EXPECT_EQ(got.records[i].rtn, cases[i].rtn);
        }
        EXPECT_EQ(got.bodies[0], std::vector<std::uint8_t>(kBody, kBody + 4));
        // Stream 9 and function 7 packed as 0x0907.
        EXPECT_EQ(got.records[0].sf, 0x0907);
    }
    // The selected event passed to the callback still moves xstat.
    EXPECT_EQ(a_->xstat.load(), kSelected);
    // The test expects bit 0 of sexec to be set once the callback thread has run.
    EXPECT_EQ(a_->sexec.load() & 1, 1);
    // The callback thread may still be inside Callback: end it before `got` goes.
    EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
}

// The callback blocks until release is set, so Close is called from its own thread and is expected
// to stay blocked until then.
TEST_F(RecvTest, CloseWaitsForTheCallbackToReturn) {
    struct Gate {
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        std::atomic<bool> returned{false};
    } gate;
    auto callback = [](std::uint64_t user, const cdt*) {
        auto* g = reinterpret_cast<Gate*>(user);
        g->inside = true;
        // Blocks while release is still false, holding the callback thread inside the callback.
        g->release.wait(false);
        g->returned = true;
    };
    ASSERT_EQ(Open(2, callback, reinterpret_cast<std::uint64_t>(&gate)), 0);
    Deliver(Data(1, 1, 2, 5), kBody);
    // Close starts only once the callback has been entered, so the check below measures Close
    // against a running callback.
    ASSERT_TRUE(Eventually([&] { return gate.inside.load(); }));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
        closed = true;
    });
    // Close must not return while the callback runs: give it the time to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load());
    gate.release = true;
    gate.release.notify_all();
    closer.join();
    EXPECT_TRUE(gate.returned.load());
    // A state of 0 shows Close freed the block after the callback returned.
    EXPECT_EQ(a_->state.load(), 0u);
}

// Collects send-result records; Size takes the lock because the callback thread appends
// concurrently.
struct ResultCollector {
    std::mutex mu;
    std::vector<cdt> records;
    static void Callback(std::uint64_t user, const cdt* c) {
        auto* self = reinterpret_cast<ResultCollector*>(user);
        std::lock_guard lock(self->mu);
        self->records.push_back(*c);
    }
    std::size_t Size() {
        std::lock_guard lock(mu);
        return records.size();
    }
};

TEST_F(RecvTest, SendResultCallbackTakesResults) {
    ResultCollector got;
    // Mode 2 with no receive callback, but with a send-result callback and its user value.
    ASSERT_EQ(
        Open(2, nullptr, 0, &ResultCollector::Callback, reinterpret_cast<std::uint64_t>(&got)), 0);
    engine_.SetResponder([](const SentRecord& r) {
        QdtHead h = r.head;
        // The fake engine answers data requests with kNotReady and every other request with 0.
        h.rtn = r.head.req == kReqData ? kNotReady : 0;
        return std::vector<QdtHead>{h};
    });
    // With a send-result callback nothing waits: the send returns its system bytes.
    EXPECT_EQ(QXSCommSendEx(a_.get(), kSendConnect, 0, 0, 0x66, nullptr, 0, nullptr, nullptr),
              0x66);
    ASSERT_TRUE(Eventually([&] { return got.Size() >= 1; }));
    // The connect result moves the link to connected before the data send below.
    EXPECT_EQ(a_->xstat.load(), kConnected);
    EXPECT_EQ(QXSCommSendEx(a_.get(), kSendKeepXid, 1, 0x0102, 0x67, kBody, 4, nullptr, nullptr),
              0x67);
    ASSERT_TRUE(Eventually([&] { return got.Size() >= 2; }));
    {
        std::lock_guard lock(got.mu);
        EXPECT_EQ(got.records[0].type, kCdtSendResult);
        EXPECT_EQ(got.records[0].req, kReqConnect);
        // The connect result reaches the callback as -991, not the 0 the engine answered.
        EXPECT_EQ(got.records[0].rtn, -991);
        EXPECT_EQ(got.records[1].req, kReqData);
        EXPECT_EQ(got.records[1].rtn, kNotReady);
        // kSendKeepXid keeps the given system bytes 0x67, which come back as the record's xid.
        EXPECT_EQ(got.records[1].xid, 0x67u);
    }
    // Results of the close's own requests may still reach Callback: close before `got` goes.
    EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
}

}  // namespace
}  // namespace qx::test
