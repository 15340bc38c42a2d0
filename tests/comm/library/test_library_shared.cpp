// The shared library as an outside program uses it: only the installed
// headers, only libbrevonix-comm, no engine installation. An equipment link
// (passive, port 0) and a host link of the same process exchange S1F1 W / S1F2.
#include <brevonix/link_status.h>
#include <brevonix/qxscomm.h>
// Nothing but the public headers above this line.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Collects callback records for the test thread. mu guards both vectors, and changed is notified
// after every callback so a waiter can recheck them.
struct Inbox {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<qx::cdt> records;  // messages only (bodies not kept)
    std::vector<std::uint8_t> last_body;
};

// Holds one link's block and inbox. Its address is passed to the library as the user value and
// cast back in the callbacks, so a Side must stay at the same address while its link is open.
struct Side {
    qx::BlockPtr block = qx::MakeBlock();
    Inbox inbox;
};

// Equipment side: answers S1F1 W with S1F2 <L>.
void OnEquipment(std::uint64_t user, const qx::cdt* r) {
    Side& s = *reinterpret_cast<Side*>(user);
    // The reply is sent before the inbox lock is taken, so the send never runs under mu.
    // kSendKeepXid with r->xid makes the reply carry the request's transaction id, which the host
    // side compares with the id it sent.
    if (r->req == 0 && r->sf == 0x8101) {
        static const std::uint8_t kEmptyList[] = {0x01, 0x00};
        QXSCommSendEx(s.block.get(), qx::kSendKeepXid, r->did, 0x0102, r->xid, kEmptyList,
                      sizeof kEmptyList, nullptr, nullptr);
    }
    std::lock_guard lock(s.inbox.mu);
    // Only records with req 0 are stored; any other record just wakes waiters.
    if (r->req == 0) s.inbox.records.push_back(*r);
    s.inbox.changed.notify_all();
}

void OnHost(std::uint64_t user, const qx::cdt* r) {
    Side& s = *reinterpret_cast<Side*>(user);
    std::lock_guard lock(s.inbox.mu);
    if (r->req == 0) {
        s.inbox.records.push_back(*r);
        // A non-positive rtn stores an empty body rather than using a negative length.
        s.inbox.last_body.assign(r->body, r->body + (r->rtn > 0 ? r->rtn : 0));
    }
    s.inbox.changed.notify_all();
}

class LibraryShared : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created directory's
        // name afterwards.
        std::string pattern = (fs::temp_directory_path() / "qxlibXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ini_ = (dir_ / "lib.ini").string();
    }
    void TearDown() override {
        // Both links are closed here, while the Side members that the callbacks reach through the
        // user value still exist.
        if (host_.block) QXSCommClose(host_.block.get(), 0);
        if (equipment_.block) QXSCommClose(equipment_.block.get(), 0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Rewrites the whole file on each call. The equipment section keeps port 0 so the system picks
    // its listening port, and the host section gets the port passed in.
    void WriteIni(int host_port) const {
        std::ofstream out(ini_);
        out << "[SECSCOMMON]\nDEVID = 1\nT3 = 10\nT5 = 1\nT6 = 5\nT7 = 10\nINTER0 = 5\n"
            << "[EQUIPMENT]\nSECSMODE = 0x15\nPORT = 0\n"
            << "[HOST]\nSECSMODE = 0x41\nHOST = 127.0.0.1\nPORT = " << host_port << "\n";
    }
    // Polls a reader of the library (which has no wait of its own) with a bound.
    template <class Pred>
    static bool Within(std::chrono::milliseconds limit, Pred done) {
        // Rechecks the predicate every 10 ms until it holds, returning false once the limit has
        // passed.
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    fs::path dir_;
    std::string ini_;
    Side equipment_;
    Side host_;
};

TEST_F(LibraryShared, VersionIsTheProjectVersion) {
    EXPECT_STREQ(QXSCommVersion(), QX_EXPECTED_VERSION);
}

TEST_F(LibraryShared, InProcessLinksRelayS1F1WithoutInstallingTheEngine) {
    // The first file gives the host port 0. That value is never used, because the file is
    // rewritten with the equipment's real port before the host opens.
    WriteIni(0);
    ASSERT_EQ(QXSCommOpen(equipment_.block.get(), qx::kOpenInProcess, ini_.c_str(), "EQUIPMENT",
                          &OnEquipment, reinterpret_cast<std::uint64_t>(&equipment_), nullptr, 0,
                          nullptr, 0),
              0);
    qx::LinkStatus st;
    // The equipment starts listening asynchronously, so its link status is polled until the port
    // is positive.
    ASSERT_TRUE(Within(std::chrono::seconds(10), [&] {
        return QXSCommGetLinkStatus(equipment_.block.get(), &st) == 0 && st.listen_port > 0;
    }));
    WriteIni(st.listen_port);
    qx::acb* a = host_.block.get();
    ASSERT_EQ(QXSCommOpen(a, qx::kOpenInProcess, ini_.c_str(), "HOST", &OnHost,
                          reinterpret_cast<std::uint64_t>(&host_), nullptr, 0, nullptr, 0),
              0);
    // Connect and select are requested in that order, then the status is polled until the link
    // reaches kSelected.
    ASSERT_GE(QXSCommSendEx(a, qx::kSendConnect, 0, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    ASSERT_GE(QXSCommSendEx(a, qx::kSendSelect, 0, 0, 0, nullptr, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(Within(std::chrono::seconds(10),
                       [&] { return QXSCommGetStatus(a) == qx::kSelected; }));

    // The returned value is the transaction id that the reply must carry.
    const std::int64_t sys = QXSCommSendEx(a, 0, -1, 0x8101, 0, nullptr, 0, nullptr, nullptr);
    ASSERT_GE(sys, 0);
    std::unique_lock lock(host_.inbox.mu);
    // The predicate covers spurious wake-ups and a notify that happened before the wait began.
    ASSERT_TRUE(host_.inbox.changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return !host_.inbox.records.empty(); }));
    const qx::cdt reply = host_.inbox.records.front();
    EXPECT_EQ(reply.sf, 0x0102);
    EXPECT_EQ(reply.xid, static_cast<std::uint32_t>(sys));
    EXPECT_EQ(host_.inbox.last_body, (std::vector<std::uint8_t>{0x01, 0x00}));
}

}  // namespace
