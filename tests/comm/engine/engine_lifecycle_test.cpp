// Open, close and the periodic INI check of a control engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "tests/comm/engine/engine_fixture.h"
#include "tests/support/secs1_peer/pty_pair.h"

namespace qx::test {
namespace {

// Each test gets a pty pair whose slave side is the serial device in the INI, which is written
// into the scratch directory.
class EngineLifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pty_ = PtyPair::Open();
        ASSERT_TRUE(pty_.has_value());
        ini_ = dir_.path() + "/engine.ini";
        WriteFile(ini_,
                  EngineIni(dir_.path(), "SECSMODE=0x0\nSDEVICE=" + pty_->slave_path() + "\n"));
    }

    // Each call rereads the trace file, so WaitUntil can poll these for lines still being written.
    std::vector<std::string> Process() const { return FileLines(dir_.path() + "/th0001p.trc"); }
    std::vector<std::string> Comm() const { return FileLines(dir_.path() + "/th0001t.trc"); }

    ScratchDir dir_;
    std::optional<PtyPair> pty_;
    std::string ini_;
};

TEST_F(EngineLifecycleTest, SecondOpenIsRefusedAndChangesNothing) {
    AppQueues q;
    acb a{};
    // ContOpen is called directly on a block here, with no engine thread.
    ASSERT_EQ(ContOpen(a, 2, ini_.c_str(), "SECS", &q.qr, &q.qs, &q.qc, nullptr, 0), 0);
    EXPECT_TRUE(a.IsOpen());
    // The refused second open leaves the block open and its send queue pointer on the first open's
    // queue.
    EXPECT_EQ(ContOpen(a, 2, ini_.c_str(), "SECS", &q.qr, &q.qs, &q.qc, nullptr, 0), -16);
    EXPECT_TRUE(a.IsOpen());
    EXPECT_EQ(a.qsp, &q.qs);
    EXPECT_EQ(ContClose(a), 0);
    // A second close gives -9, the same as closing a block that never opened.
    EXPECT_EQ(ContClose(a), -9);

    QueueRecord r;
    ASSERT_TRUE(TakeRecord(q.qc, r, milliseconds(100)));
    EXPECT_EQ(r.head.req, kEvtClosed);
    // Exactly one closed event: the refused open and the refused close post none.
    EXPECT_FALSE(TakeRecord(q.qc, r, milliseconds(20)));
}

TEST_F(EngineLifecycleTest, OpenFailuresKeepTheBlockFree) {
    struct Case {
        const char* name;
        bool dropDevices;
        bool queues;
        int expected;
    };
    const Case cases[] = {
        {"queue objects missing", false, false, -14},
        {"no device ids", true, true, -22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text =
            EngineIni(dir_.path(), "SECSMODE=0x0\nSDEVICE=" + pty_->slave_path() + "\n");
        // Eight characters is the length of "DEVID=1\n", so the whole line goes.
        if (c.dropDevices) text.erase(text.find("DEVID=1\n"), 8);
        WriteFile(ini_, text);
        AppQueues q;
        acb a{};
        EXPECT_EQ(ContOpen(a, 2, ini_.c_str(), "SECS", c.queues ? &q.qr : nullptr,
                           c.queues ? &q.qs : nullptr, c.queues ? &q.qc : nullptr, nullptr, 0),
                  c.expected);
        // Neither failure leaves the block open.
        EXPECT_FALSE(a.IsOpen());
        EXPECT_EQ(ContClose(a), -9);
    }
}

TEST_F(EngineLifecycleTest, ChangedIniIsReadAgainAndDumped) {
    std::atomic<std::int64_t> mono{1000};
    EngineHooks hooks;
    // The engine's monotonic clock reads this value, so the test decides when the periodic INI
    // check falls due.
    hooks.clock.monotonic = [&mono] { return mono.load(); };
    EngineRun run(ini_, "SECS", hooks);
    const std::string line = "Get parameters from " + ini_ + " [SECS].";
    ASSERT_TRUE(WaitUntil([&] { return CountContaining(Process(), line) == 1; }));
    // The parameter dump goes to the communication trace after that line.
    EXPECT_TRUE(
        WaitUntil([&] { return CountContaining(Comm(), "SECSMODE    =  0x00000000") == 1; }));

    WriteFile(ini_,
              EngineIni(dir_.path(), "SECSMODE=0x0\nSDEVICE=" + pty_->slave_path() + "\nT3=30\n"));
    // Moving the modification time 10 s ahead makes the rewritten file look changed even when it
    // is written in the same second as the first.
    struct timespec times[2] = {{std::time(nullptr) + 10, 0}, {std::time(nullptr) + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ini_.c_str(), times, 0), 0);
    // Advancing the hooked clock by 61 lets the check run again; it then finds the newer time and
    // rereads the file, giving a second "Get parameters" line.
    mono += 61;
    ASSERT_TRUE(WaitUntil([&] { return CountContaining(Process(), line) == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return CountContaining(Comm(), "T3          =      30") == 1; }));
    EXPECT_EQ(run.Stop(), 0);
}

}  // namespace
}  // namespace qx::test
