// Threads with a chosen stack size.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

using QXWThreadProc = void (*)(void* arg);

// Starts fn(arg) on a new thread with the given stack size (0 = platform default).
// With a handle the thread is joinable and must be passed to QXWThreadJoin; without
// one it runs detached. Returns 0, or -1 when the thread cannot be created.
int QXWThreadStart(pthread_t* handle, std::size_t stack, QXWThreadProc fn, void* arg) noexcept;

// Waits for a thread started with a handle. Returns 0 or the negated system error.
int QXWThreadJoin(pthread_t handle) noexcept;

// Ends the calling thread by unwinding its stack (destructors run). Not noexcept:
// the unwind passes through this call; callers must not swallow it with catch (...).
[[noreturn]] void QXWThreadExit();

namespace qx {

// A thread with a chosen stack size that asks its body to stop and joins on
// destruction. The body may take a std::stop_token.
class Thread {
  public:
    Thread() noexcept = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();

    // Returns 0, kFailed when the thread cannot be created, kAlreadyOpen when one
    // is still attached to this object.
    template <class F>
    [[nodiscard]] int Start(std::size_t stack, F&& fn) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            return StartImpl(stack, std::function<void(std::stop_token)>(std::forward<F>(fn)));
        } else {
            return StartImpl(stack, [f = std::forward<F>(fn)](std::stop_token) mutable { f(); });
        }
    }

    void RequestStop() noexcept;
    [[nodiscard]] std::stop_token StopToken() const noexcept;
    // Joins the thread if one is attached (detaches it when called from the thread itself).
    void Join() noexcept;
    [[nodiscard]] bool Joinable() const noexcept { return started_; }
    [[nodiscard]] pthread_t NativeHandle() const noexcept { return id_; }

  private:
    struct State;
    int StartImpl(std::size_t stack, std::function<void(std::stop_token)> fn);
    static void* Run(void* holder);

    std::shared_ptr<State> state_;
    pthread_t id_{};
    bool started_ = false;
};

}  // namespace qx
