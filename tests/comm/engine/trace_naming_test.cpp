// The communication trace of a running engine names the messages it sends and
// receives from the definition file it loaded (TRCTTYPE 0x80 and 0x800).
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

#include "tests/comm/engine/engine_fixture.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/secs1_peer/secs1_peer.h"

namespace qx::test {
namespace {

// Bound for each wait on the peer and on the queues.
constexpr milliseconds kLimit{5000};

// L[2] { U4 1001, A "OK" }, matching the one definition below.
const std::vector<std::uint8_t> kBody = {0x01, 0x02, 0xB1, 0x04, 0x00, 0x00,
                                         0x03, 0xE9, 0x41, 0x02, 'O',  'K'};
// One definition named S1F1AYT: an S1F1 W whose body is a two-item list of a U4 named SVID and an
// ASCII item of 0 to 10 characters named MDLN; kBody (U4 0x000003E9 = 1001, "OK") fits it.
constexpr const char* kDefinitions = "S1F1AYT W\n<L[2]\n<U4[1] SVID\n<A[0..10] MDLN\n>\n";

// Secs1Peer::SendMessage takes std::byte, while kBody is kept as uint8_t to compare with the queue
// record's body.
std::vector<std::byte> Bytes(const std::vector<std::uint8_t>& v) {
    std::vector<std::byte> out;
    for (std::uint8_t b : v) out.push_back(std::byte{b});
    return out;
}

// The default TRCTATTR ends lines with CR LF; the CR is not part of the text.
bool EndsWith(std::string s, const std::string& tail) {
    // Only one trailing CR is dropped; a string shorter than the tail gives false, not an
    // out-of-range compare.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Index of the first summary line of `category` ("RX:RECEIVE" / "SX:SEND")
// that carries `text`, or -1.
int FindSummary(const std::vector<std::string>& lines, const std::string& category,
                const std::string& text) {
    // Returns the first matching line from the top; both texts may appear anywhere in the line, in
    // either order.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(category) != std::string::npos &&
            lines[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class TraceNamingTest : public ::testing::Test {
  protected:
    // Writes the definitions file and the engine ini into the scratch directory; the link settings
    // come first, then TRCTTYPE and MDMSSG pointing at the definitions. It must run before
    // EngineRun, which reads the ini.
    std::string Ini(const std::string& link, const std::string& trcttype) {
        const std::string defs = dir_.path() + "/defs.sml";
        WriteFile(defs, kDefinitions);
        const std::string ini = dir_.path() + "/engine.ini";
        WriteFile(
            ini, EngineIni(dir_.path(), link + "TRCTTYPE=" + trcttype + "\nMDMSSG=" + defs + "\n"));
        return ini;
    }

    // The application's S1F1 W with the definition's body.
    void SendPrimary() {
        QdtHead primary;
        primary.req = kReqData;
        primary.header.device = 1;
        primary.header.stream = 0x81;
        primary.header.function = 1;
        primary.header.SetSystemBytes(0x00000001);
        ASSERT_GT(PutRequest(run_->queues().qs, primary, kBody), 0);
    }

    // Takes the very next qr record without skipping connection notices, so those must already
    // have been taken, as the HSMS test does for Connected and Selected.
    void ExpectReceived() {
        QueueRecord r;
        ASSERT_TRUE(TakeRecord(run_->queues().qr, r, kLimit));
        EXPECT_EQ(r.head.req, 0);
        EXPECT_EQ(r.body, kBody);
    }

    // Both directions named: the summary ends with the name and the name line follows.
    void ExpectNamedBothWays() {
        // The engine is stopped first, so no more lines are written to the trace while it is read.
        ASSERT_EQ(run_->Stop(), 0);
        const auto lines = FileLines(dir_.path() + "/th0001t.trc");
        for (const char* category : {"RX:RECEIVE", "SX:SEND"}) {
            SCOPED_TRACE(category);
            const int at = FindSummary(lines, category, "S1F1");
            ASSERT_GE(at, 0);
            EXPECT_TRUE(EndsWith(lines[static_cast<std::size_t>(at)], ":S1F1AYT"))
                << lines[static_cast<std::size_t>(at)];
            ASSERT_LT(static_cast<std::size_t>(at) + 1, lines.size());
            EXPECT_TRUE(EndsWith(lines[static_cast<std::size_t>(at) + 1], ":  [S1F1AYT]"))
                << lines[static_cast<std::size_t>(at) + 1];
        }
        // Each direction's item listing shows the named U4, so at least two lines carry it.
        EXPECT_GE(CountContaining(lines, "U4[1]SVID=1001"), 2);  // items named in both listings
    }

    ScratchDir dir_;
    std::unique_ptr<EngineRun> run_;
};

// TRCTTYPE 0x881 here and 0x801 in the last test differ only in 0x80, the loading bit named in
// that test.
TEST_F(TraceNamingTest, Secs1RecordsCarryTheMessageName) {
    auto pty = PtyPair::Open();
    ASSERT_TRUE(pty.has_value());
    EngineHooks hooks;
    hooks.secs1Second = milliseconds(100);
    run_ = std::make_unique<EngineRun>(
        Ini("SECSMODE=0x0\nSDEVICE=" + pty->slave_path() + "\n", "0x881"), "SECS", hooks);
    Secs1Peer peer(pty->master());
    ASSERT_TRUE(WaitUntil([this] { return run_->app().xstat.load() == 3; }));

    // The peer's S1F1 W gives an RX entry; the application's primary then gives an SX entry, which
    // the peer reads so the send is complete before the engine stops.
    ASSERT_TRUE(
        peer.SendMessage(BlockHeader::Make(1, false, 1, true, 1, 0x00010001), Bytes(kBody), kLimit))
        << peer.last_error();
    ExpectReceived();
    SendPrimary();
    const auto sent = peer.ReceiveMessage(kLimit);
    ASSERT_TRUE(sent.has_value()) << peer.last_error();
    ExpectNamedBothWays();
}

// The engine connects to the peer's listener on a connect request, then sends Select.req on a
// select request; the peer answers with Select.rsp (SType 2), echoing device and system bytes with
// status 0.
TEST_F(TraceNamingTest, HsmsRecordsCarryTheMessageName) {
    HsmsPeer peer;
    const int port = peer.Listen();
    ASSERT_GT(port, 0);
    run_ = std::make_unique<EngineRun>(
        Ini("SECSMODE=0x41\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\nT5=2\nT6=2\n",
            "0x881"),
        "SECS");
    QdtHead connect;
    connect.req = kReqConnect;
    ASSERT_GT(PutRequest(run_->queues().qs, connect), 0);
    ASSERT_TRUE(peer.Accept(static_cast<int>(kLimit.count())));
    QdtHead select;
    select.req = kReqSelect;
    ASSERT_GT(PutRequest(run_->queues().qs, select), 0);
    const auto req = peer.Expect();
    ASSERT_TRUE(req.has_value());
    ASSERT_TRUE(peer.Send(ControlHead(2, req->head.device, req->head.SystemBytes(), 0, 0)));
    // Connected must come before Selected, and both must be taken before ExpectReceived reads the
    // next qr record.
    for (int want : {kEvtConnected, kEvtSelected}) {
        QueueRecord r;
        ASSERT_TRUE(TakeRecord(run_->queues().qr, r, kLimit));
        ASSERT_EQ(r.head.req, want);
    }

    ASSERT_TRUE(peer.Send(DataHead(1, 1, 1, true, 0x00020001), kBody));
    ExpectReceived();
    SendPrimary();
    const auto sent = peer.Expect();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->body, kBody);
    ExpectNamedBothWays();
}

// Without bit 0x80 the name appears nowhere, and the item is listed unnamed as U4[1]=1001.
TEST_F(TraceNamingTest, WithoutLoadingBitNoNameIsWritten) {
    auto pty = PtyPair::Open();
    ASSERT_TRUE(pty.has_value());
    EngineHooks hooks;
    hooks.secs1Second = milliseconds(100);
    run_ = std::make_unique<EngineRun>(
        Ini("SECSMODE=0x0\nSDEVICE=" + pty->slave_path() + "\n", "0x801"), "SECS", hooks);
    Secs1Peer peer(pty->master());
    ASSERT_TRUE(WaitUntil([this] { return run_->app().xstat.load() == 3; }));
    ASSERT_TRUE(
        peer.SendMessage(BlockHeader::Make(1, false, 1, true, 1, 0x00010001), Bytes(kBody), kLimit))
        << peer.last_error();
    ExpectReceived();
    ASSERT_EQ(run_->Stop(), 0);
    const auto lines = FileLines(dir_.path() + "/th0001t.trc");
    EXPECT_GE(FindSummary(lines, "RX:RECEIVE", "S1F1"), 0);
    EXPECT_EQ(CountContaining(lines, "S1F1AYT"), 0);
    EXPECT_GE(CountContaining(lines, "U4[1]=1001"), 1);
}

}  // namespace
}  // namespace qx::test
