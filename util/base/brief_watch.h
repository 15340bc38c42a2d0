// Watching a condition briefly before a thread goes to sleep on it.
//
// An answer is often microseconds away, while waking a sleeping thread on
// another core costs tens of microseconds; so a waiter may watch first,
// yielding the core between looks. On a single core nothing can arrive while
// the watcher holds it, so there the waiter goes to sleep at once.
#pragma once

#include <chrono>

namespace qx {

inline constexpr std::chrono::microseconds kBriefWatch{50};

namespace brief_watch_detail {
bool Worthwhile() noexcept;  // more than one core
void YieldCore() noexcept;
}  // namespace brief_watch_detail

// Polls `ready` until it returns true or `span` passes. Returns the last result
// of `ready`; false without calling it where watching cannot help.
template <typename Ready>
bool WatchBriefly(Ready&& ready, std::chrono::microseconds span = kBriefWatch) {
    if (!brief_watch_detail::Worthwhile()) return false;
    const auto until = std::chrono::steady_clock::now() + span;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        brief_watch_detail::YieldCore();
    }
}

}  // namespace qx
