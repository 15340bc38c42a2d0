// An HTTP server that never holds more than a fixed number of connections.
// Each connection has a slot with a worker of its own; one beyond the limit is
// answered 503 and closed at once on the accepting thread. A connection serves
// one request, whose head must arrive within a deadline from its accept, so a
// client that sends slowly loses its slot. At most `connections` + 1
// descriptors (the listener) are ever held.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/ops/edge_counters.h"

namespace qx::ops {

struct EdgeLimits {
    std::size_t connections = 10;  // room for the live page's streams beside scrapes
    std::chrono::milliseconds request_time{3000};  // from accept to the end of the request head
    std::chrono::milliseconds write_time{5000};    // per write
    std::size_t body_bytes = 1024;                 // GET and HEAD carry none
};

class BoundedHttpServer : public httplib::Server {
  public:
    BoundedHttpServer(const EdgeLimits& limits, EdgeCounters& counters);

  private:
    bool process_and_close_socket(socket_t sock) override;

    EdgeLimits limits_;
    EdgeCounters& counters_;
};

// The server's task queue: one worker per slot; a task that finds every slot
// busy runs at once on the caller's thread, marked as refused.
class SlotQueue : public httplib::TaskQueue {
  public:
    explicit SlotQueue(std::size_t slots);
    ~SlotQueue() override;
    SlotQueue(const SlotQueue&) = delete;
    SlotQueue& operator=(const SlotQueue&) = delete;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // True on the thread that runs a refused task.
    static bool Refusing();

  private:
    void Work();

    std::size_t slots_;
    std::size_t busy_ = 0;
    bool stop_ = false;
    std::deque<std::function<void()>> jobs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
};

}  // namespace qx::ops
