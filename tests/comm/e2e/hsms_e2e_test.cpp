// Two library connections over HSMS-SS on loopback: an active host and a
// passive equipment, both with the in-process engine and receive callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "tests/support/comm_pair/comm_pair.h"
#include "tests/support/wait/wait.h"

namespace qx::test {
namespace {

// The high byte carries the W-bit (0x80) on top of stream 1, so this primary expects a reply;
// kS1F2 is that reply, and kS1F3 carries no W-bit.
constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;
constexpr int kS1F3 = 0x0103;

// Builds a B item whose 2-byte length holds n, so n must stay below 65536. For n = 6000 the head
// is 0x22 0x17 0x70, and the result is 6003 bytes whose data values wrap after 255.
std::vector<std::uint8_t> BinaryItem(std::size_t n) {
    // B item with a 2-byte length; values count up.
    std::vector<std::uint8_t> body{0x22, static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i) body.push_back(static_cast<std::uint8_t>(i));
    return body;
}

// Each test gets a passive equipment and an active host that share one [SECSCOMMON] section in a
// scratch directory. The two ends have distinct SRCID0 values, so a transaction id shows which
// side drew it.
class HsmsSingleSession : public ::testing::Test {
  protected:
    // Opens the equipment and the host, connects and selects.
    void Start(const std::string& hostExtra = "", const std::string& equipmentExtra = "",
               bool equipmentCallback = true) {
        // XMSGSIZE=8192 leaves room for the 6000-byte bodies plus their item head; a test can
        // lower it for the host through hostExtra.
        const std::string common = "[SECSCOMMON]\nTRCDIR=" + dir_.path() +
                                   "\nQUEDIR=" + dir_.path() + "\nXMSGSIZE=8192\n" + kShortTimers;
        ini_ = dir_.Write("e2e.ini", common +
                                         "[EQUIPMENT]\nSECSMODE=0x11\nPORT=0"
                                         "\nDEVID=1\nSRCID0=0x0022\n" +
                                         equipmentExtra);
        // When equipmentCallback is false the equipment has no receive callback, so a test can
        // read its records with QXSCommRecv.
        ASSERT_EQ(equipment_.Open(ini_, "EQUIPMENT", 0x1002, equipmentCallback), 0);
        // PORT=0 lets the system pick the port; it is read back after Open so that the host ini
        // can name it.
        const int port = equipment_.ListenPort();
        ASSERT_GT(port, 0);
        const std::string hostIni = dir_.Write(
            "host.ini", common + "[HOST]\nSECSMODE=0x41\nHOST=127.0.0.1\nPORT=" +
                            std::to_string(port) + "\nDEVID=1\nSRCID0=0x0011\n" + hostExtra);
        ASSERT_EQ(host_.Open(hostIni, "HOST"), 0);
        ASSERT_TRUE(ConnectAndSelect(host_));
        // The host's select succeeding does not mean the equipment has seen it; waiting for state
        // 3 on the equipment too keeps a test from sending into a half-ready pair.
        ASSERT_TRUE(equipment_.WaitState(3));
    }

    TempDir dir_;
    std::string ini_;
    Peer equipment_;
    Peer host_;
};

// A primary sent while the link is connected but not yet selected waits for
// the selection, within its T3, instead of being refused with -8 at once.
TEST(HsmsSelectionWait, PrimaryWaitsForTheSelectionWithinT3) {
    // Both outcomes share one setup: either the selection comes while the send is pending, or it
    // never comes and T3=2 s runs out.
    struct Case {
        const char* name;
        bool select;
    } cases[] = {{"selected meanwhile", true}, {"never selected", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string common =
            "[SECSCOMMON]\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() + "\n" + kShortTimers;
        const std::string ini =
            dir.Write("wait.ini", common + "[EQUIPMENT]\nSECSMODE=0x11\nPORT=0\nDEVID=1\n");
        Peer equipment;
        Peer host;
        ASSERT_EQ(equipment.Open(ini, "EQUIPMENT"), 0);
        const int port = equipment.ListenPort();
        ASSERT_GT(port, 0);
        const std::string hostIni =
            dir.Write("host.ini", common + "[HOST]\nSECSMODE=0x41\nHOST=127.0.0.1\nPORT=" +
                                      std::to_string(port) + "\nDEVID=1\nT3=2\n");
        ASSERT_EQ(host.Open(hostIni, "HOST"), 0);
        // Control brings the host to state 1 without selecting, so the send below starts on a link
        // that is connected but not selected.
        ASSERT_GE(host.Control(0x100), 0);
        ASSERT_TRUE(host.WaitState(1));
        const auto start = std::chrono::steady_clock::now();
        auto sending =
            std::async(std::launch::async, [&] { return host.Send(kS1F3, BinaryItem(4)); });
        if (c.select) {
            // If the send is still pending after 300 ms, it was not refused at once; the second
            // Control then completes the selection and lets it through.
            EXPECT_EQ(sending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "refused at once";
            ASSERT_GE(host.Control(0x200), 0);
            EXPECT_GE(sending.get(), 0);
            EXPECT_TRUE(equipment.WaitFor([](const Got& g) { return g.sf == kS1F3; }));
        } else {
            EXPECT_EQ(sending.get(), -8);
            // The send must have waited out T3 (2 s); the 100 ms slack covers timer granularity.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
        }
    }
}

TEST_F(HsmsSingleSession, PrimaryAndReplyBothWays) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Each side echoes the body of a primary it receives in its reply, so the reply body can be
    // compared with the sent one.
    host_.AnswerPrimaries(true);
    equipment_.AnswerPrimaries(true);
    struct Case {
        const char* name;
        bool fromHost;
        std::vector<std::uint8_t> body;
    };
    const Case cases[] = {
        {"host, empty body", true, {}},
        {"host, one item", true, {0x41, 0x02, 'O', 'K'}},
        {"host, 6000 bytes", true, BinaryItem(6000)},
        {"equipment, empty body", false, {}},
        {"equipment, 6000 bytes", false, BinaryItem(6000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer& from = c.fromHost ? host_ : equipment_;
        Peer& to = c.fromHost ? equipment_ : host_;
        const std::int64_t sys = from.Send(kS1F1W, c.body);
        ASSERT_GE(sys, 0);
        // The upper bits of the result hold the sender's SRCID0 (host 0x11, equipment 0x22), and
        // the lower 32 bits are the system bytes the peer sees as xid.
        EXPECT_EQ(sys >> 16, c.fromHost ? 0x11 : 0x22);  // SRCID0 of the sender

        Got primary;
        ASSERT_TRUE(to.WaitFor(
            [&](const Got& g) { return g.req == 0 && g.xid == static_cast<std::uint32_t>(sys); },
            &primary));
        EXPECT_EQ(primary.sf, kS1F1W);
        EXPECT_EQ(primary.did, 1);
        EXPECT_EQ(primary.body, c.body);
        // rtn is the body length, so an empty body gives 0 and not an error.
        EXPECT_EQ(primary.rtn, static_cast<int>(c.body.size()));

        Got reply;
        ASSERT_TRUE(from.WaitFor(
            [&](const Got& g) {
                return g.req == 0 && g.sf == kS1F2 && g.xid == static_cast<std::uint32_t>(sys);
            },
            &reply));
        EXPECT_EQ(reply.body, c.body);
    }
    // The host answers the 2 equipment cases and the equipment answers the 3 host cases.
    ASSERT_TRUE(host_.WaitAnswers(2));
    ASSERT_TRUE(equipment_.WaitAnswers(3));
    for (const auto rc : host_.AnswerResults()) EXPECT_GE(rc, 0);
    for (const auto rc : equipment_.AnswerResults()) EXPECT_GE(rc, 0);
}

TEST_F(HsmsSingleSession, TransactionIdsWrapAndRepliesKeepTheirs) {
    // With XIDMIN=5 and XIDMAX=7 the host draws 5, 6, 7 and then wraps back to 5, giving results
    // 0x110005 to 0x110007 and then 0x110005 again.
    ASSERT_NO_FATAL_FAILURE(Start("XIDMIN=5\nXIDMAX=7\n"));
    equipment_.AnswerPrimaries(true, 0);  // replies sent without 0x8000
    const std::uint32_t expected[] = {5, 6, 7, 5};
    for (const std::uint32_t id : expected) {
        SCOPED_TRACE(id);
        const std::int64_t sys = host_.Send(kS1F1W, {});
        ASSERT_EQ(sys, 0x110000 + id);
        ASSERT_TRUE(host_.WaitFor([&](const Got& g) {
            return g.req == 0 && g.sf == kS1F2 && g.xid == static_cast<std::uint32_t>(sys);
        }));
    }
    ASSERT_TRUE(equipment_.WaitAnswers(4));
    const auto answers = equipment_.AnswerResults();
    // Each reply carries the system bytes of the primary it answers, so the equipment's answer
    // results equal the host's send results in the same order.
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], 0x110000 + expected[i]);
    EXPECT_EQ(equipment_.block().xid, 0);  // a reply draws no id of its own
}

TEST_F(HsmsSingleSession, BodyAboveXmsgsizeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Start("XMSGSIZE=1000\n"));
    // Formerly cut to 1000 bytes: a malformed item went out as if whole.
    EXPECT_EQ(host_.Send(kS1F3, BinaryItem(1500)), -7);
    EXPECT_EQ(host_.block().xerr, -7);
    const auto fits = BinaryItem(997);  // 1000 bytes with its item head
    const std::int64_t sys = host_.Send(kS1F3, fits);
    ASSERT_GE(sys, 0);
    Got got;
    ASSERT_TRUE(equipment_.WaitFor([](const Got& g) { return g.req == 0; }, &got));
    EXPECT_EQ(got.xid, static_cast<std::uint32_t>(sys));  // the refused one never arrived
    EXPECT_EQ(got.body, fits);
}

TEST_F(HsmsSingleSession, PeersS9MessageIsAnOrdinaryDataMessage) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::uint8_t offending[10] = {0, 1, 0x81, 0x63, 0, 0, 0, 0, 0, 9};
    // The equipment sends S9F5 carrying a 10-byte header; the host must pass it to the application
    // as a plain data message with req 0 and not consume it.
    ASSERT_GE(QXSCommSendError(&equipment_.block(), 1, 5, offending), 0);
    Got got;
    ASSERT_TRUE(host_.WaitFor([](const Got& g) { return g.sf == 0x0905; }, &got));
    EXPECT_EQ(got.req, 0);
    EXPECT_EQ(got.rtn, 12);  // one B item of 10 bytes
}

TEST_F(HsmsSingleSession, DirectReceive) {
    ASSERT_NO_FATAL_FAILURE(Start("", "", false));
    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::uint8_t buffer[64];
    // With a receive callback the records belong to the callback thread.
    EXPECT_EQ(QXSCommRecv(&host_.block(), 0, &did, &sf, &xid, buffer, sizeof buffer, nullptr), -16);

    const std::uint8_t body[] = {0x41, 0x01, 'x'};
    const std::int64_t sys = host_.Send(kS1F3, body);
    ASSERT_GE(sys, 0);
    // rc starts negative, so a poll that times out without a data record leaves ASSERT_EQ failing.
    int rc = -951;
    // Notifications (connected, selected) come first as negative results.
    (void)PollUntil(
        [&] {
            rc = QXSCommRecv(&equipment_.block(), 0, &did, &sf, &xid, buffer, sizeof buffer,
                             nullptr);
            return rc >= 0;
        },
        std::chrono::seconds(10));
    // The result is the body length, which here is the 3 bytes of the A item.
    ASSERT_EQ(rc, 3);
    EXPECT_EQ(did, 1);
    EXPECT_EQ(sf, kS1F3);
    EXPECT_EQ(xid, static_cast<std::uint32_t>(sys));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3),
              std::vector<std::uint8_t>(body, body + 3));
}

TEST_F(HsmsSingleSession, SeparateEndsTheLinkOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Control 0x900 ends the session: both sides drop to state 0, and a send is refused with -8
    // until the host connects and selects again.
    EXPECT_GE(host_.Control(0x900), 0);
    EXPECT_TRUE(host_.WaitState(0));
    EXPECT_TRUE(equipment_.WaitState(0));
    EXPECT_EQ(host_.Send(kS1F3, {}), -8);
    // The active side can come back.
    EXPECT_TRUE(ConnectAndSelect(host_));
    EXPECT_GE(host_.Send(kS1F3, {}), 0);
}

TEST_F(HsmsSingleSession, CloseWaitsWhileTheCallbackIsInsideTheApplication) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    bool closed = false;
    // The callback blocks inside the application on the first data record until the test sets
    // release; records with req set pass straight through.
    equipment_.SetInside([&](const Got& g) {
        if (g.req != 0) return;
        std::unique_lock lock(mu);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    ASSERT_GE(host_.Send(kS1F3, {}), 0);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    }
    // rc starts at 1, so a closer that never ran cannot pass EXPECT_EQ(rc, 0).
    int rc = 1;
    std::thread closer([&] {
        rc = equipment_.Close();
        std::lock_guard lock(mu);
        closed = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        // Close must still be blocked 300 ms later while the callback is held; once release is set
        // it must finish within 15 s and leave the block in state 0.
        EXPECT_FALSE(cv.wait_for(lock, milliseconds(300), [&] { return closed; }));
        release = true;
        cv.notify_all();
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return closed; }));
    }
    closer.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(equipment_.block().state.load(), 0u);
}

}  // namespace
}  // namespace qx::test
