// A SECS-I line under test and the scripted far end of it, over a pseudo-terminal
// (serial) or a loopback TCP connection (this side connecting actively).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/block/acb.h"
#include "comm/secs1/qxs232c.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/secs1_peer/secs1_peer.h"
#include "util/base/fd_handle.h"

namespace qx::test {

using namespace std::chrono_literals;

enum class Wire { kSerial, kTcp };
std::string WireName(Wire w);

// Timer unit of the tests: T2 and T4 count in these instead of seconds.
inline constexpr std::chrono::milliseconds kSecond{50};

struct RigSettings {
    std::uint32_t secsmode = 0;  // the transport bits are added by the rig
    std::uint32_t devmode = 0;
    int t1 = 100;  // ms
    int t2 = 4;    // units of kSecond: 200 ms
    int t4 = 8;    // 400 ms
    int xretry = 3;
    int inter0 = 300;
    int inter2 = 100;
    int xmsgsize = 65536;
};

// Trace lines handed to the connection's trace callback, with the communication
// trace itself written to a scratch directory (message records need it open).
class TraceLog {
  public:
    TraceLog();
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Opens a.trct in the scratch directory and routes the records here.
    void Attach(acb& a);

    static void Collect(std::uint64_t user, const char* line);
    std::vector<std::string> Lines() const;
    // True when some line ends with `tail`.
    bool HasLineEndingWith(const std::string& tail) const;

  private:
    std::string dir_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class Rig {
  public:
    // Opens the line; check ok() before use.
    Rig(Wire wire, const RigSettings& s = {});
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    [[nodiscard]] bool ok() const noexcept { return open_rc_ == 0 && peer_fd_ >= 0; }
    [[nodiscard]] int open_rc() const noexcept { return open_rc_; }
    acb& a() { return *a_; }
    Secs1Peer& peer() { return *peer_; }
    int peer_fd() const noexcept { return peer_fd_; }
    // TCP: the listener the line connects to.
    int listener_fd() const noexcept { return listener_.get(); }
    TraceLog& trace() { return trace_; }

    // Ends waiting calls: sets fexit and wakes the line.
    void Terminate();

  private:
    std::unique_ptr<acb> a_;
    TraceLog trace_;
    std::optional<PtyPair> pty_;
    FdHandle listener_;
    FdHandle accepted_;
    int peer_fd_ = -1;
    int open_rc_ = -1;
    std::unique_ptr<Secs1Peer> peer_;
};

// A call running on the line in another thread. If the test leaves before taking
// its result, the line is told to terminate so that the call cannot hang the test.
template <typename T>
class Pending {
  public:
    Pending(Rig& rig, std::future<T> f) : rig_(rig), f_(std::move(f)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (f_.valid()) {
            rig_.Terminate();
            f_.wait();
        }
    }
    [[nodiscard]] bool Ready(std::chrono::milliseconds wait = 0ms) const {
        return f_.wait_for(wait) == std::future_status::ready;
    }
    // The result, waiting up to 10 s; on a hang the line is terminated first.
    T Get() {
        if (!Ready(10s)) {
            ADD_FAILURE() << "the call on the line did not return";
            rig_.Terminate();
        }
        return f_.get();
    }

  private:
    Rig& rig_;
    std::future<T> f_;
};

struct Received {
    int rc = 0;
    SecsHeader head{};
    std::vector<std::uint8_t> body;  // what was copied (rc bytes, or all of it on -7)
};
struct Sent {
    int rc = 0;
    SecsHeader head{};
};

// 232CRead into a buffer of `size` bytes, in another thread; that thread's
// kernel id goes to `tid` when given.
Pending<Received> ReadAsync(Rig& rig, int size = 65536, std::atomic<pid_t>* tid = nullptr);
// 232CWrite of a copy of head and body, in another thread.
Pending<Sent> WriteAsync(Rig& rig, const SecsHeader& head, std::vector<std::uint8_t> body);

// A header as this library holds it.
SecsHeader Head(int device, int stream, int function, bool wbit, std::uint32_t system);
// The same header in the peer's form, with a block word.
BlockHeader PeerHead(const SecsHeader& h, std::uint16_t blockWord);
std::vector<std::uint8_t> Body(std::size_t n);
std::vector<std::byte> AsBytes(const std::vector<std::uint8_t>& v);

// A loopback TCP listener on a free port; returns the port or -1.
int ListenLoopback(FdHandle& listener);
// Accepts one connection within `timeout`; -1 when none came.
int AcceptWithin(int listener, std::chrono::milliseconds timeout);
// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port, const char* from = nullptr);

}  // namespace qx::test
