/*
 * Bounds an httplib server. A fixed pool of worker threads takes at most as many connections as it
 * has workers; a connection that arrives while all are busy is answered 503 and closed on the
 * accepting thread. Each accepted request's head must arrive within one deadline.
 * SlotQueue::enqueue sets a thread-local flag while it runs a refused task inline, and
 * process_and_close_socket reads that flag through Refusing to choose between the 503 and normal
 * processing. DeadlineStream records whether a read ran out of time, so cut connections can be
 * counted.
 */
#include "converter/ops/bounded_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "util/base/fd_handle.h"

namespace qx::ops {
namespace {

using Clock = std::chrono::steady_clock;

// Set only while enqueue runs a refused task on the calling thread.
thread_local bool t_refusing = false;

constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Retries on EINTR with the same wait, and turns a negative wait into 0, which is a plain check.
int PollFor(int fd, short events, std::chrono::milliseconds wait) {
    pollfd p{fd, events, 0};
    const auto ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// A failed query, or a family other than IPv4 or IPv6, leaves the ip empty and the port 0.
void AddressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ip.clear();
    port = 0;
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// A socket whose reads end at one deadline for the whole request head.
class DeadlineStream : public httplib::Stream {
  public:
    DeadlineStream(int fd, Clock::time_point read_until, std::chrono::milliseconds write_time)
        : fd_(fd), read_until_(read_until), write_time_(write_time) {}

    bool is_readable() const override {
        return PollFor(fd_, POLLIN, Remaining()) > 0;
    }
    bool is_writable() const override {
        return PollFor(fd_, POLLOUT, write_time_) > 0;
    }
    ssize_t read(char* ptr, size_t size) override {
        // A recv happens only once the buffer is used up; one recv takes up to 4096 bytes, and
        // later reads are served from that buffer.
        if (have_ == used_) {
            const int ready = PollFor(fd_, POLLIN, Remaining());
            if (ready <= 0) {
                // late_ is set only when the deadline passes, not when poll fails.
                late_ = ready == 0;  // the deadline passed
                return -1;
            }
            ssize_t n;
            do {
                n = ::recv(fd_, buf_, sizeof buf_, 0);
            } while (n < 0 && errno == EINTR);
            // Returns 0 when the peer closed and -1 on error, as recv gave them.
            if (n <= 0) return n;
            have_ = static_cast<std::size_t>(n);
            used_ = 0;
        }
        const std::size_t n = std::min(size, have_ - used_);
        std::memcpy(ptr, buf_ + used_, n);
        used_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (PollFor(fd_, POLLOUT, write_time_) <= 0) return -1;
        ssize_t n;
        do {
            // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE; each write waits up to
            // write_time on its own.
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

    [[nodiscard]] bool late() const { return late_; }

  private:
    std::chrono::milliseconds Remaining() const {
        // Rounded up, so any time left still waits at least 1 ms; a passed deadline is negative,
        // which PollFor clamps to 0.
        return std::chrono::ceil<std::chrono::milliseconds>(read_until_ - Clock::now());
    }

    int fd_;
    Clock::time_point read_until_;
    std::chrono::milliseconds write_time_;
    char buf_[4096];
    std::size_t have_ = 0;
    std::size_t used_ = 0;
    bool late_ = false;
};

}  // namespace

BoundedHttpServer::BoundedHttpServer(const EdgeLimits& limits, EdgeCounters& counters)
    : limits_(limits), counters_(counters) {
    // The server owns and deletes the queue it is given.
    new_task_queue = [n = limits.connections] { return new SlotQueue(n); };
    set_payload_max_length(limits.body_bytes);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
    // Closes the socket on every return, after the shutdown below.
    const FdHandle owned(sock);
    if (SlotQueue::Refusing()) {
        counters_.refused.fetch_add(1, std::memory_order_relaxed);
        (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(sock, SHUT_RDWR);
        return false;
    }
    DeadlineStream stream(sock, Clock::now() + limits_.request_time, limits_.write_time);
    bool closed = false;
    const bool ok = process_request(stream, true, closed, nullptr);
    // Counts a connection whose request head did not arrive before the deadline.
    if (stream.late()) counters_.cut.fetch_add(1, std::memory_order_relaxed);
    ::shutdown(sock, SHUT_RDWR);
    return ok;
}

SlotQueue::SlotQueue(std::size_t slots) : slots_(slots) {
    workers_.reserve(slots);
    // The workers start here and run Work until shutdown.
    for (std::size_t i = 0; i < slots; ++i) workers_.emplace_back([this] { Work(); });
}

SlotQueue::~SlotQueue() {
    shutdown();
}

bool SlotQueue::Refusing() {
    return t_refusing;
}

void SlotQueue::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        // busy_ counts jobs queued or running, so a job is taken only while fewer than slots_ are
        // in hand, and never after stop.
        if (!stop_ && busy_ < slots_) {
            ++busy_;
            jobs_.push_back(std::move(fn));
            wake_.notify_one();
            return;
        }
    }
    t_refusing = true;
    // Runs the task on the caller's thread with the flag set, so process_and_close_socket answers
    // 503 instead of serving.
    fn();
    t_refusing = false;
}

void SlotQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // The workers are woken after stop_ is set and then joined; jobs already queued still run
        // first.
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
}

void SlotQueue::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Returns only when stop_ is set and no job is left.
        if (jobs_.empty()) return;
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
        // Frees the slot only after the job has finished.
        --busy_;
    }
}

}  // namespace qx::ops
