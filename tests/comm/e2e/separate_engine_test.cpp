// The control engine in its own process (qxsc): an application that starts it
// (open mode 3) or attaches to one that runs (mode 1), over shared-memory and
// file queues, against an in-process HSMS equipment on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "comm/api/qxscomm.h"
#include "tests/support/comm_pair/comm_pair.h"
#include "tests/support/wait/wait.h"

extern char** environ;

namespace qx::test {
namespace {

constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;
constexpr int kS1F3 = 0x0103;

// A qxsc started by the test (the engine of mode 1).
class Engine {
  public:
    Engine(const std::string& ini, const std::string& section) {
        std::string prog = QXSC_PATH, i = ini, s = section;
        char* argv[] = {prog.data(), i.data(), s.data(), nullptr};
        if (posix_spawn(&pid_, QXSC_PATH, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Engine() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Wait();
        }
    }
    pid_t pid() const { return pid_; }
    int Wait() {
        int status = -1;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

  private:
    pid_t pid_ = -1;
};

// Shared-memory objects whose names carry the test directory.
int SharedObjectsOf(const std::string& dir) {
    std::string tag = dir;
    for (char& c : tag) {
        if (c == '/') c = '_';
    }
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        if (name.find(tag) != std::string::npos ||
            name.find(std::filesystem::path(dir).filename().string()) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

class SeparateEngine : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(QXSCommSetProgram(QXSC_PATH), 0); }

    // Opens the equipment (in-process, answering) and writes the host's INI.
    void StartEquipment(int quemode, bool answer = true) {
        const std::string common =
            "[SECSCOMMON]\nTRCDIR=" + dir_.path() + "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers;
        const std::string eq = dir_.Write(
            "eq.ini", common + "[EQUIPMENT]\nSECSMODE=0x11\nPORT=0\nDEVID=1\nQUEMODE=0x80\n");
        ASSERT_EQ(equipment_.Open(eq, "EQUIPMENT", 0x1002), 0);
        equipment_.AnswerPrimaries(answer);
        const int port = equipment_.ListenPort();
        ASSERT_GT(port, 0);
        char mode[16];
        std::snprintf(mode, sizeof mode, "0x%02X", quemode);
        host_ini_ = dir_.Write("host.ini", common + "[HOST]\nSECSMODE=0x41\nHOST=127.0.0.1\nPORT=" +
                                               std::to_string(port) + "\nDEVID=1\nQUEMODE=" +
                                               mode + "\n");
    }

    bool RoundTrip(Peer& host) {
        const std::uint8_t body[] = {0x21, 0x01, 0x05};
        return host.Send(kS1F1W, body) >= 0 &&
               host.WaitFor([](const Got& g) { return g.req == 0 && g.sf == kS1F2; });
    }

    TempDir dir_;
    Peer equipment_;
    std::string host_ini_;
};

// Mode 3: the application starts qxsc, relays S1F1/S1F2 through it and closes
// it again; a shared-memory link leaves nothing behind in /dev/shm.
TEST_F(SeparateEngine, StartedProgramRelaysAndEndsWithTheClose) {
    struct Case {
        const char* name;
        int quemode;
    } cases[] = {{"shared memory", 0xC0}, {"files", 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartEquipment(c.quemode);
        Peer host;
        ASSERT_EQ(host.Open(host_ini_, "HOST", 3), 0);
        EXPECT_EQ(host.block().xstat.load(), 0);
        ASSERT_TRUE(ConnectAndSelect(host));
        EXPECT_TRUE(RoundTrip(host));
        EXPECT_EQ(host.Close(), 0);
        EXPECT_EQ(equipment_.Close(), 0);
        if (c.quemode == 0xC0) {
            EXPECT_EQ(SharedObjectsOf(dir_.path()), 0);
        }
    }
}

// A program that ends before it answers gives a result at once, not a hang.
TEST_F(SeparateEngine, ProgramThatEndsBeforeAnsweringFailsTheOpen) {
    StartEquipment(0xC0);
    ASSERT_EQ(QXSCommSetProgram("/bin/false"), 0);
    Peer host;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Open(host_ini_, "HOST", 3), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(host.block().state.load(), 0u);
    ASSERT_EQ(QXSCommSetProgram(QXSC_PATH), 0);
}

// Mode 1 over files: the application attaches, detaches (the engine keeps its
// link), messages that arrive meanwhile wait on disk and come on the next
// attach, in order and once, with the link state known at once.
TEST_F(SeparateEngine, AttachDetachKeepsTheLinkAndDeliversWhatWaited) {
    StartEquipment(0x00);
    Engine engine(host_ini_, "HOST");
    ASSERT_GT(engine.pid(), 0);
    {
        Peer host;
        ASSERT_EQ(host.Open(host_ini_, "HOST", 1), 0);
        ASSERT_TRUE(ConnectAndSelect(host));
        EXPECT_TRUE(RoundTrip(host));
        EXPECT_EQ(host.Close(), 0);
    }
    ASSERT_TRUE(equipment_.WaitState(3));
    for (const std::uint8_t n : {1, 2, 3}) {
        const std::uint8_t body[] = {0xA5, 0x01, n};
        ASSERT_GE(equipment_.Send(kS1F3, body), 0);
    }
    Peer host;
    ASSERT_EQ(host.Open(host_ini_, "HOST", 1), 0);
    EXPECT_EQ(host.block().xstat.load(), 3);  // known at once, not at the next change
    ASSERT_TRUE(host.WaitFor(
        [](const Got& g) { return g.sf == kS1F3 && g.body.size() == 3 && g.body[2] == 3; }));
    std::vector<int> seen;
    for (const Got& g : host.Records()) {
        if (g.sf == kS1F3 && g.body.size() == 3) seen.push_back(g.body[2]);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(RoundTrip(host));
    EXPECT_EQ(host.Close(), 0);
    EXPECT_EQ(engine.pid() > 0 ? kill(engine.pid(), 0) : -1, 0);  // still running
}

// The engine is killed: the application learns it within 2 s (state 0 and a
// not-connected notification; a send is refused at once), and a new engine on
// the same names serves a new attach.
TEST_F(SeparateEngine, KilledEngineIsNoticedAndANewOneServes) {
    StartEquipment(0xC0, false);
    auto engine = std::make_unique<Engine>(host_ini_, "HOST");
    Peer host;
    ASSERT_EQ(host.Open(host_ini_, "HOST", 1), 0);
    ASSERT_TRUE(ConnectAndSelect(host));
    const auto start = std::chrono::steady_clock::now();
    engine->Kill();
    EXPECT_TRUE(host.WaitFor([](const Got& g) { return g.req == 99; }, nullptr,
                             std::chrono::milliseconds(2000)));
    EXPECT_EQ(host.block().xstat.load(), 0);
    std::printf("engine killed: noticed after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    const std::uint8_t body[] = {0x21, 0x01, 0x05};
    EXPECT_LT(host.Send(kS1F1W, body), 0);  // refused at once, not at T3
    EXPECT_EQ(host.Close(), 0);

    equipment_.AnswerPrimaries(true);
    Engine again(host_ini_, "HOST");
    Peer next;
    ASSERT_EQ(next.Open(host_ini_, "HOST", 1), 0);
    ASSERT_TRUE(ConnectAndSelect(next));
    EXPECT_TRUE(RoundTrip(next));
    EXPECT_EQ(next.Close(), 0);
}

}  // namespace
}  // namespace qx::test
