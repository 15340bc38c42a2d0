// brevonix-cli with its metrics endpoint between the two simulators: the
// counters equal what the simulators sent and received, the exposition is well
// formed, and /health follows the equipment going away and coming back.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sstream>

#include "tests/converter/ops/cli_process.h"
#include "tests/converter/ops/exposition_parser.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::test::ChildProcess;
using qx::test::Eventually;
using qx::test::Slurp;

// What a simulator logged: SEND/RECV lines by primary or reply, and body bytes.
struct SimLog {
    // Index 0 counts primaries (odd function numbers), index 1 counts replies (even function
    // numbers).
    int sent[2] = {0, 0};
    int received[2] = {0, 0};
    long bytes_sent = 0;
    long bytes_received = 0;
};

// Only lines starting "SEND S" or "RECV S" are counted; the function is read after the first 'F',
// and body bytes after "len=" when it is present. Example: "RECV S1F4 len=17" adds one received
// reply and 17 received bytes.
SimLog ReadSimLog(const fs::path& p) {
    SimLog log;
    std::istringstream in(Slurp(p));
    for (std::string line; std::getline(in, line);) {
        const bool send = line.rfind("SEND S", 0) == 0;
        const bool recv = line.rfind("RECV S", 0) == 0;
        if (!send && !recv) continue;
        // Neither SEND nor RECV contains an F, so the first 'F' is the one between stream and
        // function.
        const auto f = line.find('F');
        const int function = std::atoi(line.c_str() + f + 1);
        const int reply = function % 2 == 0 ? 1 : 0;
        const auto len = line.find("len=");
        const long bytes = len == std::string::npos ? 0 : std::atol(line.c_str() + len + 4);
        if (send) {
            ++log.sent[reply];
            log.bytes_sent += bytes;
        } else {
            ++log.received[reply];
            log.bytes_received += bytes;
        }
    }
    return log;
}

// Each test gets its own scratch folder; client is created only once the metrics port is known.
class CliMetrics : public ::testing::Test {
  protected:
    qx::test::ScratchSetup setup{"metrics"};
    std::unique_ptr<httplib::Client> client;

    httplib::Result Get(const char* path) { return client->Get(path); }
    int HealthStatus() {
        auto r = Get("/health");
        return r ? r->status : -1;
    }
    qx::test::Exposition Scrape() {
        auto r = Get("/metrics");
        // A failed or non-200 scrape gives an empty Exposition, in which every series reads as -1
        // through Value.
        if (!r || r->status != 200) return {};
        return qx::test::ParseExposition(r->body);
    }
};

// Runs a host burst, drops and restarts the equipment, then checks every message and byte counter
// against what the simulators logged and /health against each link's state.
TEST_F(CliMetrics, CountersMatchTheSimulatorsAndHealthFollowsTheLinks) {
    const fs::path dir = setup.dir();
    std::ofstream(dir / "svids.txt")
        << "<L[3]\n  <U4[1] 1001>\n  <U4[1] 1002>\n  <A \"burst\">\n>\n";
    ChildProcess cli({QX_CLI_PROGRAM, "+i", "Brevonix.ini", "--metrics", "127.0.0.1:0"}, {}, dir,
                     dir / "cli.out");
    ASSERT_TRUE(cli.Started());
    const int port = qx::test::MetricsPort(dir / "cli.out", 30s);
    ASSERT_GT(port, 0) << Slurp(dir / "cli.out");
    ASSERT_TRUE(setup.LearnPorts(dir / "cli.out", 30s)) << Slurp(dir / "cli.out");
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(10, 0);

    // The equipment is held in a unique_ptr so it can be stopped and replaced by a second run with
    // other arguments.
    auto equipmentAt = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> argv = {QX_SIMULATOR, "+i",      "secs-sim.ini",    "+s",
                                         "EQUIPMENT",  "--rules", "equipment.rules", "--quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, dir, dir / out);
    };
    // The link is counted ready when its gauge reads exactly 1.
    auto ready = [&](const char* link) {
        return Scrape().Value(std::string("brevonix_link_ready{link=\"") + link + "\"}") == 1;
    };

    // The equipment first, so that nothing the host sends meets a missing line.
    auto equipment = equipmentAt("equipment1.out", {});
    ASSERT_TRUE(Eventually([&] { return ready("secs"); }, 30s)) << Slurp(dir / "equipment1.out");
    EXPECT_EQ(HealthStatus(), 503);  // no host yet

    // The host's burst: 150 S1F3 with a body, one every millisecond.
    constexpr int kBurst = 150;
    ChildProcess host({QX_SIMULATOR, "+i", "secs-sim.ini", "+s", "HOST", "--rules", "host.rules",
                       "--quiet", "--send", "S1F3 W", "--body", "svids.txt", "--every", "1",
                       "--count", std::to_string(kBurst), "--linger", "600000"},
                      {}, dir, dir / "host.out");
    ASSERT_TRUE(host.Started());
    // Waits until the host has logged a reply to each request of the burst.
    ASSERT_TRUE(Eventually([&] { return ReadSimLog(dir / "host.out").received[1] == kBurst; }, 90s))
        << Slurp(dir / "host.out");
    EXPECT_EQ(HealthStatus(), 200) << Get("/health")->body;
    // Kept to compare the connect and disconnect counters from before the equipment drops.
    const qx::test::Exposition before = Scrape();

    // The equipment goes away: 503 with the SECS-I link named.
    equipment->Stop();
    EXPECT_TRUE(Eventually([&] { return HealthStatus() == 503; }, 30s));
    auto down = Get("/health");
    ASSERT_TRUE(down);
    EXPECT_NE(down->body.find("secs link not connected"), std::string::npos) << down->body;

    // It returns and sends ten S1F1 to the host: 200 again.
    constexpr int kFromEquipment = 10;
    // Assigning the new run destroys the old, already stopped ChildProcess.
    equipment =
        equipmentAt("equipment2.out", {"--send", "S1F1 W", "--every", "20", "--count",
                                       std::to_string(kFromEquipment), "--linger", "600000"});
    EXPECT_TRUE(Eventually([&] { return HealthStatus() == 200; }, 60s)) << Get("/health")->body;
    ASSERT_TRUE(Eventually(
        [&] { return ReadSimLog(dir / "equipment2.out").received[1] == kFromEquipment; }, 60s))
        << Slurp(dir / "equipment2.out");

    // The counters cover both equipment runs, so the two equipment logs are added together.
    const SimLog h = ReadSimLog(dir / "host.out");
    SimLog e = ReadSimLog(dir / "equipment1.out");
    const SimLog e2 = ReadSimLog(dir / "equipment2.out");
    for (int t = 0; t < 2; ++t) {
        e.sent[t] += e2.sent[t];
        e.received[t] += e2.received[t];
    }
    e.bytes_sent += e2.bytes_sent;
    e.bytes_received += e2.bytes_received;
    const qx::test::Exposition m = Scrape();
    ASSERT_FALSE(m.samples.empty());
    // Each error the strict parser found in the exposition becomes a separate test failure.
    for (const auto& error : m.errors) ADD_FAILURE() << error;
    auto messages = [&](const char* link, const char* way, const char* type) {
        return m.Value(std::string("brevonix_messages_total{link=\"") + link + "\",direction=\"" +
                       way + "\",type=\"" + type + "\"}");
    };
    auto bytes = [&](const char* link, const char* way) {
        return m.Value(std::string("brevonix_message_bytes_total{link=\"") + link +
                       "\",direction=\"" + way + "\"}");
    };
    auto value = [&](const qx::test::Exposition& x, const std::string& series) {
        return x.Value(series);
    };
    // Each converter counter must equal what the simulator on that side logged in the matching
    // direction; the relay latency counts must equal all messages, primaries plus replies, that
    // each simulator sent.
    struct Case {
        const char* what;
        double metric;
        double expected;
    } cases[] = {
        {"hsms received primaries = host sent", messages("hsms", "received", "primary"),
         double(h.sent[0])},
        {"hsms sent replies = host received", messages("hsms", "sent", "reply"),
         double(h.received[1])},
        {"hsms sent primaries = host received", messages("hsms", "sent", "primary"),
         double(h.received[0])},
        {"hsms received replies = host sent", messages("hsms", "received", "reply"),
         double(h.sent[1])},
        {"secs received primaries = equipment sent", messages("secs", "received", "primary"),
         double(e.sent[0])},
        {"secs sent replies = equipment received", messages("secs", "sent", "reply"),
         double(e.received[1])},
        {"secs sent primaries = equipment received", messages("secs", "sent", "primary"),
         double(e.received[0])},
        {"secs received replies = equipment sent", messages("secs", "received", "reply"),
         double(e.sent[1])},
        {"hsms bytes received = host sent", bytes("hsms", "received"), double(h.bytes_sent)},
        {"hsms bytes sent = host received", bytes("hsms", "sent"), double(h.bytes_received)},
        {"secs bytes received = equipment sent", bytes("secs", "received"), double(e.bytes_sent)},
        {"secs bytes sent = equipment received", bytes("secs", "sent"), double(e.bytes_received)},
        {"relayed from hsms", value(m, "brevonix_relay_latency_seconds_count{link=\"hsms\"}"),
         double(h.sent[0] + h.sent[1])},
        {"relayed from secs", value(m, "brevonix_relay_latency_seconds_count{link=\"secs\"}"),
         double(e.sent[0] + e.sent[1])},
        {"host burst", double(h.sent[0]), double(kBurst)},
        {"equipment primaries", double(e.sent[0]), double(kFromEquipment)},
        {"no send errors", value(m, "brevonix_send_errors_total{link=\"secs\",code=\"other\"}"), 0},
        {"secs line dropped once", value(m, "brevonix_link_disconnects_total{link=\"secs\"}"),
         value(before, "brevonix_link_disconnects_total{link=\"secs\"}") + 1},
        {"secs line back once", value(m, "brevonix_link_connects_total{link=\"secs\"}"),
         value(before, "brevonix_link_connects_total{link=\"secs\"}") + 1},
    };
    // Exact equality works because these whole counts are held exactly in a double.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.metric, c.expected);
    }
    // Without this, zero bytes logged on both sides would let the byte cases pass.
    EXPECT_GT(h.bytes_sent, 0);
    auto status = Get("/status");
    ASSERT_TRUE(status);
    // Each passive link names the port the system chose for it.
    for (const int listening : {setup.secs_port(), setup.hsms_port()}) {
        // /status names each passive link's peer as ":PORT" with the port the system chose for it.
        EXPECT_NE(status->body.find("\"peer\":\":" + std::to_string(listening) + "\""),
                  std::string::npos)
            << status->body;
    }
    // On any failure the scratch folder is kept for inspection.
    if (HasFailure()) setup.Keep();
}

}  // namespace
