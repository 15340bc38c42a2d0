#include "frontend/app/signal_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace qx::ui {
namespace {

// The one piece of state the handler may touch: the pipe's write end, or -1.
std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free store");

// Async-signal-safe: one write of the signal number, errno kept. A full pipe
// already holds a wake-up, so a lost byte changes nothing.
extern "C" void OnTerminationSignal(int signo) {
    const int saved = errno;
    const int fd = gWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalBridge::SignalBridge(QObject* parent) : QObject(parent) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
    int expected = -1;
    if (!gWriteFd.compare_exchange_strong(expected, writeEnd_.get())) {
        readEnd_.reset();
        writeEnd_.reset();
        return;  // another bridge owns the handlers
    }
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalBridge::OnReadable);

    struct sigaction action = {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kCount; ++i) {
        struct sigaction current = {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
        // Keep an ignore the program inherited for the interactive signals.
        if (kSignals[i] != SIGTERM && current.sa_handler == SIG_IGN) continue;
        handled_[i] = ::sigaction(kSignals[i], &action, &previous_[i]) == 0;
    }
    installed_ = true;
}

SignalBridge::~SignalBridge() {
    if (!installed_) return;
    // Once an end was requested the handlers stay, writing nowhere: a repeated
    // signal in the program's last steps must not turn a clean exit into a kill.
    // A signal still in the pipe came after the event loop ended: it counts too.
    const bool requested = emitted_ || Drain() != 0;
    for (int i = 0; i < kCount; ++i) {
        if (handled_[i] && !requested) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    gWriteFd.store(-1);
}

bool SignalBridge::Handles(int signo) const {
    for (int i = 0; i < kCount; ++i) {
        if (kSignals[i] == signo) return handled_[i];
    }
    return false;
}

int SignalBridge::Drain() {
    unsigned char bytes[64];
    int first = 0;
    for (;;) {
        const ssize_t n = ::read(readEnd_.get(), bytes, sizeof bytes);
        if (n > 0) {
            if (first == 0) first = bytes[0];
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return first;  // drained (EAGAIN) or closed
    }
}

void SignalBridge::OnReadable() {
    const int first = Drain();
    if (first == 0 || emitted_) return;
    emitted_ = true;
    emit TerminationRequested(first);
}

}  // namespace qx::ui
