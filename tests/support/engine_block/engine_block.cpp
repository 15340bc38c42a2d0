/*
 * Builds an engine-side connection block in a scratch directory for unit tests, with settings,
 * device tables, locks, three trace files and two in-process queues, so engine functions can run
 * without the full open path. ConnectPeer creates a loopback TCP pair, attaches the engine end to
 * the block, and keeps the far end for PeerWrite, PeerRead, PeerClose and PeerAbort. Lines and
 * Take read back what the engine wrote to the trace files and queues. Frame and Header build wire
 * bytes for the far end to send. The destructor closes the far end, then the block, then removes
 * the directory.
 */
#include "tests/support/engine_block/engine_block.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "comm/hsmsframe/hsms_frame.h"
#include "queue/store/queue.h"
#include "util/trace/trace.h"

namespace qx::test {
namespace {

void OpenTrace(TraceContext& ctx, const std::string& dir, const char* name) {
    // Defaults are set before opening so the new trace writes into the scratch directory. Level 30
    // is applied again after the open.
    QXWTraceSetDefaults(dir.c_str(), kTraceOutFile, 0, 30, 0);
    if (QXWTraceOpen(&ctx, kTraceModeNoHeader, name, "test", 0) != 0) {
        throw std::runtime_error("trace open");
    }
    QXWTraceSet(&ctx, kTraceOutFile, 0, 30, 0);
}

void OpenQueue(QueueObject& q, const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name;
    // The queue file lives in the scratch directory, so it is removed with it. Any nonzero result
    // throws and aborts the fixture.
    if (QXQOpen(&q, kQueStoreInProcess | kQueSideStore, path.c_str(), 2048, 64) != 0) {
        throw std::runtime_error("queue open");
    }
}

}  // namespace

EngineBlock::EngineBlock(const EngineOptions& o) : a_(std::make_unique<acb>()) {
    char tmpl[] = "/tmp/hsms_engine_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    acb& a = *a_;
    a.EditSettings([&](AcbSettings& cfg) {
        cfg.secsmode = o.secsmode;
        cfg.devmode = o.devmode;
    });
    // The slot count is at least 1 even with no ids. For devids {} this gives xdev 1, devid {0}
    // and ndev 0. For {1,2} it gives xdev 2 and ndev 2.
    a.xdev = static_cast<int>(o.devids.empty() ? 1 : o.devids.size());
    a.devid = o.devids;
    a.devid.resize(static_cast<std::size_t>(a.xdev));
    a.ndev = static_cast<int>(o.devids.size());
    // The vectors of atomics are built at full size rather than resized, because
    // std::vector::resize needs movable elements and atomics are not.
    a.devst = std::vector<std::atomic<std::uint8_t>>(static_cast<std::size_t>(a.xdev));
    a.devss = std::vector<std::atomic<std::uint8_t>>(static_cast<std::size_t>(a.xdev));
    a.xmsgsize = o.xmsgsize;
    a.xtranx = o.xtranx;
    a.EditSettings([&](AcbSettings& cfg) {
        cfg.xidmin = o.xidmin;
        cfg.xidmax = o.xidmax;
        cfg.srcid0 = o.srcid0;
        cfg.srcid1 = o.srcid1;
        // These fixed timers overwrite whatever the block defaulted to, regardless of the options.
        cfg.t3 = 45;
        cfg.t6 = 5;
        cfg.t7 = 10;
        cfg.t8 = 5;
        cfg.trctlevel = 30;
        cfg.trcttype = 0x0001;
    });
    std::snprintf(a.host, sizeof a.host, "127.0.0.1");
    a.port = 5000;
    // All three locks must initialise before the trace and queue opens that follow.
    if (a.proclock.Init() != 0 || a.shutlock.Init() != 0 || a.trclock.Init() != 0) {
        throw std::runtime_error("lock init");
    }
    // The file names t, e and p match the kinds that Lines reads back.
    OpenTrace(a.trct, dir_, "t.trc");
    OpenTrace(a.trce, dir_, "e.trc");
    OpenTrace(a.trcp, dir_, "p.trc");
    OpenQueue(a.qr, dir_, "queue.r");
    OpenQueue(a.qs, dir_, "queue.s");
}

EngineBlock::~EngineBlock() {
    PeerClose();
    // The directory is removed only after the block that opened files in it is destroyed.
    a_.reset();  // closes the engine's socket
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> EngineBlock::Lines(char kind) const {
    const std::string name = std::string(1, kind) + ".trc";
    std::ifstream in(dir_ + "/" + name);
    std::vector<std::string> lines;
    // The first character of each non-empty line is dropped as the record mark. A missing file
    // yields an empty list.
    for (std::string l; std::getline(in, l);) lines.push_back(l.empty() ? l : l.substr(1));
    return lines;
}

bool EngineBlock::Take(char queue, Record& out) {
    QueueObject& q = queue == 'r' ? a_->qr : a_->qs;
    // The 70000-byte buffer bounds the largest record this can take.
    std::vector<std::uint8_t> buf(70000);
    // Any negative result, including an empty queue, is reported as false.
    const int n = QXQGet(&q, 0, buf.data(), static_cast<int>(buf.size()), nullptr);
    if (n < 0) return false;
    std::span<const std::uint8_t> body;
    if (QdtRead(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), out.head,
                body) < 0) {
        return false;
    }
    // body points into buf, so it is copied before buf goes out of scope.
    out.body.assign(body.begin(), body.end());
    return true;
}

int EngineBlock::ConnectPeer() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0, so bind picks a free port, and getsockname then reads it back into addr
    // for the connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener);
        throw std::runtime_error("listen");
    }
    peer_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The backlog of 1 lets this connect finish before accept runs on the same thread.
    if (::connect(peer_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(listener);
        throw std::runtime_error("connect");
    }
    const int one = 1;
    ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int engine = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (engine < 0) throw std::runtime_error("accept");
    SocketBlock ep;
    ep.fd.reset(engine);
    ep.count = 1;
    // The recorded port is the listener's port, which is the port the far end connected to.
    ep.port = ntohs(addr.sin_port);
    std::snprintf(ep.peer, sizeof ep.peer, "127.0.0.1");
    // Ownership of the engine descriptor moves into the block, so only peer_ stays with the
    // fixture.
    HsmsAttachSocket(*a_, std::move(ep));
    return peer_;
}

bool EngineBlock::PeerWrite(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of SIGPIPE.
        const ssize_t n = ::send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::uint8_t> EngineBlock::PeerRead(std::size_t n, int timeout_ms) {
    std::vector<std::uint8_t> out(n);
    std::size_t done = 0;
    while (done < n) {
        pollfd p{peer_, POLLIN, 0};
        // timeout_ms applies to each wait for more bytes, not to the whole read. A partial read
        // ends with an empty result.
        if (::poll(&p, 1, timeout_ms) <= 0) return {};
        const ssize_t got = ::recv(peer_, out.data() + done, n - done, 0);
        if (got <= 0) return {};
        done += static_cast<std::size_t>(got);
    }
    return out;
}

void EngineBlock::PeerClose() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
}

void EngineBlock::PeerAbort() {
    if (peer_ < 0) return;
    // Linger on with a zero time makes the close send a reset instead of an orderly close.
    const linger hard{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    PeerClose();
}

std::vector<std::uint8_t> Frame(const SecsHeader& head, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out(14 + body.size());
    // The length counts the 10 header bytes plus the body, in big-endian order. A 6-byte body
    // gives length 16 (00 00 00 10) and a 20-byte frame.
    const auto length = static_cast<std::uint32_t>(body.size() + 10);
    out[0] = static_cast<std::uint8_t>(length >> 24);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    HeaderToWireHsms(head, std::span<std::uint8_t, 10>(out.data() + 4, 10));
    std::copy(body.begin(), body.end(), out.begin() + 14);
    return out;
}

SecsHeader Header(int device, int stream, int function, bool wbit, int stype, std::uint32_t sys,
                  int ptype) {
    SecsHeader h;
    h.device = static_cast<std::uint16_t>(device);
    // The stream keeps its low 7 bits, and the W-bit is bit 7. Stream 1 with wbit becomes 0x81.
    h.stream = static_cast<std::uint8_t>((stream & 0x7F) | (wbit ? 0x80 : 0));
    h.function = static_cast<std::uint8_t>(function);
    h.byte4 = static_cast<std::uint8_t>(ptype);
    h.byte5 = static_cast<std::uint8_t>(stype);
    h.SetSystemBytes(sys);
    return h;
}

}  // namespace qx::test
