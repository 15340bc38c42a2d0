// Test and benchmark support: two connections of the communication library
// opened against each other. A scratch directory for the INI and trace files,
// the port a passive side listens on, a null-modem cable between two pseudo-terminals, and
// a connection whose receive callback records everything and can answer.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "comm/api/qxscomm.h"
#include "comm/block/acb.h"
#include "tests/support/net_port/free_port.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "util/base/fd_handle.h"

namespace qx::test {

using std::chrono::milliseconds;

// A scratch directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // Writes `text` to the file `name` in the directory; returns its path.
    std::string Write(const std::string& name, const std::string& text) const;

  private:
    std::string path_;
};

// Two pseudo-terminals whose master sides a pump thread joins: the two slave
// paths behave like two serial ports on one null-modem cable.
class PtyCable {
  public:
    PtyCable();
    ~PtyCable();
    PtyCable(const PtyCable&) = delete;
    PtyCable& operator=(const PtyCable&) = delete;
    [[nodiscard]] bool ok() const noexcept { return pump_.joinable(); }
    [[nodiscard]] std::string PathA() const { return a_ ? a_->slave_path() : ""; }
    [[nodiscard]] std::string PathB() const { return b_ ? b_->slave_path() : ""; }

  private:
    void Pump();
    std::optional<PtyPair> a_;
    std::optional<PtyPair> b_;
    FdHandle stop_;  // eventfd that ends the pump
    std::thread pump_;
};

// Timers shared by the connections of these tests: short, with generous
// margins for a loaded machine.
inline constexpr const char* kShortTimers =
    "INTER0=10\nINTER1=50\nINTER2=10\nINTER3=60\n"
    "T1=500\nT2=3\nT3=5\nT4=5\nT5=1\nT6=3\nT7=10\nT8=3\nXRETRY=1\n";

// A record as the receive callback delivered it.
struct Got {
    int req = 0;
    int rtn = 0;
    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::array<std::uint8_t, 10> head{};
    std::vector<std::uint8_t> body;
};

class Peer {
  public:
    Peer();
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // QXSCommOpen with the in-process engine; `callback` false opens without a
    // receive callback (the application then calls QXSCommRecv).
    int Open(const std::string& ini, const std::string& section, int mode = kOpenInProcess,
             bool callback = true);
    int Close();
    acb& block() noexcept { return *block_; }
    // The port this passive side listens on (opened with PORT 0, the system
    // chooses it), once it listens; 0 when it did not within the limit.
    int ListenPort(milliseconds limit = milliseconds(10000));

    // Answers every primary with W-bit: function + 1, the primary's body and
    // system bytes, sent with `mode` (kSendKeepXid, or 0 to show that replies keep
    // their id without it). Results of the reply sends go to AnswerResults().
    void AnswerPrimaries(bool on, int mode = kSendKeepXid);
    std::vector<std::int64_t> AnswerResults() const;
    // Waits until at least n replies have been sent (their send calls returned).
    bool WaitAnswers(std::size_t n, milliseconds limit = milliseconds(10000));
    // Runs inside the receive callback, before the record is stored.
    void SetInside(std::function<void(const Got&)> hook);

    // Sends a data message; devid -1 takes the first configured id.
    std::int64_t Send(int sf, std::span<const std::uint8_t> body, int devid = -1, int mode = 0,
                      std::uint32_t xid = 0, void* head = nullptr);
    // Sends a control request (kSendConnect, kSendSelect, kSendSeparate ...).
    std::int64_t Control(int mode, int devid = 0);

    // Waits until a recorded record satisfies pred; copies it to out.
    bool WaitFor(const std::function<bool(const Got&)>& pred, Got* out = nullptr,
                 milliseconds limit = milliseconds(10000));
    // Waits until the link state (or the state of devid) is `state`.
    bool WaitState(int state, int devid = -1, milliseconds limit = milliseconds(10000));
    std::vector<Got> Records() const;
    void ClearRecords();

  private:
    static void OnReceive(std::uint64_t user, const cdt* record);
    void Handle(const cdt& r);

    std::unique_ptr<acb> block_;
    bool open_ = false;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Got> records_;
    std::vector<std::int64_t> answers_;
    bool answer_ = false;
    int answerMode_ = kSendKeepXid;
    std::function<void(const Got&)> inside_;
};

// Brings an active HSMS side to selected: connect, then select device 0
// (HSMS-SS) or each of `devices` (HSMS-GS). True when all are selected.
bool ConnectAndSelect(Peer& active, std::initializer_list<int> devices = {});

}  // namespace qx::test
