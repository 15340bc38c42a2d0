// An INI file in a scratch directory, a block and a fake engine for the tests
// of the library interface.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "comm/api/qxscomm.h"
#include "tests/comm/api/fake_engine.h"
#include "tests/support/wait/wait.h"
#include "util/base/result.h"

namespace qx::test {

// HSMS-SS passive, device 1, short polls; tests append what they need.
inline constexpr const char* kBaseIni =
    "[QXS]\nSECSMODE=1\nDEVID=1\nINTER0=20\nT3=5\nXMSGSIZE=1000\n";

class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qx_api_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ini_ = (dir_ / "test.ini").string();
        WriteIni("");
    }
    void TearDown() override {
        // Responders may capture the test's locals; the close must not call them.
        engine_.SetResponder(nullptr);
        engine_.SetSilent(false);
        if (a_->state.load() != 0) (void)QXSCommClose(a_.get(), 0);
        std::filesystem::remove_all(dir_);
    }

    // The base settings followed by `extra`, or `extra` alone without the base.
    void WriteIni(const std::string& extra, bool base = true) {
        std::ofstream out(ini_, std::ios::trunc);
        out << (base ? kBaseIni : "") << extra;
    }
    int Open(int mode = 2, RecvCallback cbrecv = nullptr, std::uint64_t recv_user = 0,
             SendCallback cbsend = nullptr, std::uint64_t send_user = 0) {
        return QXSCommOpen(a_.get(), mode, ini_.c_str(), "QXS", cbrecv, recv_user, cbsend,
                           send_user, nullptr, 0);
    }
    // Puts a record on the block's receive queue as the engine does.
    void Deliver(const QdtHead& head, std::span<const std::uint8_t> body = {}) {
        ASSERT_GE(PutRecord(a_->qr, head, body), 0);
    }

    FakeEngine engine_;
    std::unique_ptr<acb> a_ = std::make_unique<acb>();
    std::filesystem::path dir_;
    std::string ini_;
};

// Waits until `done` holds, at most 5 s.
inline bool Eventually(const std::function<bool()>& done) {
    return PollUntil(done, std::chrono::seconds(5));
}

inline SecsHeader Head(int device, int stream, int function, std::uint32_t sys) {
    SecsHeader h{};
    h.device = static_cast<std::uint16_t>(device);
    h.stream = static_cast<std::uint8_t>(stream);
    h.function = static_cast<std::uint8_t>(function);
    h.SetSystemBytes(sys);
    return h;
}

}  // namespace qx::test
