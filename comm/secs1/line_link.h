// The byte stream under one SECS-I line: a serial port, or a TCP connection that
// is made actively or accepted passively and re-made when it is found closed.
// Everything above it only reads and writes bytes.
//
// Passive TCP: an accept thread serves the listener for the life of the line, so
// no peer ever waits unserved in the backlog. While a peer is connected, a new
// connection from the same address replaces it (an equipment reconnecting after
// a power cycle while its old connection is half open); one from any other
// address is refused at once, counted and traced, so a stranger cannot take the
// line. With SECSMODE kKeepConnection every newcomer is refused while a peer
// is connected.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "comm/block/acb.h"
#include "comm/secs1/qxs232c.h"
#include "comm/transport/byte_transport.h"
#include "net/tcp/socket.h"
#include "net/tcp/wake_event.h"
#include "util/base/sys_result.h"

namespace qx {

class LineLink {
  public:
    using Clock = std::chrono::steady_clock;

    LineLink(acb& a, const Secs1Options& options) noexcept;
    ~LineLink();
    LineLink(const LineLink&) = delete;
    LineLink& operator=(const LineLink&) = delete;

    // Serial: opens the port and drains pending input. TCP: creates the socket
    // (active) or the listener (passive) and makes a first connection; only the
    // socket or listener can fail the open. Wake() or Close() ends the connect
    // or accept wait at once. Returns 0 or a negative code.
    int Open();
    // Closes the connection and the listener; later calls return -9.
    void Close() noexcept;
    [[nodiscard]] bool Closed() const noexcept { return closed_.load(); }
    [[nodiscard]] bool IsTcp() const noexcept { return tcp_; }
    [[nodiscard]] bool Passive() const noexcept { return tcp_ && !active_; }

    // True while a connection (or the serial port) is there.
    [[nodiscard]] bool Connected() const;
    // TCP: makes the connection when there is none (active: at most once every
    // ten "seconds"; passive: waits that long, or `limit` when shorter and not
    // negative, for the accept thread to take a peer), ending early on a stop.
    // True when connected.
    bool Reestablish(std::chrono::milliseconds limit = std::chrono::milliseconds(-1));

    // Reads up to buffer.size() bytes, waiting at most `gap` for each (negative:
    // no limit). Returns the count (0: nothing within `gap`) or a code.
    // An idle read ends with -13 when Interrupt() is called; other reads carry on
    // past a wake-up, ending with -4 only when `fexit` is set. A TCP connection
    // found closed (or replaced) ends the read at once with -108; it is dropped,
    // and the next Reestablish() makes a new one.
    // `on` (see Connection()) pins the read to the connection an exchange began
    // on: once that one was replaced the read ends with -108 instead of waiting
    // for an answer on a connection that never saw the question. 0: the current one.
    SysResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds gap, bool idle,
                   std::uint64_t on = 0);
    // Waits at most `gap` until the line has something to read, without reading
    // it: 1 ready, 0 nothing within `gap`, -13 when Interrupt() ended the wait,
    // -108 without a TCP connection (dropped when found closed), or another
    // failure (a system error only while the line is being closed).
    SysResult WaitReadable(std::chrono::milliseconds gap);
    // Writes every byte. Returns the count or a failure (-9 without line, -108
    // when the connection `on` is gone, 0: the current one; a system error only
    // while the line is being closed).
    SysResult Write(std::span<const std::uint8_t> data, std::uint64_t on = 0);

    // Ends the current (or next) read at once.
    void Interrupt() noexcept;
    // Ends every wait, including a passive accept, so that `fexit` is seen.
    void Wake() noexcept;

    // Counts the connections made (serial: the port opened); a block remembered
    // from an earlier connection is not that connection's any more.
    [[nodiscard]] std::uint64_t Connection() const noexcept { return connection_.load(); }

    // Passive TCP: the port listened on (useful when PORT was 0), else 0.
    [[nodiscard]] int ListenPort() const noexcept { return listen_port_.load(); }
    // Passive TCP: connections refused while a peer was connected.
    [[nodiscard]] std::uint64_t RefusedNewcomers() const noexcept { return refused_.load(); }

  private:
    std::shared_ptr<ByteTransport> Current() const;
    // The connection numbered `on` while it is the current one (any when 0).
    std::shared_ptr<ByteTransport> CurrentOn(std::uint64_t on) const;
    // Makes `t` the connection (closing one it replaces) and tells the
    // connection hook, before the first byte can be read on it.
    void Publish(std::shared_ptr<ByteTransport> t, const std::string& peer);
    void DropConnection(const std::shared_ptr<ByteTransport>& t);
    void Notify(const char* peer);
    // `reopen`: after the device was lost; announced to the connection hook.
    int OpenSerial(bool reopen);
    int OpenTcp();
    // One connect or accept attempt, traced as CONNECT or ACCEPT. ConnectOnce gives
    // 0 connected, 1 not connected, or the code of a socket that could not be made.
    int ConnectOnce(bool atOpen);
    // Passive: the accept thread's body, and its handling of one new peer.
    void AcceptLoop();
    void TakeNewcomer(SocketBlock& ep, const std::string& peer);
    bool WaitForPeer(std::chrono::milliseconds limit);
    [[nodiscard]] bool StopRequested() const noexcept;
    // Clears the wake-up after a wait it ended, unless a stop is under way.
    void ForgetStrayWake() noexcept;
    [[nodiscard]] int TenSecondsMs() const noexcept;
    [[nodiscard]] int NetFlags() const noexcept;

    acb& a_;
    Secs1Options options_;
    bool tcp_ = false;
    bool active_ = false;
    std::atomic<bool> closed_{false};

    mutable std::mutex transport_mutex_;    // guards transport_
    std::condition_variable peer_arrived_;  // transport_ set, or a stop
    std::shared_ptr<ByteTransport> transport_;
    std::string peer_address_;  // numeric address of the accepted peer
    std::atomic<std::uint64_t> refused_{0};
    std::mutex notify_mutex_;  // keeps connection hook calls in the order of the changes

    std::mutex connect_mutex_;  // one connection attempt at a time; guards the listener
    ListenBlock listener_{};
    std::atomic<int> listen_port_{0};
    std::atomic<std::uint64_t> connection_{0};
    bool tried_connect_ = false;
    Clock::time_point last_connect_{};
    WakeEvent wake_;
    WakeEvent accept_stop_;  // ends the accept thread
    std::thread acceptor_;   // passive TCP only; joined by Close()
};

}  // namespace qx
