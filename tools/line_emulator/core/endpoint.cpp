/*
 * Turns a command-line spec into one end of the emulated line and opens it in steps. Parse records
 * the kind, host and port. Prepare creates a raw-mode pseudo-terminal or a bound listening socket
 * and sets the description a user needs. Connect then accepts or makes the TCP connection, after
 * which fd() returns the descriptor that carries bytes. Each step reports failure as text and
 * success as an empty string, so callers check it before the next step.
 */
#include "tools/line_emulator/core/endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace qx {

namespace {

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view text,
                                                                 bool host_required) {
    std::string host;
    std::string_view port = text;
    // In the bracketed form, "[::1]:5000" gives host "::1" and port "5000"; the ']' must be
    // followed directly by ':'.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    // Only decimal ports pass this check, so service names are rejected.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Listen may leave out the host ("listen:23"), but connect may not.
    if (host_required && host.empty()) return std::nullopt;
    return std::make_pair(host, std::string(port));
}

void SetNoDelay(int fd) {
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string Describe(const sockaddr* addr, socklen_t len) {
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> serv{};
    // Numeric forms only, so no name lookup happens; IPv6 hosts are bracketed to match the syntax
    // Parse accepts.
    if (::getnameinfo(addr, len, host.data(), host.size(), serv.data(), serv.size(),
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const bool v6 = std::strchr(host.data(), ':') != nullptr;
    return (v6 ? "[" + std::string(host.data()) + "]" : std::string(host.data())) + ":" +
           serv.data();
}

}  // namespace

std::optional<Endpoint> Endpoint::Parse(std::string_view text) {
    Endpoint e;
    if (text == "pty") {
        e.kind_ = Kind::kPty;
        return e;
    }
    constexpr std::string_view kListen = "listen:";
    constexpr std::string_view kConnect = "connect:";
    const bool listen = text.starts_with(kListen);
    if (!listen && !text.starts_with(kConnect)) return std::nullopt;
    const auto parts =
        SplitHostPort(text.substr(listen ? kListen.size() : kConnect.size()), !listen);
    if (!parts) return std::nullopt;
    e.kind_ = listen ? Kind::kListen : Kind::kConnect;
    e.host_ = parts->first;
    e.port_ = parts->second;
    return e;
}

std::string Endpoint::Prepare() {
    if (kind_ == Kind::kPty) {
        int master = -1;
        int slave = -1;
        std::array<char, 128> name{};
        termios raw{};
        // cfmakeraw on a zeroed termios gives raw mode, and openpty applies it to the slave so
        // bytes pass through unchanged.
        cfmakeraw(&raw);
        if (::openpty(&master, &slave, name.data(), &raw, nullptr) != 0) {
            return std::string("openpty: ") + std::strerror(errno);
        }
        // The master carries the line and the slave is held in keep_. Close-on-exec is set next
        // because openpty takes no such flag.
        line_.reset(master);
        keep_.reset(slave);
        (void)::fcntl(master, F_SETFD, FD_CLOEXEC);
        (void)::fcntl(slave, F_SETFD, FD_CLOEXEC);
        description_ = name.data();
        return {};
    }
    if (kind_ == Kind::kConnect) {
        description_ = host_ + ":" + port_;
        return {};
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE with a null host resolves to the wildcard address for binding.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int rc =
            ::getaddrinfo(host_.empty() ? nullptr : host_.c_str(), port_.c_str(), &hints, &found);
        rc != 0) {
        return std::string("resolve: ") + ::gai_strerror(rc);
    }
    std::string error = "no address";
    // Each resolved address is tried until one binds and listens. error holds the last failure, or
    // "no address" if the list is empty.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        FdHandle s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        const int one = 1;
        // SO_REUSEADDR lets a new run bind a port still held by a recently closed connection.
        if (s) (void)::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (!s || ::bind(s.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.get(), 1) != 0) {
            error = std::string("listen: ") + std::strerror(errno);
            continue;
        }
        // The bound address is read back so that a requested port of 0 shows the port the system
        // actually chose.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        (void)::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        description_ = Describe(reinterpret_cast<sockaddr*>(&bound), len);
        keep_ = std::move(s);
        error.clear();
        break;
    }
    ::freeaddrinfo(found);
    return error;
}

std::string Endpoint::Connect() {
    if (kind_ == Kind::kPty) return {};
    if (kind_ == Kind::kListen) {
        // The listening socket is blocking, so this waits until a peer connects.
        line_.reset(::accept4(keep_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!line_) return std::string("accept: ") + std::strerror(errno);
        keep_.reset();  // one connection per run
        // TCP_NODELAY makes single characters go out at once instead of being held back for
        // coalescing.
        SetNoDelay(line_.get());
        return {};
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found); rc != 0) {
        return std::string("resolve: ") + ::gai_strerror(rc);
    }
    std::string error = "no address";
    // The first address that connects is used; later ones are not tried.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        FdHandle s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!s || ::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
            error = std::string("connect: ") + std::strerror(errno);
            continue;
        }
        SetNoDelay(s.get());
        line_ = std::move(s);
        error.clear();
        break;
    }
    ::freeaddrinfo(found);
    return error;
}

}  // namespace qx
