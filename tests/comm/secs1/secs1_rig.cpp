/*
 * Test rig for the SECS-I driver. Rig sets up an acb from RigSettings and opens the driver over a
 * pseudo-terminal pair or, with the over-TCP and active bits, a loopback connection it accepts
 * itself, then gives the other end to a Secs1Peer. TraceLog collects trace lines through a
 * callback under a mutex and opens a file trace in a temporary directory. ReadAsync and WriteAsync
 * run one driver call on its own thread and return it with the rig; the remaining functions build
 * headers, bodies and loopback sockets.
 */
#include "tests/comm/secs1/secs1_rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>

#include "comm/block/modes.h"
#include "tests/support/wait/wait.h"
#include "util/trace/trace.h"

namespace qx::test {

std::string WireName(Wire w) {
    return w == Wire::kSerial ? "Serial" : "Tcp";
}

TraceLog::TraceLog() {
    // mkdtemp replaces the X's in place; if it fails, dir_ stays empty and no file trace is
    // opened.
    char tmpl[] = "/tmp/secs1_trace_XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

TraceLog::~TraceLog() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// The TraceLog address is stored as the callback's user value, so the TraceLog must outlive any
// tracing through this acb.
void TraceLog::Attach(acb& a) {
    a.EditSettings([&](AcbSettings& cfg) { cfg.trctlevel = 10; });
    a.fnctrc = &TraceLog::Collect;
    a.fnctrcud = reinterpret_cast<std::uint64_t>(this);
    if (dir_.empty()) return;
    QXWTraceSetDefaults(dir_.c_str(), kTraceOutFile, 0, 10, 0);
    // The file trace is set to file output at level 10 only when it opened.
    if (QXWTraceOpen(&a.trct, kTraceModeNoHeader, "t.trc", "secs1", 0) == 0) {
        QXWTraceSet(&a.trct, kTraceOutFile, 0, 10, 0);
    }
}

// Trace lines can come from driver threads while the test reads them, so each append takes the
// mutex.
void TraceLog::Collect(std::uint64_t user, const char* line) {
    auto* log = reinterpret_cast<TraceLog*>(user);
    std::lock_guard lock(log->mutex_);
    log->lines_.emplace_back(line);
}

// A copy is returned under the lock, so callers can walk it while lines keep arriving.
std::vector<std::string> TraceLog::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// A line matches when tail is its exact suffix; lines shorter than tail are skipped.
bool TraceLog::HasLineEndingWith(const std::string& tail) const {
    for (const auto& line : Lines()) {
        if (line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

// The test's timers and modes go through EditSettings, and the serial line is fixed at 9600 baud,
// 8 bits and 1 stop bit. If the pty or the listener cannot be set up, the constructor returns
// early with no peer_.
Rig::Rig(Wire wire, const RigSettings& s) : a_(std::make_unique<acb>()) {
    acb& a = *a_;
    a.EditSettings([&](AcbSettings& cfg) {
        cfg.secsmode = s.secsmode;
        cfg.devmode = s.devmode;
        cfg.t1 = s.t1;
        cfg.t2 = s.t2;
        cfg.t4 = s.t4;
        cfg.xretry = s.xretry;
        cfg.inter0 = s.inter0;
        cfg.inter2 = s.inter2;
    });
    a.xmsgsize = s.xmsgsize;
    a.sspeed = 9600;
    a.scsize = 8;
    a.sstop = 1;
    trace_.Attach(a);
    const Secs1Options options{kSecond};

    if (wire == Wire::kSerial) {
        pty_ = PtyPair::Open();
        if (!pty_) return;
        std::snprintf(a.sdevice, sizeof a.sdevice, "%s", pty_->slave_path().c_str());
        open_rc_ = QXS232COpen(a, options);
        peer_fd_ = pty_->master();
    } else {
        const int port = ListenLoopback(listener_);
        if (port < 0) return;
        // Over TCP the driver is made active so it connects to the rig's listener instead of
        // waiting for one.
        a.EditSettings(
            [&](AcbSettings& cfg) { cfg.secsmode |= secsmode::kSecs1OverTcp | secsmode::kActive; });
        std::snprintf(a.host, sizeof a.host, "127.0.0.1");
        a.port = port;
        open_rc_ = QXS232COpen(a, options);
        // The accept comes after the driver has opened; the connection waits in the listen backlog
        // until then, and the 5 s limit keeps a failed connect from blocking the test.
        accepted_.reset(AcceptWithin(listener_.get(), 5s));
        peer_fd_ = accepted_.get();
    }
    peer_ = std::make_unique<Secs1Peer>(peer_fd_);
}

// Terminate runs before the close so that a read or write still blocked in the driver wakes and
// returns.
Rig::~Rig() {
    Terminate();
    (void)QXS232CClose(*a_);
}

void Rig::Terminate() {
    // fexit is set before the wake, so the woken call sees the request to stop.
    a_->fexit = 1;
    QXS232CWake(*a_);
}

// The acb is captured by reference, so the rig must outlive the returned Pending. The body is
// sized to `size` and cut to rc on success, and tid, when given, gets the id of the thread doing
// the read.
Pending<Received> ReadAsync(Rig& rig, int size, std::atomic<pid_t>* tid) {
    acb& a = rig.a();
    return {rig, std::async(std::launch::async, [&a, size, tid] {
                if (tid != nullptr) *tid = CurrentTid();
                Received r;
                r.body.resize(static_cast<std::size_t>(size));
                r.rc = QXS232CRead(a, &r.head, r.body.data(), size);
                if (r.rc >= 0) r.body.resize(static_cast<std::size_t>(r.rc));
                return r;
            })};
}

Pending<Sent> WriteAsync(Rig& rig, const SecsHeader& head, std::vector<std::uint8_t> body) {
    acb& a = rig.a();
    // The body is moved into the task so it stays alive for the length of the write.
    return {rig, std::async(std::launch::async, [&a, head, body = std::move(body)] {
                Sent s{0, head};
                s.rc = QXS232CWrite(a, &s.head, body.data(), static_cast<int>(body.size()));
                return s;
            })};
}

// The W-bit is set as 0x80 in the stream byte.
SecsHeader Head(int device, int stream, int function, bool wbit, std::uint32_t system) {
    SecsHeader h;
    h.device = static_cast<std::uint16_t>(device);
    h.stream = static_cast<std::uint8_t>(stream | (wbit ? 0x80 : 0));
    h.function = static_cast<std::uint8_t>(function);
    h.SetSystemBytes(system);
    return h;
}

BlockHeader PeerHead(const SecsHeader& h, std::uint16_t blockWord) {
    BlockHeader b;
    b.device_word = h.device;
    b.stream_byte = h.stream;
    b.function = h.function;
    b.block_word = blockWord;
    b.system_bytes = h.SystemBytes();
    return b;
}

std::vector<std::uint8_t> Body(std::size_t n) {
    std::vector<std::uint8_t> body(n);
    // Byte i is (i * 7 + 3) mod 256, so a body starts 3, 10, 17 and a shifted or lost byte breaks
    // the pattern.
    for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return body;
}

std::vector<std::byte> AsBytes(const std::vector<std::uint8_t>& v) {
    const auto s = std::as_bytes(std::span(v));
    return {s.begin(), s.end()};
}

int ListenLoopback(FdHandle& listener) {
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // sin_port is left at 0, so bind picks a free port, and getsockname reads it back; -1 means a
    // step failed.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener.get(), 4) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

int AcceptWithin(int listener, std::chrono::milliseconds timeout) {
    pollfd p{listener, POLLIN, 0};
    // accept4 is only called after poll reports a pending connection within the timeout; otherwise
    // the result is -1.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectLoopback(int port, const char* from) {
    FdHandle sd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // With `from` set, the socket is bound to that local address before connecting, so the peer
    // sees it as the source.
    if (sd && from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(sd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!sd || ::connect(sd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    // Release hands the open descriptor to the caller; on each failure path FdHandle closes it
    // instead.
    return sd.release();
}

}  // namespace qx::test
