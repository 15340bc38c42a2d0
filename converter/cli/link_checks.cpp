/*
 * Judges HOST and MDMSSG settings against the running system. HostFinding first accepts any
 * numeric address through IsAddress, which uses AI_NUMERICHOST and does no look-up. It then
 * rejects, as an error, text that CanBeHostName refuses. Only after that does it resolve the name,
 * and a failed look-up is only a warning. DefinitionFileFinding checks existence, folder and
 * readability in that order. A finding with empty text means nothing to report. addrinfo lists are
 * freed through unique_ptr with AddrInfoFree.
 */
#include "converter/cli/link_checks.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace qx::cli {
namespace {

struct AddrInfoFree {
    void operator()(addrinfo* a) const noexcept { freeaddrinfo(a); }
};

// A numeric address (IPv6 with a zone too), without any look-up.
bool IsAddress(const std::string& text) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(text.c_str(), nullptr, &hints, &found);
    // The holder is made whatever rc is; on failure found stays null, and unique_ptr does not call
    // the deleter for null.
    const std::unique_ptr<addrinfo, AddrInfoFree> hold(found);
    return rc == 0;
}

}  // namespace

bool CanBeHostName(const std::string& text) {
    std::string name = text;
    // "host." is checked as "host". The 253 limit then applies to the name without its final dot.
    if (!name.empty() && name.back() == '.') name.pop_back();  // a fully qualified name
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    bool lastAllDigits = false;
    // The loop runs while start <= size so the label after the last dot is read; start then
    // becomes size + 1 and the loop ends. A leading dot or ".." gives an empty label and fails.
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view label(name.data() + start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        lastAllDigits = true;
        for (const char c : label) {
            const auto u = static_cast<unsigned char>(c);
            // An underscore is accepted alongside letters, digits and '-'.
            if (!std::isalnum(u) && c != '-' && c != '_') return false;
            if (!std::isdigit(u)) lastAllDigits = false;
        }
        start = end + 1;
    }
    return !lastAllDigits;
}

SettingsFinding HostFinding(const std::string& host, const std::string& link) {
    if (IsAddress(host)) return {};
    if (!CanBeHostName(host)) {
        return {Severity::kError, "HOST " + host + " of " + link +
                                      " is neither an IP address nor a host name: the link can "
                                      "never connect (correct the address)"};
    }
    addrinfo hints{};
    // AF_UNSPEC lets a name with only IPv6 or only IPv4 addresses count as resolved.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const std::unique_ptr<addrinfo, AddrInfoFree> hold(found);
    if (rc == 0) return {};
    return {Severity::kWarning, "HOST " + host + " of " + link + " does not resolve now (" +
                                    gai_strerror(rc) +
                                    "): the link keeps trying to connect; check the name"};
}

SettingsFinding DefinitionFileFinding(const std::string& path, const std::string& link) {
    struct stat st {};
    // stat follows symbolic links, so a link to a file is judged by its target.
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        return {Severity::kWarning, "MDMSSG " + path + " of " + link + " cannot be read: " +
                                        std::strerror(err) +
                                        "; messages are traced without their names (correct "
                                        "the path, or remove the key)"};
    }
    if (S_ISDIR(st.st_mode)) {
        return {Severity::kWarning, "MDMSSG " + path + " of " + link +
                                        " is a folder, not a message definition file; messages "
                                        "are traced without their names"};
    }
    // access checks read permission for the real user and group, after stat has shown that the
    // path exists and is not a folder.
    if (::access(path.c_str(), R_OK) != 0) {
        const int err = errno;
        return {Severity::kWarning, "MDMSSG " + path + " of " + link + " cannot be read: " +
                                        std::strerror(err) +
                                        "; messages are traced without their names"};
    }
    return {};
}

}  // namespace qx::cli
