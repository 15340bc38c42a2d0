/*
 * Watches for SIGTERM, SIGINT, SIGHUP and, when a parent pid is given, the end of that process, in
 * one thread that polls a signalfd, a pidfd and an eventfd. Every cause goes through Trigger,
 * which runs the stop callback at most once: before EngineRunning it only keeps the first reason,
 * and after EngineEnded it does nothing. EngineEnded writes the eventfd so the thread leaves its
 * poll; the destructor does the same and then joins.
 */
#include "tools/qxsc/qxsc_stop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qx::qxsc {
namespace {

sigset_t StopSignals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Only the three stop signals reach the descriptor, so anything other than SIGTERM or SIGINT is
// SIGHUP.
const char* SignalWhy(std::uint32_t sig) noexcept {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "SIGHUP";
    }
}

}  // namespace

void BlockStopSignals() noexcept {
    const sigset_t set = StopSignals();
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopWatcher::StopWatcher(std::function<void(const char*)> stop, pid_t parent)
    : stop_(std::move(stop)), parent_(parent) {}

StopWatcher::~StopWatcher() {
    EngineEnded();
    thread_.Join();
}

int StopWatcher::Start() {
    const sigset_t set = StopSignals();
    // Non-blocking, so the drain loop in Run stops once no signal is left to read.
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals_ || !wake_) return -errno;
    if (parent_ > 0) {
        // A descriptor that becomes readable when the starting process ends.
        parent_fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, parent_, 0)));
        // A failed pidfd_open or a parent that is no longer ours counts as the parent having
        // ended; Trigger here runs before EngineRunning, so it only records the reason.
        if (!parent_fd_ || ::getppid() != parent_) {
            // Gone already (or never ours): nobody will close this engine.
            Trigger("the starting process has ended");
        }
    }
    return thread_.Start(0, [this] { Run(); });
}

void StopWatcher::EngineRunning() {
    const char* why = nullptr;
    {
        std::lock_guard lock(mu_);
        running_ = true;
        // The pending reason is taken under the lock, but stop_ is called after the lock is
        // released.
        why = pending_;
        pending_ = nullptr;
        if (why != nullptr) stopped_ = true;
    }
    if (why != nullptr) stop_(why);
}

void StopWatcher::EngineEnded() {
    {
        std::lock_guard lock(mu_);
        ended_ = true;
    }
    if (wake_) {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
}

void StopWatcher::Trigger(const char* why) {
    {
        std::lock_guard lock(mu_);
        // stopped_ makes the callback run at most once, and ended_ ignores every later cause.
        if (stopped_ || ended_) return;
        if (!running_) {
            if (pending_ == nullptr) pending_ = why;
            return;
        }
        stopped_ = true;
    }
    stop_(why);
}

void StopWatcher::Run() {
    for (;;) {
        pollfd fds[3] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0},
                         {parent_fd_.get(), POLLIN, 0}};
        // parent_fd_ is reset once it fires, so later rounds poll only two descriptors.
        const nfds_t n = parent_fd_ ? 3 : 2;
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) {
            std::lock_guard lock(mu_);
            // The eventfd is written only by EngineEnded after ended_ is set, so this is the
            // thread's normal way out.
            if (ended_) return;
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
                Trigger(SignalWhy(info.ssi_signo));
            }
        }
        if (n == 3 && fds[2].revents != 0) {
            parent_fd_.reset();
            Trigger("the starting process has ended");
        }
    }
}

}  // namespace qx::qxsc
