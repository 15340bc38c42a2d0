// The operations endpoint at its edge, in process: who may ask (method, client
// address, bearer token from a file), and how many connections it can hold.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/ops/access_policy.h"
#include "converter/ops/metrics_server.h"
#include "tests/support/wait/wait.h"
#include "util/base/fd_handle.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::ops::AccessPolicy;
using qx::ops::AccessVerdict;

// Four policies are built: open (no token, no list), token only, address list only, and both. Each
// row gives Decide a method, a client address and an Authorization value. The rows also fix the
// order of the checks. A DELETE with the right token is still kMethodNotAllowed, so the method is
// judged first. A listed address with no token is kUnauthorized, while a stranger with the right
// token is kForbidden, so the address is judged before the token.
TEST(EdgeAccess, DecisionTable) {
    AccessPolicy open;
    AccessPolicy token;
    token.token = "s3cret-token";
    AccessPolicy listed;
    std::string error;
    ASSERT_TRUE(qx::ops::ParseNetworks("10.1.0.0/16, 192.168.7.9 fd00::/8", listed.allowed, error))
        << error;
    // both copies the parsed networks from listed and then adds the same token, so it differs from
    // listed only by the token.
    AccessPolicy both = listed;
    both.token = token.token;
    struct Case {
        const char* what;
        // Held by reference: the four policies above outlive the cases array.
        const AccessPolicy& policy;
        const char* method;
        const char* from;
        const char* auth;
        AccessVerdict expected;
    } cases[] = {
        {"open GET", open, "GET", "127.0.0.1", "", AccessVerdict::kAllow},
        {"open HEAD", open, "HEAD", "10.9.9.9", "", AccessVerdict::kAllow},
        {"POST", open, "POST", "127.0.0.1", "", AccessVerdict::kMethodNotAllowed},
        {"DELETE with token", token, "DELETE", "127.0.0.1", "Bearer s3cret-token",
         AccessVerdict::kMethodNotAllowed},
        {"no token", token, "GET", "127.0.0.1", "", AccessVerdict::kUnauthorized},
        {"wrong token", token, "GET", "127.0.0.1", "Bearer s3cret-tokeN",
         AccessVerdict::kUnauthorized},
        {"token prefix only", token, "GET", "127.0.0.1", "Bearer s3cret",
         AccessVerdict::kUnauthorized},
        {"token longer", token, "GET", "127.0.0.1", "Bearer s3cret-token2",
         AccessVerdict::kUnauthorized},
        {"not bearer", token, "GET", "127.0.0.1", "Basic s3cret-token",
         AccessVerdict::kUnauthorized},
        {"right token", token, "GET", "127.0.0.1", "Bearer s3cret-token", AccessVerdict::kAllow},
        {"listed v4 net", listed, "GET", "10.1.200.3", "", AccessVerdict::kAllow},
        {"listed v4 host", listed, "GET", "192.168.7.9", "", AccessVerdict::kAllow},
        {"listed as mapped v6", listed, "GET", "::ffff:10.1.0.1", "", AccessVerdict::kAllow},
        {"listed v6", listed, "GET", "fd12::1", "", AccessVerdict::kAllow},
        {"neighbour host", listed, "GET", "192.168.7.10", "", AccessVerdict::kForbidden},
        {"outside net", listed, "GET", "10.2.0.1", "", AccessVerdict::kForbidden},
        {"loopback not listed", listed, "GET", "127.0.0.1", "", AccessVerdict::kForbidden},
        {"listed, no token", both, "GET", "10.1.0.1", "", AccessVerdict::kUnauthorized},
        {"stranger with token", both, "GET", "10.2.0.1", "Bearer s3cret-token",
         AccessVerdict::kForbidden},
        {"listed with token", both, "GET", "10.1.0.1", "Bearer s3cret-token",
         AccessVerdict::kAllow},
    };
    // The token rows demand an exact, case-sensitive, whole-length match under the Bearer scheme:
    // "tokeN", a prefix, a longer string and "Basic" all fail. The address rows show that once a
    // list exists, loopback is not let in by default, and that a v4-mapped IPv6 address matches an
    // IPv4 network.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qx::ops::Decide(c.policy, c.method, c.from, c.auth), c.expected);
    }
}

TEST(EdgeAccess, AllowListAndLoopbackTexts) {
    std::vector<qx::ops::ClientNetwork> nets;
    std::string error;
    // Each malformed entry must be rejected, and the error must quote it: a prefix past 32 or 128
    // bits, three octets, a host name, and an empty prefix after the slash.
    for (const char* bad : {"10.0.0.0/33", "10.0.0/8", "host.example", "::1/129", "10.0.0.0/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qx::ops::ParseNetworks(bad, nets, error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    // Empty text is accepted and yields no networks. The open policy above shows that an empty
    // list lets any address in.
    EXPECT_TRUE(qx::ops::ParseNetworks("", nets, error));
    EXPECT_TRUE(nets.empty());
    for (const char* h : {"127.0.0.1", "127.8.0.1", "::1", "localhost", "::ffff:127.0.0.1"})
        EXPECT_TRUE(qx::ops::IsLoopbackHost(h)) << h;
    for (const char* h : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "fe80::1"})
        EXPECT_FALSE(qx::ops::IsLoopbackHost(h)) << h;
}

// Each test gets its own directory, named from the process id and the test name, so concurrent
// runs do not share files. TearDown removes it.
class TokenFile : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() /
                   ("qx_token_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // The mode is set with chmod after writing, so the file gets exactly the mode the case asks
    // for, whatever the umask. The temporary ofstream is closed at the end of its statement,
    // before chmod runs.
    fs::path Write(const char* name, const std::string& text, mode_t mode) {
        const fs::path p = dir / name;
        std::ofstream(p) << text;
        ::chmod(p.c_str(), mode);
        return p;
    }
};

// A good file is trimmed of surrounding whitespace and only its first line is taken: "  abc123
// \nsecond line\n" gives "abc123". An owner read-only mode of 0400 is also accepted. Any group or
// others bit (0640, 0604, 0620) is refused, as are whitespace-only content, a missing path, a
// symlink and a directory.
TEST_F(TokenFile, OnlyAFileItsOwnerAloneReadsIsTaken) {
    std::string token, error;
    EXPECT_TRUE(qx::ops::ReadTokenFile(Write("good", "  abc123 \nsecond line\n", 0600), token,
                                       error))
        << error;
    EXPECT_EQ(token, "abc123");
    EXPECT_TRUE(qx::ops::ReadTokenFile(Write("ro", "x", 0400), token, error)) << error;

    const fs::path link = dir / "link";
    // The link points at "good", which passes on its own, so only the fact that it is a link can
    // cause the refusal.
    fs::create_symlink(dir / "good", link);
    struct Case {
        const char* what;
        fs::path path;
        const char* words;
    } cases[] = {
        {"group may read", Write("g", "abc", 0640), "chmod 600"},
        {"others may read", Write("o", "abc", 0604), "readable by its owner only"},
        {"group may write", Write("w", "abc", 0620), "mode 0620"},
        {"empty", Write("e", " \n", 0600), "is empty"},
        {"missing", dir / "none", "cannot be opened"},
        {"symbolic link", link, "symbolic link"},
        {"folder", dir, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that text left over from the previous case cannot satisfy the finds below.
        error.clear();
        EXPECT_FALSE(qx::ops::ReadTokenFile(c.path.string(), token, error));
        // Each error must carry both a hint phrase and the path it concerns.
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
    }
}

// The directory iterator holds one descriptor of its own while it runs. It is counted in every
// call, so it cancels out when two counts are subtracted.
int OpenDescriptors() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

qx::FdHandle ConnectTo(int port) {
    qx::FdHandle fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On connect failure the handle is reset, and callers test it as a bool.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
    return fd;
}

class Endpoint : public ::testing::Test {
  protected:
    qx::ops::OpsMonitor monitor;
    std::unique_ptr<qx::ops::MetricsServer> server;
    int port = 0;

    // port 0 lets the kernel pick a port, and Start returns the port actually bound. Calling Serve
    // again builds a fresh server on a new port and destroys the previous one.
    void Serve(const AccessPolicy& policy, qx::ops::EdgeLimits limits = {}) {
        server = std::make_unique<qx::ops::MetricsServer>(monitor, limits);
        std::string error;
        port = server->Start("127.0.0.1", 0, policy, error);
        ASSERT_GT(port, 0) << error;
    }
    // The 10 s timeouts make a hung server fail the test instead of stalling it.
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10, 0);
        c.set_connection_timeout(10, 0);
        return c;
    }
};

TEST_F(Endpoint, EveryRouteAsksForTheTokenAndOnlyGetAndHeadAreServed) {
    AccessPolicy policy;
    policy.token = "t0ken";
    Serve(policy);
    auto c = Client();
    const httplib::Headers right = {{"Authorization", "Bearer t0ken"}};
    const httplib::Headers wrong = {{"Authorization", "Bearer t0kem"}};
    // The unknown path is refused with 401 too, so the token is checked before routing.
    for (const char* path : {"/metrics", "/health", "/status", "/nothing-here"}) {
        SCOPED_TRACE(path);
        auto none = c.Get(path);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 401);
        // rfind(..., 0) == 0 is a starts-with test on the WWW-Authenticate challenge.
        EXPECT_EQ(none->get_header_value("WWW-Authenticate").rfind("Bearer", 0), 0u);
        auto bad = c.Get(path, wrong);
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->status, 401);
        auto good = c.Get(path, right);
        ASSERT_TRUE(good);
        EXPECT_NE(good->status, 401);
        EXPECT_NE(good->status, 405);
    }
    // HEAD is served like GET and counts as allowed.
    auto head = c.Head("/metrics", right);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    auto post = c.Post("/metrics", right, "x=1", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    // The Allow header lists the only two methods served.
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
    auto del = c.Delete("/health", right);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 405);
    // A body is never read: refused by its method, or by its size.
    auto big = c.Post("/metrics", right, std::string(100000, 'x'), "text/plain");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->status == 405 || big->status == 413) << big->status;

    // Expected counts: 8 token denials, that is four paths times two attempts (no header, wrong
    // token), and 3 method denials (the POST, the DELETE and the large POST). The large POST is
    // thus expected among method denials even when it is answered 413.
    auto m = c.Get("/metrics", right);
    ASSERT_TRUE(m);
    EXPECT_NE(m->body.find("brevonix_ops_requests_denied_total{reason=\"token\"} 8"),
              std::string::npos)
        << m->body;
    EXPECT_NE(m->body.find("brevonix_ops_requests_denied_total{reason=\"method\"} 3"),
              std::string::npos)
        << m->body;
}

TEST_F(Endpoint, AnAddressOffTheListIsForbidden) {
    AccessPolicy policy;
    std::string error;
    ASSERT_TRUE(qx::ops::ParseNetworks("10.0.0.0/8", policy.allowed, error));
    Serve(policy);
    auto r = Client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    ASSERT_TRUE(qx::ops::ParseNetworks("10.0.0.0/8, 127.0.0.0/8", policy.allowed, error));
    Serve(policy);
    r = Client().Get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// limits allow 4 connections and 4 s per request. An unfinished request line keeps each slot busy
// until the deadline, and clients beyond the slots get an immediate 503.
TEST_F(Endpoint, AFloodHoldsNoMoreThanItsSlotsAndSlowClientsAreCut) {
    qx::ops::EdgeLimits limits;
    limits.connections = 4;
    limits.request_time = 4s;
    Serve({}, limits);
    const int before = OpenDescriptors();

    // Four clients that never finish a request take every slot.
    std::vector<qx::FdHandle> slow;
    for (std::size_t i = 0; i < limits.connections; ++i) {
        slow.push_back(ConnectTo(port));
        ASSERT_TRUE(slow.back());
        // "GET /met" is a partial request line, so the server keeps waiting for more and the slot
        // stays held.
        ASSERT_EQ(::send(slow.back().get(), "GET /met", 8, MSG_NOSIGNAL), 8);
    }
    // Every further client is answered 503 and closed at once.
    constexpr int kFlood = 100;
    std::vector<qx::FdHandle> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(ConnectTo(port));
        ASSERT_TRUE(flood.back()) << i;
        char buf[128];
        // One recv of up to 127 bytes leaves room for the terminator written at buf[n].
        const ssize_t n = ::recv(flood.back().get(), buf, sizeof buf - 1, 0);
        ASSERT_GT(n, 0) << i;
        buf[n] = '\0';
        ASSERT_EQ(std::string(buf).rfind("HTTP/1.1 503", 0), 0u) << buf;
    }
    EXPECT_EQ(server->counters().refused.load(), static_cast<std::uint64_t>(kFlood));
    // This process holds both ends: the server's part is its slots, and at
    // most the one refused connection it may not have closed yet.
    const int held = OpenDescriptors() - before - kFlood - static_cast<int>(slow.size());
    EXPECT_LE(held, static_cast<int>(limits.connections) + 1);

    // The slow four are cut at the deadline and the endpoint answers again.
    ASSERT_TRUE(qx::test::PollUntil([&] { return server->counters().cut.load() == 4; }, 15s));
    for (auto& s : slow) {
        char c;
        // recv returning 0 means the server closed each slow connection in an orderly way.
        EXPECT_EQ(::recv(s.get(), &c, 1, 0), 0) << "a slow client was not cut";
    }
    // With the slots freed, a normal request succeeds, and the exposition reports the same 4 cuts
    // and 100 refusals.
    auto r = Client().Get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("brevonix_ops_requests_cut_total 4"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("brevonix_ops_connections_refused_total 100"), std::string::npos);
}

}  // namespace
