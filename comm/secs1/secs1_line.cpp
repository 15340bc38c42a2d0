/*
 * Holds the working pieces of one SECS-I line. The constructor ties the link, a line lock whose
 * callback interrupts the link, and two stop tests together. Open sizes the receive buffer and
 * resets the state of the message being received. The timer helpers turn settings into durations
 * and fall back to defaults when a setting is not positive. SendControl and ReadControl move
 * single handshake characters on the connection of the exchange in progress and trace them.
 */
#include "comm/secs1/secs1_line.h"

#include <algorithm>
#include <new>

#include "comm/commtrace/line_control.h"
#include "comm/commtrace/trace_kind.h"
#include "util/base/result.h"

namespace qx {

// link_ is declared before lock_, so it exists when the lock's interrupt callback is made.
// send_stop_ adds the send's watch to the closed-link test of stop_.
Secs1Line::Secs1Line(acb& a, const Secs1Options& options)
    : a_(a),
      options_(options),
      link_(a, options),
      lock_([this] { link_.Interrupt(); }),
      stop_([this] { return Stopping(); }),
      send_stop_([this] { return Stopping() || Terminating(); }) {}

Secs1Line::~Secs1Line() {
    Close();
}

int Secs1Line::Open() {
    const int rc = link_.Open();
    // A failed open still closes the link before returning its code, as the header states.
    if (rc < 0) {
        link_.Close();
        return rc;
    }
    try {
        // A negative XMSGSIZE gives an empty buffer, and 10000000 is cut to 7995148.
        const int size = std::clamp(a_.xmsgsize, 0, kSecs1MaxMessage);
        buffer_.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        link_.Close();
        return kNoMemory;
    }
    // No block is accepted yet, and the previous-header check starts over on the new line.
    expected_ = -1;
    received_ = 0;
    have_prev_ = false;
    lock_.ResetFlags();
    return kOk;
}

void Secs1Line::Close() noexcept {
    link_.Close();
    lock_.Notify();
}

void Secs1Line::Wake() noexcept {
    link_.Wake();
    lock_.Notify();
}

bool Secs1Line::Stopping() const noexcept {
    // Unlike Terminating, a closed link counts as a stop here.
    return a_.fexit.load() != 0 || link_.Closed();
}

bool Secs1Line::Terminating() const {
    return a_.fexit.load() != 0 || (watch_ != nullptr && (*watch_)());
}

std::chrono::milliseconds Secs1Line::Seconds(int n) const noexcept {
    // A timer of 0 waits without limit, as the serial read takes it.
    return n > 0 ? n * options_.second : std::chrono::milliseconds(-1);
}

std::chrono::milliseconds Secs1Line::Inter0() const noexcept {
    return std::chrono::milliseconds(a_.Settings()->inter0 > 0 ? a_.Settings()->inter0 : 300);
}

std::chrono::milliseconds Secs1Line::Inter2() const noexcept {
    return std::chrono::milliseconds(a_.Settings()->inter2 > 0 ? a_.Settings()->inter2 : 100);
}

std::chrono::milliseconds Secs1Line::T1() const noexcept {
    return std::chrono::milliseconds(a_.Settings()->t1 > 0 ? a_.Settings()->t1 : 100);
}

std::uint64_t Secs1Line::ExchangeOn(int kind) const noexcept {
    // The send side's connection is atomic because the receive thread reads it when it takes over
    // an ENQ.
    return kind == kTraceLineSend ? send_on_.load() : recv_on_;
}

SysResult Secs1Line::SendControl(int kind, std::uint8_t c) {
    const SysResult n = link_.Write(std::span(&c, 1), ExchangeOn(kind));
    // The character is traced whatever the write returned; a short write becomes kSecs1Protocol.
    TraceLineControl(a_, kind, kLineSend, LineItem::kCharacter, std::span(&c, 1));
    if (n.failed()) return n;
    return n.count() == 1 ? SysResult() : SysResult::Code(kSecs1Protocol);
}

SysResult Secs1Line::ReadControl(int kind, std::uint8_t& c, std::chrono::milliseconds gap) {
    const SysResult n = link_.Read(std::span(&c, 1), gap, false, ExchangeOn(kind));
    // Only a character that arrived is traced; timeouts and errors go back untraced.
    if (n.count() == 1) {
        TraceLineControl(a_, kind, kLineReceive, LineItem::kCharacter, std::span(&c, 1));
    }
    return n;
}

}  // namespace qx
