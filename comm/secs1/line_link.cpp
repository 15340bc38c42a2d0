/*
 * Keeps the one current byte transport of a SECS-I line behind transport_mutex_ and swaps it as
 * connections are made and lost. Open() picks serial or TCP from SECSMODE; active TCP connects
 * through ConnectOnce(), and passive TCP starts an accept thread whose TakeNewcomer() admits or
 * refuses each peer. Each TCP connection and each reopened serial port goes through Publish(),
 * which tells the connection hook, counts the connection and wakes WaitForPeer(). Read(),
 * WaitReadable() and Write() hand a failing transport to DropConnection(), and Reestablish() makes
 * the next one. Locks are always taken as notify_mutex_ before transport_mutex_, and Close() stops
 * every wait and joins the accept thread.
 */
#include "comm/secs1/line_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <string>
#include <utility>

#include "comm/block/modes.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/secs1/line_connect.h"
#include "comm/transport/serial_transport.h"
#include "comm/transport/tcp_transport.h"
#include "util/base/result.h"
#include "util/serial/serial_settings.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kConnectTraceLevel = 2;
// OpenSerial() discards stale input this many bytes at a time and stops at the first read that
// gets nothing within kDrainGap, so a device still sending keeps the drain going.
constexpr int kDrainChunk = 128;
constexpr std::chrono::milliseconds kDrainGap{100};

// The peer's port of a connected socket, 0 when unknown.
int PeerPort(int sd) {
    // sockaddr_storage is large enough for either family, so one buffer serves IPv4 and IPv6
    // peers.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
    return 0;
}

// The peer's numeric address of a connected socket (IPv4 also when it came
// mapped into IPv6), empty when unknown.
std::string PeerAddress(int sd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    // Zeroed and sized for the longest IPv6 text, so an unknown family or a failed inet_ntop
    // returns an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text,
                    sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
        // The last four bytes of a v4-mapped address hold the IPv4 address, so the peer is shown
        // in plain dotted form.
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            ::inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &a6, text, sizeof text);
        }
    }
    return text;
}

// The application's block shows whether the line has its connection (`sd`
// above 0), as an HSMS link's does; status readers there see a dropped peer.
void MirrorConnection(acb& a, int sd) noexcept {
    acb* u = a.acbu;
    // Skipped when there is no other block or it is this block itself.
    if (u != nullptr && u != &a) SetStep(u->sd, sd);
}

}  // namespace

LineLink::LineLink(acb& a, const Secs1Options& options) noexcept : a_(a), options_(options) {}

LineLink::~LineLink() {
    Close();
}

int LineLink::TenSecondsMs() const noexcept {
    // For example a "second" of 1000 ms gives 10000 ms; a test unit of 10 ms gives 100 ms.
    return static_cast<int>(10 * options_.second.count());
}

int LineLink::NetFlags() const noexcept {
    return (a_.Settings()->secsmode & secsmode::kIpv6) ? kNetIPv6 : kNetIPv4;
}

// The returned copy keeps the transport alive for the caller even after Publish() or
// DropConnection() swaps it out.
std::shared_ptr<ByteTransport> LineLink::Current() const {
    std::lock_guard lock(transport_mutex_);
    return transport_;
}

std::shared_ptr<ByteTransport> LineLink::CurrentOn(std::uint64_t on) const {
    std::lock_guard lock(transport_mutex_);
    // For example an exchange that began on connection 3 gets null once a reconnect has made the
    // count 4, so it cannot read an answer on a connection that never saw its question.
    if (on != 0 && connection_.load() != on) return nullptr;
    return transport_;
}

void LineLink::Notify(const char* peer) {
    if (options_.on_connection) options_.on_connection(peer);
}

void LineLink::Publish(std::shared_ptr<ByteTransport> t, const std::string& peer) {
    // Under notify_mutex_ the hook hears of the old peer's loss and then of the new peer before
    // transport_ changes, so no thread can read from the new connection before the hook knows of
    // it.
    std::lock_guard order(notify_mutex_);
    std::shared_ptr<ByteTransport> old = Current();
    if (old) Notify(nullptr);
    Notify(peer.c_str());
    {
        std::lock_guard lock(transport_mutex_);
        SetStep(a_.sd, t->Handle());
        MirrorConnection(a_, Step(a_.sd));
        connection_.fetch_add(1);
        // The counter moves in the same lock as the swap, so CurrentOn() never sees a new
        // transport with the old number.
        old = std::exchange(transport_, std::move(t));
    }
    peer_arrived_.notify_all();
    // Closed outside both locks, after waiters were woken.
    if (old) old->Close();  // a read or write still on it ends at once
}

void LineLink::DropConnection(const std::shared_ptr<ByteTransport>& t) {
    {
        std::lock_guard order(notify_mutex_);
        {
            std::lock_guard lock(transport_mutex_);
            // Only the transport that failed is dropped: a failure seen on one already replaced by
            // Publish() must not remove its successor.
            if (!t || transport_ != t) return;
            transport_.reset();
        }
        // After Close() the hook is not told of the loss.
        if (!closed_.load()) Notify(nullptr);
        MirrorConnection(a_, 0);  // in order with a Publish() that may follow at once
    }
    t->Close();
}

bool LineLink::Connected() const {
    return !closed_.load() && Current() != nullptr;
}

int LineLink::Open() {
    const auto cfg = a_.Settings();
    // The wake event is checked first because ConnectWakeable() and every stop rely on it.
    if (!wake_.Valid()) return kNoMemory;
    tcp_ = (cfg->secsmode & secsmode::kSecs1OverTcp) != 0;
    active_ = (cfg->secsmode & secsmode::kActive) != 0;
    return tcp_ ? OpenTcp() : OpenSerial(false);
}

int LineLink::OpenSerial(bool reopen) {
    SerialSettings settings;
    settings.speed = a_.sspeed;
    settings.char_size = a_.scsize;
    settings.parity = a_.sparity;
    settings.stop_bits = a_.sstop;
    settings.options = com_option::kSetSoftFlow;  // software flow control off
    SysResult error;
    std::shared_ptr<ByteTransport> t = SerialTransport::Open(a_.sdevice, settings, &error);
    // A system failure comes back as its negative code; otherwise the generic open failure.
    if (!t) return error.failed() ? error.Negated() : kOpenFailed;
    // Whatever the line held before we came is stale.
    std::array<std::byte, kDrainChunk> junk;
    while (t->Read(junk, kDrainGap).count() > 0) {
    }
    // Only a reopen goes through Publish() and the hook; the first open sets the transport
    // directly.
    if (reopen) {
        Publish(std::move(t), a_.sdevice);
    } else {
        std::lock_guard lock(transport_mutex_);  // the first open is not announced
        SetStep(a_.sd, t->Handle());
        connection_.fetch_add(1);
        transport_ = std::move(t);
    }
    return kOk;
}

int LineLink::OpenTcp() {
    const auto cfg = a_.Settings();
    // Held for the whole open, including the first WaitForPeer(), so Reestablish() and Close()
    // cannot touch the socket or listener meanwhile.
    std::lock_guard lock(connect_mutex_);
    if (active_) {
        const int rc = ConnectOnce(true);
        // ConnectOnce() returns 1 for a failed connect, which yields kOk: only a socket that could
        // not be made fails the open.
        return rc < 0 ? rc : kOk;
    }
    if ((cfg->secsmode & secsmode::kReverseLookup) == 0) {
        (void)QXNSetOption(kNetOptNumericPeer, kNetOptNumericPeer);
    }
    int port = a_.port;
    int flags = NetFlags();
    if (cfg->secsmode & secsmode::kReuseAddress) flags |= kNetReuseAddr;
    if (const int rc = QXNListen(&listener_, flags, nullptr, 0, 1, &port); rc < 0) return rc;
    // The port actually bound, which differs from a_.port when that was 0.
    listen_port_ = listener_.entries[0].port;
    PublishListenPort(a_, listen_port_.load());
    if (!accept_stop_.Valid()) return kNoMemory;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    (void)WaitForPeer(std::chrono::milliseconds(-1));
    return kOk;
}

// Returns 0 connected, 1 not connected, or the negative code of a socket that
// could not be made (which fails only the open).
int LineLink::ConnectOnce(bool atOpen) {
    // With a stop under way no attempt is made.
    if (StopRequested()) return 1;
    const auto now = Clock::now();
    // Attempts after the open are spaced at least ten "seconds" apart: with a 1000 ms second, a
    // call 4 s after the last attempt returns 1 at once, one 10 s after it connects again.
    if (!atOpen && tried_connect_ && now - last_connect_ < 10 * options_.second) return 1;
    tried_connect_ = true;
    last_connect_ = now;

    SocketBlock ep;
    const int flags = NetFlags();
    if (const int rc = QXNCreateSocket(&ep, flags, a_.host); rc < 0) {
        if (!atOpen) TraceStatus(a_, kTraceConnect, rc, kConnectTraceLevel);
        // At the open a socket failure is returned as is; later it is traced and reported as not
        // connected.
        return atOpen ? rc : 1;
    }
    const SysResult rc = ConnectWakeable(ep, a_.host, a_.port, TenSecondsMs(), wake_);
    // Woken by Wake() or Close(); ForgetStrayWake() clears a wake-up that carries no stop so the
    // next attempt is not cut short.
    if (rc.Is(kTerminate)) {
        ForgetStrayWake();
        return 1;
    }
    if (rc.failed()) {
        TraceStatus(a_, kTraceConnect, rc, kConnectTraceLevel);
        return 1;
    }
    SysResult error;
    std::shared_ptr<ByteTransport> t =
        TcpTransport::Adopt(ep.fd.release(), &error);  // sets TCP_NODELAY
    if (!t) {
        TraceStatus(a_, kTraceConnect, error, kConnectTraceLevel);
        return 1;
    }
    Publish(std::move(t), std::string(a_.host) + ":" + std::to_string(a_.port));
    TraceStatus(a_, kTraceConnect, kOk, kConnectTraceLevel);
    return 0;
}

bool LineLink::WaitForPeer(std::chrono::milliseconds limit) {
    const auto full = 10 * options_.second;
    // For example with full = 10000 ms: a limit of 2000 ms waits 2000 ms, while -1 or 15000 ms
    // waits 10000 ms.
    const auto wait = limit.count() >= 0 && limit < full ? limit : full;
    std::unique_lock lock(transport_mutex_);
    // The predicate is checked under transport_mutex_, so a Publish() between the check and the
    // wait still wakes this waiter.
    const bool got = peer_arrived_.wait_for(lock, wait, [&] {
        return transport_ != nullptr || closed_.load() || a_.fexit.load() != 0;
    });
    // A connection present wins even if a stop also became true.
    if (transport_) return true;
    // Only the full wait is traced, as an accept that timed out.
    if (!got && wait == full) {
        lock.unlock();
        TraceStatus(a_, kTraceAccept, kTimeLimit, kConnectTraceLevel);
    }
    return false;
}

void LineLink::AcceptLoop() {
    while (!closed_.load()) {
        SocketBlock ep;
        std::array<char, 64> peer{};
        const int rc = QXNAcceptEx(&listener_, 0, &ep, peer.data(), static_cast<int>(peer.size()),
                                   nullptr, &accept_stop_);
        // A socket accepted just as the line closed is closed here rather than kept.
        if (rc == kTerminate || closed_.load()) {
            if (rc == kOk) (void)QXNClose(&ep);
            return;
        }
        // Nothing was accepted this time; the loop simply waits again.
        if (rc == kNetAcceptNone) continue;
        if (rc < 0) {
            TraceStatus(a_, kTraceAccept, rc, kConnectTraceLevel);
            // A failing listener is tried again after a pause, never in a busy loop.
            (void)qx::WaitReadable(accept_stop_.Fd(), nullptr,
                                   static_cast<int>(options_.second.count()));
            continue;
        }
        // Peer text is the accepted name with the port from getpeername(), or port 0 when unknown.
        TakeNewcomer(ep, std::string(peer.data()) + ":" + std::to_string(PeerPort(ep.sd())));
    }
}

void LineLink::TakeNewcomer(SocketBlock& ep, const std::string& peer) {
    // The numeric address, not the name, is what decides whether a newcomer is the connected peer
    // again.
    const std::string address = PeerAddress(ep.sd());
    if (Current()) {
        std::string connected;
        {
            std::lock_guard lock(transport_mutex_);
            connected = peer_address_;
        }
        // The peer that is connected keeps the line against any other address;
        // with kKeepConnection also against its own. The newcomer learns at once.
        const bool keep = (a_.Settings()->secsmode & secsmode::kKeepConnection) != 0;
        // An empty address cannot be matched, so it is refused like a stranger.
        if (keep || address.empty() || address != connected) {
            (void)QXNClose(&ep);
            refused_.fetch_add(1, std::memory_order_relaxed);
            TraceStatus(a_, kTraceAccept, kAlreadyOpen, kConnectTraceLevel);
            QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 1, "CT",
                          "SECS-I: connection from %s refused: the peer at %s is connected",
                          peer.c_str(), connected.c_str());
            return;
        }
    }
    SysResult error;
    std::shared_ptr<ByteTransport> t =
        TcpTransport::Adopt(ep.fd.release(), &error);  // sets TCP_NODELAY
    if (!t) {
        TraceStatus(a_, kTraceAccept, error, kConnectTraceLevel);
        return;
    }
    // Taken before Publish() swaps the transport, so the trace below can say that a connected peer
    // was displaced.
    const bool replacing = Current() != nullptr;
    {
        std::lock_guard lock(transport_mutex_);
        // Set before Publish(), so a following newcomer is compared with this peer.
        peer_address_ = address;
    }
    Publish(std::move(t), peer);
    TraceStatus(a_, kTraceAccept, kOk, kConnectTraceLevel);
    if (replacing) {
        // Its own address again: the peer reconnected while its old connection
        // was still open (half open after a power cycle).
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 1, "CT",
                      "SECS-I: connection from %s replaces the connected peer", peer.c_str());
    }
}

bool LineLink::StopRequested() const noexcept {
    return closed_.load() || a_.fexit.load() != 0;
}

void LineLink::ForgetStrayWake() noexcept {
    // A wake-up without a reason to stop must not end every later wait.
    if (!StopRequested()) wake_.Clear();
}

bool LineLink::Reestablish(std::chrono::milliseconds limit) {
    // Checked again after connect_mutex_ is held, because Close() may have run while this thread
    // waited for it.
    if (closed_.load()) return false;
    // Passive lines never connect here; they only wait for the accept thread.
    if (tcp_ && !active_) return WaitForPeer(limit);
    std::lock_guard lock(connect_mutex_);
    if (closed_.load()) return false;
    // Another thread may have connected while this one waited for connect_mutex_.
    if (Current()) return true;
    if (!tcp_) return OpenSerial(true) == kOk;
    return ConnectOnce(false) == 0;
}

SysResult LineLink::Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds gap, bool idle,
                         std::uint64_t on) {
    const std::span<std::byte> bytes = std::as_writable_bytes(buffer);
    for (;;) {
        if (closed_.load()) return SysResult::Code(kNotOpen);
        std::shared_ptr<ByteTransport> t = CurrentOn(on);
        if (!t) return SysResult::Code(kPeerClosed);
        const SysResult n = t->Read(bytes, gap);
        if (n.ok()) return n;
        // kClosing means Interrupt() ended the read: an idle read returns it so the receiver can
        // give the line to a send, while a read inside a message goes on unless `fexit` is set.
        if (n.Is(kClosing)) {
            if (idle) return n;
            if (a_.fexit.load() != 0) return SysResult::Code(kTerminate);
            continue;  // a wake-up meant for the idle poll: carry on
        }
        // A failure during Close() is reported as a closed line, not as a lost peer.
        if (closed_.load()) return SysResult::Code(kNotOpen);
        // The connection (or the serial device) is gone: nothing more can come
        // on it, so no wait goes on. The next Reestablish() makes a new one.
        DropConnection(t);
        return SysResult::Code(kPeerClosed);
    }
}

SysResult LineLink::WaitReadable(std::chrono::milliseconds gap) {
    if (closed_.load()) return SysResult::Code(kNotOpen);
    std::shared_ptr<ByteTransport> t = Current();
    if (!t) return SysResult::Code(kPeerClosed);
    const SysResult n = t->WaitReadable(gap);
    // An interrupted wait, and any failure while closing, is returned unchanged; only other
    // failures drop the connection.
    if (n.ok() || n.Is(kClosing) || closed_.load()) return n;
    DropConnection(t);
    return SysResult::Code(kPeerClosed);
}

SysResult LineLink::Write(std::span<const std::uint8_t> data, std::uint64_t on) {
    if (closed_.load()) return SysResult::Code(kNotOpen);
    std::shared_ptr<ByteTransport> t = CurrentOn(on);
    if (!t) return SysResult::Code(kPeerClosed);
    const SysResult n = t->Write(std::as_bytes(data));
    // A failed write during Close() returns its own result; otherwise the connection is dropped.
    if (n.ok() || closed_.load()) return n;
    DropConnection(t);
    return SysResult::Code(kPeerClosed);
}

void LineLink::Interrupt() noexcept {
    // Taken so the transport cannot be swapped out or released while it is interrupted.
    std::lock_guard lock(transport_mutex_);
    if (transport_) transport_->Interrupt();
}

void LineLink::Wake() noexcept {
    // The signal ends a ConnectWakeable() wait, the interrupt ends a read, and the notify ends
    // WaitForPeer().
    wake_.Signal();
    Interrupt();
    {
        std::lock_guard lock(transport_mutex_);  // a waiter between its check and its wait
    }
    peer_arrived_.notify_all();
}

void LineLink::Close() noexcept {
    // Set first, so every loop and every later call sees the stop before anything is torn down.
    closed_ = true;
    wake_.Signal();
    accept_stop_.Signal();
    std::shared_ptr<ByteTransport> t;
    {
        std::lock_guard lock(transport_mutex_);
        t = std::move(transport_);
        transport_.reset();
    }
    peer_arrived_.notify_all();
    MirrorConnection(a_, 0);
    if (t) t->Close();
    // Not joined when Close() runs on the accept thread itself, which could never join itself.
    if (acceptor_.joinable() && acceptor_.get_id() != std::this_thread::get_id()) acceptor_.join();
    // Waits for a connect or open in progress before the listener it guards is closed.
    std::lock_guard lock(connect_mutex_);
    if (listener_.count > 0) (void)QXNCloseListener(&listener_);
}

}  // namespace qx
