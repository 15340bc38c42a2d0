/*
 * Resolves a host and port to a socket address and converts IPv4 and IPv6 addresses to and from
 * text. ResolveAddress builds local names itself and sends everything else through getaddrinfo,
 * keeping only the first result and reporting the port found as the result's count; QXNResolve
 * returns that as an int. QXNAddrToText and QXNTextToAddr work on raw address bytes in network
 * order, 4 bytes for IPv4 and 16 for IPv6.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/tcp/socket.h"
#include "net/tcp/socket_util.h"
#include "util/base/result.h"

using namespace qx;

namespace {

// Look-up failures as result codes: glibc's own codes are negative already
// and would clash with the shared codes.
SysResult LookupError(int eai) noexcept {
    switch (eai) {
        case EAI_SYSTEM:
            // EAI_SYSTEM means errno holds the cause.
            return SysError();
        case EAI_MEMORY:
            return SysResult::Code(kNoMemory);
        case EAI_NONAME:
        case EAI_SERVICE:
        case EAI_NODATA:
        // A temporary failure also becomes kNotFound, the same as a name that does not exist.
        case EAI_AGAIN:
        case EAI_FAIL:
            return SysResult::Code(kNotFound);
        default:
            // Every other getaddrinfo code becomes kInvalid.
            return SysResult::Code(kInvalid);
    }
}

}  // namespace

SysResult qx::ResolveAddress(int flags, const char* host, int port, const char* service, int kind,
                             sockaddr_storage* addr, socklen_t* length, int* family, int* type,
                             int* protocol) noexcept {
    // A kind of 2 selects datagrams; any other value selects a stream.
    const int sock_type = kind == 2 ? SOCK_DGRAM : SOCK_STREAM;
    if ((flags & kNetFamilyMask) == kNetLocal) {
        if (host == nullptr || *host == '\0') return SysResult::Code(kInvalid);
        sockaddr_un un{};
        // The path must leave room for the terminating NUL; for example, where sun_path holds 108
        // bytes, at most 107 characters fit.
        if (std::strlen(host) >= sizeof un.sun_path) return SysResult::Code(kInvalid);
        un.sun_family = AF_UNIX;
        std::strcpy(un.sun_path, host);
        // The whole sockaddr_un is copied, and the length is the full structure size, not the path
        // length.
        if (addr != nullptr) std::memcpy(addr, &un, sizeof un);
        if (length != nullptr) *length = sizeof un;
        if (family != nullptr) *family = AF_UNIX;
        if (type != nullptr) *type = sock_type;
        if (protocol != nullptr) *protocol = 0;
        // A local name has no port, so the count echoes a positive port and is otherwise 0.
        return SysResult::Count(port > 0 ? port : 0);
    }
    // Either a port or a service name is required.
    if (port <= 0 && (service == nullptr || *service == '\0')) return SysResult::Code(kNotFound);
    char numeric[16];
    if (port > 0) {
        if (port > 65535) return SysResult::Code(kInvalid);
        std::snprintf(numeric, sizeof numeric, "%d", port);
    }
    addrinfo hints{};
    hints.ai_family = FamilyOf(flags);
    hints.ai_socktype = sock_type;
    // Without a host, the passive (wildcard) address is requested, for binding.
    hints.ai_flags = (host == nullptr || *host == '\0') ? AI_PASSIVE : 0;
    // A numeric port skips the service look-up.
    if (port > 0) hints.ai_flags |= AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo((host != nullptr && *host != '\0') ? host : nullptr,
                               port > 0 ? numeric : service, &hints, &res);
    if (rc != 0) return LookupError(rc);
    // Only the first result is used, and any others are ignored.
    const addrinfo& a = *res;
    int found_port = port;
    if (a.ai_family == AF_INET) {
        found_port = ntohs(reinterpret_cast<const sockaddr_in*>(a.ai_addr)->sin_port);
    } else if (a.ai_family == AF_INET6) {
        found_port = ntohs(reinterpret_cast<const sockaddr_in6*>(a.ai_addr)->sin6_port);
    }
    if (addr != nullptr) {
        // Zeroed first so that the bytes past a shorter address, such as a sockaddr_in, read 0.
        std::memset(addr, 0, sizeof *addr);
        std::memcpy(addr, a.ai_addr, a.ai_addrlen);
    }
    if (length != nullptr) *length = a.ai_addrlen;
    if (family != nullptr) *family = a.ai_family;
    if (type != nullptr) *type = a.ai_socktype;
    if (protocol != nullptr) *protocol = a.ai_protocol;
    // Freed only after every field has been copied, because `a` points into res.
    freeaddrinfo(res);
    return SysResult::Count(found_port);
}

int QXNResolve(int flags, const char* host, int port, const char* service, int kind,
               sockaddr_storage* addr, socklen_t* length, int* family, int* type,
               int* protocol) noexcept {
    return NetReturn(
        ResolveAddress(flags, host, port, service, kind, addr, length, family, type, protocol));
}

// Writes the text and its NUL into `text` and returns its length, or kInvalid when it needs `size`
// bytes or more.
int QXNAddrToText(int family, const void* addr, char* text, int size) noexcept {
    if (addr == nullptr || text == nullptr || size <= 0) return kInvalid;
    // 48 bytes hold the longest IPv6 form, which is 39 characters.
    char out[48];
    int n = 0;
    if (family == AF_INET) {
        const auto* b = static_cast<const unsigned char*>(addr);
        n = std::snprintf(out, sizeof out, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else if (family == AF_INET6) {
        const auto* b = static_cast<const unsigned char*>(addr);
        unsigned groups[8];
        // Each group is read big-endian from two bytes.
        for (int i = 0; i < 8; ++i) groups[i] = (b[2 * i] << 8) | b[2 * i + 1];
        // The first run of zero groups (of any length) becomes "::".
        int run_at = -1, run_len = 0;
        // Only the first zero run is compressed, even when it is a single group: 1:0:2:0:0:0:0:3
        // becomes "1::2:0:0:0:0:3".
        for (int i = 0; i < 8 && run_at < 0; ++i) {
            if (groups[i] != 0) continue;
            run_at = i;
            while (i + run_len < 8 && groups[i + run_len] == 0) ++run_len;
        }
        for (int i = 0; i < 8; ++i) {
            if (i == run_at) {
                n += std::snprintf(out + n, sizeof out - n, "::");
                // Skips the rest of the run, so the loop's ++i lands on the first group after it.
                i += run_len - 1;
                continue;
            }
            // The group right after "::" gets no further colon; an all-zero address gives just
            // "::".
            const bool after_gap = i > 0 && i == run_at + run_len;
            n += std::snprintf(out + n, sizeof out - n, "%s%x", (i > 0 && !after_gap) ? ":" : "",
                               groups[i]);
        }
    } else {
        return kInvalid;
    }
    // When the text does not fit together with its NUL, nothing is written.
    if (n >= size) return kInvalid;
    std::memcpy(text, out, static_cast<std::size_t>(n) + 1);
    return n;
}

int QXNTextToAddr(int family, const char* text, void* addr) noexcept {
    if (text == nullptr || addr == nullptr) return kInvalid;
    if (family == AF_INET) {
        unsigned v[4];
        char tail;
        if (std::sscanf(text, "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) {
            return kInvalid;
        }
        auto* b = static_cast<unsigned char*>(addr);
        for (int i = 0; i < 4; ++i) {
            // A part above 255 is rejected, which can leave earlier bytes already written.
            if (v[i] > 255) return kInvalid;
            b[i] = static_cast<unsigned char>(v[i]);
        }
        return kOk;
    }
    if (family != AF_INET6) return kInvalid;
    // Split at "::" (at most one), read the groups on each side, zeros between.
    unsigned short head[8] = {}, tail[8] = {};
    int nhead = 0, ntail = 0;
    const char* gap = std::strstr(text, "::");
    // A second "::" is rejected.
    if (gap != nullptr && std::strstr(gap + 2, "::") != nullptr) return kInvalid;
    // Reads groups of one to four hex digits separated by single colons; an empty group, a
    // trailing colon or a ninth group makes it return false.
    auto read_groups = [](const char* p, const char* end, unsigned short* g, int& n) {
        while (p < end) {
            unsigned v = 0;
            int digits = 0;
            for (; p < end && std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
                const char c = *p;
                v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            if (digits == 0 || digits > 4 || n == 8) return false;
            g[n++] = static_cast<unsigned short>(v);
            if (p < end) {
                // A colon must be followed by another group.
                if (*p != ':' || p + 1 == end) return false;
                ++p;
            }
        }
        return true;
    };
    const char* end = text + std::strlen(text);
    if (gap == nullptr) {
        // Without "::", exactly eight groups are needed.
        if (!read_groups(text, end, head, nhead) || nhead != 8) return kInvalid;
    } else {
        if (!read_groups(text, gap, head, nhead) || !read_groups(gap + 2, end, tail, ntail) ||
            nhead + ntail > 7) {
            return kInvalid;
        }
    }
    auto* b = static_cast<unsigned char*>(addr);
    std::memset(b, 0, 16);
    for (int i = 0; i < nhead; ++i) {
        b[2 * i] = static_cast<unsigned char>(head[i] >> 8);
        b[2 * i + 1] = static_cast<unsigned char>(head[i]);
    }
    for (int i = 0; i < ntail; ++i) {
        // The tail groups are right-aligned; for example, a single tail group lands in position 7.
        const int at = 8 - ntail + i;
        b[2 * at] = static_cast<unsigned char>(tail[i] >> 8);
        b[2 * at + 1] = static_cast<unsigned char>(tail[i]);
    }
    return kOk;
}
