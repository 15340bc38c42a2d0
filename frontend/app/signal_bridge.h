// SignalBridge: turns the termination signals (SIGTERM, SIGINT, SIGHUP) into
// a Qt signal on the window thread, so that a service manager's stop takes
// the same path as the user's exit instead of killing the links mid-way.
#pragma once

#include <QObject>
#include <csignal>
#include <iterator>
#include <memory>

#include "util/base/fd_handle.h"

class QSocketNotifier;

namespace qx::ui {

class SignalBridge : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; the previous ones come back on destruction unless
    // a termination was requested (then later signals are absorbed). Only
    // one bridge may exist at a time (Installed() is false for a second one).
    // SIGINT and SIGHUP that were ignored when the program started (nohup, a
    // background job) stay ignored.
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    bool Installed() const { return installed_; }
    // True when `signo` is one that this bridge reports.
    bool Handles(int signo) const;

  signals:
    // Emitted once, for the first signal; later ones find the program already
    // ending and are absorbed.
    void TerminationRequested(int signo);

  private:
    void OnReadable();
    // Empties the pipe; the first signal number found, or 0.
    int Drain();

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static constexpr int kCount = static_cast<int>(std::size(kSignals));

    bool installed_ = false;
    bool handled_[kCount] = {};
    struct sigaction previous_[kCount] = {};
    FdHandle readEnd_;
    FdHandle writeEnd_;
    // Declared after the pipe: it goes before the descriptor it watches.
    std::unique_ptr<QSocketNotifier> notifier_;
    bool emitted_ = false;
};

}  // namespace qx::ui
