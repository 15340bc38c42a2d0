// One open SECS-I line: the byte stream, the line lock with its handshake flags,
// the receive buffer and the state of the message being received. Read() runs in
// the receive thread, Write() in the send thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "comm/secs1/block_frame.h"
#include "comm/secs1/line_link.h"
#include "comm/secs1/line_lock.h"
#include "comm/secs1/qxs232c.h"
#include "util/base/result.h"
#include "util/base/sys_result.h"

namespace qx {

// The int that QXS232CRead and QXS232CWrite return for a line result: a count
// or code as it is, a system error as its errno negated. The only place where
// the line's two kinds of result meet in one int.
[[nodiscard]] constexpr int Secs1Return(SysResult r) noexcept {
    return r.Negated();
}

class Secs1Line {
  public:
    using Clock = std::chrono::steady_clock;

    Secs1Line(acb& a, const Secs1Options& options);
    ~Secs1Line();
    Secs1Line(const Secs1Line&) = delete;
    Secs1Line& operator=(const Secs1Line&) = delete;

    // Opens the line and allocates the receive buffer. 0, -12 or the open's code;
    // on failure the line is closed again.
    int Open();
    void Close() noexcept;
    void Wake() noexcept;

    // 232CRead and 232CWrite (see qxs232c.h), with the result typed: the body
    // length or a line code, or a system error kept as its errno.
    SysResult Read(SecsHeader& head, std::span<std::uint8_t> body);
    // `watch` (may be null) is asked while the send waits on the line.
    SysResult Write(SecsHeader& head, std::span<const std::uint8_t> body,
                    const Secs1SendWatch* watch = nullptr);

    [[nodiscard]] int ListenPort() const noexcept { return link_.ListenPort(); }
    [[nodiscard]] std::uint64_t RefusedNewcomers() const noexcept {
        return link_.RefusedNewcomers();
    }

  private:
    class ReceiveRun;
    class SendRun;
    struct ReceiveStep;

    // Receive side: one message, block by block. `t4` bounds the wait for the
    // next block once a message has begun.
    SysResult ReceiveMessage(SecsHeader& head, bool& haveHeader, std::span<std::uint8_t> body);
    // One block from its ENQ to the answer; goes on only once the block that
    // ends the message was accepted.
    ReceiveStep ReceiveBlock(const AcbSettings& cfg, BlockBuffer& block,
                             std::optional<Clock::time_point>& t4, SecsHeader& head,
                             bool& haveHeader);
    // Waits for ENQ and answers EOT once there is room for a new message.
    ReceiveStep OpenExchange(const AcbSettings& cfg, std::optional<Clock::time_point>& t4);
    // The length byte within T2, then the rest of the block with T1 between its
    // characters; `got` counts the bytes after the length byte.
    ReceiveStep ReadBlock(const AcbSettings& cfg, BlockBuffer& block, std::size_t& got);
    // NAK for a block that did not come in time: inside a message the sender's
    // retry carries it on, outside one the read ends with `timeout`.
    ReceiveStep RefuseSilentBlock(bool inMessage, int timeout);
    // Checks a good new block's number against the message so far, keeps its
    // data and answers ACK.
    ReceiveStep AcceptBlock(const AcbSettings& cfg, const SecsHeader& h,
                            std::span<const std::uint8_t, kBlockHeaderSize> wire,
                            std::span<const std::uint8_t> data,
                            std::optional<Clock::time_point>& t4);
    // Hands over the complete message: header, trace, body.
    SysResult DeliverMessage(SecsHeader& head, std::span<std::uint8_t> body);
    // Waits until ENQ arrives (or the send side gave way after reading one):
    // 0, or -4, -9, -108, -984 once `t4` passed.
    SysResult WaitForEnq(const std::optional<Clock::time_point>& t4);
    // Before each poll: a stop ends the wait, a lost connection ends a message
    // in progress or is made again.
    ReceiveStep PrepareLine(const std::optional<Clock::time_point>& t4);
    // Between messages: waits until the line has something, without holding it.
    ReceiveStep WatchIdleLine(const std::optional<Clock::time_point>& t4, bool& arrived);
    // Reads one character under the line lock; ENQ ends the wait.
    ReceiveStep PollForEnq(const std::optional<Clock::time_point>& t4, bool keep, bool& arrived);
    SysResult ReadBlockBytes(std::span<std::uint8_t> out, std::chrono::milliseconds gap);
    SysResult Discard(int code);
    // The receiver can take a new message (see Secs1Options::room).
    bool RoomForMessage();
    void RefuseAfterSilence();
    SysResult SendControl(int kind, std::uint8_t c);
    // Send side.
    // `on`: the connection the message's earlier blocks went on (0 for the first
    // block); a later block never goes on another one.
    SysResult SendBlock(BlockBuffer& block, std::size_t size, std::uint64_t on);
    SysResult AwaitEot(std::uint64_t on);
    // Send side: waits up to ten "seconds" for the connection (or serial device)
    // to be there again. 0, -4, -9 or -108.
    SysResult AwaitConnection();
    // Reads the peer's answer to ENQ or to a block within `limit` (T2).
    SysResult ReadAnswer(std::uint8_t& c, std::chrono::milliseconds limit);
    SysResult ReadControl(int kind, std::uint8_t& c, std::chrono::milliseconds gap);
    // The connection of the side that `kind` (a line trace kind) names.
    [[nodiscard]] std::uint64_t ExchangeOn(int kind) const noexcept;
    // Send side: `fexit` is set or the send's watch asks to stop.
    [[nodiscard]] bool Terminating() const;
    [[nodiscard]] SysResult StoppedCode() const {
        return SysResult::Code(Terminating() ? kTerminate : kNotOpen);
    }

    [[nodiscard]] bool Stopping() const noexcept;
    [[nodiscard]] std::chrono::milliseconds Seconds(int n) const noexcept;
    [[nodiscard]] std::chrono::milliseconds Inter0() const noexcept;
    [[nodiscard]] std::chrono::milliseconds Inter2() const noexcept;
    [[nodiscard]] std::chrono::milliseconds T1() const noexcept;

    acb& a_;
    Secs1Options options_;
    LineLink link_;
    LineLock lock_;
    LineLock::StopFn stop_;
    LineLock::StopFn send_stop_;             // stop_, or the send's watch
    const Secs1SendWatch* watch_ = nullptr;  // of the send in progress (send thread only)

    // Receive state: message in progress (receive thread only).
    std::vector<std::uint8_t> buffer_;  // min(XMSGSIZE, kSecs1MaxMessage) bytes
    int expected_ = -1;                 // block number of the last accepted block, -1 none
    std::size_t received_ = 0;
    SecsHeader saved_{};                                 // first block's header
    std::array<std::uint8_t, kBlockHeaderSize> prev_{};  // last accepted header, wire order
    bool have_prev_ = false;  // prev_ is valid; kept across messages, cleared per connection
    std::uint64_t prev_connection_ = 0;  // the connection prev_ came on

    // The connection each side's exchange in progress runs on (LineLink::Connection()):
    // an answer is only ever read, and a block only ever continued, on the
    // connection that saw the exchange begin. The receive side takes the send
    // side's when that one read an ENQ and gave way.
    std::atomic<std::uint64_t> send_on_{0};
    std::uint64_t recv_on_ = 0;  // receive thread only
};

}  // namespace qx
