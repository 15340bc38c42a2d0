/*
 * Runs in place of the control engine. The constructor stores the object in a file-wide pointer
 * and registers the static Entry as the control-thread entry, so a thread started by an open calls
 * Run on that object. Run counts the start, then takes records from the send queue qs, decodes
 * each into a SentRecord and records it under mu_. It then posts answers to qc, either from the
 * responder or as a default echo. Tests read requests and counters through the locked accessors,
 * and WaitRequests sleeps on cv_, which Run notifies after each request.
 */
#include "tests/comm/api/fake_engine.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/api/engine_entry.h"
#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

// Only the most recently constructed engine is reached; destroying any engine clears the pointer,
// after which Entry returns kNotFound.
FakeEngine* g_current = nullptr;

}  // namespace

// Sizes the buffer with QdtPutLength for the body, lets QdtBuild fill it, and returns a build
// error as is or else the result of a put with flags 0.
int PutRecord(QueueObject& q, const QdtHead& head, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> rec(
        static_cast<std::size_t>(QdtPutLength(static_cast<int>(body.size()))));
    const int len = QdtBuild(rec, head, body);
    if (len < 0) return len;
    return QXQPut(&q, 0, rec.data(), len);
}

FakeEngine::FakeEngine() {
    g_current = this;
    SetControlThreadEntry(&FakeEngine::Entry);
}

FakeEngine::~FakeEngine() {
    SetControlThreadEntry(nullptr);
    g_current = nullptr;
}

void FakeEngine::SetResponder(Responder r) {
    std::lock_guard lock(mu_);
    responder_ = std::move(r);
}

void FakeEngine::SetSilent(bool silent) {
    std::lock_guard lock(mu_);
    silent_ = silent;
}

// The wait ends after 5 s even with fewer than n requests, so callers check the size of the copy
// they get back.
std::vector<SentRecord> FakeEngine::WaitRequests(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= n; });
    return requests_;
}

std::vector<SentRecord> FakeEngine::Requests() {
    std::lock_guard lock(mu_);
    return requests_;
}

int FakeEngine::Starts() {
    std::lock_guard lock(mu_);
    return starts_;
}

bool FakeEngine::Running() {
    std::lock_guard lock(mu_);
    return running_ > 0;
}

EngineStart FakeEngine::LastStart() {
    std::lock_guard lock(mu_);
    return last_;
}

int FakeEngine::Entry(const EngineStart& start) {
    return g_current != nullptr ? g_current->Run(start) : kNotFound;
}

int FakeEngine::Run(const EngineStart& start) {
    QueueObject* qs = start.qs;
    QueueObject* qc = start.qc;
    // Missing queues are refused before anything is counted, so Starts and Running stay unchanged.
    if (qs == nullptr || qc == nullptr) return kInvalid;
    {
        std::lock_guard lock(mu_);
        ++starts_;
        ++running_;
        last_ = start;
    }
    std::vector<std::uint8_t> buf(70000);
    for (;;) {
        const int r =
            QXQGet(qs, kQueGetKeepBuffer, buf.data(), static_cast<int>(buf.size()), nullptr);
        // An empty queue waits on qs; only kTerminate from the wait ends the loop, and any other
        // result retries the get.
        if (r == kQueueEmpty) {
            if (QXQWait(qs, 1000) == kTerminate) break;
            continue;
        }
        if (r < 0) break;
        SentRecord rec;
        std::span<const std::uint8_t> body;
        // A record that does not decode is skipped without being recorded, so WaitRequests never
        // sees it.
        if (QdtRead(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(r)),
                    rec.head, body) < 0) {
            continue;
        }
        rec.body.assign(body.begin(), body.end());
        std::vector<QdtHead> answers;
        bool silent;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(rec);
            silent = silent_;
            // Terminate never reaches the responder. The default answer is given only when the
            // request's mode has kQdtModePostResult: a copy of its head with rtn 0 and len 0, and
            // no body.
            if (!silent && rec.head.req != kReqTerminate) {
                if (responder_) {
                    answers = responder_(rec);
                } else if ((rec.head.mode & kQdtModePostResult) != 0) {
                    answers.push_back(rec.head);
                    answers.back().rtn = 0;
                    answers.back().len = 0;
                }
            }
        }
        cv_.notify_all();
        // A silent engine records the request but posts nothing and skips the terminate check. Its
        // loop then ends only through the queue wait or a get error.
        if (silent) continue;
        for (const QdtHead& h : answers) (void)PutRecord(*qc, h);
        // Terminate has no answers at this point, so the only thing posted is the closed event,
        // after which the thread ends.
        if (rec.head.req == kReqTerminate) {
            QdtHead done;
            done.req = kEvtClosed;
            (void)PutRecord(*qc, done);
            break;
        }
    }
    // Counted down after the loop, so Running turns false once the thread has left Run.
    std::lock_guard lock(mu_);
    --running_;
    return kOk;
}

}  // namespace qx::test
