/*
 * Probes the system for two link problems and turns them into advice. SerialDeviceProblem opens
 * the device non-blocking, without making it the controlling terminal, and FdHandle closes it
 * again at once. SerialAdvice maps the errno to a hint. ListenPortProblem binds a throwaway socket
 * to the port and reports only EADDRINUSE. PortsInUse loads both link sections and probes only
 * passive TCP links. Each function returns empty text for anything other than the problem it looks
 * for.
 */
#include "converter/cli/line_probe.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "comm/api/link_settings.h"
#include "comm/block/modes.h"
#include "converter/core/default_ini.h"
#include "util/base/fd_handle.h"

namespace qx::cli {
namespace {

// Known errno values get a hint on what to do; any other code falls back to the system's error
// text.
std::string SerialAdvice(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device (is the adapter plugged in? ls /dev/serial/by-id; check "
                   "SDEVICE)";
        case EACCES:
        case EPERM:
            return "permission denied (add the user to the dialout group, then log in again)";
        case EBUSY:
            return "the device is busy: another program holds it (fuser -v shows which)";
        case ENOTDIR:
            return "no such device (check SDEVICE)";
        default:
            return std::strerror(err);
    }
}

}  // namespace

std::string SerialDeviceProblem(const std::string& device) {
    const FdHandle fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0) return {};
    // errno is saved before the message is built, because string work may allocate and change it.
    const int err = errno;
    return "cannot open " + device + ": " + SerialAdvice(err);
}

std::string ListenPortProblem(int port, bool ipv6) {
    // An out-of-range port or a socket that cannot be created is not reported here. The empty
    // result means no finding.
    if (port < 1 || port > 65535) return {};
    const FdHandle fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return {};
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        a.sin6_addr = in6addr_any;
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    // Any other bind failure, such as a privileged port, also gives empty text. The socket closes
    // on return, so the probe never keeps the port.
    if (rc == 0 || errno != EADDRINUSE) return {};
    const std::string p = std::to_string(port);
    return "port " + p +
           " is in use by another program (another converter? ss -ltnp 'sport = :" + p +
           "' shows which; stop it or choose another PORT)";
}

std::vector<std::string> PortsInUse(const std::string& ini, const std::string& secsSection,
                                    const std::string& hsmsSection) {
    // Empty settings and section names fall back to the same defaults the converter uses.
    const std::string path = ini.empty() ? conv::DefaultIniPath() : ini;
    const std::string sections[2] = {secsSection.empty() ? "SECS" : secsSection,
                                     hsmsSection.empty() ? "HSMS" : hsmsSection};
    std::vector<std::string> out;
    for (const std::string& section : sections) {
        auto link = std::make_unique<LinkSettings>();
        if (QXSCommLoadSettings(path.c_str(), section.c_str(), link.get()) < 0) continue;
        const std::uint32_t mode = link->secsmode;
        const bool tcp = (mode & (secsmode::kHsms | secsmode::kSecs1OverTcp)) != 0;
        // Active links connect out and listen on nothing, and serial links have no port, so
        // neither is probed.
        if (!tcp || (mode & secsmode::kActive) != 0) continue;
        std::string p = ListenPortProblem(link->port, (mode & secsmode::kIpv6) != 0);
        // Each finding is tagged with its section, for example "[HSMS] port 5000 is in use by
        // another program (...)".
        if (!p.empty()) out.push_back("[" + section + "] " + p);
    }
    return out;
}

}  // namespace qx::cli
