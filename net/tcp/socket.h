// Stream sockets for client and server use: IPv4, IPv6 and local sockets.
// Every call returns 0 or a count on success and a negative code on failure:
// -138 time limit, -108 peer closed, -107 connect failed, -9 no socket,
// -22 bad argument, or an operating-system error number negated.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "util/base/fd_handle.h"

namespace qx {

class WakeEvent;

// Flags of the socket calls.
enum NetFlag : int {
    kNetNonBlocking = 0x0001,  // listen: non-blocking listener; connect: do not wait
    kNetReuseAddr = 0x0002,    // listen: set address reuse
    kNetFamilyMask = 0x000C,
    kNetAny = 0x0000,
    kNetIPv4 = 0x0004,
    kNetIPv6 = 0x0008,
    kNetLocal = 0x000C,       // local socket; the host text is the socket path
    kNetKeepOnFail = 0x8000,  // connect: keep the socket open when connecting fails
};

// Bits of the process-wide option word.
enum NetOption : int {
    kNetOptNumericPeer = 0x0001,  // accepted peers are named by numeric address only
};

// Socket-library result codes beyond the shared ones.
enum NetResult : int {
    kNetAcceptNone = 1,        // accept: no connection within the time limit
    kNetConnectFailed = -107,  // connect refused or the readiness wait failed
};

inline constexpr int kNetPeerMax = 1025;  // peer text including its terminator
inline constexpr int kNetMaxListen = 64;  // listening sockets per listener

// Socket endpoint: one connection. It owns its socket: moving it hands the
// connection on, destroying or overwriting it closes the socket.
struct SocketBlock {
    int flags = 0;  // family bits of the call that made it
    int count = 0;  // sockets in the endpoint (1 while open)
    int port = 0;
    FdHandle fd;                  // the socket; see sd()
    char peer[kNetPeerMax] = {};  // host text of the peer (or the stored host)

    SocketBlock() noexcept = default;
    SocketBlock(SocketBlock&& other) noexcept { Take(other); }
    SocketBlock& operator=(SocketBlock&& other) noexcept {
        if (this != &other) Take(other);
        return *this;
    }

    // The socket number; 0 when none (a socket is never 0, see NonZeroFd).
    [[nodiscard]] int sd() const noexcept { return fd.valid() ? fd.get() : 0; }

  private:
    void Take(SocketBlock& other) noexcept {
        flags = std::exchange(other.flags, 0);
        count = std::exchange(other.count, 0);
        port = std::exchange(other.port, 0);
        fd = std::move(other.fd);
        std::memcpy(peer, other.peer, sizeof peer);
        other.peer[0] = '\0';
    }
};

struct ListenEntry {
    int port = 0;
    FdHandle sd;  // the listening socket
};

// Listener: one listening socket per port (one only for a local socket). It
// owns its sockets like SocketBlock; only QXNCloseListener also removes the
// path of a local listener.
struct ListenBlock {
    int flags = 0;
    int count = 0;
    ListenEntry entries[kNetMaxListen] = {};
    char path[108] = {};  // bound path of a local listener

    ListenBlock() noexcept = default;
    ListenBlock(ListenBlock&& other) noexcept { Take(other); }
    ListenBlock& operator=(ListenBlock&& other) noexcept {
        if (this != &other) Take(other);
        return *this;
    }

  private:
    void Take(ListenBlock& other) noexcept {
        flags = std::exchange(other.flags, 0);
        count = std::exchange(other.count, 0);
        for (int i = 0; i < kNetMaxListen; ++i) {
            entries[i].port = std::exchange(other.entries[i].port, 0);
            entries[i].sd = std::move(other.entries[i].sd);
        }
        std::memcpy(path, other.path, sizeof path);
        other.path[0] = '\0';
    }
};
}  // namespace qx

// Resolves host (null or "" = any local address) and port (>0 numeric, else
// the service name) for the family in flags bits 2-3; kind 1 stream, 2
// datagram. Returns the port or a negative code (-2 host or service unknown,
// -22 local socket without path). Any output pointer may be null.
int QXNResolve(int flags, const char* host, int port, const char* service, int kind,
               sockaddr_storage* addr, socklen_t* length, int* family, int* type,
               int* protocol) noexcept;

// Clears the endpoint (closing a socket it still holds) and creates an
// unconnected socket for host's family; stores flags, count 1, socket and
// host. Returns 0 or a negative code.
int QXNCreateSocket(qx::SocketBlock* ep, int flags, const char* host) noexcept;

// Connects the endpoint's socket (host null or "" = the stored one) within
// timeout_ms (0 = a blocking connect). Returns 0, -138, -107 or a negative
// code; on failure the socket is closed and set to 0 unless flags has 0x8000.
// TCP sockets get TCP_NODELAY.
int QXNConnect(qx::SocketBlock* ep, int flags, const char* host, int port, int timeout_ms) noexcept;

// Opens one listening socket per port (one only for local sockets, whose path
// is host); a listener still open is closed first. Port 0 takes a free port,
// reported in the entry. backlog <= 0 means 8. On failure nothing stays open.
int QXNListen(qx::ListenBlock* lb, int flags, const char* host, int backlog, int nports,
              const int* ports) noexcept;

// Waits at most timeout_ms (<= 0: without limit) for a connection on any of
// the listener's sockets and accepts it: 0 with the endpoint filled (blocking,
// TCP_NODELAY; a socket the endpoint still held is closed), 1 when nothing
// came, or a negative code. The peer text is copied to peer (cut to
// peer_size, always terminated); peer and port may be null.
int QXNAccept(qx::ListenBlock* lb, int timeout_ms, qx::SocketBlock* ep, char* peer, int peer_size,
              int* port) noexcept;

// Waits at most timeout_ms for data (no wait when <= 0), then reads once.
// Returns the byte count (<= size), -108 peer closed, -138, -22, -9 or an error.
int QXNRecv(qx::SocketBlock* ep, void* buffer, int size, int timeout_ms) noexcept;

// Reads exactly length bytes; the time limit applies to each read.
int QXNRecvAll(qx::SocketBlock* ep, void* buffer, int length, int timeout_ms) noexcept;

// As above, but a signalled wake event ends the wait at once with -4.
int QXNRecvEx(qx::SocketBlock* ep, void* buffer, int size, int timeout_ms,
              const qx::WakeEvent* wake) noexcept;
int QXNRecvAllEx(qx::SocketBlock* ep, void* buffer, int length, int timeout_ms,
                 const qx::WakeEvent* wake) noexcept;
int QXNAcceptEx(qx::ListenBlock* lb, int timeout_ms, qx::SocketBlock* ep, char* peer, int peer_size,
                int* port, const qx::WakeEvent* wake) noexcept;

// Sends once (never raises SIGPIPE); returns the bytes taken (maybe fewer
// than length) or a negative code.
int QXNSend(qx::SocketBlock* ep, const void* data, int length) noexcept;

// how: 1 stop receiving, 2 stop sending, other both. Returns 0 or -9.
int QXNShutdown(qx::SocketBlock* ep, int how) noexcept;

// Shuts down both directions, closes the socket and sets it to 0. 0 or -9.
int QXNClose(qx::SocketBlock* ep) noexcept;

// Closes every listening socket (and removes a local socket's path). 0 or -9.
int QXNCloseListener(qx::ListenBlock* lb) noexcept;

// Keep-alive on (bit 0 of on) or off. 0 or a negative code.
int QXNSetKeepAlive(qx::SocketBlock* ep, int on) noexcept;

// TCP_NODELAY on (bit 0 of on) or off; 0 for local sockets. 0 or a negative code.
int QXNSetNoDelay(qx::SocketBlock* ep, int on) noexcept;

// Sets the option-word bits in mask to those of value; returns the new word.
int QXNSetOption(int mask, int value) noexcept;
int QXNGetOption() noexcept;

// Address text of an in_addr (AF_INET, "%d.%d.%d.%d") or in6_addr (AF_INET6,
// eight "%x" groups, the first run of zero groups as "::"). Returns the text
// length or -22.
int QXNAddrToText(int family, const void* addr, char* text, int size) noexcept;

// Reads such a text into an in_addr or in6_addr ("::" stands for the missing
// zero groups). Returns 0 or -22.
int QXNTextToAddr(int family, const char* text, void* addr) noexcept;
