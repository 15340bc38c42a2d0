// Who may use the operations endpoint: the methods it answers, a bearer token
// read from a file, and an allow-list of client networks. Every request is
// decided here once, before any route sees it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::ops {

enum class AccessVerdict {
    kAllow,
    kMethodNotAllowed,  // 405: only GET and HEAD
    kForbidden,         // 403: the client's address is not on the allow-list
    kUnauthorized,      // 401: no or a wrong bearer token
};

// One entry of the allow-list: an IPv6 prefix (IPv4 held as ::ffff:a.b.c.d).
struct ClientNetwork {
    std::array<std::uint8_t, 16> address{};
    int prefix = 128;
};

// "10.0.0.0/8, 192.168.1.7, fd00::/8": false (reason in `error`) for a bad entry.
bool ParseNetworks(std::string_view text, std::vector<ClientNetwork>& out, std::string& error);
// True when `address` (a numeric v4 or v6 text) lies in one of the networks.
bool InNetworks(const std::vector<ClientNetwork>& nets, std::string_view address);
// 127.0.0.0/8, ::1, ::ffff:127.x and "localhost".
bool IsLoopbackHost(std::string_view host);

// Reads the token from its file (first line, blanks trimmed). Refused with the
// reason in `error` when the file is not a regular file owned by this user, or
// when its group or others have any access to it, or when it is empty.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);

struct AccessPolicy {
    std::string token;                   // empty: no token asked for
    std::vector<ClientNetwork> allowed;  // empty: every address
};

// The one decision for a request.
AccessVerdict Decide(const AccessPolicy& policy, std::string_view method,
                     std::string_view remote_addr, std::string_view authorization);

}  // namespace qx::ops
