/*
 * Implements WakeWord on the Linux futex call: Wait sleeps in the kernel while word_ still equals
 * the caller's snapshot, and Wake bumps word_ and makes the wake call only when sleepers_ counts
 * someone.
 */
#include "util/base/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace qx {

namespace {

// std::atomic<uint32_t> is a plain 32-bit word, as the futex call needs.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* Address(std::atomic<std::uint32_t>& word) noexcept {
    return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

void WakeWord::Wait(std::uint32_t seen, Clock::time_point deadline) noexcept {
    const auto left = deadline - Clock::now();
    // A deadline already reached returns without sleeping; the futex takes a relative timeout,
    // split into seconds and nanoseconds.
    if (left <= Clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec rel{};
    rel.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    rel.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Counted before sleeping, with both sides seq_cst: a Wake that reads zero sleepers has
    // already changed the word, so the futex call returns at once.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    // Returns at once when the word has moved on since `seen`.
    (void)::syscall(SYS_futex, Address(word_), FUTEX_WAIT_PRIVATE, seen, &rel, nullptr, 0);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void WakeWord::Wake() noexcept {
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        (void)::syscall(SYS_futex, Address(word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
                        0);
    }
}

}  // namespace qx
