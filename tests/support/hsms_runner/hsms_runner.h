// Test support: an HSMS engine block whose receive and send threads run the
// real procedures, with in-process queues the test reads and writes as the
// application and the control engine would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "tests/support/engine_block/engine_block.h"

namespace qx::test {

class HsmsRunner {
  public:
    // `tune` adjusts the block (timers, modes) before any thread starts.
    explicit HsmsRunner(const EngineOptions& o = {}, const std::function<void(acb&)>& tune = {});
    ~HsmsRunner();
    HsmsRunner(const HsmsRunner&) = delete;
    HsmsRunner& operator=(const HsmsRunner&) = delete;

    acb& a() { return block_.a(); }

    // Starts RecvHSMS and SendHSMS on their own threads.
    void Start();
    // The listening port of a passive block (PORT 0 picks a free one); 0 when
    // it did not listen within timeout_ms.
    int Port(int timeout_ms = 5000);

    // Puts a request on the send queue (mode bit 0: answer on the result queue).
    bool Request(int req, int mode = 1, const SecsHeader& head = {},
                 std::span<const std::uint8_t> body = {}, int rtn = 0);
    // Next record of the receive queue within timeout_ms.
    std::optional<Record> Event(int timeout_ms = 5000);
    // Next receive-queue record with this `req`; records before it are dropped.
    std::optional<Record> EventOf(int req, int timeout_ms = 5000);
    // Next record of the send-result queue.
    std::optional<Record> Result(int timeout_ms = 5000);
    // True once `xstat` equals state within timeout_ms.
    bool WaitState(int state, int timeout_ms = 5000);
    // Device state of index i.
    int DeviceState(int i) { return a().devst[static_cast<std::size_t>(i)].load(); }

    // Puts request 127 and joins both threads. Also run by the destructor.
    void Stop();
    std::vector<std::string> Lines(char kind) const { return block_.Lines(kind); }

  private:
    std::optional<Record> Next(QueueObject& q, int timeout_ms);

    EngineBlock block_;
    std::thread recv_;
    std::thread send_;
};

}  // namespace qx::test
