/*
 * Starts POSIX threads with a chosen stack size in two forms: a C entry that runs fn(arg) joinable
 * or detached, and qx::Thread, whose body receives a stop token. Both go through CreateThread and
 * pass the new thread a heap block that the thread frees itself, so the starter gives up ownership
 * only after creation succeeded. qx::Thread shares its State (body and stop source) with the
 * running thread through a shared_ptr, so the body's state outlives a move or destruction of the
 * object.
 */
#include "util/base/thread.h"

#include <climits>
#include <exception>
#include <new>

#include "util/base/result.h"

namespace {

// Heap block that carries the C entry point and its argument to the new thread; CTrampoline
// deletes it.
struct CStart {
    QXWThreadProc fn;
    void* arg;
};

// Takes ownership of the CStart before calling the body, so the block is freed when the body
// returns normally.
void* CTrampoline(void* p) {
    std::unique_ptr<CStart> start(static_cast<CStart*>(p));
    start->fn(start->arg);
    return nullptr;
}

// Creates a thread with the stack size; the caller keeps ownership of arg on failure.
int CreateThread(pthread_t* out, std::size_t stack, bool detached, void* (*body)(void*),
                 void* arg) noexcept {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    int rc = 0;
    if (stack > 0) {
        // A request below PTHREAD_STACK_MIN would make pthread_attr_setstacksize fail, so it is
        // raised to that minimum; 0 keeps the platform default.
        if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
        rc = pthread_attr_setstacksize(&attr, stack);
    }
    if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id{};
    if (rc == 0) rc = pthread_create(&id, &attr, body, arg);
    // The attribute object is destroyed on both the success and the failure path once init
    // succeeded.
    pthread_attr_destroy(&attr);
    if (rc != 0) return -1;
    if (out != nullptr) *out = id;
    return 0;
}

}  // namespace

int QXWThreadStart(pthread_t* handle, std::size_t stack, QXWThreadProc fn, void* arg) noexcept {
    if (fn == nullptr) return -1;
    std::unique_ptr<CStart> start;
    try {
        start = std::make_unique<CStart>(CStart{fn, arg});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // With no handle nobody can join the thread, so it is created detached.
    if (CreateThread(handle, stack, handle == nullptr, CTrampoline, start.get()) != 0) return -1;
    start.release();  // owned by the new thread now
    return 0;
}

int QXWThreadJoin(pthread_t handle) noexcept {
    const int rc = pthread_join(handle, nullptr);
    // pthread_join returns a positive error number, which is negated here.
    return rc == 0 ? 0 : -rc;
}

void QXWThreadExit() {
    pthread_exit(nullptr);
}

namespace qx {

struct Thread::State {
    std::function<void(std::stop_token)> fn;
    std::stop_source stop;
};

void* Thread::Run(void* p) {
    std::unique_ptr<std::shared_ptr<Thread::State>> holder(
        static_cast<std::shared_ptr<Thread::State>*>(p));
    // Moves the shared state out and frees the heap holder before the body runs, so the thread
    // holds its own reference for the whole run.
    std::shared_ptr<Thread::State> state = std::move(*holder);
    holder.reset();
    state->fn(state->stop.get_token());
    return nullptr;
}

Thread::Thread(Thread&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_), started_(other.started_) {
    other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Any thread this object still owns is stopped and joined before taking over the other's,
        // so it is not left unjoined.
        RequestStop();
        Join();
        state_ = std::move(other.state_);
        id_ = other.id_;
        started_ = other.started_;
        other.started_ = false;
    }
    return *this;
}

Thread::~Thread() {
    RequestStop();
    Join();
}

int Thread::StartImpl(std::size_t stack, std::function<void(std::stop_token)> fn) {
    // started_ stays true until Join, so a body that has finished but was not joined still blocks
    // a restart.
    if (started_) return kAlreadyOpen;
    try {
        state_ = std::make_shared<State>();
        state_->fn = std::move(fn);
        auto holder = std::make_unique<std::shared_ptr<State>>(state_);
        if (CreateThread(&id_, stack, false, Run, holder.get()) != 0) return kFailed;
        holder.release();  // the thread takes it over
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    started_ = true;
    return kOk;
}

void Thread::RequestStop() noexcept {
    if (state_) state_->stop.request_stop();
}

std::stop_token Thread::StopToken() const noexcept {
    return state_ ? state_->stop.get_token() : std::stop_token{};
}

void Thread::Join() noexcept {
    if (!started_) return;
    // Joining the calling thread itself cannot succeed, so it is detached instead.
    if (pthread_equal(id_, pthread_self())) {
        pthread_detach(id_);  // destroyed from its own body: nobody else can join it
    } else {
        pthread_join(id_, nullptr);
    }
    started_ = false;
}

}  // namespace qx
