// brevonix-cli's endpoint at its edge while it relays: a flood and slow clients
// cost the relay nothing and the converter only a few descriptors; an endpoint
// beyond loopback starts only with a token that its owner alone can read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>

#include "converter/ops/bounded_http.h"
#include "tests/converter/ops/cli_process.h"
#include "util/base/fd_handle.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::test::ChildProcess;
using qx::test::Eventually;
using qx::test::Slurp;

// Counts the entries of /proc/PID/fd, the descriptors the process has open; an error such as a
// finished process ends the count early, down to 0.
int Descriptors(pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

qx::FdHandle ConnectTo(int port) {
    qx::FdHandle fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
    return fd;
}

// Counts the S1F4 replies the host simulator logged as received, one per line beginning "RECV
// S1F4".
int RepliesReceived(const fs::path& log) {
    std::istringstream in(Slurp(log));
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RECV S1F4", 0) == 0) ++n;
    return n;
}

// The converter relays 200 host S1F3 requests 10 ms apart while eight half-sent requests hold the
// endpoint and 300 more connections arrive; the descriptor count and the links must stay
// unaffected.
TEST(CliEdge, AFloodAndSlowClientsLeaveTheRelayAndTheLinksAlone) {
    qx::test::ScratchSetup setup{"edge"};
    const fs::path dir = setup.dir();
    std::ofstream(dir / "svids.txt") << "<L[2]\n  <U4[1] 1001>\n  <A \"flood\">\n>\n";
    ChildProcess cli({QX_CLI_PROGRAM, "+i", "Brevonix.ini", "--metrics", "127.0.0.1:0"}, {}, dir,
                     dir / "cli.out");
    ASSERT_TRUE(cli.Started());
    // MetricsPort returns 0 when no metrics line came within the limit, which fails the next
    // assertion.
    const int port = qx::test::MetricsPort(dir / "cli.out", 30s);
    ASSERT_GT(port, 0) << Slurp(dir / "cli.out");
    // The ports must be learnt before the simulators start, since their settings are rewritten to
    // point at them.
    ASSERT_TRUE(setup.LearnPorts(dir / "cli.out", 30s)) << Slurp(dir / "cli.out");
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto health = [&] {
        auto r = client.Get("/health");
        return r ? r->status : -1;
    };

    ChildProcess equipment({QX_SIMULATOR, "+i", "secs-sim.ini", "+s", "EQUIPMENT", "--rules",
                            "equipment.rules", "--quiet"},
                           {}, dir, dir / "equipment.out");
    constexpr int kBurst = 200;
    ChildProcess host({QX_SIMULATOR, "+i", "secs-sim.ini", "+s", "HOST", "--rules", "host.rules",
                       "--quiet", "--send", "S1F3 W", "--body", "svids.txt", "--every", "10",
                       "--count", std::to_string(kBurst), "--linger", "600000"},
                      {}, dir, dir / "host.out");
    // Waits for /health to answer 200, then for the first reply, so the flood starts while
    // messages are flowing.
    ASSERT_TRUE(Eventually([&] { return health() == 200; }, 60s)) << Slurp(dir / "cli.out");
    ASSERT_TRUE(Eventually([&] { return RepliesReceived(dir / "host.out") > 0; }, 30s));
    // The baseline already counts both links and the open HTTP client connection.
    const int before = Descriptors(cli.pid());

    // Slow clients take every slot; a flood of connections meets them.
    std::vector<qx::FdHandle> slow;
    // Each connection sends a request line and the start of a header that never finishes, so it
    // stays open on the endpoint.
    for (int i = 0; i < 8; ++i) {
        slow.push_back(ConnectTo(port));
        ASSERT_TRUE(slow.back());
        (void)::send(slow.back().get(), "GET /metrics HTTP/1.1\r\nX-Slow: ", 32, MSG_NOSIGNAL);
    }
    int most = before;
    // Each connection closes again when its FdHandle goes out of scope at the end of the
    // iteration; the descriptor count is sampled on every tenth one and once more after the loop.
    for (int i = 0; i < 300; ++i) {
        qx::FdHandle c = ConnectTo(port);
        if (i % 10 == 0) most = std::max(most, Descriptors(cli.pid()));
    }
    most = std::max(most, Descriptors(cli.pid()));
    // Each slot holds one connection, and one more is open while it is refused.
    const auto bound = static_cast<int>(qx::ops::EdgeLimits{}.connections) + 1;
    EXPECT_LE(most - before, bound) << "descriptors before the flood " << before << ", at most "
                                    << most;

    // Every primary of the burst got its reply; the links never dropped.
    EXPECT_TRUE(Eventually([&] { return RepliesReceived(dir / "host.out") == kBurst; }, 60s))
        << RepliesReceived(dir / "host.out");
    // Closing the slow connections frees their slots; /health must answer 200 again within 15 s.
    slow.clear();
    EXPECT_TRUE(Eventually([&] { return health() == 200; }, 15s));
    auto m = client.Get("/metrics");
    ASSERT_TRUE(m);
    // Zero disconnects on both links and zero SECS send errors show the flood never reached the
    // links.
    for (const char* series : {"brevonix_link_disconnects_total{link=\"secs\"} 0",
                               "brevonix_link_disconnects_total{link=\"hsms\"} 0",
                               "brevonix_send_errors_total{link=\"secs\",code=\"other\"} 0"}) {
        EXPECT_NE(m->body.find(series), std::string::npos) << series;
    }
    // The leading line feed matches only a sample line that starts with this name, not the name
    // inside a HELP or TYPE line; atoi then reads the count after the blank.
    const std::string refused = "\nbrevonix_ops_connections_refused_total ";
    const auto at = m->body.find(refused);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::atoi(m->body.c_str() + at + refused.size()), 0) << m->body.substr(at, 60);
    // On any failure the scratch folder is kept for inspection.
    if (HasFailure()) setup.Keep();
}

// A non-loopback endpoint must refuse to start with no token or with a token file others can read,
// and with a private token it answers 401 without the token and 200 with it.
TEST(CliEdge, BeyondLoopbackTheEndpointStartsOnlyWithAPrivateToken) {
    qx::test::ScratchSetup setup{"edge-token"};
    const fs::path dir = setup.dir();
    // open.token is readable by group and others (0644); private.token by its owner only (0600).
    std::ofstream(dir / "open.token") << "abc\n";
    ::chmod((dir / "open.token").c_str(), 0644);
    std::ofstream(dir / "private.token") << "k3y-of-the-fab\n";
    ::chmod((dir / "private.token").c_str(), 0600);
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* words;
    } cases[] = {
        {"no token", {}, "would answer anyone"},
        {"token others can read", {"--metrics-token", "open.token"}, "chmod 600"},
    };
    // In each case the converter must exit by itself, with the named words in its output
    // explaining why.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {QX_CLI_PROGRAM, "+i", "Brevonix.ini", "--metrics",
                                         "0.0.0.0:0"};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        ChildProcess cli(argv, {}, dir, dir / "cli.out");
        ASSERT_TRUE(Eventually([&] { return !cli.Alive(); }, 60s));
        EXPECT_NE(Slurp(dir / "cli.out").find(c.words), std::string::npos)
            << Slurp(dir / "cli.out");
    }

    // The same endpoint and token set through the [CONVERTER] section of the settings instead of
    // command-line flags.
    setup.AppendSettings("[CONVERTER]\nMETRICS = 0.0.0.0:0\nMETRICSTOKEN = private.token\n");
    ChildProcess cli({QX_CLI_PROGRAM, "+i", "Brevonix.ini"}, {}, dir, dir / "cli.out");
    const int port = qx::test::MetricsPort(dir / "cli.out", 30s);
    ASSERT_GT(port, 0) << Slurp(dir / "cli.out");
    // Bound to all addresses, so the endpoint can still be reached over loopback.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto without = client.Get("/status");
    ASSERT_TRUE(without);
    // Without an Authorization header the request is refused with 401; the next request sends the
    // file's token without its trailing line feed and gets 200.
    EXPECT_EQ(without->status, 401);
    auto with = client.Get("/status", {{"Authorization", "Bearer k3y-of-the-fab"}});
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
}

}  // namespace
