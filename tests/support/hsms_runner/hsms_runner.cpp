/*
 * Runs the HSMS engine's receive and send loops on two threads over an EngineBlock, with a third
 * in-process queue for results. Tests put requests into the send queue with Request, then read
 * engine events from qr with Event or EventOf and results from qc with Result. Start must follow
 * construction, and the constructor applies the tune callback before any thread reads the block.
 * Stop queues a terminate request, then joins the send thread before the receive thread.
 */
#include "tests/support/hsms_runner/hsms_runner.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "comm/hsmsconn/hsms_conn.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "tests/support/wait/wait.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(left > 0 ? left : 0);
}

}  // namespace

HsmsRunner::HsmsRunner(const EngineOptions& o, const std::function<void(acb&)>& tune) : block_(o) {
    acb& b = a();
    char name[64];
    // The block's address in the queue name gives each runner its own in-process result queue.
    std::snprintf(name, sizeof name, "hsms_runner_result_%p", static_cast<void*>(&b));
    if (QXQOpen(&b.qc, kQueStoreInProcess, name, 256, 64) != 0) {
        throw std::runtime_error("result queue");
    }
    b.EditSettings([&](AcbSettings& cfg) {
        cfg.inter0 = 20;
        cfg.inter1 = 20;
        cfg.t5 = 2;
        cfg.t7 = 10;
    });
    // The port is cleared here so that Port can tell when the engine has written a nonzero value.
    b.port = 0;
    b.state.store(kAcbOpen);
    // tune runs last, so a test can override any default set above.
    if (tune) tune(b);
}

HsmsRunner::~HsmsRunner() {
    Stop();
}

void HsmsRunner::Start() {
    recv_ = std::thread([this] { (void)RecvHSMS(a()); });
    send_ = std::thread([this] { (void)SendHSMS(a()); });
}

int HsmsRunner::Port(int timeout_ms) {
    int port = 0;
    (void)PollUntil(
        [&] {
            // atomic_ref is used because the engine thread writes this plain int while this thread
            // reads it. A timeout leaves 0.
            port = std::atomic_ref<int>(a().port).load();
            return port != 0;
        },
        std::chrono::milliseconds(timeout_ms));
    return port;
}

bool HsmsRunner::Request(int req, int mode, const SecsHeader& head,
                         std::span<const std::uint8_t> body, int rtn) {
    QdtHead h;
    h.req = req;
    h.mode = mode;
    h.rtn = rtn;
    h.header = head;
    // The record is sized for the body plus kQdtOverhead. Only a positive built length is put on
    // the queue.
    std::vector<std::uint8_t> record(body.size() + kQdtOverhead);
    const int n = QdtBuild(record, h, body);
    return n > 0 && QXQPut(&a().qs, 0, record.data(), n) >= 0;
}

std::optional<Record> HsmsRunner::Next(QueueObject& q, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::uint8_t> buf(70000);
    for (;;) {
        // A negative result is treated as an empty queue. The loop then waits on the queue for the
        // remaining time and tries again.
        const int n = QXQGet(&q, 0, buf.data(), static_cast<int>(buf.size()), nullptr);
        if (n >= 0) {
            Record r;
            std::span<const std::uint8_t> body;
            if (QdtRead(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)),
                        r.head, body) < 0) {
                // A record that does not decode has already been taken off the queue and is lost.
                return std::nullopt;
            }
            r.body.assign(body.begin(), body.end());
            return r;
        }
        const int left = MsLeft(deadline);
        if (left == 0) return std::nullopt;
        (void)QXQWait(&q, left);
    }
}

std::optional<Record> HsmsRunner::Event(int timeout_ms) {
    return Next(a().qr, timeout_ms);
}

std::optional<Record> HsmsRunner::EventOf(int req, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto r = Next(a().qr, MsLeft(deadline));
        // Records with another req are discarded. One deadline covers all of the calls to Next.
        if (!r || r->head.req == req) return r;
    }
}

std::optional<Record> HsmsRunner::Result(int timeout_ms) {
    return Next(a().qc, timeout_ms);
}

bool HsmsRunner::WaitState(int state, int timeout_ms) {
    return PollUntil([&] { return a().xstat.load() == state; },
                     std::chrono::milliseconds(timeout_ms));
}

void HsmsRunner::Stop() {
    if (send_.joinable()) {
        (void)Request(kReqTerminate, 0);
        send_.join();
    }
    if (recv_.joinable()) recv_.join();
}

}  // namespace qx::test
