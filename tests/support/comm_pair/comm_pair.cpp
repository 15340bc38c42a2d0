/*
 * Test harness that opens two connections of the communication library against each other and
 * records what each one receives. TempDir holds the scratch files. PtyCable runs a pump thread
 * that copies bytes between two pseudo-terminal masters, so their slave paths act as the two ends
 * of one serial cable. Peer owns a connection block and opens it with a static receive callback
 * that routes each record to Handle. Handle stores the record, can answer primaries, and wakes
 * every waiter through the shared mutex and condition variable. The Wait helpers read that state
 * under the same mutex.
 */
#include "tests/support/comm_pair/comm_pair.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "comm/engine/control_engine.h"

namespace qx::test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's own
    // buffer. On failure path_ stays empty, and the destructor then removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "qxe2eXXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before its path is returned.
    std::ofstream(file, std::ios::trunc) << text;
    return file;
}

PtyCable::PtyCable() : a_(PtyPair::Open()), b_(PtyPair::Open()) {
    // The eventfd is non-blocking and close-on-exec. The pump thread starts only when both pairs
    // and the eventfd exist, so ok() is false if any of them failed.
    stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (a_ && b_ && stop_) pump_ = std::thread([this] { Pump(); });
}

PtyCable::~PtyCable() {
    if (pump_.joinable()) {
        // Writing 1 makes the eventfd readable, so the pump's poll returns with fds[2] set and the
        // thread ends before join.
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        pump_.join();
    }
}

namespace {
// Writes all of data to a non-blocking fd; false when the other side is gone.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 100);
        } else {
            // A zero write or any other error ends the copy with false.
            return false;
        }
    }
    return true;
}
}  // namespace

// Bytes read from one master are written to the other, so whatever one slave sends reaches the
// reader of the other slave. The infinite poll is woken only by data or by the stop eventfd.
void PtyCable::Pump() {
    pollfd fds[3] = {
        {a_->master(), POLLIN, 0}, {b_->master(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    std::uint8_t buf[4096];
    for (;;) {
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
        // The stop check comes before any copying, so once the destructor signals, no further
        // bytes are moved.
        if (fds[2].revents != 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // fds[1 - i] picks the opposite master. A failed write is ignored, which drops the
            // bytes for a closed far side.
            if (n > 0) (void)WriteAll(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
        }
    }
}

Peer::Peer() : block_(std::make_unique<acb>()) {}

Peer::~Peer() {
    // Close runs before the members are destroyed, so block_ still exists when QXSCommClose uses
    // it.
    Close();
}

int Peer::Open(const std::string& ini, const std::string& section, int mode, bool callback) {
    InstallControlEngine();
    // The Peer's own address is passed as the user value, and OnReceive casts it back. The Peer
    // must therefore outlive the open connection.
    const int rc = QXSCommOpen(block_.get(), mode, ini.c_str(), section.c_str(),
                               callback ? &Peer::OnReceive : nullptr,
                               reinterpret_cast<std::uint64_t>(this), nullptr, 0, nullptr, 0);
    open_ = rc >= 0;
    return rc;
}

int Peer::Close() {
    // open_ makes Close idempotent, so the destructor after an explicit Close does nothing.
    if (!open_) return 0;
    open_ = false;
    return QXSCommClose(block_.get(), 0);
}

void Peer::AnswerPrimaries(bool on, int mode) {
    std::lock_guard lock(mu_);
    answer_ = on;
    answerMode_ = mode;
}

std::vector<std::int64_t> Peer::AnswerResults() const {
    std::lock_guard lock(mu_);
    return answers_;
}

bool Peer::WaitAnswers(std::size_t n, milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return answers_.size() >= n; });
}

void Peer::SetInside(std::function<void(const Got&)> hook) {
    std::lock_guard lock(mu_);
    inside_ = std::move(hook);
}

std::int64_t Peer::Send(int sf, std::span<const std::uint8_t> body, int devid, int mode,
                        std::uint32_t xid, void* head) {
    return QXSCommSendEx(block_.get(), mode, devid, sf, xid, body.data(),
                         static_cast<int>(body.size()), head, nullptr);
}

std::int64_t Peer::Control(int mode, int devid) {
    return QXSCommSendEx(block_.get(), mode, devid, 0, 0, nullptr, 0, nullptr, nullptr);
}

void Peer::OnReceive(std::uint64_t user, const cdt* record) {
    if (record != nullptr) reinterpret_cast<Peer*>(user)->Handle(*record);
}

void Peer::Handle(const cdt& r) {
    // rtn is used as the body length here: the body is copied only when it is positive and a body
    // pointer is present.
    Got got{r.req, r.rtn, r.did, r.sf, r.xid, {}, {}};
    std::copy(std::begin(r.head), std::end(r.head), got.head.begin());
    if (r.body != nullptr && r.rtn > 0) got.body.assign(r.body, r.body + r.rtn);

    // The hook and the answer settings are copied under the lock, then used without it. The hook
    // can therefore call Records or other locking methods without deadlocking on the non-recursive
    // mutex.
    std::function<void(const Got&)> inside;
    bool answer = false;
    int mode = 0;
    {
        std::lock_guard lock(mu_);
        inside = inside_;
        answer = answer_;
        mode = answerMode_;
    }
    if (inside) inside(got);
    // The reply goes out from the callback thread, as an application's would.
    if (answer && r.req == 0 && r.rtn >= 0 && (r.sf & 0x8000) && (r.sf & 1)) {
        const std::int64_t rc = Send((r.sf & 0x7FFF) + 1, got.body, r.did, mode, r.xid);
        std::lock_guard lock(mu_);
        answers_.push_back(rc);
    }
    {
        std::lock_guard lock(mu_);
        records_.push_back(std::move(got));
    }
    // A single notify covers WaitFor, WaitAnswers, ListenPort and WaitState, since all of them
    // wait on cv_.
    cv_.notify_all();
}

bool Peer::WaitFor(const std::function<bool(const Got&)>& pred, Got* out, milliseconds limit) {
    std::unique_lock lock(mu_);
    // seen keeps the index of the next unchecked record, so each record is tested once across
    // wakeups.
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (; seen < records_.size(); ++seen) {
            if (pred(records_[seen])) {
                if (out != nullptr) *out = records_[seen];
                return true;
            }
        }
        // The call returns false only when time is up and no new record arrived. A record stored
        // right at the deadline still gets one more pass.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && seen == records_.size())
            return false;
    }
}

int Peer::ListenPort(milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    // Listening is not announced: look again every few milliseconds.
    while (block_->lport.load() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        // The 5 ms wait is a poll interval, because no notify accompanies the port being set.
        cv_.wait_for(lock, milliseconds(5));
    }
    return block_->lport.load();
}

bool Peer::WaitState(int state, int devid, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto now_state = [&] {
        // A negative devid asks for the link status, and any other value asks for that device's
        // status.
        return devid < 0 ? QXSCommGetStatus(block_.get())
                         : QXSCommGetDevStatus(block_.get(), devid);
    };
    std::unique_lock lock(mu_);
    // The engine writes the states itself; notifications wake this wait early.
    while (now_state() != state) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        cv_.wait_for(lock, milliseconds(20));
    }
    return true;
}

std::vector<Got> Peer::Records() const {
    std::lock_guard lock(mu_);
    return records_;
}

void Peer::ClearRecords() {
    std::lock_guard lock(mu_);
    records_.clear();
}

bool ConnectAndSelect(Peer& active, std::initializer_list<int> devices) {
    // The connect request must reach state 1 before any select is sent. A failure returns early
    // without a separate request.
    if (active.Control(kSendConnect) < 0 || !active.WaitState(1)) return false;
    // With no devices listed, one select is sent for device 0, and the link state must reach 3.
    if (devices.size() == 0) return active.Control(kSendSelect) >= 0 && active.WaitState(3);
    for (const int d : devices) {
        // Each device is selected in turn with kSendSameHeader and must reach state 3 itself. The
        // first failure stops the loop.
        if (active.Control(kSendSelect | kSendSameHeader, d) < 0 || !active.WaitState(3, d))
            return false;
    }
    return true;
}

}  // namespace qx::test
