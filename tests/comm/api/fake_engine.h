// A stand-in for the control engine: started by open mode 2 through the
// control-thread entry, it reads the send queue of the application's block and
// answers on the send-result queue the way the engine does, as the test asks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/api/engine_entry.h"
#include "comm/block/acb.h"
#include "comm/qdt/qdt.h"

namespace qx::test {

struct SentRecord {
    QdtHead head;
    std::vector<std::uint8_t> body;
};

class FakeEngine {
  public:
    // Answers for one request (none: nothing is posted). The default echoes
    // the request with rtn 0; terminate (127) is answered with 127.
    using Responder = std::function<std::vector<QdtHead>(const SentRecord&)>;

    FakeEngine();  // installs itself as the control-thread entry
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    void SetResponder(Responder r);
    // Ignores every request, terminate included, until the queues are stopped.
    void SetSilent(bool silent);

    // Waits up to 5 s until `n` requests have arrived; returns a copy of all.
    std::vector<SentRecord> WaitRequests(std::size_t n);
    std::vector<SentRecord> Requests();
    int Starts();
    bool Running();
    // The start record of the last start.
    EngineStart LastStart();

  private:
    static int Entry(const EngineStart& start);
    int Run(const EngineStart& start);

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<SentRecord> requests_;
    Responder responder_;
    bool silent_ = false;
    int starts_ = 0;
    int running_ = 0;
    EngineStart last_;
};

// Puts a record on a queue as the engine does (26 bytes, or len + 28).
int PutRecord(QueueObject& q, const QdtHead& head, std::span<const std::uint8_t> body = {});

}  // namespace qx::test
