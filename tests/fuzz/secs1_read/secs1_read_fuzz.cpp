// Receives SECS-I messages with 232CRead from a pseudo-terminal whose far end
// the fuzzer feeds: line-control characters, length bytes, blocks, checksums,
// in any order. The line stays open for the whole run with timers of a few
// milliseconds; once the input has been read and the line has been quiet
// longer than every timer, the reads are told to terminate. Input: one byte of
// SECSMODE options (block-number tolerance, lock release), then the byte
// stream. Every received body is also rendered by the communication trace.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/block/acb.h"
#include "comm/secs1/qxs232c.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace {

using namespace std::chrono_literals;
using qx::fuzz::FuzzInput;

constexpr int kBodySize = 600;     // smaller than XMSGSIZE: exercises the caller's cut
constexpr auto kQuiet = 30ms;      // longer than T1, T2 and T4 below
constexpr auto kLongest = 3000ms;  // a run never takes longer than this
constexpr std::uint32_t kModeBits = 0x10000000 | 0x20000000 | 0x40000000;

class Line {
  public:
    Line() : a_(std::make_unique<qx::acb>()) {
        char tmpl[] = "/tmp/fuzz_secs1_XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        pty_ = qx::test::PtyPair::Open();
        FUZZ_CHECK(pty_.has_value());
        qx::acb& a = *a_;
        std::snprintf(a.sdevice, sizeof a.sdevice, "%s", pty_->slave_path().c_str());
        a.sspeed = 9600;
        a.scsize = 8;
        a.sstop = 1;
        a.EditSettings([&](qx::AcbSettings& cfg) {
            cfg.t1 = 2;  // ms
            cfg.t2 = 3;  // units of Secs1Options::second
            cfg.t4 = 5;
            cfg.inter0 = 1;
            cfg.inter2 = 1;
            cfg.xretry = 3;
        });
        a.xmsgsize = 1000;
        a.EditSettings([&](qx::AcbSettings& cfg) {
            cfg.trctlevel = 30;
            cfg.trcttype = 0x0003;  // structure listing and dump of every message
        });
        QXWTraceSetDefaults(dir_.c_str(), qx::kTraceOutFile, 0, 30, 0);
        if (QXWTraceOpen(&a.trct, qx::kTraceModeNoHeader, "t.trc", "fuzz", 1 << 20) == 0) {
            QXWTraceSet(&a.trct, qx::kTraceOutFile, 0, 30, 1 << 20);
        }
        FUZZ_CHECK(QXS232COpen(a, qx::Secs1Options{1ms}) == 0);
    }
    ~Line() {
        a_->fexit = 1;
        (void)QXS232CClose(*a_);
        QXWTraceClose(&a_->trct);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    qx::acb& a() { return *a_; }
    int master() const { return pty_->master(); }
    // Bytes written by the far end that the line has not read yet.
    int Pending() const {
        int n = 0;
        return ::ioctl(pty_->slave(), FIONREAD, &n) == 0 ? n : 0;
    }
    // Drops what the line answered (EOT, ACK, NAK).
    void Drain() const {
        std::uint8_t buf[512];
        while (::read(pty_->master(), buf, sizeof buf) > 0) {
        }
    }

  private:
    std::unique_ptr<qx::acb> a_;
    std::optional<qx::test::PtyPair> pty_;
    std::string dir_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Line line;
    qx::acb& a = line.a();
    FuzzInput in(data, size);
    const std::uint32_t mode = static_cast<std::uint32_t>(in.Byte()) << 24;
    a.EditSettings([&](qx::AcbSettings& cfg) { cfg.secsmode = mode & kModeBits; });
    a.fexit = 0;
    line.Drain();

    const auto bytes = in.Rest();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(line.master(), bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the terminal's buffer is full: the rest is cut
        done += static_cast<std::size_t>(n);
    }

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> body(kBodySize);
        while (!stop.load()) {
            qx::SecsHeader head{};
            const int rc = QXS232CRead(a, &head, body.data(), kBodySize);
            FUZZ_CHECK(rc <= kBodySize);
            FUZZ_CHECK(rc >= 0 || rc == qx::kTerminate || rc == qx::kClosing ||
                       rc == qx::kTooLarge || rc == qx::kNotReady || rc == -134 ||
                       (rc <= -980 && rc >= -989));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto quietSince = start;
    for (;;) {
        line.Drain();
        const auto now = std::chrono::steady_clock::now();
        if (line.Pending() > 0) quietSince = now;
        if (now - quietSince > kQuiet || now - start > kLongest) break;
        // Look again shortly: the run ends once the line stayed quiet for kQuiet.
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    a.fexit = 1;
    QXS232CWake(a);
    reader.join();
    line.Drain();
    return 0;
}
