#include "comm/secs1/line_link.h"

#include <array>
#include <utility>

#include "comm/block/modes.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/secs1/line_connect.h"
#include "comm/transport/serial_transport.h"
#include "comm/transport/tcp_transport.h"
#include "util/base/result.h"
#include "util/serial/serial_settings.h"

namespace qx {
namespace {

constexpr int kConnectTraceLevel = 2;
constexpr int kDrainChunk = 128;
constexpr std::chrono::milliseconds kDrainGap{100};

// The application's block shows whether the line has its connection (`sd`
// above 0), as an HSMS link's does; status readers there see a dropped peer.
void MirrorConnection(acb& a, int sd) noexcept {
    acb* u = a.acbu;
    if (u != nullptr && u != &a) SetStep(u->sd, sd);
}

}  // namespace

LineLink::LineLink(acb& a, const Secs1Options& options) noexcept : a_(a), options_(options) {}

LineLink::~LineLink() {
    Close();
}

int LineLink::TenSecondsMs() const noexcept {
    return static_cast<int>(10 * options_.second.count());
}

int LineLink::NetFlags() const noexcept {
    return (a_.secsmode & secsmode::kIpv6) ? kNetIPv6 : kNetIPv4;
}

std::shared_ptr<ByteTransport> LineLink::Current() const {
    std::lock_guard lock(transport_mutex_);
    return transport_;
}

void LineLink::Publish(std::shared_ptr<ByteTransport> t) {
    std::lock_guard lock(transport_mutex_);
    a_.sd = t ? t->Handle() : 0;
    MirrorConnection(a_, a_.sd);
    if (t) connection_.fetch_add(1);
    transport_ = std::move(t);
}

void LineLink::DropConnection(const std::shared_ptr<ByteTransport>& t) {
    {
        std::lock_guard lock(transport_mutex_);
        if (transport_ != t) return;
        transport_.reset();
    }
    MirrorConnection(a_, 0);
    if (t) t->Close();
}

bool LineLink::Connected() const {
    return !closed_.load() && Current() != nullptr;
}

int LineLink::Open() {
    if (!wake_.Valid()) return kNoMemory;
    tcp_ = (a_.secsmode & secsmode::kSecs1OverTcp) != 0;
    active_ = (a_.secsmode & secsmode::kActive) != 0;
    return tcp_ ? OpenTcp() : OpenSerial();
}

int LineLink::OpenSerial() {
    SerialSettings settings;
    settings.speed = a_.sspeed;
    settings.char_size = a_.scsize;
    settings.parity = a_.sparity;
    settings.stop_bits = a_.sstop;
    settings.options = com_option::kSetSoftFlow;  // software flow control off
    int error = kOk;
    std::shared_ptr<ByteTransport> t = SerialTransport::Open(a_.sdevice, settings, &error);
    if (!t) return error < 0 ? error : kOpenFailed;
    // Whatever the line held before we came is stale.
    std::array<std::byte, kDrainChunk> junk;
    while (t->Read(junk, kDrainGap) > 0) {
    }
    Publish(std::move(t));
    return kOk;
}

int LineLink::OpenTcp() {
    std::lock_guard lock(connect_mutex_);
    if (active_) {
        const int rc = ConnectOnce(true);
        return rc < 0 ? rc : kOk;
    }
    if ((a_.secsmode & secsmode::kReverseLookup) == 0) {
        (void)QXNSetOption(kNetOptNumericPeer, kNetOptNumericPeer);
    }
    int port = a_.port;
    int flags = NetFlags();
    if (a_.secsmode & secsmode::kReuseAddress) flags |= kNetReuseAddr;
    if (const int rc = QXNListen(&listener_, flags, nullptr, 0, 1, &port); rc < 0) return rc;
    listen_port_ = listener_.entries[0].port;
    (void)AcceptOnce();
    return kOk;
}

// Returns 0 connected, 1 not connected, or the negative code of a socket that
// could not be made (which fails only the open).
int LineLink::ConnectOnce(bool atOpen) {
    if (StopRequested()) return 1;
    const auto now = Clock::now();
    if (!atOpen && tried_connect_ && now - last_connect_ < 10 * options_.second) return 1;
    tried_connect_ = true;
    last_connect_ = now;

    SocketBlock ep;
    const int flags = NetFlags();
    if (const int rc = QXNCreateSocket(&ep, flags, a_.host); rc < 0) {
        if (!atOpen) TraceStatus(a_, kTraceConnect, rc, kConnectTraceLevel);
        return atOpen ? rc : 1;
    }
    const int rc = ConnectWakeable(ep, a_.host, a_.port, TenSecondsMs(), wake_);
    if (rc == kTerminate) {
        ForgetStrayWake();
        return 1;
    }
    if (rc < 0) {
        TraceStatus(a_, kTraceConnect, rc, kConnectTraceLevel);
        return 1;
    }
    int error = kOk;
    std::shared_ptr<ByteTransport> t = TcpTransport::Adopt(ep.sd, &error);  // sets TCP_NODELAY
    if (!t) {
        TraceStatus(a_, kTraceConnect, error, kConnectTraceLevel);
        return 1;
    }
    Publish(std::move(t));
    TraceStatus(a_, kTraceConnect, kOk, kConnectTraceLevel);
    return 0;
}

bool LineLink::AcceptOnce() {
    if (StopRequested()) return false;
    SocketBlock ep;
    std::array<char, 64> peer{};
    const int rc = QXNAcceptEx(&listener_, TenSecondsMs(), &ep, peer.data(),
                               static_cast<int>(peer.size()), nullptr, &wake_);
    if (rc == kTerminate) {
        ForgetStrayWake();
        return false;
    }
    if (rc != 0) {
        TraceStatus(a_, kTraceAccept, rc == kNetAcceptNone ? kTimeLimit : rc, kConnectTraceLevel);
        return false;
    }
    int error = kOk;
    std::shared_ptr<ByteTransport> t = TcpTransport::Adopt(ep.sd, &error);  // sets TCP_NODELAY
    if (!t) {
        TraceStatus(a_, kTraceAccept, error, kConnectTraceLevel);
        return false;
    }
    Publish(std::move(t));
    TraceStatus(a_, kTraceAccept, kOk, kConnectTraceLevel);
    return true;
}

bool LineLink::StopRequested() const noexcept {
    return closed_.load() || a_.fexit.load() != 0;
}

void LineLink::ForgetStrayWake() noexcept {
    // A wake-up without a reason to stop must not end every later wait.
    if (!StopRequested()) wake_.Clear();
}

bool LineLink::Reestablish() {
    if (!tcp_) return Connected();
    std::lock_guard lock(connect_mutex_);
    if (closed_.load()) return false;
    if (Current()) return true;
    return active_ ? ConnectOnce(false) == 0 : AcceptOnce();
}

int LineLink::Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds gap, bool idle) {
    const std::span<std::byte> bytes = std::as_writable_bytes(buffer);
    for (;;) {
        if (closed_.load()) return kNotOpen;
        std::shared_ptr<ByteTransport> t = Current();
        int n = kPeerClosed;
        if (t) {
            n = t->Read(bytes, gap);
            if (n >= 0) return n;
            if (n == kClosing) {
                if (idle) return kClosing;
                if (a_.fexit.load() != 0) return kTerminate;
                continue;  // a wake-up meant for the idle poll: carry on
            }
        }
        if (closed_.load()) return kNotOpen;
        if (!tcp_) return t ? n : kNotOpen;
        DropConnection(t);
        if (idle || !Reestablish()) return kPeerClosed;
    }
}

int LineLink::WaitReadable(std::chrono::milliseconds gap) {
    if (closed_.load()) return kNotOpen;
    std::shared_ptr<ByteTransport> t = Current();
    if (!t) return tcp_ ? kPeerClosed : kNotOpen;
    const int n = t->WaitReadable(gap);
    if (n >= 0 || n == kClosing || closed_.load()) return n;
    if (!tcp_) return n;
    DropConnection(t);
    return kPeerClosed;
}

int LineLink::Write(std::span<const std::uint8_t> data) {
    if (closed_.load()) return kNotOpen;
    std::shared_ptr<ByteTransport> t = Current();
    if (!t) return kNotOpen;
    return t->Write(std::as_bytes(data));
}

void LineLink::Interrupt() noexcept {
    std::lock_guard lock(transport_mutex_);
    if (transport_) transport_->Interrupt();
}

void LineLink::Wake() noexcept {
    wake_.Signal();
    Interrupt();
}

void LineLink::Close() noexcept {
    closed_ = true;
    wake_.Signal();
    std::shared_ptr<ByteTransport> t;
    {
        std::lock_guard lock(transport_mutex_);
        t = std::move(transport_);
        transport_.reset();
    }
    MirrorConnection(a_, 0);
    if (t) t->Close();
    std::lock_guard lock(connect_mutex_);
    if (listener_.count > 0) (void)QXNCloseListener(&listener_);
}

}  // namespace qx
