/*
 * Tests of QXSCommOpen and QXSCommClose on the fixture's block, with the fake engine as the engine
 * thread. They check what an open sets in the block and hands to the engine, and which requests a
 * close sends. They check that a refused or failed open leaves the block free with xerr set. They
 * also cover opens and closes with a silent engine, no entry, or a separate control program.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include "comm/api/engine_entry.h"
#include "comm/api/qxscomm.h"
#include "comm/block/link_state.h"
#include "tests/comm/api/api_fixture.h"

namespace qx::test {
namespace {

using OpenCloseTest = ApiTest;

TEST_F(OpenCloseTest, OpenStartsTheEngineAndCloseEndsIt) {
    ASSERT_EQ(Open(), 0);
    EXPECT_TRUE(a_->IsOpen());
    EXPECT_EQ(a_->xmode, 2);
    EXPECT_EQ(a_->acbu, a_.get());
    // The engine thread starts asynchronously, so the start count is polled instead of read once.
    EXPECT_TRUE(Eventually([&] { return engine_.Starts() == 1; }));
    // The engine is handed the block and its own queue objects as they are.
    const EngineStart start = engine_.LastStart();
    EXPECT_EQ(start.ini, std::string(a_->xini));
    EXPECT_EQ(start.section, "QXS");
    EXPECT_EQ(start.acbu, a_.get());
    EXPECT_EQ(start.qr, &a_->qr);
    EXPECT_EQ(start.qs, &a_->qs);
    EXPECT_EQ(start.qc, &a_->qc);
    EXPECT_EQ(a_->xstat.load(), kNotConnected);  // HSMS starts not connected
    // The close returns only after the engine thread has left Run, which is why Running reads
    // false right after it.
    EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
    EXPECT_EQ(a_->state.load(), 0u);
    EXPECT_FALSE(engine_.Running());
    // HSMS: separate, then terminate.
    auto sent = engine_.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].head.req, kReqSeparate);
    EXPECT_EQ(sent[1].head.req, kReqTerminate);
    EXPECT_EQ(QXSCommClose(a_.get(), 0), kNotOpen);
}

// With SECSMODE=0 appended, the link and device 1 read kSelected straight after the open, and the
// close sends a terminate with no separate before it.
TEST_F(OpenCloseTest, Secs1IsReadyAtOnceAndClosesWithTerminateOnly) {
    WriteIni("SECSMODE=0\n");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(QXSCommGetStatus(a_.get()), kSelected);
    EXPECT_EQ(QXSCommGetDevStatus(a_.get(), 1), kSelected);
    EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
    auto sent = engine_.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.req, kReqTerminate);
}

// The failed second open also closes the already open block (state 0, xerr kAlreadyOpen), so a
// third open succeeds.
TEST_F(OpenCloseTest, SecondOpenFailsAndClosesTheBlock) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Open(), kAlreadyOpen);
    EXPECT_EQ(a_->state.load(), 0u);
    EXPECT_EQ(a_->xerr, kAlreadyOpen);
    ASSERT_EQ(Open(), 0);  // usable again
}

// Mode 0x8000 only loads settings: state kAcbLoaded, no engine start and no send queue. A send is
// then refused with kNotOpen, and the close still clears the device list.
TEST_F(OpenCloseTest, ParametersOnly) {
    WriteIni("XMSGSIZE=4321\n");
    ASSERT_EQ(Open(0x8000), 0);
    EXPECT_EQ(a_->state.load(), kAcbLoaded);
    EXPECT_EQ(QXSCommGetMsgSize(a_.get()), 4321);
    EXPECT_EQ(engine_.Starts(), 0);
    EXPECT_FALSE(a_->qs.IsOpen());
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, nullptr, 0, nullptr, nullptr), kNotOpen);
    EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
    EXPECT_EQ(a_->state.load(), 0u);
    EXPECT_TRUE(a_->devid.empty());
}

TEST_F(OpenCloseTest, RefusedOpens) {
    struct Case {
        const char* name;
        const char* ini;
        int mode;
        int result;
    } cases[] = {
        {"mode 0", "", 0, kInvalid},
        {"no device ids", "[QXS]\nSECSMODE=1\n", 2, kInvalid},
        {"in-process queues with a separate program", "QUEMODE=0x80\n", 3, kInvalid},
        {"in-process queues with an engine elsewhere", "QUEMODE=0xB0\n", 1, kInvalid},
        {"shared queues with an engine thread", "QUEMODE=0xC0\n", 2, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The base settings are written first unless the case's text starts with a section header.
        // The "no device ids" case therefore has no DEVID at all.
        WriteIni(c.ini, c.ini[0] != '[');
        EXPECT_EQ(Open(c.mode), c.result);
        EXPECT_EQ(a_->state.load(), 0u);
        EXPECT_EQ(a_->xerr, c.result);
        EXPECT_EQ(engine_.Starts(), 0);
    }
    // A missing settings file fails the open with kNotFound.
    std::filesystem::remove(ini_);
    EXPECT_EQ(Open(), kNotFound);
}

TEST_F(OpenCloseTest, EngineThreadNeedsAnEntry) {
    // The previous entry is kept and put back, so only this open sees no entry. The open then
    // fails with kNotFound and leaves the block free.
    const ControlThreadEntry saved = SetControlThreadEntry(nullptr);
    EXPECT_EQ(Open(), kNotFound);
    EXPECT_EQ(a_->state.load(), 0u);
    SetControlThreadEntry(saved);
}

TEST_F(OpenCloseTest, CloseGivesUpOnASilentEngine) {
    ASSERT_EQ(Open(), 0);
    engine_.SetSilent(true);
    // The silent engine ignores even terminate, so only the 200 limit ends the close's wait. The
    // 150 ms lower bound shows that the close waited for it. Running reads false afterwards
    // because Run, which ignores terminate while silent, ends on kTerminate from its queue wait.
    CommSetCloseLimit(*a_, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QXSCommClose(a_.get(), 0), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(a_->state.load(), 0u);
    EXPECT_FALSE(engine_.Running());
    engine_.SetSilent(false);
}

TEST_F(OpenCloseTest, SeparateControlProgram) {
    WriteIni("QUEMODE=0x30\n");
    // The program name is set by a call without a block, so the test puts back "qxsc" at its end
    // for the tests that follow.
    ASSERT_EQ(QXSCommSetProgram("qx-no-such-control-program"), 0);
    EXPECT_EQ(Open(3), kNotFound);  // the program cannot be started: -ENOENT
    EXPECT_EQ(a_->state.load(), 0u);

    // A program that starts and ends before it answers: the open fails at once.
    ASSERT_EQ(QXSCommSetProgram("true"), 0);
    // "true" starts and exits before answering, and the open reports kNotFound at once, just as
    // for a program that cannot be started.
    EXPECT_EQ(Open(3), kNotFound);
    EXPECT_EQ(a_->state.load(), 0u);
    ASSERT_EQ(QXSCommSetProgram("qxsc"), 0);
    EXPECT_EQ(QXSCommSetProgram(""), kInvalid);
}

}  // namespace
}  // namespace qx::test
