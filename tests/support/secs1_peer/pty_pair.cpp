/*
 * Opens a pseudo-terminal pair in raw mode and hands both descriptors to FdHandle owners right
 * away. It then marks both sides close-on-exec so child processes do not inherit them. Only the
 * master is made non-blocking; results of the fcntl calls are not checked.
 */
#include "tests/support/secs1_peer/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <array>

namespace qx::test {

std::optional<PtyPair> PtyPair::Open() {
    int master = -1;
    int slave = -1;
    std::array<char, 128> name{};
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, name.data(), &raw, nullptr) != 0) return std::nullopt;
    PtyPair pair;
    pair.master_.reset(master);
    pair.slave_.reset(slave);
    pair.path_ = name.data();
    for (int fd : {master, slave}) {
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    (void)::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return pair;
}

}  // namespace qx::test
