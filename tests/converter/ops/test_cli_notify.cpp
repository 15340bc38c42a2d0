// brevonix-cli under a fake service manager: a datagram socket in the test as
// NOTIFY_SOCKET receives READY=1, STATUS= and WATCHDOG=1, and the keep-alive
// stops once the relay is wedged by an HSMS host that never reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "tests/converter/ops/cli_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::test::ChildProcess;
using qx::test::Eventually;
using qx::test::Slurp;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

// The service manager's end: collects every datagram sent to it.
class FakeNotifySocket {
  public:
    explicit FakeNotifySocket(const fs::path& path)
        : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bound_ = fd_.get() >= 0 &&
                 ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    [[nodiscard]] bool bound() const { return bound_; }

    // Messages that arrive within `limit` (all of them, waiting the whole time).
    std::vector<std::string> Collect(std::chrono::milliseconds limit) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n > 0) got.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Waits until a message containing `text` arrives; false after `limit`.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit,
                 std::string* seen = nullptr) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n <= 0) continue;
            const std::string msg(buf, static_cast<std::size_t>(n));
            if (seen != nullptr) *seen += msg + "\n";
            if (msg.find(text) != std::string::npos) return true;
        }
        return false;
    }

  private:
    fs::path path_;
    Fd fd_;
    bool bound_ = false;
};

int Count(const std::vector<std::string>& messages, const std::string& text) {
    int n = 0;
    for (const auto& m : messages) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// An HSMS host that selects and then never reads again; its receive buffer is
// small, so the converter's writes to it soon block.
int ConnectSelectedHostThatNeverReads(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Select.req: length 10, session 0xFFFF, SType 1, system bytes 1.
    const std::uint8_t select[14] = {0, 0, 0, 10, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 1};
    std::uint8_t rsp[14];
    std::size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    if (::send(fd, select, sizeof select, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof select))
        got = 99;
    while (got<sizeof rsp&& ::poll(&p, 1, 10000)> 0) {
        const ssize_t n = ::recv(fd, rsp + got, sizeof rsp - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != sizeof rsp || rsp[9] != 2) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(CliNotify, ReadyStatusAndAWatchdogThatStopsWhenTheRelayIsWedged) {
    qx::test::ScratchSetup setup("notify");
    const fs::path dir = setup.dir();
    // A relay that waits in one send for over a second counts as stuck; T3
    // (the longest a send waits for its result) is longer than that.
    setup.SetKey("Brevonix.ini", "T3", "4");
    setup.AppendSettings("[CONVERTER]\nSTUCKTIME = 1\n");
    {
        std::ofstream body(dir / "big.txt");
        body << "<L[24]\n";
        for (int i = 0; i < 24; ++i)
            body << "  <A \"" << std::string(900, static_cast<char>('a' + i % 26)) << "\">\n";
        body << ">\n";
    }
    FakeNotifySocket manager(dir / "notify.sock");
    ASSERT_TRUE(manager.bound());

    ChildProcess cli({QX_CLI_PROGRAM, "+i", "Brevonix.ini", "--metrics", "127.0.0.1:0"},
                     {"NOTIFY_SOCKET=" + (dir / "notify.sock").string(), "WATCHDOG_USEC=400000"},
                     dir, dir / "cli.out");
    ASSERT_TRUE(cli.Started());
    std::string seen;
    ASSERT_TRUE(manager.WaitFor("READY=1", 30s, &seen)) << Slurp(dir / "cli.out");
    ASSERT_TRUE(setup.LearnPorts(dir / "cli.out", 30s)) << Slurp(dir / "cli.out");
    EXPECT_NE(seen.find("STATUS=SECS:"), std::string::npos) << seen;
    // Links down is the peers' matter: the relay is fine, the keep-alive goes on.
    EXPECT_GE(Count(manager.Collect(1500ms), "WATCHDOG=1"), 2);

    const int port = qx::test::MetricsPort(dir / "cli.out", 10s);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);

    const Fd host(ConnectSelectedHostThatNeverReads(setup.hsms_port()));
    ASSERT_GE(host.get(), 0);
    EXPECT_TRUE(manager.WaitFor("Selected", 20s, &seen)) << seen;
    ChildProcess equipment({QX_SIMULATOR, "+i", "secs-sim.ini", "+s", "EQUIPMENT", "--quiet",
                            "--send", "S6F11 W", "--body", "big.txt", "--every", "5"},
                           {}, dir, dir / "equipment.out");
    ASSERT_TRUE(equipment.Started());

    auto stuck = [&] {
        auto r = client.Get("/health");
        return r && r->status == 503 && r->body.find("\"relay_stuck\":true") != std::string::npos;
    };
    ASSERT_TRUE(Eventually(stuck, 90s)) << Slurp(dir / "equipment.out");
    (void)manager.Collect(100ms);  // what was on its way before
    // Five watchdog periods without a keep-alive while the relay stays stuck.
    const auto quiet = manager.Collect(2000ms);
    EXPECT_TRUE(stuck());
    EXPECT_EQ(Count(quiet, "WATCHDOG=1"), 0);
    if (HasFailure()) setup.Keep();
}

}  // namespace
