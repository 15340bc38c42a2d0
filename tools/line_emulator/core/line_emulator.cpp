/*
 * Wires two PacedForwarders in opposite directions between two descriptors; both signal one shared
 * eventfd when they end.
 */
#include "tools/line_emulator/core/line_emulator.h"

#include <fcntl.h>
#include <sys/eventfd.h>

namespace qx {

namespace {
int NonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}
}  // namespace

// a_to_b_ is built first and makes both descriptors non-blocking, so b_to_a_ takes them as they
// are.
LineEmulator::LineEmulator(int fd_a, int fd_b, const LineOptions& options)
    : done_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      a_to_b_(NonBlocking(fd_a), NonBlocking(fd_b), WithSeedOffset(options, 0), done_.get()),
      b_to_a_(fd_b, fd_a, WithSeedOffset(options, 1), done_.get()) {}

}  // namespace qx
