// Line efficiency of 232CWrite -> 232CRead through an emulated 9600 baud 8N1 line
// with the default INTER0 and INTER2: the time the protocol's characters need on
// the wire, divided by the time the transfer took.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "comm/block/acb.h"
#include "comm/secs1/block_frame.h"
#include "comm/secs1/qxs232c.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tools/line_emulator/core/line_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBaud = 9600;
// 8N1 sends 10 bits per character: a start bit, 8 data bits and a stop bit.
constexpr int kFrameBits = 10;

// Sets 9600 baud, 8 data bits and 1 stop bit; the 200000-byte message limit exceeds the largest
// 100000-byte body. snprintf truncates a device path longer than sdevice.
void Configure(qx::acb& a, const std::string& device) {
    a.sspeed = kBaud;
    a.scsize = 8;
    a.sstop = 1;
    a.EditSettings([&](qx::AcbSettings& cfg) {
        cfg.t1 = 100;
        cfg.t2 = 10;
        cfg.t4 = 45;
        cfg.xretry = 3;
        cfg.inter0 = 300;  // the defaults
        cfg.inter2 = 100;
    });
    a.xmsgsize = 200000;
    std::snprintf(a.sdevice, sizeof a.sdevice, "%s", device.c_str());
}

// Sender and receiver, each on its own pseudo-terminal, joined by the emulator.
class EmulatedLine {
  public:
    // If either pseudo-terminal fails, nothing more is built and ok_ stays false. Otherwise the
    // emulator joins both masters at kBaud and each block opens its slave, and the reader starts
    // only when both opens have succeeded.
    EmulatedLine()
        : sender_pty_(qx::test::PtyPair::Open()), receiver_pty_(qx::test::PtyPair::Open()) {
        if (!sender_pty_ || !receiver_pty_) return;
        emulator_ = std::make_unique<qx::LineEmulator>(
            sender_pty_->master(), receiver_pty_->master(), qx::LineOptions{kBaud, kFrameBits, {}, {}});
        Configure(sender_, sender_pty_->slave_path());
        Configure(receiver_, receiver_pty_->slave_path());
        ok_ = QXS232COpen(sender_) == 0 && QXS232COpen(receiver_) == 0;
        if (ok_) reader_ = std::thread([this] { ReadLoop(); });
    }
    // Setting fexit and waking the receiver ends ReadLoop, which checks fexit between reads.
    // Members, the emulator and pseudo-terminals included, are destroyed only after this body, so
    // the line still exists during both closes.
    ~EmulatedLine() {
        receiver_.fexit = 1;
        QXS232CWake(receiver_);
        if (reader_.joinable()) reader_.join();
        (void)QXS232CClose(sender_);
        (void)QXS232CClose(receiver_);
    }
    EmulatedLine(const EmulatedLine&) = delete;
    EmulatedLine& operator=(const EmulatedLine&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }

    // Sends one message and waits until the receiver has it. False on failure.
    bool Transfer(const std::vector<std::uint8_t>& body) {
        // The count read before the write separates this delivery from earlier ones;
        // received_.wait blocks while the count still equals it.
        const int before = received_.load();
        qx::SecsHeader head;
        head.device = 1;
        head.stream = 6 | 0x80;
        head.function = 11;
        head.SetSystemBytes(++system_);
        if (QXS232CWrite(sender_, &head, body.data(), static_cast<int>(body.size())) !=
            static_cast<int>(body.size())) {
            return false;
        }
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (received_.load() == before) {
            if (Clock::now() > end) return false;
            received_.wait(before);  // the reader notifies after every message
        }
        // A delivered length other than the body size counts as failure.
        return last_length_.load() == static_cast<int>(body.size());
    }

  private:
    void ReadLoop() {
        std::vector<std::uint8_t> buffer(200000);
        // Failed reads are ignored and retried. A successful read stores its length before
        // incrementing and notifying received_, so Transfer sees the length of this message.
        while (receiver_.fexit.load() == 0) {
            qx::SecsHeader head;
            const int n =
                QXS232CRead(receiver_, &head, buffer.data(), static_cast<int>(buffer.size()));
            if (n >= 0) {
                last_length_ = n;
                received_.fetch_add(1);
                received_.notify_all();
            }
        }
    }

    std::optional<qx::test::PtyPair> sender_pty_;
    std::optional<qx::test::PtyPair> receiver_pty_;
    std::unique_ptr<qx::LineEmulator> emulator_;
    qx::acb sender_;
    qx::acb receiver_;
    bool ok_ = false;
    std::atomic<int> received_{0};
    std::atomic<int> last_length_{-1};
    std::uint32_t system_ = 0;
    std::thread reader_;
};

// Characters the protocol must put on the wire for one message: per block ENQ,
// EOT, the block (length byte, header, data, checksum) and ACK.
double WireSeconds(std::size_t length) {
    // Each block costs 16 characters: ENQ, EOT, length byte, 10 header bytes, 2 checksum bytes and
    // ACK. A 100-byte message in one block gives 116 characters, 1160 bits, about 0.121 s at 9600
    // baud.
    const int blocks = qx::BlockCount(static_cast<int>(length));
    const double chars = static_cast<double>(length) + 16.0 * blocks;
    return chars * kFrameBits / kBaud;
}

void Run(benchmark::State& state, std::size_t length, int messages) {
    EmulatedLine line;
    if (!line.ok()) {
        state.SkipWithError("line set-up failed");
        return;
    }
    std::vector<std::uint8_t> body(length);
    for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 5);
    double wire = 0;
    double taken = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int m = 0; m < messages; ++m) {
            if (!line.Transfer(body)) {
                state.SkipWithError("transfer failed");
                return;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Manual time reports only the transfers, not the line setup.
        state.SetIterationTime(seconds);
        wire += WireSeconds(length) * messages;
        taken += seconds;
    }
    // Wire time over measured time, in percent; 100 would mean no time beyond the characters
    // themselves.
    state.counters["efficiency_pct"] = 100.0 * wire / taken;
    state.counters["wire_s"] = wire;
    state.counters["taken_s"] = taken;
}

void BM_OneMessage100000Bytes(benchmark::State& state) {
    Run(state, 100000, 1);
}
void BM_FiftySingleBlockMessages(benchmark::State& state) {
    Run(state, 100, 50);
}

}  // namespace

// One iteration, reported in seconds: the 100000-byte message alone needs over 104 s of character
// time at 9600 baud.
BENCHMARK(BM_OneMessage100000Bytes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FiftySingleBlockMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
