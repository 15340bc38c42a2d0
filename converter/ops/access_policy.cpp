/*
 * Implements the access checks of the operations endpoint: parsing an allow-list of networks,
 * matching a client address against it, recognizing loopback hosts, reading the bearer token from
 * a file under ownership and mode checks, and deciding each request. List entries and client
 * addresses both pass through ToBytes, so IPv4 and IPv6 compare in one 16-byte form, with IPv4
 * mapped and its prefix shifted by 96. Decide checks the method first, then the address, then the
 * token, so a wrong method gets 405 before anything else is examined.
 */
#include "converter/ops/access_policy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "util/base/fd_handle.h"

namespace qx::ops {
namespace {

// An all-blank input yields an empty view.
std::string_view Trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A numeric address as 16 bytes; IPv4 mapped into ::ffff:0:0/96.
bool ToBytes(std::string_view text, std::array<std::uint8_t, 16>& out) {
    // inet_pton needs a terminated string, hence the copy.
    const std::string s(text);
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        out = {};
        out[10] = 0xff;
        out[11] = 0xff;
        const auto* b = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
        for (int i = 0; i < 4; ++i) out[12 + static_cast<std::size_t>(i)] = b[i];
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
        for (std::size_t i = 0; i < 16; ++i) out[i] = v6.s6_addr[i];
        return true;
    }
    return false;
}

bool IsV4Mapped(const std::array<std::uint8_t, 16>& a) {
    for (std::size_t i = 0; i < 10; ++i)
        if (a[i] != 0) return false;
    return a[10] == 0xff && a[11] == 0xff;
}

bool PrefixMatches(const ClientNetwork& net, const std::array<std::uint8_t, 16>& a) {
    int bits = net.prefix;
    // Compares whole bytes while 8 or more bits remain, then masks the high bits of the next byte.
    // Example: prefix 100 compares 12 full bytes, then byte 12 under 0xf0. Prefix 0 matches every
    // address.
    for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff);
        if ((a[i] & mask) != (net.address[i] & mask)) return false;
    }
    return true;
}

// Compares without stopping at the first difference.
bool SameSecret(std::string_view a, std::string_view b) {
    // A size difference alone makes the result false, yet the loop still runs over all of a; bytes
    // beyond b's end are compared as 0.
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^
                                      static_cast<unsigned char>(i < b.size() ? b[i] : 0));
    return diff == 0;
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool ParseNetworks(std::string_view text, std::vector<ClientNetwork>& out, std::string& error) {
    out.clear();
    while (!text.empty()) {
        // Commas and spaces both separate entries, and the empty items that runs of separators
        // produce are skipped.
        const auto comma = text.find_first_of(", ");
        const std::string_view item =
            Trimmed(comma == std::string_view::npos ? text : text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        const auto slash = item.find('/');
        ClientNetwork net;
        if (!ToBytes(item.substr(0, slash), net.address)) {
            error = "'" + std::string(item) + "' is not an address or ADDRESS/PREFIX";
            return false;
        }
        const bool v4 = IsV4Mapped(net.address);
        // An entry without a prefix names one host.
        net.prefix = 128;
        if (slash != std::string_view::npos) {
            const std::string_view p = item.substr(slash + 1);
            int bits = -1;
            const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), bits);
            const int most = v4 ? 32 : 128;
            if (p.empty() || ec != std::errc() || end != p.data() + p.size() || bits < 0 ||
                bits > most) {
                error = "'" + std::string(item) + "' has no prefix length from 0 to " +
                        std::to_string(most);
                return false;
            }
            // An IPv4 prefix is shifted past the 96-bit mapped part, e.g. /8 becomes 104. An
            // address written as ::ffff:a.b.c.d also counts as IPv4 here and is limited to 32.
            net.prefix = v4 ? 96 + bits : bits;
        }
        out.push_back(net);
    }
    return true;
}

bool InNetworks(const std::vector<ClientNetwork>& nets, std::string_view address) {
    std::array<std::uint8_t, 16> a{};
    // A client address that does not parse as numeric, such as a host name, is never on the list.
    if (!ToBytes(address, a)) return false;
    for (const auto& n : nets)
        if (PrefixMatches(n, a)) return true;
    return false;
}

bool IsLoopbackHost(std::string_view host) {
    // "localhost" is the only name accepted; otherwise an IPv4 address with first byte 127, or
    // exactly ::1.
    if (host == "localhost") return true;
    std::array<std::uint8_t, 16> a{};
    if (!ToBytes(host, a)) return false;
    if (IsV4Mapped(a)) return a[12] == 127;
    for (std::size_t i = 0; i < 15; ++i)
        if (a[i] != 0) return false;
    return a[15] == 1;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error) {
    const std::string what = "the metrics token file " + path;
    // O_NOFOLLOW refuses a symbolic link as the final component, and the checks below use fstat on
    // this descriptor, so they examine the very file that is read.
    FdHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        error = what + " cannot be opened (a symbolic link is not followed)";
        return false;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = what + " is not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = what + " belongs to another user (uid " + std::to_string(st.st_uid) +
                "): it must belong to the user the converter runs as (uid " +
                std::to_string(::geteuid()) + ")";
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = what + " can be used by others (mode " + Octal(st.st_mode) +
                "): make it readable by its owner only (chmod 600 " + path + ")";
        return false;
    }
    std::string text;
    char buf[512];
    // The size cap is checked before appending, so at most 4096 plus one 512-byte read is kept;
    // end of file also stops the loop.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            error = what + " cannot be read";
            return false;
        }
        if (n == 0 || text.size() > 4096) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    const auto eol = text.find('\n');
    // Only the first line counts, with its blanks trimmed.
    token = std::string(Trimmed(eol == std::string::npos ? text : text.substr(0, eol)));
    if (token.empty()) {
        error = what + " is empty";
        return false;
    }
    return true;
}

AccessVerdict Decide(const AccessPolicy& policy, std::string_view method,
                     std::string_view remote_addr, std::string_view authorization) {
    if (method != "GET" && method != "HEAD") return AccessVerdict::kMethodNotAllowed;
    if (!policy.allowed.empty() && !InNetworks(policy.allowed, remote_addr))
        return AccessVerdict::kForbidden;
    if (!policy.token.empty()) {
        constexpr std::string_view kBearer = "Bearer ";
        // The header needs the exact "Bearer " prefix followed by at least one character; the
        // trimmed rest is compared with SameSecret.
        if (authorization.size() <= kBearer.size() ||
            authorization.substr(0, kBearer.size()) != kBearer ||
            !SameSecret(Trimmed(authorization.substr(kBearer.size())), policy.token))
            return AccessVerdict::kUnauthorized;
    }
    return AccessVerdict::kAllow;
}

}  // namespace qx::ops
